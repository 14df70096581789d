// Events, mutexes and semaphores as the library relies on them.
#include <atomic>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

// Checks events, mutexes, semaphores and critical sections through the calls a program would make.
// Most waits use a timeout of 0, which only asks for the present state, though a satisfied wait
// may still consume a signal or take ownership. Mutexes and critical sections belong to a thread,
// so another user is played by a short-lived thread that is joined at once. Where a thread must
// already be blocked, it announces itself and the test then sleeps 50 ms before signalling,
// because nothing shows that it has entered the wait.
class KernelSync : public vsltest::HostTest {};

// Gives the three create calls one signature, so the same naming test can run over each kind of
// object.
struct Named {
  const char *what;
  HANDLE (*create)(LPCWSTR name);
};

// Manual-reset and not set. The mutex below starts without an owner and the semaphore at 0 of 5,
// so creating one takes nothing.
HANDLE MakeEvent(LPCWSTR n) { return CreateEventW(nullptr, TRUE, FALSE, n); }
HANDLE MakeMutex(LPCWSTR n) { return CreateMutexW(nullptr, FALSE, n); }
HANDLE MakeSemaphore(LPCWSTR n) { return CreateSemaphoreW(nullptr, 0, 5, n); }

const Named kNamedKinds[] = {{"event", MakeEvent}, {"mutex", MakeMutex}, {"semaphore", MakeSemaphore}};

TEST_F(KernelSync, NamedCreateSetsLastErrorAndSharesTheObject) {
  for (const auto &k : kNamedKinds) {
    SCOPED_TRACE(k.what);
    // A non-zero value beforehand, so that the 0 expected after a fresh create proves the call
    // wrote it.
    SetLastError(1234);
    HANDLE a = k.create(u"Vsl.Shared");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u) << "a fresh create clears the last error";
    HANDLE b = k.create(u"vsl.SHARED");  // names are case-blind
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a, b) << "a new handle to the same object";
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    // With every handle closed the name is free again.
    HANDLE c = k.create(u"Vsl.Shared");
    // If closing a and b had left the object alive, this would be ERROR_ALREADY_EXISTS again.
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(CloseHandle(c));
  }
}

TEST_F(KernelSync, NameTakenByAnotherTypeFails) {
  HANDLE e = MakeEvent(u"Taken");
  ASSERT_NE(e, nullptr);
  // All kinds share one set of names, so the event's name, even in other letter case, blocks a
  // mutex and a semaphore. The error differs from the one for an existing object of the same kind.
  for (auto create : {MakeMutex, MakeSemaphore}) {
    SetLastError(0);
    EXPECT_EQ(create(u"TAKEN"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  HANDLE m = MakeMutex(u"MutexName");
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"MutexName"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(m);
  CloseHandle(e);
}

TEST_F(KernelSync, NamedEventIsOneObjectAcrossHandles) {
  HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"Trigger.On");
  // The second create's reset mode and initial state are ignored.
  HANDLE b = CreateEventW(nullptr, TRUE, TRUE, u"Trigger.On");
  HANDLE c = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"trigger.on");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(c));
  // Set through c and seen through b, which uses up the signal, so the wait on a then times out.
  // Had the second create made the event manual-reset, a would still find it set.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "still auto-reset";
  for (HANDLE h : {a, b, c}) CloseHandle(h);
}

TEST_F(KernelSync, OpenEventErrors) {
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Nobody"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelSync, AutoAndManualReset) {
  struct Case {
    BOOL manual;
    DWORD secondWait;
  } cases[] = {{FALSE, WAIT_TIMEOUT}, {TRUE, WAIT_OBJECT_0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.manual);
    HANDLE e = CreateEventW(nullptr, c.manual, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "initially set";
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
  }
}

TEST_F(KernelSync, EventCallsOnBadHandlesFail) {
  HANDLE m = MakeMutex(nullptr);
  // No handle, a live handle to the wrong kind of object, and the invalid value must all be turned
  // down alike.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), m, INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_FALSE(PulseEvent(h));
  }
  CloseHandle(m);
}

