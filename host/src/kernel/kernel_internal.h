// Pieces the kernel's own sources share (not used by other host modules).
#pragma once

#include <memory>
#include <new>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/kernel.h"

namespace vslhost::kernel {

// The current-thread pseudo handle, (HANDLE)-2 as the platform documents it.
// A handle that went through a 32-bit field comes back zero-extended, so
// 0xFFFFFFFE means the same.
bool IsCurrentThreadPseudo(HANDLE h);

// The object a handle names for a wait or a thread query: the table's entry,
// or the object behind a pseudo handle. Null when the handle is not open.
std::shared_ptr<Object> ResolveHandle(HANDLE h);

// Ends the ownership of every mutex the calling thread still holds, marking
// each abandoned so its next waiter learns of it. Called when a thread ends.
void AbandonOwnedMutexes();

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace vslhost::kernel
