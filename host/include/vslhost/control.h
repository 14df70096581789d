// Control of the host itself: not part of the platform's API. Used by the
// terminal, tests and tools to set the host up and look inside it.
#pragma once

#include "vslhost/types.h"

VSLHOST_BEGIN_C

typedef void (*VslDebugSink)(void *context, LPCWSTR text);
typedef BOOL (*VslOalHandler)(void *context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);

// Boots the host on a terminal folder, or bare when folder is null or "none".
// Booting first takes the folder's ownership (its owner.lock, see
// vslhost/folder.h): when another live process owns it, or the folder is
// refused (another user's, or writable by group or others), nothing of it is
// read, no driver module starts, and FALSE is returned; registry calls then
// fail with ERROR_SHARING_VIOLATION (32), and the first platform call says so
// on stderr, naming the owner's pid and program.
// Booting then loads the folder's registry file and then the driver modules (the
// emulated terminal by default, or the modules VSL_DRIVER_MODULES names,
// separated by ':'), calling each module's VslDriverModuleInit. The first use
// of any platform function boots from VSL_TERMINAL (default: the user's
// terminal folder) when nothing booted the host before. Returns FALSE with
// the reason in the debug output when a module fails to load or start.
VSLHOST_API BOOL VslHostBoot(const char *terminalFolder);

// Tears everything down and leaves a fresh, empty, bare host: no drivers,
// modules, device interfaces, named objects or registry content, and no
// terminal folder. Handles still open become invalid. Tests call it between
// cases; nothing may be using the host while it runs.
VSLHOST_API void VslHostReset(void);

// A hook a library adds so that a reset first ends what the library keeps on
// host threads across calls (hidden windows and their threads), which the
// reset would otherwise pull from under them. Every VslHostReset and
// VslHostBoot (which resets first) runs the hooks, the newest first, before
// anything of the host stops, on the resetting thread and with no lock of the
// host held: a hook may use the platform and wait for threads that do. Hooks
// stay added across resets. A hook that resets the host itself does not run
// the hooks again.
typedef void (*VslResetHook)(void *context);

// FALSE with ERROR_INVALID_PARAMETER for a null hook, ERROR_ALREADY_EXISTS
// for a hook and context already added. A hook added while a reset runs the
// hooks runs from the next reset on.
VSLHOST_API BOOL VslHostAddResetHook(VslResetHook hook, void *context);

// Once this returns the hook is not called again: a reset running the hooks
// on another thread is waited for (so not from a thread a hook waits for).
// A hook may remove itself or a later one. FALSE with ERROR_NOT_FOUND when the
// pair was not added.
VSLHOST_API BOOL VslHostRemoveResetHook(VslResetHook hook, void *context);

// The terminal folder the host booted on (UTF-8), or null when bare.
VSLHOST_API const char *VslHostTerminalFolder(void);

// Number of open handles of every kind (kernel objects, files, queues, keys,
// notifications, windows).
VSLHOST_API DWORD VslHostLiveHandleCount(void);

// Debug output goes to the sink when one is set, else to stderr when
// VSL_DEBUG=1, else nowhere. The sink is called with the complete line.
VSLHOST_API void VslHostSetDebugSink(VslDebugSink sink, void *context);

// Host requests the OEM layer's handler answers for the memory services
// (system.h), as the terminal's kernel asks its OEM layer: no input, except
// SET_MEMORY_DIVISION's store pages (a DWORD). Answers: a MEMORYSTATUS
// (dwLength is the host's), a STORE_INFORMATION, three DWORDs (store pages,
// program pages, page size), the division's result (a DWORD).
#define VSL_OAL_MEMORY_STATUS 0x7F000001u
#define VSL_OAL_STORE_INFORMATION 0x7F000002u
#define VSL_OAL_GET_MEMORY_DIVISION 0x7F000003u
#define VSL_OAL_SET_MEMORY_DIVISION 0x7F000004u

// The OEM adaptation layer's KernelIoControl answers; null removes it.
VSLHOST_API void VslHostSetOalHandler(VslOalHandler handler, void *context);

// A key from the keyboard driver (the hardware's path into the input system;
// keybd_event's flags and meaning). Not marked injected to hooks. FALSE when
// dropped: the hardware keyboard is disabled (EnableHardwareKeyboard) or the
// virtual key is outside 1..254.
VSLHOST_API BOOL VslHostKeyboardInput(BYTE virtualKey, BYTE scanCode, DWORD flags, ULONG_PTR extraInfo);

// How long a key waits for one low-level keyboard hook before passing it
// over (default 1000 ms; 0 restores it; a reset does too).
VSLHOST_API void VslHostSetHookTimeout(DWORD milliseconds);

// What the terminal reports about its system: GetVersionExW's build number
// and platform id, and the default locale of GetLocaleInfoW.
typedef struct VslSystemInfo {
  DWORD buildNumber;  // default 1400
  DWORD platformId;   // default VER_PLATFORM_WIN32_CE (3)
  DWORD localeId;     // default 0x0409 (en-US)
} VslSystemInfo;

// Sets them; null restores the defaults (as a reset does). FALSE with
// ERROR_INVALID_PARAMETER for a locale the host has no table for.
VSLHOST_API BOOL VslHostSetSystemInfo(const VslSystemInfo *info);

// The Linux folder (UTF-8) that terminal file names map into ("\\Temp\\a.txt"
// is <folder>/Temp/a.txt); created (its last part, mode 0700) when missing.
// Null or "" removes it: every file name then fails with ERROR_PATH_NOT_FOUND.
// A reset removes it too. Handles already open stay open on their files.
// FALSE with ERROR_PATH_NOT_FOUND when the folder cannot be made or opened.
VSLHOST_API BOOL VslHostSetFileRoot(const char *folder);

// Whether the last boot found the terminal folder owned by another live
// process, and so used nothing of it.
VSLHOST_API BOOL VslHostOwnedElsewhere(void);

// Whether the last boot found the registry file damaged (malformed, too
// large, or not a regular file): it was kept aside as registry.reg.bad (or
// .bad.1, .bad.2, ... when taken) and the registry started empty.
VSLHOST_API BOOL VslHostRegistryDamaged(void);

// Writes the registry to the terminal folder's registry file now (it is also
// written after each change, see RegFlushKey).
VSLHOST_API BOOL VslHostSaveRegistry(void);

// Registry files in the regedit text format the host persists to:
//   REGEDIT4
//   [HKEY_LOCAL_MACHINE\Drivers\Example]
//   "Name"="text"   "Count"=dword:0000002a   "Data"=hex:01,02   "List"=hex(7):...
// Export writes the key named by keyPath ("HKEY_LOCAL_MACHINE\\Drivers", or a root
// name alone) with everything below it; Import merges a file into the registry
// ("-" before a key name deletes it, "=-" deletes a value). On failure both
// return FALSE and, when error is not null, write a one-line reason naming the
// file and line into error (errorSize bytes, UTF-8).
VSLHOST_API BOOL VslHostRegistryExport(const char *keyPath, const char *filePath, char *error, DWORD errorSize);
VSLHOST_API BOOL VslHostRegistryImport(const char *filePath, char *error, DWORD errorSize);

VSLHOST_END_C

// Entry point a driver module exports. terminalFolder is UTF-8 (null when bare).
// Returns FALSE to refuse to start; the host then reports and skips it.
typedef BOOL (*VslDriverModuleInitFn)(const char *terminalFolder);
typedef void (*VslDriverModuleDeinitFn)(void);
