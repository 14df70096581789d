// Protocol of the backup service "VLT0:" (Vaultra): I/O-control codes, the
// full-form backup request record, and the profile file (".pfl") format the
// driver writes and the library reads back. Shared by the library and the
// emulated driver.
//
// Paths and names travel as 260 UTF-16 units (520 bytes), NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vslhost/system.h"
#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::vault {

inline constexpr WCHAR kVaultStreamName[] = u"VLT0:";
inline constexpr DWORD kPathChars = 260;                 // with the terminator
inline constexpr DWORD kPathBytes = kPathChars * sizeof(WCHAR);
inline constexpr WCHAR kProfileExtension[] = u".pfl";
inline constexpr WCHAR kDefaultProfileDirectory[] = u"\\Profiles";

// Backups of the short form: input the profile's name (520 bytes), no output.
inline constexpr DWORD IOCTL_VLT_BACKUP_TYPE0 = 0x80212003u;
inline constexpr DWORD IOCTL_VLT_BACKUP_TYPE1 = 0x80212007u;
inline constexpr DWORD IOCTL_VLT_BACKUP_TYPE2 = 0x8021200Bu;
// Input: the profile's file name ("Daily.pfl", 520 bytes). No output.
inline constexpr DWORD IOCTL_VLT_RESTORE = 0x8021200Fu;
// Output: the number of profile directories (4 bytes).
inline constexpr DWORD IOCTL_VLT_GET_DIRECTORY_COUNT = 0x80212013u;
// Input: a directory index (4 bytes). Output: its path (520 bytes).
inline constexpr DWORD IOCTL_VLT_GET_DIRECTORY = 0x80212017u;
// Output: the active auto-restore profile's path (520 bytes).
inline constexpr DWORD IOCTL_VLT_GET_ACTIVE_PROFILE = 0x80212023u;
// Input: a VLT_BACKUP_REQUEST followed by its file paths and one zero byte.
inline constexpr DWORD IOCTL_VLT_BACKUP = 0x80212043u;
// Input: a profile path (520 bytes). No output.
inline constexpr DWORD IOCTL_VLT_REMOVE = 0x80212047u;
// Extended driver only. Input: a profile path (520 bytes).
inline constexpr DWORD IOCTL_VLT_SET_ACTIVE_PROFILE = 0x8021204Bu;
// Extended driver only. Input: a profile path (520 bytes). Output: the
// profile's file paths, 520 bytes each.
inline constexpr DWORD IOCTL_VLT_GET_FILE_LIST = 0x8021204Fu;
// Output: 4 bytes. The basic driver fails it with ERROR_INSUFFICIENT_BUFFER.
inline constexpr DWORD IOCTL_VLT_PROBE = 0x80212053u;
// No input or output: issued before the active profile is read and after one
// is chosen; the basic driver looks for its active profile again.
inline constexpr DWORD IOCTL_VLT_REFRESH = 0x0104000Cu;

// Profile types (what the driver does with a profile at boot):
//   0 kept for restoring by hand only,
//   1 restored by a cold boot when it is the active profile,
//   2 restored by a cold boot and by a clean boot when it is the active one.
inline constexpr DWORD kMaxProfileType = 2;

// Content bits of a profile.
inline constexpr DWORD kContentFiles = 0x1;           // the chosen files
inline constexpr DWORD kContentRegistry = 0x2;        // the registry: HKEY_LOCAL_MACHINE\Software, HKEY_CURRENT_USER
inline constexpr DWORD kContentDriverSettings = 0x4;  // driver settings: HKEY_LOCAL_MACHINE\Drivers
inline constexpr DWORD kContentAll = 0x7;

