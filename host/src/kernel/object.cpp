/*
 * Hands out handle values for shared objects, finds named objects again, and blocks threads until
 * objects are signalled. One kernel lock guards both tables: the handle functions take it
 * themselves, while those ending in Locked expect the caller to hold it. A handle entry owns its
 * object but a name entry only refers to it weakly, so a name can expire once its object is gone.
 * WaitObjects checks the objects, registers a waiter with them, sleeps and checks again, leaving
 * what counts as signalled to the objects' own virtual methods.
 */
#include "kernel/object.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "vslhost/kernel.h"

namespace vslhost {

namespace {

constexpr uint32_t kFirstHandle = 0x100;
constexpr uint32_t kLastHandle = 0x7FFFFFFC;

struct HandleTable {
  std::unordered_map<uint32_t, std::shared_ptr<Object>> entries;
  uint32_t next = kFirstHandle;
};

HandleTable &Table() {
  static HandleTable *t = new HandleTable;  // outlives static destructors of users
  return *t;
}

std::unordered_map<std::u16string, std::weak_ptr<Object>> &Names() {
  static auto *n = new std::unordered_map<std::u16string, std::weak_ptr<Object>>;
  return *n;
}

uint32_t HandleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

KernelMutex &KernelLock() {
  static auto *m = new KernelMutex;  // outlives late threads and static destructors
  return *m;
}

void Object::RemoveWaiterLocked(Waiter *w) {
  // Removes one entry only. A wait that lists an object twice registers twice, and its cleanup
  // calls this once per slot, so the two balance.
  auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it != waiters_.end()) waiters_.erase(it);
}

void Object::NotifyWaitersLocked() {
  for (Waiter *w : waiters_) w->MarkLocked();
}

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  KernelGuard lk(KernelLock());
  HandleTable &t = Table();
  // The table never gets near 2^29 entries, so a free value is found quickly.
  for (;;) {
    uint32_t v = t.next;
    // Wraps before the sum can leave the range: 0x7FFFFFFC is followed by 0x100.
    t.next = (v >= kLastHandle) ? kFirstHandle : v + 4;
    if (t.entries.find(v) == t.entries.end()) {
      t.entries.emplace(v, std::move(object));
      return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
    }
  }
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  uintptr_t raw = reinterpret_cast<uintptr_t>(handle);
  // Tested at full pointer width, because HandleValue keeps only the low 32 bits and would turn
  // 0x100000100 into the valid-looking 0x100.
  if (raw > kLastHandle) return nullptr;
  KernelGuard lk(KernelLock());
  auto &e = Table().entries;
  auto it = e.find(HandleValue(handle));
  return it == e.end() ? nullptr : it->second;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
  uintptr_t raw = reinterpret_cast<uintptr_t>(handle);
  if (raw > kLastHandle) return nullptr;
  KernelGuard lk(KernelLock());
  auto &e = Table().entries;
  auto it = e.find(HandleValue(handle));
  if (it == e.end()) return nullptr;
  std::shared_ptr<Object> o = std::move(it->second);
  e.erase(it);
  o->HandleClosedLocked();
  return o;  // released by the caller, outside the lock
}

DWORD LiveHandleCount() {
  KernelGuard lk(KernelLock());
  return static_cast<DWORD>(Table().entries.size());
}

void ClearHandles() {
  std::unordered_map<uint32_t, std::shared_ptr<Object>> dropped;
  {
    KernelGuard lk(KernelLock());
    // Swapping the entries out lets the objects be destroyed after the lock is released; a
    // destructor that closes a handle would otherwise block on the lock its own thread holds.
    dropped.swap(Table().entries);
    for (auto &kv : dropped) kv.second->HandleClosedLocked();
    Table().next = kFirstHandle;
    ClearNamedLocked();
  }
  dropped.clear();
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (auto &c : out) {
    // Lower and upper case lie 0x20 apart: 0xE9 becomes 0xC9. 0xF7 is the division sign, not a
    // letter, and 0xFF has no capital within Latin-1.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
  }
  return out;
}

std::shared_ptr<Object> FindNamedLocked(const std::u16string &name) {
  auto &n = Names();
  auto it = n.find(FoldName(name));
  if (it == n.end()) return nullptr;
  auto o = it->second.lock();
  if (!o) n.erase(it);
  return o;
}

void AddNamedLocked(const std::u16string &name, const std::shared_ptr<Object> &object) {
  auto &n = Names();
  // Drop entries whose objects are gone so the table does not grow without bound.
  if (n.size() > 64 && n.size() % 64 == 0) {
    for (auto it = n.begin(); it != n.end();) it = it->second.expired() ? n.erase(it) : std::next(it);
  }
  n[FoldName(name)] = object;
  object->set_name(name);
}

void ClearNamedLocked() { Names().clear(); }

DWORD CurrentThreadId() {
  static std::atomic<DWORD> next{1};
  thread_local DWORD id = 0;
  // Ids start at 1, which leaves 0 free to mean unassigned here and unowned in a mutex.
  if (id == 0) id = next.fetch_add(1);
  return id;
}

DWORD WaitObjects(const std::shared_ptr<Object> *objects, DWORD count, bool waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (!objects[i] || !objects[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      for (DWORD j = 0; j < i; ++j) {
        // Compares objects, not handles, so two handles to one object also count as a duplicate.
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }

  const DWORD tid = CurrentThreadId();
  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);

  WaiterRef waiter;
  waiter->waitAll = waitAll;
  bool registered = false;
  bool timedOut = false;

  KernelUniqueLock lk(KernelLock());
  auto unregister = [&] {
    if (registered)
      for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiterLocked(waiter.get());
  };

  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (objects[i]->ClosedLocked()) {
        unregister();
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
    }
    // The pulsed object is no longer signalled by now, so this pointer is the only record of the
    // release, and nothing is acquired.
    if (waiter->pulsedBy != nullptr) {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i].get() == waiter->pulsedBy) {
          unregister();
          return WAIT_OBJECT_0 + i;
        }
      }
      waiter->pulsedBy = nullptr;
    }
    if (waitAll) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->SignaledLocked(tid);
      if (all) {
        DWORD abandoned = count;
        // The acquire stands left of && so that it runs for every object, even after an abandoned
        // one is found. The value count means none: with three objects and only index 1 abandoned,
        // the result is WAIT_ABANDONED_0 + 1.
        for (DWORD i = 0; i < count; ++i)
          if (objects[i]->AcquireLocked(tid) && abandoned == count) abandoned = i;
        unregister();
        return abandoned == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->SignaledLocked(tid)) {
          bool abandoned = objects[i]->AcquireLocked(tid);
          unregister();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    // Comes after the state checks, so a signal that arrives along with the deadline still wins,
    // and a zero timeout polls once without registering.
    if (timedOut || milliseconds == 0) {
      unregister();
      return WAIT_TIMEOUT;
    }
    if (!registered) {
      // The lock has been held since the checks failed, so no state change can slip in before the
      // waiter is registered.
      for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiterLocked(waiter.get());
      registered = true;
    }
    if (!waiter->Sleep(lk, forever ? nullptr : &deadline)) timedOut = true;
  }
}

}  // namespace vslhost
