// The emulated backup service "VLT0:": profile files in the terminal's file
// system, written, listed, restored and removed by request; the active
// auto-restore profile; a cold boot that applies it.
//
// A profile file is a run of records (vslproto/vault.h): the profile header
// with this terminal's identity, the registry keys of the chosen content as
// a list of values, then each chosen file in chunks of 64 KiB, the first
// chunk starting with the file's path. Every record's data is compressed
// when that makes it smaller.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslemu/vault.h"
#include "vslhost/files.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/system.h"

namespace vslemu {

VaultHardware::~VaultHardware() = default;

VaultHardware *VaultHardware::Of(const Terminal &terminal) { return terminal.Driver<VaultHardware>(kVaultStreamName); }

// Null when there is no current terminal, so callers must check the result before using it.
VaultHardware *VaultHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace proto = vsl::proto::vault;

// One character of each path field is left for the terminating zero.
constexpr std::size_t kMaxPathChars = proto::kPathChars - 1;
// Largest record the driver reads back: a chunk, a header or a registry list.
constexpr DWORD kMaxRecordBytes = 16u * 1024 * 1024;
// Holds the active profile of an extended driver between runs: SaveActive writes it and LoadActive
// reads it at start.
constexpr char kStateFile[] = "vault-state.txt";

// The generation decides where the active profile comes from. Extended keeps the one set by
// request and stores it; basic derives it from the write times of the profile files.
struct VaultConfig {
  bool extended = true;
  std::vector<std::u16string> directories;
};

// --- files of the terminal ------------------------------------------------------

struct File {
  HANDLE h = INVALID_HANDLE_VALUE;
  File() = default;
  explicit File(HANDLE handle) : h(handle) {}
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // The struct owns its handle. A copy would make two destructors close the same handle.
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Writes in pieces of at most 1 MiB, so 2.5 MiB takes three calls, and the size of each fits a
// DWORD. A short write counts as a failure; size 0 succeeds without a call.
bool WriteAll(HANDLE h, const void *data, std::size_t size) {
  const auto *p = static_cast<const BYTE *>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, p, piece, &written, nullptr) || written != piece) return false;
    p += piece;
    size -= piece;
  }
  return true;
}

