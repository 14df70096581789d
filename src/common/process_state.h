// A process-wide state of one kind: one instance behind one platform
// critical section, made on first use and never destroyed. Unloading runs
// static destructors only, when the host's own objects may be gone and other
// threads (a virtual machine's, a worker an application forgot) may still
// reach the state; each kind has an explicit call that ends what it holds,
// and the lock stays valid for any thread still running.
//
// Each kind is its own type T (usually one in an unnamed namespace), so two
// states never share an instance or a lock.
#pragma once

#include <new>

#include "common/critical_section.h"

namespace vsl::common {

template <typename T>
class ProcessState {
 public:
  // The instance with its lock held for the scope.
  class Access {
   public:
    Access(const Access &) = delete;
    Access &operator=(const Access &) = delete;
    T *operator->() const { return &value_; }
    T &operator*() const { return value_; }

   private:
    friend class ProcessState;
    Access(CriticalSection &lock, T &value) : lock_(lock), value_(value) {}
    ScopedLock lock_;
    T &value_;
  };

  static Access Lock() {
    ProcessState &state = Get();
    return Access(state.lock_, state.value_);
  }

  // The instance without the lock: for members that guard themselves, or a
  // caller that holds Section() already.
  static T &Unlocked() { return Get().value_; }
  static CRITICAL_SECTION *Section() { return Get().lock_.get(); }

  ProcessState(const ProcessState &) = delete;
  ProcessState &operator=(const ProcessState &) = delete;

 private:
  ProcessState() = default;
  ~ProcessState() = delete;

  // In static storage rather than on the heap, so that a first use fails
  // only if T's own constructor does.
  static ProcessState &Get() {
    alignas(ProcessState) static unsigned char storage[sizeof(ProcessState)];
    static ProcessState *const state = ::new (static_cast<void *>(storage)) ProcessState();
    return *state;
  }

  CriticalSection lock_;
  T value_;
};

}  // namespace vsl::common
