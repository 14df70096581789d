// Orientation watching: the display window, its waiters, and cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "display/orientation_internal.h"
#include "support/terminal.h"

namespace {

using vsl::display::OrientationWait;

// Starts the orientation watch on an emulated display, blocks threads in it and checks which
// result wakes them: a change, a cleanup or a host reset. The watch is shared by the whole
// process, so a test initializes it, waits until its threads are counted as waiters, triggers the
// event and joins them. Triggering earlier could leave a late thread in an endless wait. The
// teardown ends the watch again whatever the test did.
class OrientationTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install("[display]\n", &error)) << error;
  }
  void TearDown() override {
    // Runs before the base teardown, so that a watch left open by a test is closed while the
    // fixture's terminal is still up.
    vsl::display::OrientationCleanup();
    vsltest::TerminalTest::TearDown();
  }
  // Polls in steps of one millisecond, at most 5000 of them, because the threads enter the wait in
  // their own time. The final check asks for exactly n, so a surplus waiter fails too.
  static void WaitForWaiters(int n) {
    for (int i = 0; i < 5000 && vsl::display::OrientationWaiters() < n; ++i) Sleep(1);
    ASSERT_EQ(vsl::display::OrientationWaiters(), n);
  }
};

// Both waiters wake for the one change, and the event is reset after the
// second, so the next wait blocks again.
TEST_F(OrientationTest, EveryWaiterWakesForOneChange) {
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  std::atomic<int> changed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (vsl::display::OrientationWaitForChange(nullptr, INFINITE) == OrientationWait::kChanged) ++changed;
    });
  // Both threads must be blocked before the change. One that came after the reset would wait
  // without limit, and its join would hang.
  WaitForWaiters(2);
  ASSERT_EQ(vsl::display::ChangeOrientation(DMDO_90), DISP_CHANGE_SUCCESSFUL);
  for (auto &t : waiters) t.join();
  EXPECT_EQ(changed.load(), 2);
  EXPECT_EQ(vsl::display::OrientationWaiters(), 0);
  // The callback asks to stop at once. An event that was still set would give kChanged here, so
  // kInterrupted shows that it was reset.
  EXPECT_EQ(vsl::display::OrientationWaitForChange([&] { return true; }, 20), OrientationWait::kInterrupted)
      << "the event was reset after the last waiter";
  // Zero is DMDO_0, so the check below cannot pass on the starting value.
  DWORD orientation = 0;
  ASSERT_TRUE(vsl::display::QueryOrientation(&orientation));
  EXPECT_EQ(orientation, DMDO_90);
}

TEST_F(OrientationTest, CleanupWakesWaitersBeforeClosing) {
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  std::atomic<int> closed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (vsl::display::OrientationWaitForChange(nullptr, INFINITE) == OrientationWait::kClosed) ++closed;
    });
  // Cleanup has to meet three blocked threads; a thread arriving later would find no watch and get
  // kFailed instead of kClosed.
  WaitForWaiters(3);
  vsl::display::OrientationCleanup();
  for (auto &t : waiters) t.join();
  EXPECT_EQ(closed.load(), 3);
  EXPECT_EQ(vsl::display::OrientationWindow(), nullptr);
  // Even with an infinite timeout the call returns, as there is no event to wait on.
  EXPECT_EQ(vsl::display::OrientationWaitForChange(nullptr, INFINITE), OrientationWait::kFailed)
      << "no waiting without initialize";
}

TEST_F(OrientationTest, ASecondInitializeKeepsTheWindow) {
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  HWND first = vsl::display::OrientationWindow();
  ASSERT_NE(first, nullptr);
  std::vector<std::thread> both;
  // Four threads initialize at the same time while a watch exists; each call must succeed and none
  // may replace the window.
  for (int i = 0; i < 4; ++i) both.emplace_back([] { EXPECT_TRUE(vsl::display::OrientationInitialize()); });
  for (auto &t : both) t.join();
  EXPECT_EQ(vsl::display::OrientationWindow(), first);
}

TEST_F(OrientationTest, InitializeAndCleanupCyclesLeakNothing) {
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  vsl::display::OrientationCleanup();
  // Taken after one full cycle, so that handles created once at first use do not count as a leak.
  // A single handle lost per cycle would then show as a difference of 1000.
  const DWORD handles = VslHostLiveHandleCount();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(vsl::display::OrientationInitialize());
    vsl::display::OrientationCleanup();
  }
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
}

// A host reset takes the window and the events: the watch ends first, its
// waiters told it closed, and a new watch after it has a window again.
TEST_F(OrientationTest, AHostResetEndsTheWatchFirst) {
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(vsl::display::OrientationWaitForChange(nullptr, INFINITE)); });
  // The reset must find the thread already waiting, otherwise the result would say nothing about
  // how a blocked waiter is released.
  WaitForWaiters(1);
  VslHostReset();
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(OrientationWait::kClosed));
  EXPECT_EQ(vsl::display::OrientationWindow(), nullptr);
  ASSERT_TRUE(vsl::display::OrientationInitialize());
  // A pointer that is not null could still be a stale handle from before the reset, so the host is
  // asked whether the window exists.
  EXPECT_TRUE(IsWindow(vsl::display::OrientationWindow()));
}

}  // namespace
