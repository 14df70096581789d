// Modules: in-process libraries with exports and string resources.
#pragma once

#include "vslhost/types.h"

typedef INT_PTR (*FARPROC)(void);

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

typedef struct VslModuleExport {
  LPCWSTR name;   // export name, matched exactly
  void *address;  // the function
} VslModuleExport;

typedef struct VslModuleString {
  UINT id;
  LPCWSTR text;
} VslModuleString;

// What a module offers: its exports and its string table. Arrays end with
// an entry whose name (or text) is null. The arrays must outlive the module's
// registration.
typedef struct VslModuleDescriptor {
  const VslModuleExport *exports;
  const VslModuleString *strings;
} VslModuleDescriptor;

VSLHOST_BEGIN_C

// Makes a module loadable under its name ("KEYBOARD.DLL"). Lookups ignore
// case, any folder part and the extension, as the platform's loader does for
// modules in its search path. Fails with 183 when the name is taken.
VSLHOST_API BOOL VslRegisterModule(LPCWSTR name, const VslModuleDescriptor *module);
VSLHOST_API BOOL VslUnregisterModule(LPCWSTR name);

// Loads a registered module, counting references: every load returns the same
// handle until as many FreeLibrary calls have been made. ERROR_MOD_NOT_FOUND
// when no module of that name is registered.
VSLHOST_API HMODULE LoadLibraryW(LPCWSTR name);
// The platform's loader for driver modules; here the same as LoadLibraryW.
VSLHOST_API HMODULE LoadDriver(LPCWSTR name);
VSLHOST_API BOOL FreeLibrary(HMODULE module);
// Finds a loaded module without loading it; no reference is taken.
VSLHOST_API HMODULE GetModuleHandleW(LPCWSTR name);
// Exact (case-sensitive) export name; ERROR_PROC_NOT_FOUND when absent.
VSLHOST_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
// Copies the string resource into buffer, at most bufferMax - 1 characters and
// a terminator, and returns the number of characters copied (a cut never splits
// a surrogate pair). With bufferMax 0 it instead stores a read-only pointer to
// the resource text (terminated) into buffer, which must then have room for a
// pointer, and returns the text's full length. 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such string.
VSLHOST_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

VSLHOST_END_C
