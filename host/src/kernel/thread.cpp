// Threads: CreateThread, exit codes, waitable thread handles, pseudo handles
// and stored priorities.
//
// Each thread runs on a detached std::thread. Detached, because the platform's
// threads are not joined: a thread may outlive every handle to it, and a
// process may exit while threads still run. The thread keeps its own object
// alive (closing the last handle does not end or free a running thread), and
// the state it touches at the end (the kernel lock, the handle table) lives on
// the heap for the whole process, so a late thread never meets a destroyed
// static.
#include <pthread.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "internal.h"
#include "kernel/kernel_internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"

namespace vslhost::kernel {
namespace {

// Priorities are stored on the platform's 256-level scale (0 highest); the
// seven levels of SetThreadPriority are its lowest eight slots 248..255, as on
// the terminal. Nothing is scheduled by them on the host.
constexpr int kCeNormal = 251;
constexpr int kCeLevelBase = 248;

class Thread final : public Object {
 public:
  Thread() : Object(ObjectType::Thread) {}

  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD) const override { return ended_; }

  // Guarded by KernelLock().
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD suspendCount_ = 0;
  DWORD tid_ = 0;  // 0 until the thread has started
  int cePriority_ = kCeNormal;
  std::condition_variable_any changed_;  // start-up and resume hand-shakes: rare, so no waiter of their own
  bool hostStarted_ = false;
};

// Raised by ExitThread on a thread the host started; the trampoline catches it.
struct ThreadExit {
  DWORD code;
};

// The calling thread's object: set by the trampoline for the host's threads,
// made on first use for any other thread (the main thread, a std::thread) so
// the pseudo handle works everywhere.
thread_local std::shared_ptr<Thread> t_self;

std::shared_ptr<Thread> Self() {
  if (!t_self) {
    auto t = std::make_shared<Thread>();
    t->tid_ = CurrentThreadId();
    t_self = std::move(t);
  }
  return t_self;
}

uintptr_t Raw(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

std::shared_ptr<Thread> LookupThread(HANDLE h) {
  if (IsCurrentThreadPseudo(h)) return Self();
  return LookupHandleAs<Thread>(h, ObjectType::Thread);
}

void Finish(Thread &t, DWORD code) {
  // Mutexes first: whoever sees the thread handle signalled must already find
  // them abandoned.
  AbandonOwnedMutexes();
  KernelGuard lk(KernelLock());
  t.exitCode_ = code;
  t.ended_ = true;
  t.NotifyWaitersLocked();
}

void Trampoline(std::shared_ptr<Thread> self, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  {
    KernelUniqueLock lk(KernelLock());
    self->tid_ = CurrentThreadId();
    self->changed_.notify_all();
    self->changed_.wait(lk, [&] { return self->suspendCount_ == 0; });
  }
  t_self = self;
  DWORD code = 0;
  bool unhandled = false;
  try {
    code = start(parameter);
  } catch (const ThreadExit &e) {
    code = e.code;
  } catch (const abi::__forced_unwind &) {
    // pthread_exit called directly: the unwind must go on, but the thread's
    // object still learns that it ended.
    Finish(*self, 0);
    t_self.reset();
    throw;
  } catch (...) {
    unhandled = true;
    // The code the platform reports for a C++ exception nobody caught.
    code = 0xE06D7363u;
  }
  if (unhandled) NKDbgPrintfW(u"VslHost: thread 0x%x ended by an unhandled exception\r\n", self->tid_);
  // Its windows go, and senders waiting on it are let go, before anyone can
  // see the thread ended.
  try {
    windows::ThreadEnding();
  } catch (...) {
  }
  Finish(*self, code);
  t_self.reset();
}

}  // namespace

bool IsCurrentThreadPseudo(HANDLE h) {
  uintptr_t v = Raw(h);
  return v == static_cast<uintptr_t>(-2) || v == 0xFFFFFFFEu;
}

std::shared_ptr<Object> ResolveHandle(HANDLE h) {
  if (IsCurrentThreadPseudo(h)) return Self();
  // (HANDLE)-1 is the process pseudo handle and INVALID_HANDLE_VALUE at once.
  // On the terminal the process pseudo handle has a value of its own, so a
  // wait on -1 (most often a failed CreateFileW kept by mistake) fails there;
  // it fails here too instead of blocking on a process that never ends.
  return LookupHandle(h);
}

}  // namespace vslhost::kernel

using namespace vslhost;
using namespace vslhost::kernel;