// Starts `n` threads that each wait once on `h` for `timeoutMs` and counts
// the waits that were satisfied.
class Waiters {
 public:
  // The handle and timeout are captured by value because the threads outlive the constructor's
  // parameters. The counters are reached through this, so the object must stay alive and in place
  // until Join.
  Waiters(HANDLE h, int n, DWORD timeoutMs) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([=, this] {
        ready_.fetch_add(1);
        if (WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0) woken_.fetch_add(1);
      });
  }
  // Joins even when a test leaves early; destroying a thread that is still joinable would end the
  // whole process.
  ~Waiters() { Join(); }
  Waiters(const Waiters &) = delete;
  Waiters &operator=(const Waiters &) = delete;
  // Lets every thread reach its wait: they announce themselves just before
  // waiting; a short grace covers the step from there into the wait.
  void Settle() {
    while (ready_.load() < static_cast<int>(threads_.size())) std::this_thread::yield();
    Sleep(50);
  }
  // Waits for the released threads and for the others to time out, so the count is final. Joined
  // threads are passed over, which lets the destructor call it again.
  int Join() {
    for (auto &t : threads_)
      if (t.joinable()) t.join();
    return woken_.load();
  }

 private:
  std::vector<std::thread> threads_;
  std::atomic<int> ready_{0};
  std::atomic<int> woken_{0};
};

TEST_F(KernelSync, SetEventOnAutoResetReleasesExactlyOneWaiter) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The 300 ms must outlast the 50 ms of Settle, or the waits would be over before the signal
  // comes.
  Waiters w(e, 4, 300);
  w.Settle();
  SetEvent(e);
  EXPECT_EQ(w.Join(), 1);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the signal was consumed";
  CloseHandle(e);
}

TEST_F(KernelSync, PulseReleasesCurrentWaitersAndLeavesTheEventReset) {
  struct Case {
    BOOL manual;
    int released;
  } cases[] = {{TRUE, 3}, {FALSE, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.manual);
    HANDLE e = CreateEventW(nullptr, c.manual, FALSE, nullptr);
    Waiters w(e, 3, 300);
    w.Settle();
    EXPECT_TRUE(PulseEvent(e));
    EXPECT_EQ(w.Join(), c.released);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
  }
}

TEST_F(KernelSync, PulseReportsThePulsedIndexToAWaitAny) {
  HANDLE quiet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE pulsed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> waiting{false};
  DWORD r = 0;
  std::thread t([&] {
    HANDLE hs[] = {quiet, pulsed};
    waiting = true;
    // The pulsed event is at index 1, hence WAIT_OBJECT_0 + 1. The 2000 ms limit ends the thread
    // if the pulse is missed, and r is read only after the join.
    r = WaitForMultipleObjects(2, hs, FALSE, 2000);
  });
  while (!waiting) std::this_thread::yield();
  Sleep(50);
  PulseEvent(pulsed);
  t.join();
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  CloseHandle(quiet);
  CloseHandle(pulsed);
}

TEST_F(KernelSync, PulseWithoutWaitersIsLost) {
  // Created already set, so this covers two things: the pulse is not kept for a later wait, and it
  // clears a signal that was there before.
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_TRUE(PulseEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a set event is reset by a pulse";
  CloseHandle(e);
}

TEST_F(KernelSync, PulseDoesNotReleaseWaitAll) {
  HANDLE pulsed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Already set, so the pulsed event is the only one the wait still lacks. Even then the pulse
  // must not complete it, and it runs into its 150 ms limit.
  HANDLE other = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  std::atomic<bool> waiting{false};
  DWORD r = 0;
  std::thread t([&] {
    HANDLE hs[] = {pulsed, other};
    waiting = true;
    r = WaitForMultipleObjects(2, hs, TRUE, 150);
  });
  while (!waiting) std::this_thread::yield();
  Sleep(50);
  PulseEvent(pulsed);
  t.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
  CloseHandle(pulsed);
  CloseHandle(other);
}

TEST_F(KernelSync, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner enters again";
  DWORD other = 0;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    SetLastError(0);
    // Packs two results into one number: the wait result in the low 16 bits and the error in the
    // high 16. WAIT_TIMEOUT (0x102) with ERROR_NOT_OWNER (0x120) gives 0x01200102.
    if (ReleaseMutex(m) == FALSE) other |= GetLastError() << 16;
  }).join();
  EXPECT_EQ(other & 0xFFFF, WAIT_TIMEOUT);
  EXPECT_EQ(other >> 16, static_cast<DWORD>(ERROR_NOT_OWNER));
  // Two releases match two acquisitions: creation with initial ownership and the wait that
  // followed. The third attempt has nothing left to release.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m)) << "released once per acquisition";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0) << "free after the last release";
  CloseHandle(m);
}

