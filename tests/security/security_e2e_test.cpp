// Security levels end to end, as an application sees them: a level changed
// with its password, or played on the terminal, sets the registered events
// and reaches the registered windows; a dialog stays open until the
// terminal answers it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "VslSdkCommon/security.h"
#include "support/terminal.h"
#include "support/window_thread.h"
#include "vslemu/security.h"
#include "vslhost/control.h"

namespace {

using namespace std::chrono_literals;

// Drives the security calls against one emulated terminal and watches what reaches a named event
// and a window. AppProc records each change message here, and WaitForChanges lets the test thread
// block until enough have come in; the mutex guards the list between them. Each pair holds the
// message's wParam and lParam, in order of arrival. Every test starts at level 1 with an empty
// list, so the counts it waits for begin at zero.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<WPARAM, LPARAM>> changes;
};
// Global because the window procedure is a plain function and receives no pointer to the test.
Seen g_seen;

LRESULT AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == SOLSECURITY_JAVA_WINDOW_MESSAGE) {
    {
      std::lock_guard<std::mutex> lk(g_seen.mu);
      g_seen.changes.emplace_back(wParam, lParam);
    }
    // The inner block has released the mutex by now, so a woken waiter can take it at once.
    g_seen.cv.notify_all();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The count is the total since SetUp, not the number of new messages. The predicate looks at the
// list before sleeping, so a message that came in earlier is not missed; after five seconds the
// result is false.
bool WaitForChanges(std::size_t count) {
  std::unique_lock<std::mutex> lk(g_seen.mu);
  return g_seen.cv.wait_for(lk, 5s, [&] { return g_seen.changes.size() >= count; });
}

// One terminal for the whole suite: the library keeps its channel to the
// service for the life of the process, as an application's would.
class SecurityE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    VslHostReset();
    terminal_ = new vsltest::EmulatedTerminal;
    // Only level 4 is given a password here, stored as a hash of the lower-case text.
    const std::string profile = "[terminal]\nmodel = \"T\"\n[security]\n[security.passwords]\n\"4\" = \"" +
                                vslemu::HashSecurityPassword(u"admin", 32) + "\"\n";
    std::string error;
    ASSERT_TRUE(terminal_->Install(profile, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete terminal_;
    terminal_ = nullptr;
    VslHostReset();
  }
  void SetUp() override {
    hw = vslemu::SecurityHardware::Installed();
    ASSERT_NE(hw, nullptr);
    hw->SetLevel(1);
    std::lock_guard<std::mutex> lk(g_seen.mu);
    g_seen.changes.clear();
  }

  static vsltest::EmulatedTerminal *terminal_;
  vslemu::SecurityHardware *hw = nullptr;
};
vsltest::EmulatedTerminal *SecurityE2eTest::terminal_ = nullptr;

TEST_F(SecurityE2eTest, ChangeWithThePasswordReachesEventsAndWindows) {
  ASSERT_EQ(SolSecurity_ApiIsReady(TRUE), SOLSECURITY_OK);

  // An auto-reset event: each successful wait consumes the signal, so the second wait below can
  // succeed only on a second change.
  HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, u"MyAppSecurity");
  ASSERT_EQ(SolSecurity_RegisterNotificationHandlerEvent(u"MyAppSecurity"), SOLSECURITY_OK);
  vsltest::WindowThread app(vsltest::WindowOptions(u"SecurityE2eWindow", &AppProc));
  ASSERT_EQ(SolSecurity_RegisterNotificationHandlerMessage(app.window(), SOLSECURITY_JAVA_WINDOW_MESSAGE), SOLSECURITY_OK);

  // The password is case-sensitive. The refused attempt must not signal the event, which the zero
  // timeout checks without waiting.
  EXPECT_EQ(SolSecurity_SetLevel(4, u"Admin"), SOLSECURITY_FAILED);
  EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(SolSecurity_SetLevel(4, u"admin"), SOLSECURITY_OK);
  EXPECT_EQ(WaitForSingleObject(changed, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(WaitForChanges(1));
  DWORD level = 0;
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_OK);
  EXPECT_EQ(level, 4u);

  // Played from the terminal, as from another shell.
  hw->SetLevel(1);
  EXPECT_EQ(WaitForSingleObject(changed, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(WaitForChanges(2));
  {
    // The window procedure may still run, so the list is read under its lock.
    std::lock_guard<std::mutex> lk(g_seen.mu);
    // wParam is the new level and lParam the one before: 1 to 4 gives {4, 1}, and the way back
    // gives {1, 4}.
    EXPECT_EQ(g_seen.changes[0], (std::pair<WPARAM, LPARAM>{4, 1}));
    EXPECT_EQ(g_seen.changes[1], (std::pair<WPARAM, LPARAM>{1, 4}));
  }

  EXPECT_EQ(SolSecurity_DeRegisterNotificationHandlerMessage(app.window(), SOLSECURITY_JAVA_WINDOW_MESSAGE), SOLSECURITY_OK);
  EXPECT_EQ(SolSecurity_DeRegisterNotificationHandlerEvent(u"MyAppSecurity"), SOLSECURITY_OK);
  // A further real change, from 1 to 2, shows that the event is no longer signalled once
  // deregistered.
  hw->SetLevel(2);
  EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(changed);
}

TEST_F(SecurityE2eTest, ChangeDialogReturnsWhenTheTerminalAnswersIt) {
  std::atomic<DWORD> result{99};
  // The call blocks until the dialog is answered, so it needs a thread of its own.
  std::thread dialog([&] { result = SolSecurity_ShowChangeDialog(); });
  // The first dialog must be up before the next call; otherwise that call could become the open
  // dialog and block this thread.
  ASSERT_TRUE(hw->WaitForDialog(5s));
  EXPECT_EQ(SolSecurity_ShowConfigDialog(), SOLSECURITY_FAILED) << "one dialog at a time";
  // The answer carries the chosen level, which GetLevel reports below.
  ASSERT_TRUE(hw->AnswerDialog(2));
  dialog.join();
  EXPECT_EQ(result.load(), SOLSECURITY_OK);
  DWORD level = 0;
  EXPECT_EQ(SolSecurity_GetLevel(&level), SOLSECURITY_OK);
  EXPECT_EQ(level, 2u);
}

}  // namespace
