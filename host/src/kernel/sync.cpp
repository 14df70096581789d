// Events, mutexes and semaphores: the named synchronisation objects.
#include <cstdint>
#include <vector>

#include "kernel/kernel_internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"

namespace vslhost::kernel {
namespace {

class Event final : public Object {
 public:
  Event(bool manual, bool signaled) : Object(ObjectType::Event), manual_(manual), signaled_(signaled) {}

  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD) const override { return signaled_; }
  bool AcquireLocked(DWORD) override {
    if (!manual_) signaled_ = false;
    return false;
  }

  void SetLocked() {
    signaled_ = true;
    NotifyWaitersLocked();
  }
  void ResetLocked() { signaled_ = false; }

  // Releases the threads waiting right now without leaving the event set:
  // every wait-any waiter for a manual-reset event, the longest-waiting one
  // for an auto-reset event. A waiter already released by another pulse is
  // left to that pulse; wait-all waiters need every object signalled at once,
  // which a pulse never gives them.
  void PulseLocked() {
    for (Waiter *w : WaitersLocked()) {
      if (w->waitAll || w->pulsedBy != nullptr) continue;
      w->pulsedBy = this;
      w->MarkLocked();
      if (!manual_) break;
    }
    signaled_ = false;
  }

 private:
  bool manual_;
  bool signaled_;
};

// Mutexes the calling thread owns, so that its end can abandon them. Only the
// owner acquires and releases, so the list needs no lock of its own.
struct OwnedMutexes {
  std::vector<std::weak_ptr<Object>> list;
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class Mutex final : public Object {
 public:
  Mutex() : Object(ObjectType::Mutex) {}

  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  bool AcquireLocked(DWORD tid) override {
    if (owner_ == tid) {
      ++count_;
      return false;
    }
    owner_ = tid;
    count_ = 1;
    // Acquisition runs on the acquiring thread, so the list is that thread's.
    t_owned.list.push_back(weak_from_this());
    bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }

  // False when the caller does not own the mutex.
  bool ReleaseLocked(DWORD tid) {
    if (owner_ != tid || owner_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      ForgetOwned(this);
      NotifyWaitersLocked();
    }
    return true;
  }

  void AbandonLocked(DWORD tid) {
    if (owner_ != tid) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    NotifyWaitersLocked();
  }

 private:
  static void ForgetOwned(const Object *m) {
    auto &l = t_owned.list;
    for (auto it = l.begin(); it != l.end();) {
      auto o = it->lock();
      // Expired entries go too, so the list stays as short as what is owned.
      if (!o || o.get() == m) {
        it = l.erase(it);
      } else {
        ++it;
      }
    }
  }

  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
};

class Semaphore final : public Object {
 public:
  Semaphore(LONG count, LONG maximum) : Object(ObjectType::Semaphore), count_(count), max_(maximum) {}

  bool Waitable() const override { return true; }
  bool SignaledLocked(DWORD) const override { return count_ > 0; }
  bool AcquireLocked(DWORD) override {
    --count_;
    return false;
  }

  // Fails (count unchanged) when the release would pass the maximum.
  bool ReleaseLocked(LONG n, LONG *previous) {
    if (static_cast<int64_t>(count_) + n > max_) return false;
    if (previous != nullptr) *previous = count_;
    count_ += n;
    NotifyWaitersLocked();
    return true;
  }

