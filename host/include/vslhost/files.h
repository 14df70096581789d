// File system: terminal paths ("\\Temp\\a.txt", "\\Flash Disk\\x") mapped
// into one root folder of the Linux file system (the terminal folder's
// files/). CreateFileW, ReadFile, WriteFile and SetFilePointer are declared
// with the device manager (vslhost/devices.h): one set of functions serves
// stream devices and files alike.
//
// Names: '\\' and '/' both separate; a name with or without the leading
// backslash starts at the root (the platform has no current directory);
// "." and ".." are resolved by name and never lead above the root; every
// component matches case-blind (an exact match first, then a case-blind scan of
// the folder, the first in sorted order when two differ only in case). Symbolic
// links are never followed: a name that meets one is refused with
// ERROR_PATH_NOT_FOUND, and searches skip them. Names are at most MAX_PATH - 1
// characters (ERROR_FILENAME_EXCED_RANGE) and hold no control characters or
// any of <>:"|?* (ERROR_INVALID_NAME; wildcards only in a search's last part).
//
// Without a root (a bare host before VslHostSetFileRoot) every name fails with
// ERROR_PATH_NOT_FOUND.
#pragma once

#include "vslhost/devices.h"
#include "vslhost/types.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define ERROR_NO_MORE_FILES 18L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIRECTORY 267L

// The platform's search record (its own layout: dwOID where the desktop has
// reserved words, and no short name).
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwOID;
  WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

VSLHOST_BEGIN_C

// The size of an open file (the high part through fileSizeHigh when given).
// INVALID_FILE_SIZE with last error NO_ERROR is a size whose low part is
// 0xFFFFFFFF; a stream device handle fails with ERROR_NOT_SUPPORTED.
VSLHOST_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
// Cuts or extends the file at its pointer (needs GENERIC_WRITE).
VSLHOST_API BOOL SetEndOfFile(HANDLE file);
VSLHOST_API BOOL FlushFileBuffers(HANDLE file);
// Creation time is the file's birth time where the Linux file system keeps
// one (else its last write time) and cannot be set: SetFileTime ignores it.
VSLHOST_API BOOL GetFileTime(HANDLE file, FILETIME *creation, FILETIME *lastAccess, FILETIME *lastWrite);
VSLHOST_API BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *lastAccess, const FILETIME *lastWrite);

VSLHOST_API BOOL DeleteFileW(LPCWSTR name);
// Renames a file or folder; the new name must not exist (ERROR_ALREADY_EXISTS).
VSLHOST_API BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName);
// Copies through a new file renamed over the target, so a failed copy leaves
// the old target whole.
VSLHOST_API BOOL CopyFileW(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists);
VSLHOST_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes);
VSLHOST_API BOOL RemoveDirectoryW(LPCWSTR name);

// '*' matches any run of characters and '?' one, case-blind; "*.*" matches
// every name. Entries come in case-blind sorted order, as they were when the
// search began.
VSLHOST_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
VSLHOST_API BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
VSLHOST_API BOOL FindClose(HANDLE find);

// READONLY is the file's owner-write permission; HIDDEN, SYSTEM, ARCHIVE and
// TEMPORARY are kept in a user extended attribute (ERROR_NOT_SUPPORTED from
// SetFileAttributesW where the Linux file system has none). A file without a
// stored set reports ARCHIVE, as a new file on the platform does.
VSLHOST_API DWORD GetFileAttributesW(LPCWSTR name);
VSLHOST_API BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);

// "\\Temp\\". Returns the characters copied (without the terminator), or the
// size needed (with it) when the buffer is too small.
VSLHOST_API DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer);
// "<path>\\<up to 3 prefix characters><hex of the low 16 bits>.TMP" into a
// buffer of MAX_PATH characters. unique 0 picks a free number and creates the
// empty file; otherwise only the name is made. Returns the number, 0 on failure.
VSLHOST_API UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
// Space of the Linux file system under the folder (the root when null).
VSLHOST_API BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailableToCaller,
                                     PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);

VSLHOST_END_C
