// The wait functions and the handle table.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

// Drives the single and multiple wait calls over events and semaphores, then the handle table
// behind them. Signal state is read by waiting with a zero timeout: WAIT_OBJECT_0 means the object
// was signalled, and for an auto-reset event or a semaphore it also takes the signal, while
// WAIT_TIMEOUT means there was none. The racing tests share atomic counters with std::thread
// partners and judge them after the join. The handle tests use handles after their close or
// compare the live handle count before and after.
class KernelWait : public vsltest::HostTest {};

// A wait does not clear a manual-reset event, so one such handle can be waited on repeatedly and
// give the same answer.
HANDLE Manual(BOOL set) { return CreateEventW(nullptr, TRUE, set, nullptr); }

TEST_F(KernelWait, WaitAnyReturnsTheLowestSignalledIndex) {
  HANDLE h[4] = {Manual(FALSE), Manual(FALSE), Manual(TRUE), Manual(TRUE)};
  EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  // Events 2 and 3 are still set, as manual-reset events keep their signal, so the answer moves
  // from 2 to 1 purely because a lower index is now ready.
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, h, FALSE, 0), WAIT_OBJECT_0 + 1);
  for (HANDLE x : h) CloseHandle(x);
}

TEST_F(KernelWait, WaitAnyTakesOnlyTheObjectItReports) {
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE h[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the other auto-reset event kept its signal";
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(KernelWait, WaitAllTakesEverythingAtOnceOrNothing) {
  // The semaphore could be taken but the event could not, so the wait-all must time out without
  // keeping the semaphore's count.
  HANDLE sem = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE h[] = {sem, ev};
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0) << "a failed wait-all took nothing";
  // Puts back the count that the check above took. With a maximum of 1 this works only because the
  // semaphore is at zero.
  ReleaseSemaphore(sem, 1, nullptr);
  SetEvent(ev);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  CloseHandle(sem);
  CloseHandle(ev);
}

TEST_F(KernelWait, WaitAllCompetesAtomicallyWithWaitAny) {
  // Two tokens, each wanted by a wait-any thread and both by a wait-all
  // thread: whatever the interleaving, every token is taken exactly once.
  HANDLE a = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  // The maximum of 1000 lies above the 300 releases, so none is refused even if no taker has run
  // yet.
  HANDLE b = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  constexpr int kRounds = 300;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  // The 5 ms limit lets a taker notice stop when no tokens are left. A timeout is neither
  // WAIT_OBJECT_0 nor below n, so it counts nothing.
  auto taker = [&](DWORD n, const HANDLE *hs, BOOL all) {
    while (!stop.load()) {
      DWORD r = WaitForMultipleObjects(n, hs, all, 5);
      // A finished wait-all has consumed one count of each semaphore and adds 2; a single wait
      // adds 1. The total must reach 2 * 300 = 600 however the tokens are shared out.
      if (r == WAIT_OBJECT_0 && all) taken.fetch_add(2);
      else if (r < WAIT_OBJECT_0 + n) taken.fetch_add(1);
    }
  };
  HANDLE both[] = {a, b};
  std::vector<std::thread> ts;
  ts.emplace_back(taker, 2, both, TRUE);
  ts.emplace_back(taker, 1, &a, FALSE);
  ts.emplace_back(taker, 1, &b, FALSE);
  for (int i = 0; i < kRounds; ++i) {
    ReleaseSemaphore(a, 1, nullptr);
    ReleaseSemaphore(b, 1, nullptr);
  }
  for (int i = 0; i < 5000 && taken.load() < 2 * kRounds; ++i) Sleep(1);
  // Raised once the tokens are counted or the polling has run out. The joins come before the
  // checks so that no taker can still change the total.
  stop = true;
  for (auto &t : ts) t.join();
  EXPECT_EQ(taken.load(), 2 * kRounds);
  // Empty semaphores rule out a token that was counted but not taken.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(KernelWait, WaitAllRejectsTheSameObjectTwice) {
  HANDLE e = Manual(TRUE);
  // The event is set, so the refusal comes from the repeated handle and not from an object that
  // was not ready.
  HANDLE h[] = {e, e};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(e);
}

TEST_F(KernelWait, ShortTimeoutExpires) {
  HANDLE e = Manual(FALSE);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - t0;
  // One millisecond under the request allows for clock rounding. The upper limit is wide so that a
  // busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(29));
  EXPECT_LT(waited, std::chrono::seconds(2));
  HANDLE h[] = {e, e};
  // Unlike a wait-all, a wait-any accepts the same handle twice and simply times out.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 10), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(KernelWait, WaitIsReleasedBySetFromAnotherThread) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread t([&] {
    // The delay makes it likely that the main thread is already blocked. If it is not, the event
    // keeps its signal and the wait still succeeds.
    Sleep(10);
    SetEvent(e);
  });
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

