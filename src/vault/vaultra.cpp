// The backup-profile client: names, the driver requests of "VLT0:", listing
// profiles and their files, and the checks before a restore.
#include <algorithm>
#include <cstring>

#include "VslSdkCommon/vault.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/text_copy.h"
#include "vault/profile_file.h"
#include "vault/vault_internal.h"

namespace vsl::vault {

namespace {

using common::BoundedLength;
using common::DriverRequest;
using common::SdkGuarded;
using common::WinceError;

// Carries out the profile operations by combining driver requests with direct work on the profile
// files. The exported calls bound the caller's text first, then ask the driver. Where the driver
// refuses, or is the basic one, several of them fall back to reading, stamping or deleting the
// file themselves. Direct writes and deletes pass IsProfileFileOfDirectories first, which depends
// on the directories the driver reports. Nothing is cached here, so the driver kind and
// directories are asked again in each operation that needs them.
constexpr std::size_t kMaxPathChars = proto::kPathChars - 1;
// A driver reporting more directories than this is not believed.
constexpr DWORD kMaxDirectories = 64;
// A full-form backup of more files than this is refused before it is built.
constexpr int kMaxBackupFiles = 4096;

SdkErrorCode Ask(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned = nullptr) {
  return DriverRequest::Issue(proto::kVaultStreamName, GENERIC_READ, code, in, inSize, out, outSize, returned);
}

// A path as the driver takes it: 260 units, cut to 259 and terminated.
struct PathBuffer {
  WCHAR text[proto::kPathChars] = {};
  explicit PathBuffer(std::u16string_view path) {
    common::CopyTerminated(path.data(), path.size(), text, proto::kPathChars);
  }
};

// Null becomes an empty text here, so callers that must tell the two apart test the pointer
// themselves.
std::u16string Bounded(const WCHAR *text) {
  return text == nullptr ? std::u16string() : std::u16string(text, BoundedLength(text, kMaxPathChars));
}

// Only ASCII capitals are folded, so "A.PFL" matches. The size test comes first because the index
// below would wrap around for a text shorter than the extension.
bool EndsWithPfl(std::u16string_view s) {
  constexpr std::u16string_view ext = proto::kProfileExtension;
  if (s.size() < ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    WCHAR c = s[s.size() - ext.size() + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

// Equal apart from ASCII case, slash direction, trailing separators and one leading separator:
// "\Vault\" and "vault" match. The restore check also uses it to compare bare names without regard
// to case.
bool SameFolder(std::u16string_view a, std::u16string_view b) {
  const auto trim = [](std::u16string_view s) {
    while (s.size() > 1 && (s.back() == u'\\' || s.back() == u'/')) s.remove_suffix(1);
    if (!s.empty() && (s.front() == u'\\' || s.front() == u'/')) s.remove_prefix(1);
    return s;
  };
  a = trim(a);
  b = trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x == u'/') x = u'\\';
    if (y == u'/') y = u'\\';
    if (x >= u'a' && x <= u'z') x = static_cast<WCHAR>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<WCHAR>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool IsExtendedDriver() {
  DWORD answer = 0;
  // Only the basic driver refuses the probe this way; anything else, even a
  // driver that will not open, counts as the extended one.
  return Ask(proto::IOCTL_VLT_PROBE, nullptr, 0, &answer, sizeof answer) != WinceError(ERROR_INSUFFICIENT_BUFFER);
}

std::vector<std::u16string> ProfileDirectories(bool *asked) {
  std::vector<std::u16string> dirs;
  DWORD count = 0;
  *asked = Ask(proto::IOCTL_VLT_GET_DIRECTORY_COUNT, nullptr, 0, &count, sizeof count) == VSL_SUCCESS;
  if (!*asked) return dirs;
  // The cap bounds the number of requests whatever count the driver reports, and an index that
  // fails is passed over without ending the list.
  for (DWORD i = 0; i < std::min(count, kMaxDirectories); ++i) {
    WCHAR path[proto::kPathChars] = {};
    if (Ask(proto::IOCTL_VLT_GET_DIRECTORY, &i, sizeof i, path, sizeof path) != VSL_SUCCESS) continue;
    dirs.emplace_back(path, BoundedLength(path, kMaxPathChars));
  }
  return dirs;
}

// directory + "\" + each "*.pfl" found there, in directory order and then in
// the order the search returns them.
std::vector<std::u16string> ProfileFiles(const std::vector<std::u16string> &dirs) {
  std::vector<std::u16string> files;
  // Held until the function returns, so the whole search over all directories runs under one lock.
  auto lock = ProfileFileLock();
  for (const auto &dir : dirs) {
    const std::u16string pattern = dir + u"\\*.pfl";
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // A directory that is missing or has no match adds nothing, and the search goes on with the
    // next one.
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      // In a do-while loop, continue jumps to the FindNextFileW condition, so a folder named like
      // a profile is passed over without ending the search.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      files.push_back(dir + u"\\" + std::u16string(data.cFileName, BoundedLength(data.cFileName, MAX_PATH)));
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return files;
}

// A ".pfl" file directly inside one of the profile directories, named without
// a ".." part: the only kind of file this client writes to or deletes itself.
bool IsProfileFileOfDirectories(std::u16string_view path, const std::vector<std::u16string> &dirs) {
  // The ".." check has to come before the folder comparison, which looks only at text and does not
  // resolve such parts.
  if (CheckName(path) != VSL_SUCCESS || !EndsWithPfl(path)) return false;
  const ProfilePath p = ProfilePath::FromPath(path);
  // "\Vault\.pfl" has the right ending but leaves an empty name once the extension is cut.
  if (p.name.empty()) return false;
  // The whole directory must match, not just its beginning: "\Vault\sub\a.pfl" is not a file of
  // "\Vault".
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::u16string &d) { return SameFolder(d, p.directory); });
}

void FillProfile(const std::u16string &path, const proto::VLT_PROFILE_HEADER &header, ProfileStruct *out) {
  common::CopyTerminated(path.data(), std::min(path.size(), kMaxPathChars), out->filename, proto::kPathChars);
  out->profileType = static_cast<int>(header.profileType);
  out->content = ContentOf(header);
}

}  // namespace vsl::vault

using namespace vsl::vault;
using vsl::common::SdkGuarded;
using vsl::common::WinceError;

extern "C" {

VSL_API void Vaultra_SetDefault(ProfileStruct *profile) {
  if (profile == nullptr) return;
  std::memset(profile->filename, 0, sizeof profile->filename);
  profile->profileType = 0;
  profile->content = static_cast<int>(proto::kContentAll);
}

VSL_API SdkErrorCode Vaultra_ValidateType(int type) {
  // The cast turns a negative type into a very large number (-1 becomes 4294967295), so one
  // comparison rejects both ends of the range.
  return static_cast<unsigned>(type) <= proto::kMaxProfileType ? VSL_SUCCESS : VAULTRA_E_INVALID_TYPE;
}

VSL_API SdkErrorCode Vaultra_ValidateContent(int content) {
  return SdkGuarded([&]() -> SdkErrorCode {
    // The extended driver accepts any value from 0 up to the full set, while the basic one accepts
    // nothing but the full set.
    const bool ok = IsExtendedDriver() ? content >= 0 && content <= static_cast<int>(proto::kContentAll)
                                       : content == static_cast<int>(proto::kContentAll);
    return ok ? VSL_SUCCESS : VAULTRA_E_INVALID_CONTENT;
  });
}

VSL_API SdkErrorCode Vaultra_IsSetFileListSupported(void) {
  return SdkGuarded([] { return IsExtendedDriver() ? VSL_SUCCESS : VSL_E_NOT_SUPPORTED; });
}

VSL_API SdkErrorCode Vaultra_IsSetFilenameSupported(void) { return Vaultra_IsSetFileListSupported(); }

// The output must have room for proto::kPathChars units, because no size is passed. A null path or
// name counts as empty, and the output is left untouched when the name check fails.
VSL_API SdkErrorCode Vaultra_GetFilename(const WCHAR *path, const WCHAR *name, BOOL fullPath, WCHAR *out) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (out == nullptr) return VSL_E_INVALID_ARG;
    std::u16string result;
    if (SdkErrorCode r = FormFilename(Bounded(path), Bounded(name), fullPath != FALSE, &result); r != VSL_SUCCESS)
      return r;
    vsl::common::CopyTerminated(result.data(), std::min(result.size(), kMaxPathChars), out, proto::kPathChars);
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode Vaultra_BackupProfile(const ProfileStruct *profile, const WCHAR (*files)[VAULTRA_PATH_CHARS],
                                           int fileCount) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (profile == nullptr) return VSL_E_INVALID_DATA;
    // The count is limited before it is used in the request size, so neither a negative nor a huge
    // value reaches the allocation.
    if (fileCount < 0 || fileCount > kMaxBackupFiles || (files == nullptr && fileCount > 0)) return VSL_E_INVALID_ARG;
    const std::u16string filename(profile->filename, BoundedLength(profile->filename, kMaxPathChars));
    if (CheckName(filename) != VSL_SUCCESS) return VAULTRA_E_INVALID_NAME;

    // The driver writes name.pfl: that file existing means the profile does.
    bool asked = false;
    // If the directory count cannot be had, the list is empty, this check finds nothing and the
    // request still goes to the driver.
    for (const auto &dir : ProfileDirectories(&asked)) {
      const std::u16string base = dir + u"\\" + filename;
      if (GetFileAttributesW(base.c_str()) != INVALID_FILE_ATTRIBUTES) return VSL_E_ALREADY_EXISTS;
      // For the name "a" both "\Vault\a" and "\Vault\a.pfl" are looked for. A name that already
      // ends in ".pfl", in either case, needs only the first look.
      if (!EndsWithPfl(filename) && GetFileAttributesW((base + proto::kProfileExtension).c_str()) != INVALID_FILE_ATTRIBUTES)
        return VSL_E_ALREADY_EXISTS;
    }

    const auto count = static_cast<std::size_t>(fileCount);
    std::vector<BYTE> request(static_cast<std::size_t>(proto::BackupRequestBytes(count)), 0);
    proto::VLT_BACKUP_REQUEST fixed{};
    fixed.size = proto::kBackupFixedBytes;
    // The content bits become separate switches: 1 is files, 2 registry, 4 driver settings. A
    // content of 5 therefore sets files and driverSettings and leaves registry at 0.
    fixed.registry = (profile->content & 2) != 0 ? 1 : 0;
    fixed.driverSettings = (profile->content & 4) != 0 ? 1 : 0;
    fixed.files = (profile->content & 1) != 0 ? 1 : 0;
    fixed.profileType = static_cast<DWORD>(profile->profileType);
    fixed.fileCount = static_cast<DWORD>(count);
    std::memcpy(fixed.name, profile->filename, sizeof fixed.name);
    // The caller's field may fill its whole length with no terminator, so the last unit is forced
    // to zero after the copy.
    fixed.name[kMaxPathChars] = u'\0';
    // Offset 0 stands for no list; otherwise the list starts directly behind the fixed part.
    fixed.fileListOffset = count > 0 ? proto::kBackupFixedBytes : 0;
    std::memcpy(request.data(), &fixed, sizeof fixed);
    for (std::size_t i = 0; i < count; ++i) {
      const PathBuffer path(std::u16string_view(files[i], BoundedLength(files[i], kMaxPathChars)));
      // Each path takes a full slot of kPathBytes whatever its length, so entry 2 starts two slots
      // after the first. This layout must agree with the size BackupRequestBytes gave.
      std::memcpy(request.data() + proto::kBackupFixedBytes + i * proto::kPathBytes, path.text, sizeof path.text);
    }
    if (Ask(proto::IOCTL_VLT_BACKUP, request.data(), static_cast<DWORD>(request.size()), nullptr, 0) == VSL_SUCCESS)
      return VSL_SUCCESS;

    // A driver without the full form: back up by type and name.
    static constexpr DWORD kByType[] = {proto::IOCTL_VLT_BACKUP_TYPE0, proto::IOCTL_VLT_BACKUP_TYPE1,
                                        proto::IOCTL_VLT_BACKUP_TYPE2};
    // The type is an index into the table above, so it must be checked before the lookup. The full
    // form sends it to the driver without this check.
    if (Vaultra_ValidateType(profile->profileType) != VSL_SUCCESS) return VAULTRA_E_INVALID_TYPE;
    std::u16string name;
    // An empty name with fullPath false yields the last part of the path without its extension:
    // "a.pfl" is sent as "a".
    if (SdkErrorCode r = FormFilename(filename, u"", false, &name); r != VSL_SUCCESS) return r;
    const PathBuffer sent(name);
    return Ask(kByType[profile->profileType], sent.text, sizeof sent.text, nullptr, 0);
  });
}

VSL_API SdkErrorCode Vaultra_RestoreProfile(const WCHAR *path) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (path == nullptr) return VAULTRA_E_INVALID_NAME;
    const std::u16string wanted = Bounded(path);
    // Among every profile file of the directories, compatible or not, so an
    // incompatible one is told apart; the request names only the file, so a
    // name that two directories hold could restore the other one.
    bool asked = false;
    const auto dirs = ProfileDirectories(&asked);
    // Without a directory count there is nothing to compare with, so the listing checks are left
    // out and the header checks below decide.
    if (asked) {
      const auto files = ProfileFiles(dirs);
      // The match is exact, including case and separators, so the caller has to pass the path in
      // the form ProfileFiles builds.
      if (std::find(files.begin(), files.end(), wanted) == files.end()) return VAULTRA_E_INVALID_NAME;
      const std::u16string name = ProfilePath::FromPath(wanted).name;
      // The wanted file counts itself, so 1 means the name is unique. With "\A\x.pfl" and
      // "\B\X.pfl" the count is 2 and the restore is refused.
      const auto holders = std::count_if(files.begin(), files.end(), [&](const std::u16string &f) {
        return SameFolder(ProfilePath::FromPath(f).name, name);
      });
      if (holders > 1) return VAULTRA_E_INVALID_NAME;
    }
    proto::VLT_PROFILE_HEADER header{};
    // The header is read and compared before the request, so an incompatible profile never gets as
    // far as the driver's restore.
    if (DWORD e = ReadProfileHeader(wanted.c_str(), &header); e != 0) return WinceError(e);
    if (!IsCompatible(header, AskTerminalIdentity())) return VSL_E_PRODUCT_VERSION;
    const PathBuffer file(ProfilePath::FromPath(wanted).name + proto::kProfileExtension);
    return Ask(proto::IOCTL_VLT_RESTORE, file.text, sizeof file.text, nullptr, 0);
  });
}