extern "C" VSLHOST_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD /*stackSize: the host's default is larger*/,
                                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                                           LPDWORD threadId) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (start == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto t = std::make_shared<Thread>();
    t->hostStarted_ = true;
    t->suspendCount_ = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    HANDLE h = InsertHandle(t);
    try {
      std::thread(Trampoline, t, start, parameter).detach();
    } catch (...) {
      RemoveHandle(h);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The id is the new thread's own; wait the moment it takes to learn it,
    // so callers can use the id at once (the thread itself may be suspended).
    DWORD id;
    {
      KernelUniqueLock lk(KernelLock());
      t->changed_.wait(lk, [&] { return t->tid_ != 0; });
      id = t->tid_;
    }
    if (threadId != nullptr) *threadId = id;
    return h;
  });
}

extern "C" VSLHOST_API DWORD ResumeThread(HANDLE thread) {
  auto t = LookupThread(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  KernelGuard lk(KernelLock());
  DWORD previous = t->suspendCount_;
  if (previous > 0 && --t->suspendCount_ == 0) t->changed_.notify_all();
  return previous;
}

extern "C" [[noreturn]] VSLHOST_API void ExitThread(DWORD exitCode) {
  if (t_self && t_self->hostStarted_) throw ThreadExit{exitCode};
  // A thread the host did not start has no trampoline to unwind to; the
  // platform's own thread exit still runs its destructors.
  AbandonOwnedMutexes();
  pthread_exit(nullptr);
}

extern "C" VSLHOST_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto t = LookupThread(thread);
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  KernelGuard lk(KernelLock());
  *exitCode = t->exitCode_;
  return TRUE;
}

extern "C" VSLHOST_API DWORD GetCurrentThreadId(void) { return CurrentThreadId(); }

extern "C" VSLHOST_API HANDLE GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

extern "C" VSLHOST_API DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

extern "C" VSLHOST_API HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

namespace {

bool LevelToCe(int level, int *ce) {
  switch (level) {
    case THREAD_PRIORITY_TIME_CRITICAL: *ce = kCeLevelBase + 0; return true;
    case THREAD_PRIORITY_HIGHEST: *ce = kCeLevelBase + 1; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *ce = kCeLevelBase + 2; return true;
    case THREAD_PRIORITY_NORMAL: *ce = kCeLevelBase + 3; return true;
    case THREAD_PRIORITY_BELOW_NORMAL: *ce = kCeLevelBase + 4; return true;
    case THREAD_PRIORITY_LOWEST: *ce = kCeLevelBase + 5; return true;
    case THREAD_PRIORITY_IDLE: *ce = kCeLevelBase + 7; return true;
    default: return false;
  }
}

int CeToLevel(int ce) {
  // A priority above the seven levels reads as the highest of them; slot 254
  // (between lowest and idle) reads as lowest.
  if (ce <= kCeLevelBase) return THREAD_PRIORITY_TIME_CRITICAL;
  switch (ce - kCeLevelBase) {
    case 1: return THREAD_PRIORITY_HIGHEST;
    case 2: return THREAD_PRIORITY_ABOVE_NORMAL;
    case 3: return THREAD_PRIORITY_NORMAL;
    case 4: return THREAD_PRIORITY_BELOW_NORMAL;
    case 5:
    case 6: return THREAD_PRIORITY_LOWEST;
    default: return THREAD_PRIORITY_IDLE;
  }
}

BOOL StoreCePriority(HANDLE thread, int ce) {
  auto t = LookupThread(thread);
  if (!t) return Fail(ERROR_INVALID_HANDLE);
  KernelGuard lk(KernelLock());
  t->cePriority_ = ce;
  return TRUE;
}

int LoadCePriority(HANDLE thread) {
  auto t = LookupThread(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  KernelGuard lk(KernelLock());
  return t->cePriority_;
}

}  // namespace

extern "C" VSLHOST_API BOOL SetThreadPriority(HANDLE thread, int priority) {
  return Guarded<BOOL>(FALSE, [&] {
    int ce = 0;
    if (!LevelToCe(priority, &ce)) return Fail(ERROR_INVALID_PARAMETER);
    return StoreCePriority(thread, ce);
  });
}

extern "C" VSLHOST_API int GetThreadPriority(HANDLE thread) {
  return Guarded<int>(THREAD_PRIORITY_ERROR_RETURN, [&] {
    int ce = LoadCePriority(thread);
    return ce < 0 ? THREAD_PRIORITY_ERROR_RETURN : CeToLevel(ce);
  });
}

extern "C" VSLHOST_API BOOL CeSetThreadPriority(HANDLE thread, int priority) {
  return Guarded<BOOL>(FALSE, [&] {
    if (priority < 0 || priority > 255) return Fail(ERROR_INVALID_PARAMETER);
    return StoreCePriority(thread, priority);
  });
}

extern "C" VSLHOST_API int CeGetThreadPriority(HANDLE thread) {
  return Guarded<int>(THREAD_PRIORITY_ERROR_RETURN, [&] {
    int ce = LoadCePriority(thread);
    return ce < 0 ? THREAD_PRIORITY_ERROR_RETURN : ce;
  });
}
