// Kernel object model shared by every host module: the handle table and the
// wait machinery.
//
// All waitable state (signal states, owners, counts, queue contents) is guarded
// by one process-wide lock, KernelLock(). A wait registers a Waiter with each
// object it waits on; a state change calls NotifyWaitersLocked(), which marks
// exactly the threads waiting on that object. The marked threads are woken
// when the changing thread releases the lock, not while it holds it, so a woken
// thread does not at once block again on the lock its waker still holds. One
// lock keeps WaitForMultipleObjects with waitAll atomic without lock ordering,
// and the kernel's critical sections are short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vslhost/types.h"

namespace vslhost {

enum class ObjectType {
  Event,
  Mutex,
  Semaphore,
  Thread,
  MsgQueue,
  File,
  Device,
  DeviceNotification,
  PowerNotification,
  RegistryKey,
  Module,
  Window,
  Hook,
  Other,
};

// The kernel lock. Releasing it wakes the waiters the releasing thread marked
// while it held it.
class KernelMutex {
 public:
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock();

 private:
  std::mutex m_;
};

KernelMutex &KernelLock();
using KernelGuard = std::lock_guard<KernelMutex>;
using KernelUniqueLock = std::unique_lock<KernelMutex>;

// One thread's wait, registered with every object it waits on. Each thread
// keeps one (WaiterRef takes it for a wait), so a wait costs no allocation.
//
// A waker marks the waiter under the kernel lock and wakes it after releasing
// the lock. The waiter may by then have been satisfied by someone else or have
// timed out and returned, so a waker holds a reference of its own until its
// wake is delivered: the storage stays alive however late the wake comes, and
// a late wake only makes the waiter's next sleep look once more.
class Waiter {
 public:
  using Clock = std::chrono::steady_clock;

  Waiter(const Waiter &) = delete;
  Waiter &operator=(const Waiter &) = delete;

  // Called with lk held, after the caller found its condition unmet and with
  // the waiter registered. Sleeps with the lock released until a state change
  // marks the waiter or *deadline (null: none) passes, and returns with lk
  // held; false when the deadline passed. The caller checks its condition
  // again either way.
  bool Sleep(KernelUniqueLock &lk, const Clock::time_point *deadline);

  // Marks the waiter (once per sleep); the wake follows when the calling
  // thread releases the kernel lock. Called with the lock held.
  void MarkLocked();

  bool waitAll = false;
  // Set by PulseEvent: the object that released this waiter without staying
  // signalled.
  const class Object *pulsedBy = nullptr;

 private:
  friend class KernelMutex;
  friend class WaiterRef;
  friend struct WaiterReaper;
  Waiter() = default;
  ~Waiter() = default;
  void Wake();
  void Release();

  std::atomic<uint32_t> marked_{0};  // the word the waiter sleeps on
  std::atomic<uint32_t> refs_{1};    // its thread's, plus one per wake on its way
  bool inUse_ = false;               // touched by its own thread only
};

// The calling thread's waiter for one wait, given back at the end of it.
class WaiterRef {
 public:
  WaiterRef();
  ~WaiterRef();
  WaiterRef(const WaiterRef &) = delete;
  WaiterRef &operator=(const WaiterRef &) = delete;

  Waiter *get() const { return w_; }
  Waiter *operator->() const { return w_; }
  Waiter &operator*() const { return *w_; }

 private:
  Waiter *w_;
  bool cached_;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  explicit Object(ObjectType type) : type_(type) {}
  virtual ~Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  ObjectType type() const { return type_; }

  // Wait protocol; every member below is called with KernelLock() held.
  virtual bool Waitable() const { return false; }
  // True when a wait by thread `tid` would be satisfied now.
  virtual bool SignaledLocked(DWORD tid) const {
    (void)tid;
    return false;
  }
  // Takes what a satisfied wait takes: an auto-reset event's signal, a
  // semaphore count, mutex ownership. Returns true when the wait is to report
  // WAIT_ABANDONED (a mutex whose owner ended without releasing it).
  virtual bool AcquireLocked(DWORD tid) {
    (void)tid;
    return false;
  }
  // Called when one handle to the object is closed (with the lock held), so
  // objects with ends (queues) can count them and release waiters.
  virtual void HandleClosedLocked() {}
  // True when the object can no longer be waited on (a queue end whose handle
  // was closed while threads waited on it): those waits fail with
  // ERROR_INVALID_HANDLE instead of hanging.
  virtual bool ClosedLocked() const { return false; }

  void AddWaiterLocked(Waiter *w) { waiters_.push_back(w); }
  void RemoveWaiterLocked(Waiter *w);
  // Marks every waiter; they wake when the caller releases the lock.
  void NotifyWaitersLocked();
  const std::vector<Waiter *> &WaitersLocked() const { return waiters_; }

  // Named objects: the name this object was created under, empty if none.
  const std::u16string &name() const { return name_; }
  void set_name(std::u16string n) { name_ = std::move(n); }

 private:
  ObjectType type_;
  std::vector<Waiter *> waiters_;
  std::u16string name_;
};

// Handle table. Values are multiples of 4 starting at 0x100, stay below
// 2^31, and are reused only after the whole range has been cycled through,
// so a stale handle is almost always reported as invalid.
HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectType type) {
  auto o = LookupHandle(handle);
  if (!o || o->type() != type) return nullptr;
  return std::static_pointer_cast<T>(o);
}
// Removes the handle (calling HandleClosedLocked) and returns the object, or
// null when the handle is not open. Sets no last error.
std::shared_ptr<Object> RemoveHandle(HANDLE handle);
DWORD LiveHandleCount();
// Drops every handle (VslHostReset).
void ClearHandles();

// The common wait. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i,
// WAIT_TIMEOUT or WAIT_FAILED (last error set to ERROR_INVALID_HANDLE or
// ERROR_INVALID_PARAMETER).
DWORD WaitObjects(const std::shared_ptr<Object> *objects, DWORD count, bool waitAll, DWORD milliseconds);

// Per-thread id, assigned on first use; stable for the thread's life.
DWORD CurrentThreadId();

// Name table shared by events, mutexes and semaphores (one namespace, as the
// platform has; message queues keep their own). Names compare case-blind.
// An entry lives as long as some handle keeps its object. Guarded by KernelLock().
std::shared_ptr<Object> FindNamedLocked(const std::u16string &name);
void AddNamedLocked(const std::u16string &name, const std::shared_ptr<Object> &object);
void ClearNamedLocked();

// Case-blind key for names (ASCII and Latin-1 letters folded).
std::u16string FoldName(std::u16string_view name);

}  // namespace vslhost