TEST_F(KernelSync, NamedMutexOpenedExistingIgnoresInitialOwner) {
  HANDLE a = CreateMutexW(nullptr, FALSE, u"Lock");
  DWORD r = 0;
  HANDLE b = nullptr;
  // Done on another thread because a mutex is recursive: had this thread created the second
  // handle, its own later wait would succeed either way.
  std::thread([&] {
    b = CreateMutexW(nullptr, TRUE, u"Lock");
    r = GetLastError();
  }).join();
  EXPECT_EQ(r, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "the other thread did not take it";
  ReleaseMutex(a);
  CloseHandle(a);
  CloseHandle(b);
}

// Ends while still holding the mutex, which is the point. The exit code tells the test whether the
// mutex was really taken: 7 if so, 99 if not.
DWORD TakeAndEnd(LPVOID p) {
  return WaitForSingleObject(static_cast<HANDLE>(p), 0) == WAIT_OBJECT_0 ? 7 : 99;
}

TEST_F(KernelSync, MutexOfAnEndedThreadIsAbandoned) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, TakeAndEnd, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  ASSERT_EQ(code, 7u);
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The event at index 0 is never set, so the result must carry the mutex's index:
  // WAIT_ABANDONED_0 + 1.
  HANDLE hs[] = {other, m};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m)) << "the abandoned wait took ownership";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  ReleaseMutex(m);
  for (HANDLE h : {m, t, other}) CloseHandle(h);
}

TEST_F(KernelSync, MutexOfAnEndedForeignThreadIsAbandonedToo) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // This thread was not started by CreateThread, yet its end must be noticed and its mutex marked
  // abandoned.
  std::thread([&] { WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(KernelSync, MutexReleasedBeforeTheThreadEndsIsNotAbandoned) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // Takes it twice and releases it twice, so the count is back to zero when the thread ends and
  // the next wait is an ordinary one.
  std::thread([&] {
    WaitForSingleObject(m, 0);
    WaitForSingleObject(m, 0);
    ReleaseMutex(m);
    ReleaseMutex(m);
  }).join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(KernelSync, SemaphoreCountsAndLimits) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  ASSERT_NE(s, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 3, the maximum, and previous gets the value before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous)) << "past the maximum";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  // 3 + 0x7FFFFFFF does not fit a signed 32-bit count, so the limit has to be checked without
  // letting the sum wrap.
  EXPECT_FALSE(ReleaseSemaphore(s, 0x7FFFFFFF, nullptr)) << "no overflow";
  // Three waits succeed and a fourth does not, so the two refused releases added nothing, not even
  // in part.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "count unchanged by failures";
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0);
  // Releasing zero is a bad argument, not a harmless way to read the count.
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(s);
}

TEST_F(KernelSync, SemaphoreCreateRejectsBadCounts) {
  struct Case {
    LONG initial, maximum;
  } cases[] = {{0, 0}, {-1, 5}, {6, 5}, {0, -3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(KernelSync, SemaphoreReleaseWakesAsManyWaitersAsPosted) {
  HANDLE s = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  Waiters w(s, 4, 300);
  w.Settle();
  ReleaseSemaphore(s, 2, nullptr);
  // Two posts free two of the four waiters; the other two run out their 300 ms and are not
  // counted.
  EXPECT_EQ(w.Join(), 2);
  CloseHandle(s);
}

TEST_F(KernelSync, CriticalSectionIsRecursiveAndExcludesOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner enters again";
  BOOL otherGot = TRUE;
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot);
  // Entered twice, so one leave must not free the section; only the second one does.
  LeaveCriticalSection(&cs);
  std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(otherGot) << "still held once";
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot = TryEnterCriticalSection(&cs);
    if (otherGot) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(otherGot);
  DeleteCriticalSection(&cs);
}

TEST_F(KernelSync, CriticalSectionSerialisesIncrements) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;  // guarded only by the section
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        EnterCriticalSection(&cs);
        // The second enter must not block its own thread, and the increment happens at depth two.
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto &t : ts) t.join();
  // 4 threads of 2000 rounds each. Any lost update from two threads inside at once would leave the
  // sum short.
  EXPECT_EQ(counter, 8000);
  DeleteCriticalSection(&cs);
}

TEST_F(KernelSync, CriticalSectionLeaveByNonOwnerIsIgnored) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  BOOL otherGot = TRUE;
  std::thread([&] {
    LeaveCriticalSection(&cs);
    // Had the stray leave released the section, this attempt would succeed. The owner's single
    // leave afterwards is still the matching one.
    otherGot = TryEnterCriticalSection(&cs);
  }).join();
  EXPECT_FALSE(otherGot);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

}  // namespace
