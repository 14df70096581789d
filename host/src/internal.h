// Hooks between the host's modules (not exported).
#pragma once

#include <new>
#include <string>

#include "vslhost/kernel.h"

namespace vslhost {

// Entry points let no exception reach a C caller: an allocation failure
// becomes ERROR_NOT_ENOUGH_MEMORY, anything else ERROR_GEN_FAILURE, each
// with the entry point's failure value.
template <class R, class F>
R Guarded(R failure, F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return failure;
}

// Boots from VSL_TERMINAL on first use; cheap once booted. Every platform
// function whose answer depends on the terminal (registry, devices, modules,
// system) calls it first. Re-entrant calls from a booting thread return at once,
// so driver modules can use the platform while they start.
void EnsureBooted();

namespace registry {
// Loads the registry file (replacing the content) and persists to it from now
// on. A missing file is an empty registry; a malformed one is reported on the
// debug output with file and line, kept aside as <file>.bad, and the registry
// starts empty. Returns false only when the file exists but cannot be read.
bool Attach(const std::string &path);
// Forgets the content and the file (bare host).
void Reset();
bool SaveNow();
}  // namespace registry

namespace devices {
// Deactivates every driver and drops device interfaces and notification requests.
void Reset();
}  // namespace devices

namespace msgqueue {
// Forgets every queue name (the ends go with the handle table).
void Reset();
}  // namespace msgqueue

namespace modules {
void Reset();
}  // namespace modules

namespace system {
void Reset();
}  // namespace system

namespace files {
// Forgets the root (open files stay open until their handles close).
void Reset();
// CreateFileW for a name that is not a stream device's.
HANDLE Open(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flagsAndAttributes);
}  // namespace files

namespace windows {
// Destroys every window (no procedure is called), class, queue and
// registered message; waiting senders are released.
void Reset();
// Called on a thread the host started, as it ends and before its handle is
// signalled: destroys the thread's windows and releases senders waiting on it.
void ThreadEnding();
}  // namespace windows


}  // namespace vslhost
