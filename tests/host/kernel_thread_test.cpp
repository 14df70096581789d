// Threads: start, suspension, exit codes, waitable handles, pseudo handles,
// priorities.
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

// Starts threads through CreateThread or std::thread and checks what the thread calls report about
// them. The thread functions play fixed parts: Record fills a Probe shared with the test and can
// be held at an event, while ExitEarly, Throw, HoldAndExit and Forever show other ways to end or
// not to end. A test creates its thread, waits on the handle with a five-second limit so that a
// hang becomes a failure, and then reads the exit code or the Probe. The Probe lives on the test's
// stack, so the thread has to be finished with it before the test returns.
class KernelThread : public vsltest::HostTest {};

// The results are atomic because a test may poll them while the thread writes. The release handle
// is plain, so it has to be set before CreateThread.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<DWORD> seenId{0};
  HANDLE release = nullptr;  // the thread waits on it when set
  // Written after the last look at release, so once it is true Record no longer touches the Probe.
  std::atomic<bool> finished{false};
};

DWORD Record(LPVOID p) {
  auto *probe = static_cast<Probe *>(p);
  // The id is stored before runs goes up, so whoever sees runs at 1 can also rely on seenId.
  probe->seenId = GetCurrentThreadId();
  probe->runs.fetch_add(1);
  if (probe->release != nullptr) WaitForSingleObject(probe->release, INFINITE);
  probe->finished = true;
  // Differs from STILL_ACTIVE and from the 0 the test preloads, so reading 42 back proves that the
  // return value arrived.
  return 42;
}

TEST_F(KernelThread, RunsWithItsParameterAndReportsTheExitCode) {
  Probe probe;
  // An unset event holds the thread in Record, so the checks for STILL_ACTIVE and WAIT_TIMEOUT
  // cannot lose a race against a thread that is already done.
  probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, Record, &probe, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "not signalled while it runs";
  SetEvent(probe.release);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.seenId.load(), id);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
  CloseHandle(t);
  CloseHandle(probe.release);
}

TEST_F(KernelThread, SuspendedThreadStartsOnResume) {
  Probe probe;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, Record, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u) << "the id is known before the thread runs";
  // Gives a thread that started by mistake time to show itself. A longer delay cannot fail a
  // correct host, because a suspended thread stays at zero runs.
  Sleep(20);
  EXPECT_EQ(probe.runs.load(), 0);
  // The return value is the suspend count before the call: CREATE_SUSPENDED made it 1, and taking
  // it to 0 lets the thread go.
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.seenId.load(), id);
  // A count of 0 means the thread was not suspended; an error would be 0xFFFFFFFF. The handle
  // still names the ended thread.
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

// Has no return statement and relies on ExitThread not coming back. The count goes up first, to
// show that the body was entered.
DWORD ExitEarly(LPVOID p) {
  static_cast<Probe *>(p)->runs.fetch_add(1);
  ExitThread(0x1234);
}

// Nothing here catches the exception, so it leaves the thread function and the host's own thread
// start has to deal with it.
DWORD Throw(LPVOID) { throw std::runtime_error("unhandled"); }

TEST_F(KernelThread, ExitThreadEndsWithItsCode) {
  Probe probe;
  HANDLE t = CreateThread(nullptr, 0, ExitEarly, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0x1234u);
  EXPECT_EQ(probe.runs.load(), 1);
  CloseHandle(t);
}

TEST_F(KernelThread, UnhandledExceptionEndsOnlyTheThread) {
  // The capture must exist before the thread starts, or the host's message could be written before
  // anyone listens.
  vsltest::DebugCapture debug;
  HANDLE t = CreateThread(nullptr, 0, Throw, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  // Throw returns no value, so this code has to come from the host.
  EXPECT_EQ(code, 0xE06D7363u);
  EXPECT_TRUE(debug.Contains("unhandled exception"));
  CloseHandle(t);
}

TEST_F(KernelThread, ClosingTheHandleDoesNotStopTheThread) {
  Probe probe;
  probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Taken after the event was created, so the thread's handle is the one difference between this
  // count and the next.
  DWORD before = VslHostLiveHandleCount();
  HANDLE t = CreateThread(nullptr, 0, Record, &probe, 0, nullptr);
  while (probe.runs.load() == 0) Sleep(1);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_EQ(VslHostLiveHandleCount(), before);
  // With the handle closed there is nothing left to wait on, so the end is followed through
  // probe.finished, polled at most 5000 times.
  SetEvent(probe.release);
  // The thread runs on after its last handle is gone.
  for (int i = 0; i < 5000 && !probe.finished.load(); ++i) Sleep(1);
  EXPECT_TRUE(probe.finished.load());
  CloseHandle(probe.release);
}

TEST_F(KernelThread, CreateThreadRejectsNullStart) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelThread, ThreadQueriesOnBadHandles) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  // Three kinds of wrong handle: none at all, a live object that is not a thread, and the pseudo
  // handle of the process.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), e, GetCurrentProcess()}) {
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(h, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(ResumeThread(h), 0xFFFFFFFFu);
    EXPECT_FALSE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(CeGetThreadPriority(h), THREAD_PRIORITY_ERROR_RETURN);
  }
  EXPECT_FALSE(GetExitCodeThread(GetCurrentThread(), nullptr));
  CloseHandle(e);
}