// One ReadFile may deliver less than asked, so the loop goes on until size bytes are in. Reaching
// the end of the file first gives false, whether nothing or only a part was read.
bool ReadAll(HANDLE h, void *data, DWORD size) {
  auto *p = static_cast<BYTE *>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(h, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

// One record: its data compressed when that is smaller.
bool WriteRecord(HANDLE h, DWORD type, DWORD id, DWORD sequence, const std::vector<BYTE> &raw) {
  // compressBound is the worst case for this input, so compress2 cannot run out of room even on
  // data that does not compress.
  std::vector<BYTE> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  // Smaller must mean strictly smaller. The record has no flag for compression: NextRecord takes
  // storedSize below rawSize as the sign of it. If 100 bytes pack to 100, the raw bytes are
  // written and both sizes say 100.
  const bool smaller = compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK &&
                       packedSize < raw.size();
  proto::VLT_RECORD_HEADER record{type, id, sequence, static_cast<DWORD>(raw.size()),
                                  static_cast<DWORD>(smaller ? packedSize : raw.size())};
  if (!WriteAll(h, &record, sizeof record)) return false;
  return smaller ? WriteAll(h, packed.data(), packedSize) : WriteAll(h, raw.data(), raw.size());
}

// The header stays as it was in the file, so storedSize still tells the packed length while data
// holds the unpacked bytes.
struct StoredRecord {
  proto::VLT_RECORD_HEADER header{};
  std::vector<BYTE> data;  // unpacked
};

// The records of a profile file, one at a time; false at the end or at the
// first record that is damaged.
bool NextRecord(HANDLE h, StoredRecord *r) {
  if (!ReadAll(h, &r->header, sizeof r->header)) return false;
  // Checked before anything is allocated, because a damaged header could otherwise ask for nearly
  // 4 GiB.
  if (r->header.storedSize > kMaxRecordBytes || r->header.rawSize > kMaxRecordBytes) return false;
  std::vector<BYTE> stored(r->header.storedSize);
  if (!stored.empty() && !ReadAll(h, stored.data(), r->header.storedSize)) return false;
  // Not smaller than the raw size means the data was stored as it is, the counterpart of the
  // choice in WriteRecord. Bytes beyond rawSize are cut off.
  if (r->header.storedSize >= r->header.rawSize) {
    stored.resize(r->header.rawSize);
    r->data = std::move(stored);
    return true;
  }
  r->data.assign(r->header.rawSize, 0);
  uLongf size = r->header.rawSize;
  // Unpacking must give exactly rawSize bytes; a stream that ends early is treated as damage, not
  // padded with the zeros assigned above.
  return uncompress(r->data.data(), &size, stored.data(), r->header.storedSize) == Z_OK && size == r->header.rawSize;
}

// The path at the start of a file entry's first record, and where its content starts.
bool EntryPath(const std::vector<BYTE> &data, std::u16string *path, std::size_t *contentAt) {
  path->clear();
  // Reads whole characters only, so an odd last byte is left alone. Data without a terminating
  // zero falls out of the loop and is refused.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    WCHAR c = 0;
    // Copied rather than cast, since the bytes of a record are not typed as characters.
    std::memcpy(&c, data.data() + i, sizeof c);
    // For a path of 5 characters the zero is found at i = 10 and the content starts at byte 12.
    if (c == u'\0') {
      *contentAt = i + 2;
      return !path->empty() && path->size() <= kMaxPathChars;
    }
    path->push_back(c);
  }
  return false;
}

// --- registry content -------------------------------------------------------------
//
// A list of values: root (4), key path characters (4) and text, value name
// characters (4) and text, type (4), data size (4) and data.

struct RegistryArea {
  HKEY root;
  // Root handles mean nothing in a file, so this number is stored in their place. ImportValues
  // maps 1 and 2 back and must be extended along with these tables.
  uint32_t rootId;
  const char16_t *key;
};
// An empty key stands for the root itself, so the second area covers everything under the current
// user.
const RegistryArea kRegistryAreas[] = {
    {HKEY_LOCAL_MACHINE, 1, u"Software"},
    {HKEY_CURRENT_USER, 2, u""},
};
const RegistryArea kDriverSettingAreas[] = {
    {HKEY_LOCAL_MACHINE, 1, u"Drivers"},
};

// Stored in the memory byte order of the host; ImportValues copies it back the same way.
void PutU32(std::vector<BYTE> *out, uint32_t v) {
  const auto *p = reinterpret_cast<const BYTE *>(&v);
  out->insert(out->end(), p, p + sizeof v);
}
// The length counts characters, not bytes, and no terminating zero is written. "Run" takes 4 + 6 =
// 10 bytes.
void PutText(std::vector<BYTE> *out, std::u16string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  const auto *p = reinterpret_cast<const BYTE *>(s.data());
  out->insert(out->end(), p, p + s.size() * sizeof(WCHAR));
}

// Appends the values of one key, then calls itself for each subkey. A key without values leaves no
// entry of its own, and one that cannot be opened is passed over with all below it, so the export
// gives what is readable.
void ExportKey(HKEY root, uint32_t rootId, const std::u16string &path, std::vector<BYTE> *out, int depth) {
  // Bounds the recursion; the areas themselves start at depth 0.
  if (depth > 64) return;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameChars = 256;
    DWORD type = 0;
    DWORD size = 0;
    // The first call asks only for the size of the data, the second fetches it into a buffer of
    // that size.
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    // The call before replaced this with the length of the name, so the full capacity has to be
    // set again.
    nameChars = 256;
    DWORD got = size;
    if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data.data(), &got) != ERROR_SUCCESS) continue;
    PutU32(out, rootId);
    PutText(out, path);
    PutText(out, std::u16string_view(name, nameChars));
    PutU32(out, type);
    PutU32(out, got);
    // Takes got, the length the second call reported, so that the data matches the size just
    // written.
    out->insert(out->end(), data.begin(), data.begin() + got);
  }
  // The names are collected and the key is closed before going deeper. That way only one key is
  // open at a time, however deep the tree is.
  std::vector<std::u16string> subs;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD nameChars = 256;
    if (RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subs.emplace_back(name, nameChars);
  }
  RegCloseKey(key);
  // At a root the subkey name is used alone, because a path with a leading backslash would not
  // name the same key.
  for (const auto &s : subs) ExportKey(root, rootId, path.empty() ? s : path + u"\\" + s, out, depth + 1);
}

// Reads the list ExportKey builds and sets each value as soon as its entry is complete. A
// malformed entry ends the import with false, and the values set before it stay.
bool ImportValues(const std::vector<BYTE> &data) {
  std::size_t at = 0;
  const auto u32 = [&](uint32_t *v) {
    // at never passes data.size(), so this subtraction cannot wrap, whereas adding to at could for
    // large lengths.
    if (data.size() - at < 4) return false;
    std::memcpy(v, data.data() + at, 4);
    at += 4;
    return true;
  };
  const auto text = [&](std::u16string *s) {
    uint32_t chars = 0;
    // Dividing the remaining bytes by 2 compares in characters without multiplying an unchecked
    // count. With 10 bytes left, at most 5 characters are accepted.
    if (!u32(&chars) || chars > 16384 || (data.size() - at) / 2 < chars) return false;
    s->resize(chars);
    std::memcpy(s->data(), data.data() + at, chars * 2u);
    at += chars * 2u;
    return true;
  };
  while (at < data.size()) {
    uint32_t rootId = 0, type = 0, size = 0;
    std::u16string path, name;
    // The order of these reads is the file format: each one moves at, and evaluation stops at the
    // first that fails.
    if (!u32(&rootId) || !text(&path) || !text(&name) || !u32(&type) || !u32(&size) || data.size() - at < size)
      return false;
    HKEY root = rootId == 1 ? HKEY_LOCAL_MACHINE : rootId == 2 ? HKEY_CURRENT_USER : nullptr;
    if (root == nullptr) return false;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the key if it is missing and opens it otherwise. If that is refused, this value is
    // skipped and the import goes on.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) == ERROR_SUCCESS) {
      RegSetValueExW(key, name.c_str(), 0, type, data.data() + at, size);
      RegCloseKey(key);
    }
    // Advances past the data even when the key could not be opened, or the next entry would be
    // read from the middle of this one.
    at += size;
  }
  return true;
}

