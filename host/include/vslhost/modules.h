// Modules: in-process libraries with exports and string resources.
#pragma once

#include "vslhost/types.h"

typedef INT_PTR (*FARPROC)(void);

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

VSLHOST_API HMODULE LoadLibraryW(LPCWSTR name);
VSLHOST_API BOOL FreeLibrary(HMODULE module);
// Finds a loaded module without loading it; no reference is taken.
VSLHOST_API HMODULE GetModuleHandleW(LPCWSTR name);
VSLHOST_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
// Copies the string resource into buffer (at most bufferMax - 1 characters and
// a terminator) and returns its length; 0 when the module has no such string.
VSLHOST_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

VSLHOST_END_C