// Thousands of back-to-back hand-offs: a wake-up lost between a waiter's
// check and its sleep shows as a round trip that times out.
struct HandOff {
  const char *name;
  // The object must start unsignalled, and one wait must use up one signal; otherwise a round
  // could pass on the signal of an earlier one.
  HANDLE (*make)();
  void (*signal)(HANDLE);
};

class KernelHandOff : public KernelWait, public ::testing::WithParamInterface<HandOff> {};

TEST_P(KernelHandOff, LosesNoWakeUp) {
  const HandOff &p = GetParam();
  // ping goes to the echo thread and pong comes back. A new ping is sent only after the pong, so
  // at most one signal is pending on either object and a semaphore maximum of 1 is enough.
  HANDLE ping = p.make();
  HANDLE pong = p.make();
  constexpr int kRounds = 5000;
  std::atomic<int> echoTimeouts{0};
  std::thread echo([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0) {
        echoTimeouts.fetch_add(1);
        return;
      }
      p.signal(pong);
    }
  });
  int timeouts = 0;
  // Stops at the first timeout, so one lost wake-up costs five seconds and not five seconds for
  // each remaining round.
  for (int i = 0; i < kRounds && timeouts == 0; ++i) {
    p.signal(ping);
    if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) ++timeouts;
  }
  if (timeouts != 0) p.signal(ping);  // let the echo side finish
  echo.join();
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(echoTimeouts.load(), 0);
  CloseHandle(ping);
  CloseHandle(pong);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, KernelHandOff,
    ::testing::Values(HandOff{"AutoResetEvent", [] { return CreateEventW(nullptr, FALSE, FALSE, nullptr); },
                              [](HANDLE h) { SetEvent(h); }},
                      HandOff{"Semaphore", [] { return CreateSemaphoreW(nullptr, 0, 1, nullptr); },
                              [](HANDLE h) { ReleaseSemaphore(h, 1, nullptr); }}),
    [](const ::testing::TestParamInfo<HandOff> &i) { return std::string(i.param.name); });

// Overwrites the stack where the last wait kept its waiter, so a waker that
// still wrote to a waiter that had returned would be caught by the sanitizers.
[[gnu::noinline]] void ScribbleOnStack() {
  // volatile keeps the compiler from dropping writes that nobody reads.
  volatile unsigned char scratch[512];
  for (auto &c : scratch) c = 0xA5;
}