TEST_F(KernelThread, PseudoHandles) {
  HANDLE self = GetCurrentThread();
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT) << "a thread never sees itself end";
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_FAILED) << "it is INVALID_HANDLE_VALUE too";
  EXPECT_TRUE(CloseHandle(self)) << "closing a pseudo handle does nothing";
  // Through a 32-bit field the pseudo handle comes back zero-extended.
  auto narrowed = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(self))));
  EXPECT_TRUE(GetExitCodeThread(narrowed, &code));
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST_F(KernelThread, PrioritiesAreStoredPerThread) {
  struct Case {
    int level;
    int ce;
  } cases[] = {{THREAD_PRIORITY_TIME_CRITICAL, 248}, {THREAD_PRIORITY_HIGHEST, 249},
               {THREAD_PRIORITY_ABOVE_NORMAL, 250},  {THREAD_PRIORITY_NORMAL, 251},
               {THREAD_PRIORITY_BELOW_NORMAL, 252},  {THREAD_PRIORITY_LOWEST, 253},
               {THREAD_PRIORITY_IDLE, 255}};
  // The changes are made on a thread of their own and end with it, which leaves the test's thread
  // at its normal priority.
  std::thread([&] {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 251);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.level);
      EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), c.level));
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.level);
      EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), c.ce);
      // Writing the paired number back must lead to the same level, so the table is checked in
      // both directions.
      EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), c.ce));
      EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.level);
    }
    // 100 has no row in the table. The Ce getter returns it unchanged, while the other getter has
    // to pick a level and reports TIME_CRITICAL, the row with the lowest number, 248.
    EXPECT_TRUE(CeSetThreadPriority(GetCurrentThread(), 100));
    EXPECT_EQ(CeGetThreadPriority(GetCurrentThread()), 100);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  }).join();
  for (int bad : {3, -3, 16}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // One step past 255, the largest number in the table, and one step below zero.
  EXPECT_FALSE(CeSetThreadPriority(GetCurrentThread(), 256));
  EXPECT_FALSE(CeSetThreadPriority(GetCurrentThread(), -1));
}

TEST_F(KernelThread, PriorityOfAnotherThreadThroughItsHandle) {
  Probe probe;
  // Created suspended so that it cannot end before its priority is set and read. It must be
  // resumed before the wait, which would otherwise run to its limit.
  HANDLE t = CreateThread(nullptr, 0, Record, &probe, CREATE_SUSPENDED, nullptr);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL) << "not the caller's";
  ResumeThread(t);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
}

// The parameter is the mutex handle itself, not a Probe. A zero wait is enough because the mutex
// is created without an owner.
DWORD HoldAndExit(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), 0);
  ExitThread(5);
}

TEST_F(KernelThread, ExitThreadAbandonsHeldMutexesBeforeTheHandleIsSignalled) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, HoldAndExit, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // The zero timeout leaves no grace period: the mutex must already be abandoned when the thread's
  // handle is signalled. The wait also makes this thread the owner, hence the ReleaseMutex.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  ReleaseMutex(m);
  CloseHandle(t);
  CloseHandle(m);
}

TEST_F(KernelThread, ExitThreadOnAThreadTheHostDidNotStart) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  std::atomic<bool> after{false};
  // The join has to return although ExitThread cut the lambda short, and the held mutex must be
  // abandoned just as on a host thread.
  std::thread([&] {
    WaitForSingleObject(m, 0);
    ExitThread(1);
    after = true;  // never reached
  }).join();
  EXPECT_FALSE(after.load());
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

DWORD Forever(LPVOID) {
  for (;;) Sleep(1);
}

TEST(KernelThreadDeathTest, ProcessExitsWithThreadsStillRunning) {
  // This style runs the test binary afresh for the child instead of going on from a fork. The
  // fixture is not used here, so the child calls VslHostReset itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VslHostReset();
        HANDLE m = CreateMutexW(nullptr, TRUE, u"HeldAtExit");
        for (int i = 0; i < 4; ++i) CreateThread(nullptr, 0, Forever, nullptr, 0, nullptr);
        (void)m;
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

TEST_F(KernelThread, LastErrorIsPerThread) {
  SetLastError(11);
  // Starts at 1 so that the expected 0 must have been read on the new thread. It would read 11 if
  // the caller's value were inherited, and the caller would read 22 if values were shared.
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(22);
  }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 11u);
}

}  // namespace