 private:
  LONG count_;
  LONG max_;
};

OwnedMutexes::~OwnedMutexes() {
  // A thread the host did not start ends here; one it started has already
  // given its mutexes up before its handle was signalled.
  if (!list.empty()) AbandonOwnedMutexes();
}

// Creates or opens a named object of type `type` in the shared namespace.
// `make` builds a fresh object. Sets last error 0 for a fresh object and
// ERROR_ALREADY_EXISTS for an existing one; a name taken by another type
// fails with ERROR_INVALID_HANDLE.
template <class Make>
HANDLE CreateNamed(ObjectType type, LPCWSTR name, Make make) {
  std::shared_ptr<Object> object;
  bool existed = false;
  if (name != nullptr && *name != 0) {
    std::u16string n(name);
    KernelGuard lk(KernelLock());
    object = FindNamedLocked(n);
    if (object) {
      if (object->type() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      existed = true;
    } else {
      object = make();
      AddNamedLocked(n, object);
    }
  } else {
    object = make();
  }
  // The local reference keeps a fresh object (and with it its name) alive
  // until the handle holds it.
  HANDLE h = InsertHandle(object);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

template <class T>
std::shared_ptr<T> Lookup(HANDLE h, ObjectType type) {
  return LookupHandleAs<T>(h, type);
}

}  // namespace

void AbandonOwnedMutexes() {
  const DWORD tid = CurrentThreadId();
  std::vector<std::shared_ptr<Object>> held;  // dropped after the lock
  {
    KernelGuard lk(KernelLock());
    for (auto &w : t_owned.list) {
      if (auto o = w.lock()) {
        static_cast<Mutex *>(o.get())->AbandonLocked(tid);
        held.push_back(std::move(o));
      }
    }
    t_owned.list.clear();
  }
}

}  // namespace vslhost::kernel

using namespace vslhost;
using namespace vslhost::kernel;

extern "C" VSLHOST_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return Guarded<HANDLE>(nullptr, [&] {
    return CreateNamed(ObjectType::Event, name,
                       [&] { return std::make_shared<Event>(manualReset != FALSE, initialState != FALSE); });
  });
}

extern "C" VSLHOST_API HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (name == nullptr || *name == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::shared_ptr<Object> object;
    {
      std::u16string n(name);
      KernelGuard lk(KernelLock());
      object = FindNamedLocked(n);
    }
    if (!object) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (object->type() != ObjectType::Event) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return InsertHandle(object);
  });
}

namespace {

template <class Op>
BOOL WithEvent(HANDLE h, Op op) {
  auto e = Lookup<Event>(h, ObjectType::Event);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  KernelGuard lk(KernelLock());
  op(*e);
  return TRUE;
}

}  // namespace

extern "C" VSLHOST_API BOOL SetEvent(HANDLE event) {
  return WithEvent(event, [](Event &e) { e.SetLocked(); });
}

extern "C" VSLHOST_API BOOL ResetEvent(HANDLE event) {
  return WithEvent(event, [](Event &e) { e.ResetLocked(); });
}

extern "C" VSLHOST_API BOOL PulseEvent(HANDLE event) {
  return WithEvent(event, [](Event &e) { e.PulseLocked(); });
}

extern "C" VSLHOST_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    // An existing mutex is opened as it is: initialOwner applies only to a
    // mutex this call makes, and that one is owned before anyone can see it.
    HANDLE h = CreateNamed(ObjectType::Mutex, name, [&] {
      auto m = std::make_shared<Mutex>();
      if (initialOwner != FALSE) m->AcquireLocked(CurrentThreadId());
      return m;
    });
    return h;
  });
}

extern "C" VSLHOST_API BOOL ReleaseMutex(HANDLE mutex) {
  auto m = Lookup<Mutex>(mutex, ObjectType::Mutex);
  if (!m) return Fail(ERROR_INVALID_HANDLE);
  KernelGuard lk(KernelLock());
  if (!m->ReleaseLocked(CurrentThreadId())) return Fail(ERROR_NOT_OWNER);
  return TRUE;
}

extern "C" VSLHOST_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                                               LPCWSTR name) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return CreateNamed(ObjectType::Semaphore, name,
                       [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
  });
}

extern "C" VSLHOST_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount) {
  auto s = Lookup<Semaphore>(semaphore, ObjectType::Semaphore);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (releaseCount <= 0) return Fail(ERROR_INVALID_PARAMETER);
  KernelGuard lk(KernelLock());
  if (!s->ReleaseLocked(releaseCount, previousCount)) return Fail(ERROR_TOO_MANY_POSTS);
  return TRUE;
}