TEST_F(KernelWait, WaitersThatTimeOutRaceTheirWakersSafely) {
  // Waits with 0-2 ms time-outs on two events that another thread keeps
  // setting, pulsing and resetting: many waits return (by time-out or by
  // another waker) while a waker that marked them is still on its way.
  HANDLE events[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<bool> stop{false};
  std::atomic<long> satisfied{0};
  std::atomic<long> bad{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; ++t) {
    waiters.emplace_back([&, t] {
      for (DWORD i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        // Timeouts run through 0, 1 and 2 ms. Waiter 3 asks for both events on even rounds, so
        // wait-all and wait-any compete for the same objects.
        DWORD r = WaitForMultipleObjects(2, events, (t == 3 && i % 2 == 0) ? TRUE : FALSE, i % 3);
        if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1)
          satisfied.fetch_add(1, std::memory_order_relaxed);
        else if (r != WAIT_TIMEOUT)
          bad.fetch_add(1, std::memory_order_relaxed);
        // Called straight after the wait returns, so its frame covers the stack that the wait has
        // just given up.
        ScribbleOnStack();
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (unsigned i = 0; std::chrono::steady_clock::now() < end; ++i) {
    switch (i % 4) {
      // Here i % 8 is 0 or 4, which sets the manual-reset event and the auto-reset event in turn.
      case 0: SetEvent(events[i % 8 < 4 ? 0 : 1]); break;
      case 1: PulseEvent(events[0]); break;
      case 2: ResetEvent(events[0]); break;
      default: SetEvent(events[1]); std::this_thread::yield(); break;
    }
  }
  stop = true;
  SetEvent(events[0]);
  for (auto &w : waiters) w.join();
  EXPECT_EQ(bad.load(), 0);
  // Without one satisfied wait the race would not have been exercised, and bad staying at 0 would
  // prove little.
  EXPECT_GT(satisfied.load(), 0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(KernelWait, BadHandlesAndCountsFail) {
  HANDLE e = Manual(TRUE);
  HANDLE closed = Manual(TRUE);
  CloseHandle(closed);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), closed, INVALID_HANDLE_VALUE,
                     reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x12345))}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The signalled event comes first, so a host that stopped at the first ready object would
    // return WAIT_OBJECT_0 and miss the bad handle.
    HANDLE h[] = {e, bad};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_FAILED) << "even with a signalled object first";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // One entry more than the limit, so that the count that is too large still describes a real
  // array. The limit itself must work, even with the same event in each slot.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  for (DWORD n : {0u, static_cast<DWORD>(MAXIMUM_WAIT_OBJECTS + 1)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(n, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  CloseHandle(e);
}

TEST_F(KernelWait, CloseHandleFailsOnBadHandles) {
  HANDLE e = Manual(FALSE);
  EXPECT_TRUE(CloseHandle(e));
  // The first entry is a handle that was valid until a moment ago, so closing twice has to fail
  // the second time.
  for (HANDLE bad : {e, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST_F(KernelWait, HandlesFitIn32BitsAndAreNotReusedAtOnce) {
  HANDLE first = Manual(FALSE);
  uintptr_t v = reinterpret_cast<uintptr_t>(first);
  // With the top bit clear, the value comes out the same whether a 32-bit field is widened with or
  // without its sign.
  EXPECT_LE(v, 0x7FFFFFFFu);
  CloseHandle(first);
  HANDLE second = Manual(FALSE);
  EXPECT_NE(second, first) << "a stale handle must not name the new object";
  EXPECT_LE(reinterpret_cast<uintptr_t>(second), 0x7FFFFFFFu);
  // The value survives a trip through a 32-bit field.
  auto back = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(second))));
  EXPECT_TRUE(SetEvent(back));
  CloseHandle(second);
}

DWORD Nothing(LPVOID) { return 0; }

TEST_F(KernelWait, LiveHandleCountReturnsToItsStart) {
  const DWORD start = VslHostLiveHandleCount();
  for (int round = 0; round < 3; ++round) {
    std::vector<HANDLE> hs;
    // Two creates and one open of the same name give three handles to one event, and each handle
    // counts. A round adds six handles in all.
    hs.push_back(CreateEventW(nullptr, FALSE, FALSE, u"Cycle"));
    hs.push_back(CreateEventW(nullptr, FALSE, FALSE, u"Cycle"));
    hs.push_back(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Cycle"));
    hs.push_back(CreateMutexW(nullptr, TRUE, nullptr));
    hs.push_back(CreateSemaphoreW(nullptr, 0, 1, u"CycleSem"));
    hs.push_back(CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr));
    EXPECT_EQ(VslHostLiveHandleCount(), start + hs.size());
    // The thread handle must stay last in the list, and the mutex at index 3, because both are
    // addressed by position.
    WaitForSingleObject(hs.back(), 5000);
    ReleaseMutex(hs[3]);
    for (HANDLE h : hs) EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(VslHostLiveHandleCount(), start);
  }
}

TEST_F(KernelWait, ResetInvalidatesOpenHandles) {
  HANDLE e = Manual(TRUE);
  // Drops e together with the other handles, which is why the test does not close it.
  VslHostReset();
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  HANDLE n = CreateEventW(nullptr, TRUE, FALSE, u"AfterReset");
  EXPECT_EQ(GetLastError(), 0u) << "named objects are gone too";
  CloseHandle(n);
}

TEST_F(KernelWait, TickCountAdvancesWithSleep) {
  DWORD a = GetTickCount();
  Sleep(20);
  DWORD b = GetTickCount();
  // Unsigned subtraction holds across a wrap of the counter: from 0xFFFFFFF8 to 0x0000000C is
  // still 20. The limit of 19 allows for one tick of rounding.
  EXPECT_GE(static_cast<DWORD>(b - a), 19u);
  EXPECT_LT(static_cast<DWORD>(b - a), 2000u);
  Sleep(0);  // yields, returns at once
}

}  // namespace