// --- names ----------------------------------------------------------------------

bool PlainName(std::u16string_view name) {
  // Accepts one path component. Separators, "." and ".." are refused because callers append the
  // name to a directory, and wildcards because the name must stand for one file.
  return !name.empty() && name.size() <= kMaxPathChars && name != u"." && name != u".." &&
         name.find_first_of(u"<>|/\\:*?\"") == std::u16string_view::npos &&
         std::none_of(name.begin(), name.end(), [](WCHAR c) { return c < 0x20; });
}

// Folds the letters a to z only; other characters must match exactly.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Compares without regard to case and with both slashes alike, so "/Profiles" equals "\PROFILES".
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] == u'/' ? u'\\' : a[i];
    char16_t y = b[i] == u'/' ? u'\\' : b[i];
    if (Fold(x) != Fold(y)) return false;
  }
  return true;
}

bool EndsWithPfl(std::u16string_view s) {
  constexpr std::u16string_view ext = proto::kProfileExtension;
  // The length must exceed that of the extension, so the extension alone is not a profile name.
  return s.size() > ext.size() && SameText(s.substr(s.size() - ext.size()), ext);
}

bool ReadPath(const BYTE *in, DWORD inSize, std::u16string *path) {
  return EmulatedDriver::ReadTerminatedText(in, inSize, kMaxPathChars, path);
}

// --- the driver -----------------------------------------------------------------------

class VaultDriver final : public VaultHardware {
 public:
  VaultDriver(VaultConfig config, std::string folder)
      : VaultHardware(kVaultStreamName), config_(std::move(config)), folder_(std::move(folder)) {}
  // Done here because the members and the IoControl override of this class still exist at this
  // point; in the base destructor both would be gone.
  ~VaultDriver() override { Deactivate(); }

