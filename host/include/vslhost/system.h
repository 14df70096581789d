// System services: version, time, locale, system parameters, the local heap
// and the OEM adaptation layer's KernelIoControl.
#pragma once

#include "vslhost/types.h"

#define IOCTL_HAL_GET_DEVICE_INFO 0x01010004u
#define SPI_GETPLATFORMTYPE 0x00000101u
#define SPI_GETOEMINFO 0x00000102u
// The device identifier (a DEVICE_ID and its bytes). A buffer smaller than
// the answer fails with ERROR_INSUFFICIENT_BUFFER and, when it holds at least
// the DEVICE_ID's first field, gets the size needed there.
#define IOCTL_HAL_GET_DEVICEID 0x01010054u
// The terminal's software version: ANSI text with its terminator.
#define IOCTL_HAL_GET_SOFTWARE_VERSION 0x01013FFCu

#define VER_PLATFORM_WIN32_CE 3u

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef HANDLE HLOCAL;

#define LOCALE_NEUTRAL 0x0000u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u
#define LOCALE_ILANGUAGE 0x00000001u
#define LOCALE_SABBREVLANGNAME 0x00000003u
#define LOCALE_ICOUNTRY 0x00000005u
#define LOCALE_IDEFAULTCODEPAGE 0x0000000Bu
#define LOCALE_SLIST 0x0000000Cu
#define LOCALE_SDECIMAL 0x0000000Eu
#define LOCALE_STHOUSAND 0x0000000Fu
#define LOCALE_SISO639LANGNAME 0x00000059u
#define LOCALE_SISO3166CTRYNAME 0x0000005Au
#define LOCALE_SENGLANGUAGE 0x00001001u
#define LOCALE_SENGCOUNTRY 0x00001002u
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004u

#define ERROR_INVALID_FLAGS 1004L

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

// Offsets are counted from the record's start; the identifier's bytes follow it.
typedef struct _DEVICE_ID {
  DWORD dwSize;
  DWORD dwPresetIDOffset;
  DWORD dwPresetIDBytes;
  DWORD dwPlatformIDOffset;
  DWORD dwPlatformIDBytes;
} DEVICE_ID, *PDEVICE_ID;

typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;  // percent in use
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

typedef struct _STORE_INFORMATION {
  DWORD dwStoreSize;
  DWORD dwFreeSize;
} STORE_INFORMATION, *LPSTORE_INFORMATION;

// SetSystemMemoryDivision's results.
#define SYSMEM_CHANGED 0u
#define SYSMEM_MUSTREBOOT 1u
#define SYSMEM_REBOOTPENDING 2u
#define SYSMEM_FAILED 3u

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

typedef FILETIME *LPFILETIME;

VSLHOST_BEGIN_C

// Answered by the handler the terminal installed (VslHostSetOalHandler);
// without one every request fails with ERROR_NOT_SUPPORTED. A handler that
// fails without setting a last error is reported as ERROR_GEN_FAILURE.
// Replacing the handler waits for calls still running in the old one.
VSLHOST_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);

// SPI_GETPLATFORMTYPE and SPI_GETOEMINFO are the OEM layer's answers to
// KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO), as on the platform: uiParam is
// the buffer's size in bytes, and a failure is the OEM layer's (50 with no
// terminal, 122 for a short buffer). Other actions fail with 87.
VSLHOST_API BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni);

// Version 5.0 (the platform's); build and platform id from the terminal
// (defaults 1400 and VER_PLATFORM_WIN32_CE). dwOSVersionInfoSize must be
// sizeof(OSVERSIONINFOW) or more (122 otherwise).
VSLHOST_API BOOL GetVersionExW(LPOSVERSIONINFOW info);

// UTC, and local time in the Linux process's time zone.
VSLHOST_API void GetSystemTime(LPSYSTEMTIME systemTime);
VSLHOST_API void GetLocalTime(LPSYSTEMTIME systemTime);
// Fields out of range (year 1601..30827, a day the month has, ...) fail with
// 87; wDayOfWeek is ignored going in and filled coming out. File times from
// 0x8000000000000000 on are refused.
VSLHOST_API BOOL SystemTimeToFileTime(const SYSTEMTIME *systemTime, LPFILETIME fileTime);
VSLHOST_API BOOL FileTimeToSystemTime(const FILETIME *fileTime, LPSYSTEMTIME systemTime);

// The terminal's locale (default en-US, 0x0409) for the defaults; a table of
// common locales for the rest (87 for one it lacks; 1004 for an LCTYPE it does
// not answer). dataChars 0 asks for the size with the terminator; a smaller
// buffer fails with 122. LOCALE_RETURN_NUMBER gives the I* values as a DWORD.
VSLHOST_API int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int dataChars);
VSLHOST_API LCID GetUserDefaultLCID(void);
VSLHOST_API LCID GetSystemDefaultLCID(void);

// Fixed blocks only (LMEM_FIXED, LMEM_ZEROINIT, LPTR; other flags 87).
// LocalFree returns null on success, and the block with ERROR_INVALID_HANDLE
// for anything LocalAlloc did not hand out (or freed already).
VSLHOST_API HLOCAL LocalAlloc(UINT flags, UINT bytes);
VSLHOST_API HLOCAL LocalFree(HLOCAL memory);

// Memory and the object store, as the terminal reports them (its OEM
// layer's handler answers VSL_OAL_* requests, vslhost/control.h). Without a
// terminal: GlobalMemoryStatus reports zeros (dwLength set), the others fail
// with ERROR_NOT_SUPPORTED and SetSystemMemoryDivision gives SYSMEM_FAILED.
VSLHOST_API void GlobalMemoryStatus(LPMEMORYSTATUS status);
VSLHOST_API BOOL GetStoreInformation(LPSTORE_INFORMATION info);
// The pages of the store and of program memory, and the page size.
VSLHOST_API BOOL GetSystemMemoryDivision(LPDWORD storePages, LPDWORD ramPages, LPDWORD pageSize);
// Gives the store `storePages` pages and program memory the rest:
// SYSMEM_CHANGED, SYSMEM_MUSTREBOOT (applies at the next boot),
// SYSMEM_REBOOTPENDING (an earlier change still waits; nothing changed) or
// SYSMEM_FAILED.
VSLHOST_API DWORD SetSystemMemoryDivision(DWORD storePages);

VSLHOST_END_C