VSL_API SdkErrorCode Vaultra_RemoveProfile(const WCHAR *path) {
  return SdkGuarded([&]() -> SdkErrorCode {
    const std::u16string target = Bounded(path);
    const PathBuffer sent(target);
    // The driver is asked first, and its error is kept as the answer for a path this client may
    // not delete itself.
    const SdkErrorCode asked = Ask(proto::IOCTL_VLT_REMOVE, sent.text, sizeof sent.text, nullptr, 0);
    if (asked == VSL_SUCCESS) return VSL_SUCCESS;
    bool listed = false;
    if (path == nullptr || !IsProfileFileOfDirectories(target, ProfileDirectories(&listed))) return asked;
    if (DeleteFileW(target.c_str())) return VSL_SUCCESS;
    return WinceError(GetLastError());
  });
}

VSL_API SdkErrorCode Vaultra_GetActiveAutoRestoreProfile(ProfileStruct *out) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (out == nullptr) return VSL_E_INVALID_DATA;
    (void)Ask(proto::IOCTL_VLT_REFRESH, nullptr, 0, nullptr, 0);
    WCHAR path[proto::kPathChars] = {};
    // Whatever the reason for the failure, the caller sees it as no active profile. Errors from
    // reading the header afterwards are passed on as they are.
    if (Ask(proto::IOCTL_VLT_GET_ACTIVE_PROFILE, nullptr, 0, path, sizeof path) != VSL_SUCCESS)
      return VAULTRA_E_NO_ACTIVE_PROFILE;
    const std::u16string active(path, BoundedLength(path, kMaxPathChars));
    proto::VLT_PROFILE_HEADER header{};
    if (DWORD e = ReadProfileHeader(active.c_str(), &header); e != 0) return WinceError(e);
    FillProfile(active, header, out);
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode Vaultra_SetActiveAutoRestoreProfile(const WCHAR *path) {
  return SdkGuarded([&]() -> SdkErrorCode {
    const std::u16string target = Bounded(path);
    if (IsExtendedDriver()) {
      const PathBuffer sent(target);
      return Ask(proto::IOCTL_VLT_SET_ACTIVE_PROFILE, sent.text, sizeof sent.text, nullptr, 0);
    }
    proto::VLT_PROFILE_HEADER header{};
    // Null is handed on as null, not as the empty text in target, so ReadProfileHeader can answer
    // with its own code for a null path.
    if (DWORD e = ReadProfileHeader(path == nullptr ? nullptr : target.c_str(), &header); e != 0) return WinceError(e);
    if (header.profileType == 0) return VAULTRA_E_INVALID_TYPE;
    // The basic driver takes the most recently stamped profile: stamp it, but
    // never open anything but a profile file for writing.
    bool listed = false;
    if (!IsProfileFileOfDirectories(target, ProfileDirectories(&listed))) return VAULTRA_E_INVALID_NAME;
    {
      // The file is opened without sharing, so the handle lives in its own block and is gone
      // before the refresh request is sent.
      vsl::common::DeviceHandle file(
          CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) return WinceError(GetLastError());
      SYSTEMTIME now{};
      GetSystemTime(&now);
      FILETIME stamp{};
      if (!SystemTimeToFileTime(&now, &stamp)) return WinceError(GetLastError());
      // Creation and last write time both get the stamp; the null leaves the last access time
      // alone.
      if (!SetFileTime(file.get(), &stamp, nullptr, &stamp)) return WinceError(GetLastError());
    }
    return Ask(proto::IOCTL_VLT_REFRESH, nullptr, 0, nullptr, 0);
  });
}