// The fixed part of the full-form backup request. The whole request is
// kBackupFixedBytes + 520 x count + 1 bytes: the file paths follow the fixed
// part (260 units each), then one zero byte.
struct VLT_BACKUP_REQUEST {
  DWORD size;          // kBackupFixedBytes
  DWORD registry;      // 1 when content bit 1 is set
  DWORD driverSettings;  // 1 when content bit 2 is set
  DWORD files;         // 1 when content bit 0 is set
  DWORD profileType;
  DWORD reserved0;
  DWORD fileCount;
  BYTE reserved1[684];
  WCHAR name[kPathChars];  // the profile's filename field
  DWORD fileListOffset;    // kBackupFixedBytes when fileCount > 0, else 0
};
inline constexpr DWORD kBackupFixedBytes = 1236;
VSL_RECORD_SIZE_ALL(VLT_BACKUP_REQUEST, 1236);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, registry, 4);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, driverSettings, 8);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, files, 12);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, profileType, 16);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, fileCount, 24);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, name, 712);
VSL_RECORD_OFFSET_ALL(VLT_BACKUP_REQUEST, fileListOffset, 1232);

// The size of a full-form request for `count` files (64-bit: a count from
// outside cannot wrap it).
constexpr uint64_t BackupRequestBytes(uint64_t count) { return kBackupFixedBytes + kPathBytes * count + 1; }

// --- the profile file ---------------------------------------------------------
//
// A sequence of records, each a header followed by storedSize bytes of data.
// Data is a zlib stream when storedSize < rawSize, else rawSize bytes as they
// are. The driver writes the profile header first, then the registry records,
// then the file entries.

inline constexpr DWORD kRecordProfileHeader = 0;
inline constexpr DWORD kRecordRegistry = 1;        // regedit text (UTF-8) of content bit 1
inline constexpr DWORD kRecordDriverSettings = 2;  // regedit text (UTF-8) of content bit 2
inline constexpr DWORD kRecordFileEntry = 3;

struct VLT_RECORD_HEADER {
  DWORD type;
  DWORD id;          // file entries: which file the record belongs to
  DWORD sequence;    // file entries: the chunk's number within its file
  DWORD rawSize;     // size before compression
  DWORD storedSize;  // bytes that follow
};
VSL_RECORD_SIZE_ALL(VLT_RECORD_HEADER, 20);
VSL_RECORD_OFFSET_ALL(VLT_RECORD_HEADER, rawSize, 12);
VSL_RECORD_OFFSET_ALL(VLT_RECORD_HEADER, storedSize, 16);

// The first record of a file entry's run holds the file's path, UTF-16 and
// NUL-terminated (at most 259 characters), then the file's first bytes; the
// other records of the run hold the rest, in order.
inline constexpr DWORD kFileChunkBytes = 64 * 1024;  // content per record, before compression

inline constexpr DWORD kOemInfoChars = 66;
inline constexpr DWORD kSoftwareVersionChars = 68;
inline constexpr DWORD kDeviceIdBlockBytes = 132;

struct VLT_PROFILE_HEADER {
  DWORD registry;        // content bit 1 (non-zero = set)
  DWORD driverSettings;  // content bit 2
  DWORD files;           // content bit 0
  DWORD profileType;
  BYTE reserved0[12];
  OSVERSIONINFOW version;  // of the terminal that made the profile
  BYTE reserved1[4];
  WCHAR oemInfo[kOemInfoChars];
  WCHAR softwareVersion[kSoftwareVersionChars];
  // A DEVICE_ID (offsets from the block's start) and the identifier's bytes.
  BYTE deviceId[kDeviceIdBlockBytes];
};
inline constexpr DWORD kProfileHeaderBytes = 708;
VSL_RECORD_SIZE_ALL(VLT_PROFILE_HEADER, 708);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, profileType, 12);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, version, 28);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, version.dwMajorVersion, 32);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, version.szCSDVersion, 48);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, oemInfo, 308);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, softwareVersion, 440);
VSL_RECORD_OFFSET_ALL(VLT_PROFILE_HEADER, deviceId, 576);

}  // namespace vsl::proto::vault
