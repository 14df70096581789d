// Basic types and constants of the platform's C API, with the terminal's widths.
//
// Text is UTF-16 (WCHAR is char16_t, never wchar_t, which is 32 bits here).
// Handles are pointer-sized but their numbers always fit in 32 bits, so a
// handle survives a trip through a 32-bit record field or a Java int.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(VSLHOST_BUILDING)
// Keeps these functions exported when the library itself is built with hidden visibility; code
// that only includes the header gets an empty macro.
#define VSLHOST_API __attribute__((visibility("default")))
#else
#define VSLHOST_API
#endif

#ifdef __cplusplus
#define VSLHOST_EXTERN_C extern "C"
// Opens a brace that only VSLHOST_END_C closes, so the two must be used as a pair.
#define VSLHOST_BEGIN_C extern "C" {
#define VSLHOST_END_C }
#else
#define VSLHOST_EXTERN_C
#define VSLHOST_BEGIN_C
#define VSLHOST_END_C
#endif

// Fixed-width types rather than long, which is 64 bits on 64-bit Linux and would change record
// layouts.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
// An integer, not a bool: GetMessageW also returns -1, so comparing with TRUE is not a test for
// success.
typedef int32_t BOOL;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef char16_t WCHAR;
typedef char CHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
// Pointer-sized, so a message can carry an address, as WM_COPYDATA does.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

typedef void *HANDLE;
// Distinct incomplete types let the compiler reject an HWND passed as an HKEY; HANDLE, being void
// *, accepts either.
typedef struct HKEY__ *HKEY;
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HKEY *PHKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All bits set, not null, so a null check misses it. A 32-bit copy must be sign-extended to
// compare equal again: zero-extended to 64 bits it becomes 0x00000000FFFFFFFF.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Incomplete here: this header alone allows pointers to it, not objects.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// Widen the high half before shifting: high 1 and low 2 make 4294967298. Alignment is that of a
// DWORD, so don't access it through a ULONGLONG pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;

// Win32 error numbers the host sets as last error.
#define ERROR_SUCCESS 0L
// Same value as ERROR_SUCCESS, so one switch cannot have a case for each.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_GEN_FAILURE 31L
// Also what NeedTerminal sets when another process owns the terminal folder.
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_DEV_NOT_EXIST 55L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_BUSY 170L
// VslHostAddResetHook sets this for a repeated pair of hook and context; the same hook with
// another context is accepted.
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_IO_PENDING 997L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_TIMEOUT 1460L
#define ERROR_NOT_FOUND 1168L
#define ERROR_PIPE_NOT_CONNECTED 233L