VSL_API SdkErrorCode Vaultra_GetAllProfiles(ProfileStruct *out, int *count) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (count == nullptr || *count < 0 || (out == nullptr && *count > 0)) return VSL_E_INVALID_ARG;
    // Both generations list the directories: the extended driver has no
    // request for the list.
    bool asked = false;
    const auto files = ProfileFiles(ProfileDirectories(&asked));
    // The capacity is compared with the files found, before incompatible ones are dropped. With
    // five files of which three are compatible, room for four fails and reports 5; a second call
    // with 5 succeeds and sets the count to 3.
    if (files.size() > static_cast<std::size_t>(*count)) {
      *count = static_cast<int>(std::min<std::size_t>(files.size(), 0x7FFFFFFF));
      return VSL_E_BUFFER_TOO_SMALL;
    }
    const TerminalIdentity terminal = AskTerminalIdentity();
    int filled = 0;
    for (const auto &file : files) {
      proto::VLT_PROFILE_HEADER header{};
      // A file whose header cannot be read is left out like an incompatible one, without failing
      // the call. Since filled never passes files.size(), the writes stay within the caller's
      // array.
      if (ReadProfileHeader(file.c_str(), &header) != 0 || !IsCompatible(header, terminal)) continue;
      FillProfile(file, header, &out[filled++]);
    }
    *count = filled;
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode Vaultra_GetProfileFileList(const WCHAR *path, WCHAR (*out)[VAULTRA_PATH_CHARS], int *count) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (count == nullptr || *count < 0 || (out == nullptr && *count > 0)) return VSL_E_INVALID_ARG;
    const auto capacity = static_cast<std::size_t>(*count);
    if (IsExtendedDriver()) {
      const PathBuffer sent(Bounded(path));
      std::vector<BYTE> answer(capacity * proto::kPathBytes);
      DWORD returned = 0;
      const SdkErrorCode r = Ask(proto::IOCTL_VLT_GET_FILE_LIST, sent.text, sizeof sent.text, answer.data(),
                                 static_cast<DWORD>(answer.size()), &returned);
      if (r != VSL_SUCCESS) return r;
      // The answer must consist of whole entries and fit the buffer. That keeps n at or below the
      // caller's capacity, which the writes to out rely on.
      if (returned % proto::kPathBytes != 0 || returned > answer.size()) return VSL_E_INVALID_DATA;
      const std::size_t n = returned / proto::kPathBytes;
      for (std::size_t i = 0; i < n; ++i) {
        WCHAR entry[proto::kPathChars];
        // The entry is copied out of the byte buffer before it is read as text, and its length is
        // bounded because it may lack a terminator.
        std::memcpy(entry, answer.data() + i * proto::kPathBytes, sizeof entry);
        vsl::common::CopyTerminated(entry, BoundedLength(entry, kMaxPathChars), out[i], proto::kPathChars);
      }
      *count = static_cast<int>(n);
      return VSL_SUCCESS;
    }
    // The temporary text lives until the end of this full expression, so its pointer stays valid
    // for the whole call.
    const auto entries = ReadFileEntries(path == nullptr ? nullptr : Bounded(path).c_str());
    // When there is too little room, count receives the number needed and no entry is written.
    if (entries.size() > capacity) {
      *count = static_cast<int>(entries.size());
      return VSL_E_BUFFER_TOO_SMALL;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
      vsl::common::CopyTerminated(entries[i].data(), entries[i].size(), out[i], proto::kPathChars);
    *count = static_cast<int>(entries.size());
    return VSL_SUCCESS;
  });
}

}  // extern "C"

// Reads the file directly for both kinds of driver. A null path, an exception and a profile
// without files all give an empty list, so the caller cannot tell them apart.
VSL_API std::vector<std::u16string> Vaultra_GetProfileFileListAsVector(const WCHAR *path) {
  try {
    if (path == nullptr) return {};
    return ReadFileEntries(Bounded(path).c_str());
  } catch (...) {
    return {};
  }
}

namespace VantorSolvane::Vaultra {

// Assignment copies nothing from the other object and leaves this one as it was.
VaultraService &VaultraService::operator=(const VaultraService &) { return *this; }

}  // namespace VantorSolvane::Vaultra
