// Waking waiters after the kernel lock is released.
//
// Each waiter sleeps on a futex word of its own with the lock released. A
// state change marks the waiter (word 0 -> 1) under the lock and queues it on
// the changing thread; the thread wakes its queue right after unlocking. No
// wake-up is lost: the waiter clears its word under the lock after finding
// its condition unmet, and any later change needs the lock, so it either sets
// the word before the waiter sleeps (the futex wait then returns at once) or
// wakes the sleeping waiter.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <type_traits>

#include "kernel/object.h"

namespace vslhost {
namespace {

// Waiters marked by this thread while it holds the lock. Plain storage (no
// destructor), so a thread's last unlock works even from late thread-local
// destructors. A change that marks more waiters than this wakes the rest at
// once, under the lock, which only costs them the lock contention.
constexpr int kQueuedWakes = 32;
thread_local Waiter *t_wakes[kQueuedWakes];
thread_local int t_wakeCount = 0;

uint32_t *Word(std::atomic<uint32_t> &a) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  return reinterpret_cast<uint32_t *>(&a);
}

void FutexWake(std::atomic<uint32_t> &word) {
  syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word holds `expected`, until an absolute CLOCK_MONOTONIC
// time (the steady clock's) or for ever. Returns false on time-out; a wake,
// a changed word or a signal return true.
bool FutexWait(std::atomic<uint32_t> &word, uint32_t expected, const Waiter::Clock::time_point *deadline) {
  static_assert(std::is_same_v<Waiter::Clock, std::chrono::steady_clock>);
  timespec ts{};
  if (deadline != nullptr) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
    if (ns < 0) ns = 0;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  // A 32-bit target built with a 64-bit time_t needs the time64 call.
#if defined(SYS_futex_time64)
  constexpr long kCall = sizeof(time_t) > sizeof(long) ? SYS_futex_time64 : SYS_futex;
#else
  constexpr long kCall = SYS_futex;
#endif
  long r = syscall(kCall, Word(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline != nullptr ? &ts : nullptr,
                   nullptr, FUTEX_BITSET_MATCH_ANY);
  return !(r != 0 && errno == ETIMEDOUT);
}

// The thread's own waiter. Both are plain storage, valid until the thread is
// gone: a wait from a late thread-local destructor, after the reaper below
// has run, takes a waiter of its own for that one wait.
thread_local Waiter *t_waiter = nullptr;
thread_local bool t_waiterReaped = false;

}  // namespace

// Gives up the thread's reference to its waiter when the thread ends; a wake
// still on its way frees it instead.
struct WaiterReaper {
  bool armed = false;
  ~WaiterReaper() {
    t_waiterReaped = true;
    if (Waiter *w = t_waiter) {
      t_waiter = nullptr;
      w->Release();
    }
  }
};

namespace {
thread_local WaiterReaper t_reaper;
}  // namespace

void KernelMutex::unlock() {
  const int n = t_wakeCount;
  if (n == 0) {
    m_.unlock();
    return;
  }
  // The queue is this thread's own, so it can be read after the unlock.
  t_wakeCount = 0;
  m_.unlock();
  for (int i = 0; i < n; ++i) t_wakes[i]->Wake();
}

WaiterRef::WaiterRef() {
  if (t_waiter == nullptr && !t_waiterReaped) {
    t_reaper.armed = true;  // its first use registers its destructor
    t_waiter = new Waiter;
  }
  cached_ = t_waiter != nullptr && !t_waiter->inUse_;
  w_ = cached_ ? t_waiter : new Waiter;
  w_->inUse_ = true;
  w_->waitAll = false;
  w_->pulsedBy = nullptr;
  w_->marked_.store(0, std::memory_order_relaxed);
}

WaiterRef::~WaiterRef() {
  w_->inUse_ = false;
  if (!cached_) w_->Release();
}

void Waiter::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Waiter::MarkLocked() {
  if (marked_.load(std::memory_order_relaxed) != 0) return;  // already on its way
  marked_.store(1, std::memory_order_release);
  if (t_wakeCount < kQueuedWakes) {
    refs_.fetch_add(1, std::memory_order_relaxed);
    t_wakes[t_wakeCount++] = this;
  } else {
    // Registered, so alive while the lock is held.
    FutexWake(marked_);
  }
}

void Waiter::Wake() {
  FutexWake(marked_);
  Release();
}

bool Waiter::Sleep(KernelUniqueLock &lk, const Clock::time_point *deadline) {
  // The caller has just looked at the state under the lock: earlier marks are
  // accounted for.
  marked_.store(0, std::memory_order_relaxed);
  lk.unlock();
  bool inTime = true;
  while (marked_.load(std::memory_order_acquire) == 0) {
    if (!FutexWait(marked_, 0, deadline)) {
      inTime = marked_.load(std::memory_order_acquire) != 0;
      break;
    }
    // A wake meant for an earlier wait, or a signal: sleep on.
  }
  lk.lock();
  return inTime;
}

}  // namespace vslhost
