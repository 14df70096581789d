// Hooks between the host's modules (not exported).
#pragma once

#include <memory>
#include <new>
#include <string>

#include "vslhost/folder.h"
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
// EnsureBooted, then false (last error ERROR_SHARING_VIOLATION) when the boot
// found the terminal folder owned by another process: such a process never
// touches the folder's files, and its calls that need them fail.
bool NeedTerminal();

namespace registry {
// Loads the registry file `name` of the folder (replacing the content) and
// persists to it from now on. A missing file is an empty registry; a damaged
// one (malformed, too large, or not a regular file) is reported on the debug
// output, kept aside as <file>.bad (.bad.1, ... when taken), and the registry
// starts empty (Damaged() then says so). Returns false only when the file
// exists but cannot be read: nothing is written over it, and every change
// that would have to be persisted fails.
bool Attach(std::shared_ptr<const folder::Dir> dir, const std::string &name);
// Forgets the content and the file (bare host).
void Reset();
bool SaveNow();
// Whether the last Attach found the file damaged and kept it aside.
bool Damaged();
// While one is open (they nest), a change is written at once but synced only
// when the last closes: a bulk writer (drivers setting their defaults at
// boot) pays one sync. A call made inside a batch is acknowledged before it
// is durable, as the platform's lazy flush allows; RegFlushKey syncs.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
};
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

namespace gdi {
// Removes the display driver.
void Reset();
}  // namespace gdi

namespace power {
// Stops the power manager's thread, ends every notification request and
// releases callers waiting in a suspend; the next power call starts afresh.
void Reset();
}  // namespace power

namespace files {
// Forgets the root (open files stay open until their handles close).
void Reset();
// CreateFileW for a name that is not a stream device's.
HANDLE Open(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flagsAndAttributes);
}  // namespace files

namespace sound {
// Stops what plays, closes every wave output (their queued buffers reported
// first), forgets the capture, faults, volume and the audio output.
void Reset();
// The capture's WAV files go under audio/ in this folder from now on.
void Attach(std::shared_ptr<const folder::Dir> folder);
}  // namespace sound

namespace ras {
// Hangs every connection up (joining its dialling thread) and forgets the
// devices and the line.
void Reset();
}  // namespace ras

namespace windows {
// Destroys every window (no procedure is called), class, queue and
// registered message; waiting senders are released.
void Reset();
// Called on a thread the host started, as it ends and before its handle is
// signalled: destroys the thread's windows and releases senders waiting on it.
void ThreadEnding();
}  // namespace windows


}  // namespace vslhost
