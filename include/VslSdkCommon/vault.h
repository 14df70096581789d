// Backup profiles (Vaultra): the client of the backup service "VLT0:". It
// names and checks profiles, asks the driver for backups, restores and
// removals, lists the profiles and the files inside one, and refuses to
// restore a profile made on an incompatible terminal.
//
// Two generations of the driver exist; each call probes which one answers.
// The basic driver leaves listing and reading profile files to the library.
//
// Every flat function has C linkage and lets no exception out. A failed open
// or request of the driver is 0xE7020000 | the platform's last error; the
// codes of facility 0x0B are the profile errors (0xE70B0000 invalid name,
// 0xE70B0001 invalid content, 0xE70B0002 invalid type, 0xE70B0003 no active
// profile).
#pragma once

#ifdef __cplusplus
#include <string>
#include <vector>
#endif

#include "VslSdkCommon/sdk_types.h"

// Paths and names, in UTF-16 units with the terminator.
#define VAULTRA_PATH_CHARS 260u

#define VAULTRA_E_INVALID_NAME 0xE70B0000u
#define VAULTRA_E_INVALID_CONTENT 0xE70B0001u
#define VAULTRA_E_INVALID_TYPE 0xE70B0002u
#define VAULTRA_E_NO_ACTIVE_PROFILE 0xE70B0003u

// One profile (528 bytes): its path or name, its type (0, 1 or 2) and its
// content bits (bit 0 chosen files, bit 1 registry, bit 2 driver settings).
typedef struct ProfileStruct {
  WCHAR filename[VAULTRA_PATH_CHARS];
  int profileType;
  int content;
} ProfileStruct;

#ifdef __cplusplus
extern "C" {
#endif

// Empty filename, type 0, content 7. A null profile is ignored.
VSL_API void Vaultra_SetDefault(ProfileStruct *profile);
// 0 for the types 0, 1 and 2, else 0xE70B0002.
VSL_API SdkErrorCode Vaultra_ValidateType(int type);
// Extended driver: 0 for 0..7; basic driver: 0 only for 7; else 0xE70B0001.
VSL_API SdkErrorCode Vaultra_ValidateContent(int content);
// 0 on the extended driver, 0xE7010032 on the basic one (or none).
VSL_API SdkErrorCode Vaultra_IsSetFileListSupported(void);
VSL_API SdkErrorCode Vaultra_IsSetFilenameSupported(void);

// A profile's name or path: with no name, the path's name (fullPath false) or
// the path itself; with a name, that name's ".pfl" file beside the path. A
// name or path holding < > | / : * ? or a ".." part is 0xE70B0000. out holds
// 260 units: at most 259 characters are copied and out[259] is set to NUL.
VSL_API SdkErrorCode Vaultra_GetFilename(const WCHAR *path, const WCHAR *name, BOOL fullPath, WCHAR *out);

// Backs up into a new profile named by profile->filename; with content bit 0
// the fileCount paths of files are included. A name that exists already in
// a profile directory (as it is, or with ".pfl") is 0xE7010050; a null
// profile 0xE701000D; a negative count, or null files with a count,
// 0xE7010057. Paths are sent cut to 259 characters.
VSL_API SdkErrorCode Vaultra_BackupProfile(const ProfileStruct *profile, const WCHAR (*files)[VAULTRA_PATH_CHARS], int fileCount);
// Restores one of the profile files of the profile directories (0xE70B0000
// when the path names none, or a name two directories hold); a profile made
// on an incompatible terminal is 0xE7010666.
VSL_API SdkErrorCode Vaultra_RestoreProfile(const WCHAR *path);
// Asks the driver; when it refuses, deletes the file itself, but only a
// ".pfl" file directly inside a profile directory.
VSL_API SdkErrorCode Vaultra_RemoveProfile(const WCHAR *path);
VSL_API SdkErrorCode Vaultra_GetActiveAutoRestoreProfile(ProfileStruct *out);
VSL_API SdkErrorCode Vaultra_SetActiveAutoRestoreProfile(const WCHAR *path);
// The compatible profiles of every profile directory, in directory order.
// *count is the capacity in records; more files than that is 0xE701007A
// with *count set to the number of files. A null or negative *count is
// 0xE7010057.
VSL_API SdkErrorCode Vaultra_GetAllProfiles(ProfileStruct *out, int *count);
// The paths of the files a profile holds; more than *count is 0xE701007A with
// *count set to the number needed.
VSL_API SdkErrorCode Vaultra_GetProfileFileList(const WCHAR *path, WCHAR (*out)[VAULTRA_PATH_CHARS], int *count);

#ifdef __cplusplus
}  // extern "C"

// The file entries of a profile file, read by the library on either driver
// (empty when the file cannot be read; a damaged file ends the list where the
// damage starts). C++ linkage: it returns a vector.
VSL_API std::vector<std::u16string> Vaultra_GetProfileFileListAsVector(const WCHAR *path);

namespace VantorSolvane::Vaultra {

// Has no state; the flat functions do the work.
class VSL_API VaultraService {
 public:
  VaultraService &operator=(const VaultraService &other);
};

}  // namespace VantorSolvane::Vaultra
#endif
