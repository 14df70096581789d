// Kernel objects: handles, events, mutexes, semaphores, critical sections,
// threads, waits, last error, time and debug output.
#pragma once

#include "vslhost/types.h"

// A wait on several handles adds the handle's index to the base: 0x02 means handles[2] was
// signalled, 0x82 that it is a mutex whose owner ended without releasing it. With at most 64
// handles the two ranges end at 0x3F and 0xBF, so they never meet each other or WAIT_TIMEOUT.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

// Shares its value, 259, with ordinary exit codes: a thread that returns 259 looks as if it were
// still running, so wait on the handle to learn whether it ended.
#define STILL_ACTIVE 0x00000103u
#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_IDLE (-15)
// What GetThreadPriority and CeGetThreadPriority return for a bad handle.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The full masks already contain SYNCHRONIZE (0x00100000), and this one EVENT_MODIFY_STATE (0x2)
// as well.
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x00000002u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u
#define SYNCHRONIZE 0x00100000u

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Opaque to callers; large enough for the host's implementation. Initialise
// with InitializeCriticalSection before use, release with DeleteCriticalSection.
typedef struct _CRITICAL_SECTION {
  // Callers embed these bytes in their own data, so a change of size or alignment breaks binaries
  // already built against this header.
  alignas(8) unsigned char opaque[96];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

VSLHOST_BEGIN_C

VSLHOST_API BOOL CloseHandle(HANDLE handle);

VSLHOST_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
VSLHOST_API HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
VSLHOST_API BOOL SetEvent(HANDLE event);
VSLHOST_API BOOL ResetEvent(HANDLE event);
// Wakes only threads waiting at that moment; one that starts its wait just afterwards misses the
// pulse.
VSLHOST_API BOOL PulseEvent(HANDLE event);

VSLHOST_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
VSLHOST_API BOOL ReleaseMutex(HANDLE mutex);

VSLHOST_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
// A release that would pass the maximum fails and leaves the count alone: at 3 of 4, releasing 2
// adds nothing.
VSLHOST_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG *previousCount);

VSLHOST_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
VSLHOST_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
VSLHOST_API void EnterCriticalSection(LPCRITICAL_SECTION section);
VSLHOST_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
VSLHOST_API void LeaveCriticalSection(LPCRITICAL_SECTION section);

VSLHOST_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, DWORD stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
VSLHOST_API DWORD ResumeThread(HANDLE thread);
[[noreturn]] VSLHOST_API void ExitThread(DWORD exitCode);
VSLHOST_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
VSLHOST_API DWORD GetCurrentThreadId(void);
VSLHOST_API HANDLE GetCurrentThread(void);
VSLHOST_API DWORD GetCurrentProcessId(void);
VSLHOST_API HANDLE GetCurrentProcess(void);
VSLHOST_API BOOL SetThreadPriority(HANDLE thread, int priority);
VSLHOST_API int GetThreadPriority(HANDLE thread);
VSLHOST_API BOOL CeSetThreadPriority(HANDLE thread, int priority);
VSLHOST_API int CeGetThreadPriority(HANDLE thread);

VSLHOST_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
VSLHOST_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds);

VSLHOST_API DWORD GetLastError(void);
VSLHOST_API void SetLastError(DWORD error);

VSLHOST_API void Sleep(DWORD milliseconds);
// Wraps to 0 after about 49.7 days, so compare times by unsigned subtraction: from 0xFFFFFFF0 to
// 0x10 gives 0x20, 32 ms.
VSLHOST_API DWORD GetTickCount(void);

VSLHOST_API void OutputDebugStringW(LPCWSTR text);
// printf-style with a UTF-16 format; %s takes a UTF-16 string, %S a narrow one,
// as the platform's debug print does.
VSLHOST_API void NKDbgPrintfW(LPCWSTR format, ...);

VSLHOST_END_C