  // Must succeed before the driver is added to the terminal: it creates the directories and finds
  // the active profile that requests rely on.
  bool Start(std::string *error) {
    // A terminal started without a folder has no file system to keep them in.
    for (const auto &dir : folder_.empty() ? std::vector<std::u16string>() : config_.directories) {
      // A directory left from an earlier run is as good as a new one.
      if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error != nullptr)
          *error = Utf16ToUtf8(dir) + ": cannot create the profile directory (error " + std::to_string(GetLastError()) + ")";
        return false;
      }
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (config_.extended) {
      LoadActive();
    } else {
      active_ = NewestStamped();
    }
    return true;
  }

  // Stands for a restart of the terminal: picks the active profile, checks that its type allows a
  // restore at boot, and applies it.
  bool ColdBoot(std::string *error) override {
    std::u16string active;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Profiles may have been written or removed since the last look, so the basic generation
      // chooses again.
      if (!config_.extended) active_ = NewestStamped();
      // Apply works on a copy, so the lock is not held while files and registry values are
      // restored.
      active = active_;
    }
    if (active.empty()) {
      if (error != nullptr) *error = "no active auto-restore profile";
      return false;
    }
    proto::VLT_PROFILE_HEADER header{};
    // Read again because the file may have vanished or changed since it became active. Type 0 is
    // for restoring on request, not at boot.
    if (!ReadHeader(active, &header) || header.profileType == 0) {
      if (error != nullptr) *error = Utf16ToUtf8(active) + ": not a profile to restore at boot";
      return false;
    }
    const DWORD e = Apply(active);
    if (e != 0 && error != nullptr) *error = Utf16ToUtf8(active) + ": cannot be restored (error " + std::to_string(e) + ")";
    return e == 0;
  }

  VaultState State() const override {
    VaultState s;
    s.extended = config_.extended;
    s.directories = config_.directories;
    {
      // The lock covers the active path alone. The profile files are read after it, so the list
      // may be slightly newer than the active path.
      std::lock_guard<std::mutex> lk(mu_);
      s.active = active_;
    }
    for (const auto &path : ProfileFiles()) {
      proto::VLT_PROFILE_HEADER header{};
      // A file without a readable profile header is left out of the list, even if its name fits.
      if (!ReadHeader(path, &header)) continue;
      VaultProfileInfo info;
      info.path = path;
      info.profileType = header.profileType;
      // Adds up 1 for files, 2 for registry and 4 for driver settings: a profile with files and
      // driver settings shows 5.
      info.content = (header.files != 0 ? 1u : 0u) | (header.registry != 0 ? 2u : 0u) | (header.driverSettings != 0 ? 4u : 0u);
      info.files = FileList(path);
      s.profiles.push_back(std::move(info));
    }
    return s;
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<VaultDriver>(*this, Requests(), RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
                                                                  ERROR_NOT_SUPPORTED},
                                 r);
  }

 private:
  static std::span<const Request<VaultDriver>> Requests();

  // --- requests ---------------------------------------------------------------------

  static BOOL Probe(VaultDriver &d, IoRequest &r) {
    // The basic generation fails this request however large the buffer is, so a caller can tell
    // the two generations apart by it.
    if (!d.config_.extended) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return AnswerValue(2, r.out, r.outSize, r.returned);
  }

  // For the basic generation this is how a changed set of files becomes visible to GetActive. The
  // extended one has nothing to look up and simply succeeds.
  static BOOL Refresh(VaultDriver &d, IoRequest &) {
    if (!d.config_.extended) {
      // The search reads many files, so it runs before the lock is taken.
      std::u16string newest = d.NewestStamped();
      std::lock_guard<std::mutex> lk(d.mu_);
      d.active_ = std::move(newest);
    }
    return TRUE;
  }

  static BOOL DirectoryCount(VaultDriver &d, IoRequest &r) {
    return AnswerValue(static_cast<uint32_t>(d.config_.directories.size()), r.out, r.outSize, r.returned);
  }

  static BOOL Directory(VaultDriver &d, IoRequest &r) {
    uint32_t index = 0;
    if (!ReadValue(r.in, r.inSize, &index)) return Fail(ERROR_INVALID_PARAMETER);
    // Indexes start at 0: with two directories, 0 and 1 are answered and 2 is refused.
    // DirectoryCount gives the bound.
    if (index >= d.config_.directories.size()) return Fail(ERROR_INVALID_PARAMETER);
    return AnswerText(d.config_.directories[index], r.out, proto::kPathBytes, r.returned);
  }

  static BOOL GetActive(VaultDriver &d, IoRequest &r) {
    std::u16string active;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      active = d.active_;
    }
    // No active profile is reported as an error, not as an empty text.
    if (active.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    return AnswerText(active, r.out, proto::kPathBytes, r.returned);
  }

  static BOOL SetActive(VaultDriver &d, IoRequest &r) {
    // In the basic generation the write times decide, so there is nothing to set.
    if (!d.config_.extended) return Fail(ERROR_NOT_SUPPORTED);
    std::u16string path;
    if (!ReadPath(r.in, r.inSize, &path)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string found;
    // found carries the directory as the configuration spells it, and that form is kept and saved
    // rather than the caller's.
    if (!d.Known(path, &found)) return Fail(ERROR_FILE_NOT_FOUND);
    proto::VLT_PROFILE_HEADER header{};
    if (!d.ReadHeader(found, &header)) return Fail(ERROR_INVALID_DATA);
    // Keeps out what ColdBoot would refuse later.
    if (header.profileType == 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(d.mu_);
    d.active_ = found;
    if (!d.SaveActive()) return Fail(ERROR_WRITE_FAULT);
    return TRUE;
  }

  // The three requests by type differ only in this number. They carry just a name, so the profile
  // holds the registry and driver settings but no files.
  template <DWORD Type>
  static BOOL BackupByType(VaultDriver &d, IoRequest &r) {
    std::u16string name;
    if (!ReadPath(r.in, r.inSize, &name)) return Fail(ERROR_INVALID_PARAMETER);
    return d.Backup(name, Type, proto::kContentRegistry | proto::kContentDriverSettings, {});
  }

  static BOOL BackupFull(VaultDriver &d, IoRequest &r) {
    if (!d.config_.extended) return Fail(ERROR_NOT_SUPPORTED);
    // Copied out because the caller's buffer need not be aligned for the structure.
    proto::VLT_BACKUP_REQUEST fixed{};
    std::memcpy(&fixed, r.in, sizeof fixed);
    // The file list has to follow the fixed part directly and lie wholly inside the input. With a
    // count of 0 the offset is not looked at.
    if (fixed.size != proto::kBackupFixedBytes || fixed.profileType > proto::kMaxProfileType ||
        r.inSize < proto::BackupRequestBytes(fixed.fileCount) ||
        (fixed.fileCount > 0 && fixed.fileListOffset != proto::kBackupFixedBytes))
      return Fail(ERROR_INVALID_PARAMETER);
    std::u16string name;
    if (!ReadPath(reinterpret_cast<const BYTE *>(fixed.name), sizeof fixed.name, &name)) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string> files;
    // Without the files flag the list is ignored, even if a count was given.
    if (fixed.files != 0) {
      for (DWORD i = 0; i < fixed.fileCount; ++i) {
        std::u16string file;
        // Entries have a fixed width, so entry 2 starts at kBackupFixedBytes + 2 * kPathBytes. The
        // widened index keeps the product from being computed in a DWORD.
        if (!ReadPath(r.in + proto::kBackupFixedBytes + std::size_t{i} * proto::kPathBytes, proto::kPathBytes, &file))
          return Fail(ERROR_INVALID_PARAMETER);
        // Empty slots in the list are allowed and skipped.
        if (!file.empty()) files.push_back(std::move(file));
      }
    }
    const DWORD content = (fixed.files != 0 ? proto::kContentFiles : 0) | (fixed.registry != 0 ? proto::kContentRegistry : 0) |
                          (fixed.driverSettings != 0 ? proto::kContentDriverSettings : 0);
    return d.Backup(name, fixed.profileType, content, files);
  }

  // Takes a bare file name with its extension, not a path. The type of the profile does not matter
  // here, so type 0 can be restored too.
  static BOOL Restore(VaultDriver &d, IoRequest &r) {
    std::u16string name;
    if (!ReadPath(r.in, r.inSize, &name)) return Fail(ERROR_INVALID_PARAMETER);
    if (!PlainName(name) || !EndsWithPfl(name)) return Fail(ERROR_INVALID_NAME);
    std::u16string found;
    // If several directories hold the name, the first in configuration order wins.
    for (const auto &dir : d.config_.directories) {
      const std::u16string path = dir + u"\\" + name;
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        found = path;
        break;
      }
    }
    if (found.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    const DWORD e = d.Apply(found);
    return e == 0 ? TRUE : Fail(e);
  }

  static BOOL Remove(VaultDriver &d, IoRequest &r) {
    std::u16string path;
    if (!ReadPath(r.in, r.inSize, &path)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string found;
    if (!d.Known(path, &found)) return Fail(ERROR_FILE_NOT_FOUND);
    // Returns at once so that the last error stays the one DeleteFileW set.
    if (!DeleteFileW(found.c_str())) return FALSE;
    std::lock_guard<std::mutex> lk(d.mu_);
    // A deleted profile must not stay active. The basic generation then has none until Refresh or
    // ColdBoot searches again; the extended one also records the change.
    if (SameText(d.active_, found)) {
      d.active_.clear();
      if (d.config_.extended) d.SaveActive();
    }
    return TRUE;
  }

  static BOOL FileListRequest(VaultDriver &d, IoRequest &r) {
    if (!d.config_.extended) return Fail(ERROR_NOT_SUPPORTED);
    std::u16string path;
    if (!ReadPath(r.in, r.inSize, &path)) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string found;
    if (!d.Known(path, &found)) return Fail(ERROR_FILE_NOT_FOUND);
    const auto files = d.FileList(found);
    // All or nothing: with room for two entries and three files, nothing is written. Dividing the
    // buffer size avoids a product that could overflow.
    if (r.outSize / proto::kPathBytes < files.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    for (std::size_t i = 0; i < files.size(); ++i) {
      DWORD ignored = 0;
      // The length of a single entry is of no use to the caller, since every entry takes
      // kPathBytes; the total is reported after the loop.
      AnswerText(files[i], r.out + i * proto::kPathBytes, proto::kPathBytes, &ignored);
    }
    *r.returned = static_cast<DWORD>(files.size() * proto::kPathBytes);
    return TRUE;
  }

  // --- profiles ----------------------------------------------------------------------

  // A profile file of the directories that `path` names (a path into one of
  // them, or a bare file name): the only files the driver reads or deletes
  // on a caller's word.
  bool Known(std::u16string_view path, std::u16string *found) const {
    // Without a separator the whole text is the name and every directory is searched. With one,
    // the part before it must equal a configured directory, so "/Profiles/a.pfl" is looked for in
    // "\Profiles" only.
    const std::size_t sep = path.find_last_of(u"\\/");
    const std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
    if (!PlainName(name) || !EndsWithPfl(name)) return false;
    for (const auto &dir : config_.directories) {
      if (sep != std::u16string_view::npos && !SameText(path.substr(0, sep), dir)) continue;
      const std::u16string candidate = dir + u"\\" + std::u16string(name);
      if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      *found = candidate;
      return true;
    }
    return false;
  }

  // Lists by name only, directory by directory, in the order the file system gives; callers check
  // the contents with ReadHeader.
  std::vector<std::u16string> ProfileFiles() const {
    std::vector<std::u16string> files;
    for (const auto &dir : config_.directories) {
      WIN32_FIND_DATAW data{};
      HANDLE find = FindFirstFileW((dir + u"\\*.pfl").c_str(), &data);
      // No match or a missing directory ends only this directory's turn.
      if (find == INVALID_HANDLE_VALUE) continue;
      // FindFirstFileW has already delivered the first match, so it is handled before asking for
      // the next.
      do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.push_back(dir + u"\\" + data.cFileName);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    return files;
  }

  static bool ReadHeader(const std::u16string &path, proto::VLT_PROFILE_HEADER *header) {
    File f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return false;
    StoredRecord r;
    // The header must be the first record and have exactly the size of the structure, or the copy
    // below would not fit.
    if (!NextRecord(f.h, &r) || r.header.type != proto::kRecordProfileHeader || r.data.size() != sizeof *header) return false;
    std::memcpy(header, r.data.data(), sizeof *header);
    return true;
  }

  // Walks all records to gather the names, so its cost grows with the size of the profile and not
  // just with the number of files.
  static std::vector<std::u16string> FileList(const std::u16string &path) {
    std::vector<std::u16string> files;
    File f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return files;
    StoredRecord r;
    while (NextRecord(f.h, &r)) {
      std::u16string file;
      std::size_t at = 0;
      // Only the first chunk of a file carries the path. Later chunks are pure content, so a file
      // of many chunks is listed once.
      if (r.header.type == proto::kRecordFileEntry && r.header.sequence == 0 && EntryPath(r.data, &file, &at))
        files.push_back(std::move(file));
    }
    return files;
  }

  // The most recently stamped profile of type 1 or 2: the basic driver's
  // active profile.
  std::u16string NewestStamped() const {
    std::u16string best;
    uint64_t bestTime = 0;
    for (const auto &path : ProfileFiles()) {
      proto::VLT_PROFILE_HEADER header{};
      if (!ReadHeader(path, &header) || header.profileType == 0) continue;
      File f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      FILETIME written{};
      if (!f.ok() || !GetFileTime(f.h, nullptr, nullptr, &written)) continue;
      // Joins the two halves into one number, so that times compare with a single operator.
      const uint64_t t = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
      // The test for an empty best lets the first candidate in even with a time of 0. On equal
      // times the one found first stays.
      if (best.empty() || t > bestTime) {
        best = path;
        bestTime = t;
      }
    }
    return best;
  }

  static proto::VLT_PROFILE_HEADER ThisTerminal(DWORD type, DWORD content) {
    // Starts from zeros, so an identity field whose query fails stays empty and the backup still
    // goes on.
    proto::VLT_PROFILE_HEADER h{};
    h.registry = (content & proto::kContentRegistry) != 0 ? 1 : 0;
    h.driverSettings = (content & proto::kContentDriverSettings) != 0 ? 1 : 0;
    h.files = (content & proto::kContentFiles) != 0 ? 1 : 0;
    h.profileType = type;
    // GetVersionExW requires the size to be set before the call.
    h.version.dwOSVersionInfoSize = sizeof h.version;
    GetVersionExW(&h.version);
    WCHAR oem[proto::kPathChars] = {};
    DWORD what = SPI_GETOEMINFO;
    DWORD returned = 0;
    if (KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &what, sizeof what, oem, sizeof oem, &returned))
      std::memcpy(h.oemInfo, oem, (proto::kOemInfoChars - 1) * sizeof(WCHAR));
    // The array is zeroed and one byte is held back from the call, so the text is terminated in
    // any case.
    char version[260] = {};
    if (KernelIoControl(IOCTL_HAL_GET_SOFTWARE_VERSION, nullptr, 0, version, sizeof version - 1, &returned)) {
      const std::u16string wide = Utf8ToUtf16(version);
      // Copies at most one character less than the field holds, which leaves its final zero in
      // place.
      std::memcpy(h.softwareVersion, wide.data(), std::min<std::size_t>(wide.size(), proto::kSoftwareVersionChars - 1) * 2);
    }
    DEVICE_ID probe{};
    // This call serves to learn the needed length from dwSize; its own result does not matter. The
    // second call then uses a buffer of that length.
    KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, &probe, sizeof probe, &returned);
    // Bounds the reported length before it is used for the buffer and for the copy into the
    // header.
    if (probe.dwSize >= sizeof(DEVICE_ID) && probe.dwSize <= proto::kDeviceIdBlockBytes) {
      std::vector<BYTE> id(probe.dwSize);
      if (KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, id.data(), probe.dwSize, &returned))
        std::memcpy(h.deviceId, id.data(), id.size());
    }
    return h;
  }

  // Checks the target first, writes the whole profile under a temporary name, and moves it into
  // place at the end. Each failure after creating the temporary file removes it again.
  BOOL Backup(const std::u16string &given, DWORD type, DWORD content, const std::vector<std::u16string> &files) {
    if (type > proto::kMaxProfileType) return Fail(ERROR_INVALID_PARAMETER);
    // A name, or a path into one of the directories; kept as name.pfl.
    std::u16string dir = config_.directories.empty() ? std::u16string() : config_.directories.front();
    std::u16string name = given;
    if (const std::size_t sep = given.find_last_of(u"\\/"); sep != std::u16string::npos) {
      // A given folder must be one of the configured directories; a bare name goes to the first of
      // them.
      const auto it = std::find_if(config_.directories.begin(), config_.directories.end(),
                                   [&](const std::u16string &d) { return SameText(d, std::u16string_view(given).substr(0, sep)); });
      if (it == config_.directories.end()) return Fail(ERROR_ACCESS_DENIED);
      dir = *it;
      name = given.substr(sep + 1);
    }
    if (config_.directories.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    // Added before the name is checked, so the length limit includes the extension. "Site" becomes
    // "Site.pfl", while "Site.PFL" is kept.
    if (!EndsWithPfl(name)) name += proto::kProfileExtension;
    if (!PlainName(name)) return Fail(ERROR_INVALID_NAME);
    const std::u16string target = dir + u"\\" + name;
    // An existing profile is not overwritten; it has to be removed first.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_FILE_EXISTS);

    // Written under a name no listing matches, then moved into place, which
    // never replaces a profile: a listing sees whole profiles only.
    std::u16string temporary;
    {
      std::random_device rd;
      temporary = dir + u"\\~vlt" + Utf8ToUtf16(Hex(rd(), 8)) + u".tmp";
    }
    DWORD error = 0;
    {
      // The inner block closes the file before the move. CREATE_NEW makes a clash of temporary
      // names fail instead of writing into another backup's file.
      File f(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f.ok()) return FALSE;
      error = WriteProfile(f.h, type, content, files);
    }
    // Another backup may have created the target since the check above; the caller then gets the
    // same error as from that check.
    if (error == 0 && !MoveFileW(temporary.c_str(), target.c_str())) error = GetLastError() == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : GetLastError();
    if (error != 0) {
      // The reason is already held in error, since deleting the file may change the last error.
      DeleteFileW(temporary.c_str());
      return Fail(error);
    }
    return TRUE;
  }

  // The header goes first because ReadHeader and Apply accept it nowhere else. Returns 0 or the
  // error code for the caller.
  static DWORD WriteProfile(HANDLE h, DWORD type, DWORD content, const std::vector<std::u16string> &files) {
    const proto::VLT_PROFILE_HEADER header = ThisTerminal(type, content);
    std::vector<BYTE> raw(sizeof header);
    std::memcpy(raw.data(), &header, sizeof header);
    if (!WriteRecord(h, proto::kRecordProfileHeader, 0, 0, raw)) return ERROR_WRITE_FAULT;
    const auto values = [&](std::span<const RegistryArea> areas, DWORD recordType) {
      std::vector<BYTE> list;
      // All areas of one kind share a single list and thus a single record; each value names its
      // own root.
      for (const RegistryArea &a : areas) ExportKey(a.root, a.rootId, a.key, &list, 0);
      return WriteRecord(h, recordType, 0, 0, list);
    };
    if ((content & proto::kContentRegistry) != 0 && !values(kRegistryAreas, proto::kRecordRegistry)) return ERROR_WRITE_FAULT;
    if ((content & proto::kContentDriverSettings) != 0 && !values(kDriverSettingAreas, proto::kRecordDriverSettings))
      return ERROR_WRITE_FAULT;
    if ((content & proto::kContentFiles) == 0) return 0;
    DWORD id = 0;
    for (const auto &path : files) {
      // Ids start at 1 and tie the chunks of one file together.
      ++id;
      File in(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      // One file that cannot be opened fails the whole backup, so a finished profile holds every
      // file asked for.
      if (!in.ok()) return GetLastError();
      // The first chunk begins with the path and its terminating zero, which is what EntryPath
      // looks for.
      std::vector<BYTE> chunk(reinterpret_cast<const BYTE *>(path.c_str()),
                              reinterpret_cast<const BYTE *>(path.c_str()) + (path.size() + 1) * sizeof(WCHAR));
      std::vector<BYTE> buffer(proto::kFileChunkBytes);
      // A file of 150 KiB gives chunks of 64, 64 and 22 KiB, and the short one ends the loop. One
      // of 128 KiB gives two full chunks, then a read of 0 bytes that ends it without a record.
      for (DWORD sequence = 0;; ++sequence) {
        DWORD got = 0;
        if (!ReadFile(in.h, buffer.data(), proto::kFileChunkBytes, &got, nullptr)) return GetLastError();
        chunk.insert(chunk.end(), buffer.begin(), buffer.begin() + got);
        // At sequence 0 an empty read is still written, or an empty file would be missing from the
        // profile.
        if (got == 0 && sequence > 0) break;
        if (!WriteRecord(h, proto::kRecordFileEntry, id, sequence, chunk)) return ERROR_WRITE_FAULT;
        chunk.clear();
        if (got < proto::kFileChunkBytes) break;
      }
    }
    return 0;
  }

  // Files back (inside the file system's root, which the host keeps every
  // name to) and the registry values imported.
  static DWORD Apply(const std::u16string &path) {
    File f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.ok()) return GetLastError();
    StoredRecord r;
    // Anything that does not begin with a profile header is refused before a file or registry
    // value is touched.
    if (!NextRecord(f.h, &r) || r.header.type != proto::kRecordProfileHeader) return ERROR_INVALID_DATA;
    // Stays open across records, because a file's content may be spread over many of them.
    std::unique_ptr<File> out;
    DWORD outId = 0;
    // Records take effect in the order they are stored, and an error return does not undo those
    // already applied.
    while (NextRecord(f.h, &r)) {
      switch (r.header.type) {
        case proto::kRecordRegistry:
        case proto::kRecordDriverSettings:
          if (!ImportValues(r.data)) return ERROR_INVALID_DATA;
          break;
        case proto::kRecordFileEntry: {
          std::size_t at = 0;
          if (r.header.sequence == 0) {
            std::u16string file;
            if (!EntryPath(r.data, &file, &at)) return ERROR_INVALID_DATA;
            // Replaces a file of that name. Assigning the new object closes the previous output
            // file, and the last one is closed on return.
            out = std::make_unique<File>(
                CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!out->ok()) return GetLastError();
            outId = r.header.id;
          } else if (out == nullptr || r.header.id != outId) {
            // A later chunk is only accepted for the file that is open now; otherwise its content
            // would end up in another file.
            return ERROR_INVALID_DATA;
          }
          // at skips the path in a first chunk and is 0 in the others.
          if (!WriteAll(out->h, r.data.data() + at, r.data.size() - at)) return ERROR_WRITE_FAULT;
          break;
        }
        // Record types not handled here are passed over.
        default: break;
      }
    }
    return 0;
  }

  // With mu_ held.
  void LoadActive() {
    // Without a folder nothing was stored. This and every other early return leave active_ empty,
    // which means no active profile.
    if (folder_.empty()) return;
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return;
    std::string text;
    if (dir.Read(kStateFile, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err) !=
        vslhost::folder::ReadResult::Ok)
      return;
    constexpr std::string_view key = "active=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return;
    // For "active=\P\a.pfl" with its line end at 15, the count is 15 - 0 - 7 = 8 characters.
    // Without a line end the count is huge and substr stops at the end of the text.
    const std::string value = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    std::u16string path = Utf8ToUtf16(value);
    std::u16string found;
    // Checked again because the profile may be gone, or the directories may have changed, since it
    // was saved.
    if (!path.empty() && Known(path, &found)) active_ = found;
  }

  // With mu_ held.
  bool SaveActive() const {
    // A terminal without a folder keeps its choice in memory only, and that counts as success.
    if (folder_.empty()) return true;
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return false;
    // With no active profile the value is empty, which LoadActive reads as none.
    const std::string text = "# The backup service's active auto-restore profile.\nactive=" + Utf16ToUtf8(active_) + "\n";
    if (dir.Write(kStateFile, text, 0600, &err)) return true;
    Debug("cannot keep the active profile: " + err.text);
    return false;
  }

  const VaultConfig config_;
  const std::string folder_;
  // Guards active_. The configuration and folder are const and need no lock; mutable lets State, a
  // const method, take it.
  mutable std::mutex mu_;
  std::u16string active_;
};

std::span<const Request<VaultDriver>> VaultDriver::Requests() {
  constexpr DWORD kPath = proto::kPathBytes;
  // The last number in the braces is the room a handler needs for its answer: 4 for a number,
  // kPath for a path. The file list has 0, since its size depends on the profile and
  // FileListRequest checks it itself.
  static const Request<VaultDriver> kRequests[] = {
    {proto::IOCTL_VLT_BACKUP_TYPE0, {kPath, false, 0}, &VaultDriver::BackupByType<0>},
    {proto::IOCTL_VLT_BACKUP_TYPE1, {kPath, false, 0}, &VaultDriver::BackupByType<1>},
    {proto::IOCTL_VLT_BACKUP_TYPE2, {kPath, false, 0}, &VaultDriver::BackupByType<2>},
    {proto::IOCTL_VLT_RESTORE, {kPath, false, 0}, &VaultDriver::Restore},
    {proto::IOCTL_VLT_GET_DIRECTORY_COUNT, {0, false, 4}, &VaultDriver::DirectoryCount},
    {proto::IOCTL_VLT_GET_DIRECTORY, {4, true, kPath}, &VaultDriver::Directory},
    {proto::IOCTL_VLT_GET_ACTIVE_PROFILE, {0, false, kPath}, &VaultDriver::GetActive},
    {proto::IOCTL_VLT_BACKUP, {proto::kBackupFixedBytes + 1, false, 0}, &VaultDriver::BackupFull},
    {proto::IOCTL_VLT_REMOVE, {kPath, false, 0}, &VaultDriver::Remove},
    {proto::IOCTL_VLT_SET_ACTIVE_PROFILE, {kPath, false, 0}, &VaultDriver::SetActive},
    {proto::IOCTL_VLT_GET_FILE_LIST, {kPath, false, 0}, &VaultDriver::FileListRequest},
    {proto::IOCTL_VLT_PROBE, {0, false, 4}, &VaultDriver::Probe},
    {proto::IOCTL_VLT_REFRESH, {0, false, 0}, &VaultDriver::Refresh},
  };
  return kRequests;
}

// Builds the settings in a local object and hands them over only when no error was found, so
// *config is untouched on failure.
bool ReadVaultConfig(const Profile &profile, VaultConfig *config, std::string *error) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  const toml::table *section = ProfileDocument(profile).get_as<toml::table>("vault");
  VaultConfig c;
  if (section != nullptr) {
    SectionReader r(*section, "[vault]", diag);
    if (auto g = r.String("generation")) {
      if (*g == "basic")
        c.extended = false;
      else if (*g != "extended")
        diag.Error(section->get("generation")->source(), "generation in [vault] must be \"basic\" or \"extended\"");
    }
    if (const toml::array *dirs = r.Array("directories")) {
      for (const toml::node &n : *dirs) {
        const auto *v = n.as_string();
        // An entry that is not a string becomes empty and is refused by the check below.
        std::u16string dir = v != nullptr ? Utf8ToUtf16(v->get()) : std::u16string();
        while (dir.size() > 1 && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
        // Trailing separators are gone by now, so "\Profiles\" is held as "\Profiles". Known
        // depends on that, since it compares a directory with the part of a path before the last
        // separator.
        if (dir.empty() || dir.front() != u'\\' || dir.size() > 200 || dir.find(u"..") != std::u16string::npos ||
            dir.find_first_of(u"<>|/:*?\"") != std::u16string::npos) {
          diag.Error(n.source(), "directories in [vault] must hold folder paths such as \"\\\\Profiles\" (at most 200 "
                                 "characters, no .. or < > | / : * ? \")");
          continue;
        }
        c.directories.push_back(dir);
      }
    }
    r.WarnUnknown();
  }
  // Applies when the section names no directory, so the driver has at least one to write to.
  if (c.directories.empty()) c.directories.emplace_back(proto::kDefaultProfileDirectory);
  if (!diag.errors.empty()) {
    // Only the first error is passed on, although all entries were examined.
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  *config = std::move(c);
  return true;
}

}  // namespace

bool MakeVaultDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("vault")) return true;  // a terminal without the backup service
  VaultConfig config;
  if (!ReadVaultConfig(terminal.profile(), &config, error)) return false;
  auto driver = std::make_unique<VaultDriver>(std::move(config), terminal.folder());
  // The terminal gets the driver only after a successful start; on failure the pointer destroys it
  // here.
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
