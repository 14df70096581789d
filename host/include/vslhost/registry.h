// The registry: root keys, the Reg* family and value types.
#pragma once

#include "vslhost/types.h"

// The root keys are fixed values cast to HKEY, not handles gained from an open. The step through
// uintptr_t widens the unsigned constant with zeros where pointers have 64 bits, so this one
// becomes 0x0000000080000000. The casts limit the macros to C++.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
// A union of the rights above plus 0x20000: 0x0001 + 0x0008 + 0x0010 gives the low 0x19. KEY_WRITE
// is built likewise from 0x0002 + 0x0004.
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

VSLHOST_BEGIN_C

VSLHOST_API LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
VSLHOST_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                                 LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
VSLHOST_API LONG RegCloseKey(HKEY key);
// dataSize goes in as the buffer's capacity and comes out as the value's size, in bytes rather
// than characters: with 2-byte WCHARs, "AB" and its terminator take 6.
VSLHOST_API LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
VSLHOST_API LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD dataSize);
VSLHOST_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes the key and everything below it, as the platform's RegDeleteKey does.
VSLHOST_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// nameChars counts characters and is overwritten with the name's length, so a loop must set it
// back to the capacity before each call. Deleting subkeys while counting index upwards skips some,
// because the later ones move down.
VSLHOST_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR keyClass,
                               LPDWORD classChars, PFILETIME lastWrite);
VSLHOST_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                               LPBYTE data, LPDWORD dataSize);
VSLHOST_API LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                                  LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values, LPDWORD maxValueNameChars,
                                  LPDWORD maxValueBytes, LPDWORD securityDescriptor, PFILETIME lastWrite);
VSLHOST_API LONG RegFlushKey(HKEY key);

VSLHOST_END_C
