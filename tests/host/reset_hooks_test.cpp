// Reset hooks: what a library adds so that a reset first ends what it keeps
// on host threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"

namespace {

struct Log {
  std::string calls;
};

void First(void *context) { static_cast<Log *>(context)->calls += "1"; }
void Second(void *context) { static_cast<Log *>(context)->calls += "2"; }

struct Remover {
  Log *log;
  void *victim;  // the context Second was added with
};
void RemovesSecond(void *context) {
  auto *r = static_cast<Remover *>(context);
  r->log->calls += "R";
  EXPECT_TRUE(VslHostRemoveResetHook(&Second, r->victim));
}

class ResetHookTest : public vsltest::HostTest {};

TEST_F(ResetHookTest, HooksRunNewestFirstAtEveryResetAndBootUntilRemoved) {
  Log log;
  ASSERT_TRUE(VslHostAddResetHook(&First, &log));
  ASSERT_TRUE(VslHostAddResetHook(&Second, &log));
  VslHostReset();
  EXPECT_EQ(log.calls, "21");
  // They stay across the reset, and a boot resets first.
  ASSERT_TRUE(VslHostBoot(nullptr));
  EXPECT_EQ(log.calls, "2121");
  EXPECT_TRUE(VslHostRemoveResetHook(&Second, &log));
  VslHostReset();
  EXPECT_EQ(log.calls, "21211");
  EXPECT_TRUE(VslHostRemoveResetHook(&First, &log));
  VslHostReset();
  EXPECT_EQ(log.calls, "21211");
}

TEST_F(ResetHookTest, AHookMayRemoveALaterOneWhichThenDoesNotRun) {
  Log log;
  Remover remover{&log, &log};
  ASSERT_TRUE(VslHostAddResetHook(&Second, &log));
  ASSERT_TRUE(VslHostAddResetHook(&RemovesSecond, &remover));
  VslHostReset();
  EXPECT_EQ(log.calls, "R");
  EXPECT_TRUE(VslHostRemoveResetHook(&RemovesSecond, &remover));
}

TEST_F(ResetHookTest, BadAddsAndRemovesAreRefused) {
  Log log, other;
  SetLastError(0);
  EXPECT_FALSE(VslHostAddResetHook(nullptr, &log));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(VslHostAddResetHook(&First, &log));
  EXPECT_FALSE(VslHostAddResetHook(&First, &log));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The same function with another context is another hook.
  ASSERT_TRUE(VslHostAddResetHook(&First, &other));
  EXPECT_FALSE(VslHostRemoveResetHook(&Second, &log));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  VslHostReset();
  EXPECT_EQ(log.calls, "1");
  EXPECT_EQ(other.calls, "1");
  EXPECT_TRUE(VslHostRemoveResetHook(&First, &log));
  EXPECT_TRUE(VslHostRemoveResetHook(&First, &other));
  EXPECT_FALSE(VslHostRemoveResetHook(&First, &log));
}

// A hook runs with no lock of the host held: it may wait for a thread that
// uses the host meanwhile, even the calls that take the boot's own lock.
struct Waiter {
  bool threadDone = false;
};
void WaitsForAThreadUsingTheHost(void *context) {
  auto *w = static_cast<Waiter *>(context);
  std::thread user([w] {
    (void)VslHostTerminalFolder();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) CloseHandle(event);
    w->threadDone = true;
  });
  user.join();
}

TEST_F(ResetHookTest, AHookMayWaitForAThreadThatUsesTheHost) {
  Waiter w;
  ASSERT_TRUE(VslHostAddResetHook(&WaitsForAThreadUsingTheHost, &w));
  VslHostReset();
  EXPECT_TRUE(w.threadDone);
  EXPECT_TRUE(VslHostRemoveResetHook(&WaitsForAThreadUsingTheHost, &w));
}

// A hook that resets the host itself does not run the hooks again.
int g_nested = 0;
void ResetsAgain(void *) {
  ++g_nested;
  VslHostReset();
}

TEST_F(ResetHookTest, AResetInsideAHookDoesNotRunTheHooksAgain) {
  g_nested = 0;
  ASSERT_TRUE(VslHostAddResetHook(&ResetsAgain, nullptr));
  VslHostReset();
  EXPECT_EQ(g_nested, 1);
  EXPECT_TRUE(VslHostRemoveResetHook(&ResetsAgain, nullptr));
}

}  // namespace
