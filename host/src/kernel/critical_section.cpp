// Critical sections: recursive locks that live inside the caller's
// CRITICAL_SECTION block, not in the handle table.
#include <atomic>
#include <mutex>
#include <new>

#include "kernel/object.h"
#include "vslhost/kernel.h"

namespace {

struct Section {
  std::mutex lock;                // held while some thread owns the section
  std::atomic<DWORD> owner{0};    // written only by the thread holding `lock`
  DWORD recursion = 0;            // touched only by the owner
};

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::opaque), "CRITICAL_SECTION too small");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION under-aligned");

// Through void *: the asserts above guarantee the alignment, which a direct
// cast from the byte array cannot show the compiler on a strict-alignment target.
Section *Get(LPCRITICAL_SECTION cs) { return std::launder(static_cast<Section *>(static_cast<void *>(cs->opaque))); }

bool OwnedByCaller(Section *s, DWORD tid) {
  // Only this thread can have stored its own id, so a relaxed read is enough.
  return s->owner.load(std::memory_order_relaxed) == tid;
}

}  // namespace

extern "C" VSLHOST_API void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return;
  new (section->opaque) Section();
}

extern "C" VSLHOST_API void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return;
  Section *s = Get(section);
  // Deleting a section the caller still holds would destroy a locked mutex.
  if (OwnedByCaller(s, vslhost::CurrentThreadId())) {
    s->recursion = 0;
    s->owner.store(0, std::memory_order_relaxed);
    s->lock.unlock();
  }
  s->~Section();
}

extern "C" VSLHOST_API void EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return;
  Section *s = Get(section);
  const DWORD tid = vslhost::CurrentThreadId();
  if (OwnedByCaller(s, tid)) {
    ++s->recursion;
    return;
  }
  s->lock.lock();
  s->owner.store(tid, std::memory_order_relaxed);
  s->recursion = 1;
}

extern "C" VSLHOST_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return FALSE;
  Section *s = Get(section);
  const DWORD tid = vslhost::CurrentThreadId();
  if (OwnedByCaller(s, tid)) {
    ++s->recursion;
    return TRUE;
  }
  if (!s->lock.try_lock()) return FALSE;
  s->owner.store(tid, std::memory_order_relaxed);
  s->recursion = 1;
  return TRUE;
}

extern "C" VSLHOST_API void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return;
  Section *s = Get(section);
  // A leave by a thread that does not hold the section is ignored rather
  // than allowed to unlock someone else's lock.
  if (!OwnedByCaller(s, vslhost::CurrentThreadId())) return;
  if (--s->recursion == 0) {
    s->owner.store(0, std::memory_order_relaxed);
    s->lock.unlock();
  }
}
