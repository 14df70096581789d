// Profile files: the header and file-entry readers and the compatibility
// check against this terminal.
#include "vault/profile_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/handle.h"
#include "common/process_state.h"
#include "common/text_copy.h"

namespace vsl::vault {

namespace {

constexpr DWORD kErrorNoData = 232;            // stored data cut short
constexpr DWORD kErrorRevisionMismatch = 1306;  // a header of another size
constexpr DWORD kFileBufferBytes = 64 * 1024;
// The first read is small: a listing wants only the header, the file's
// first record, and a profile holds far more than that.
constexpr DWORD kFirstFillBytes = 2 * 1024;
constexpr DWORD kPathBytes = proto::kPathBytes;
constexpr std::size_t kMaxPathChars = proto::kPathChars - 1;
// Device identifiers a terminal reports are a few dozen bytes.
constexpr DWORD kMaxDeviceIdBytes = 4096;

// Exactly `size` bytes, or 232 when the source ends first.
DWORD ReadExact(ByteSource &source, void *buffer, DWORD size) {
  auto *p = static_cast<uint8_t *>(buffer);
  DWORD done = 0;
  while (done < size) {
    DWORD got = 0;
    if (DWORD e = source.Read(p + done, size - done, &got); e != 0) return e;
    if (got == 0) return kErrorNoData;
    done += got;
  }
  return 0;
}

// The next record header; false at the end of the file (fewer than 20 bytes
// left) or on a read failure.
bool NextRecord(ByteSource &source, proto::VLT_RECORD_HEADER *record) {
  return ReadExact(source, record, sizeof *record) == 0;
}

// The path at the start of a file entry's data: at most 259 characters, up to
// the first NUL, taken from no more than 520 bytes of the (inflated) data.
// Reads only as much of the record as that needs and skips the rest.
bool ReadEntryPath(ByteSource &source, const proto::VLT_RECORD_HEADER &record, std::u16string *path) {
  uint8_t text[kPathBytes];
  DWORD have = 0;
  uint64_t consumed = 0;
  if (record.storedSize >= record.rawSize) {
    have = std::min<DWORD>(record.rawSize, kPathBytes);
    if (ReadExact(source, text, have) != 0) return false;
    consumed = have;
  } else {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    uint8_t input[4096];
    bool ok = true;
    const DWORD want = std::min<DWORD>(record.rawSize, kPathBytes);
    while (have < want) {
      if (z.avail_in == 0) {
        const uint64_t left = record.storedSize - consumed;
        if (left == 0) {
          ok = false;
          break;
        }
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(left, sizeof input));
        if (ReadExact(source, input, piece) != 0) {
          ok = false;
          break;
        }
        consumed += piece;
        z.next_in = input;
        z.avail_in = piece;
      }
      z.next_out = text + have;
      z.avail_out = want - have;
      const int rc = inflate(&z, Z_NO_FLUSH);
      have = want - z.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        ok = false;
        break;
      }
      // A NUL among the whole characters so far ends the path early.
      bool terminated = false;
      for (DWORD i = 0; i + 1 < have; i += 2)
        if (text[i] == 0 && text[i + 1] == 0) terminated = true;
      if (terminated) break;
    }
    inflateEnd(&z);
    if (!ok) return false;
  }
  const std::size_t chars = std::min<std::size_t>(have / sizeof(WCHAR), kMaxPathChars);
  path->clear();
  for (std::size_t i = 0; i < chars; ++i) {
    WCHAR c = 0;
    std::memcpy(&c, text + i * sizeof c, sizeof c);
    if (c == u'\0') break;
    path->push_back(c);
  }
  return source.Skip(record.storedSize - consumed) == 0;
}

}  // namespace

// --- sources ---------------------------------------------------------------------

DWORD MemorySource::Read(void *buffer, DWORD size, DWORD *got) {
  const std::size_t n = std::min<std::size_t>(size, size_ - at_);
  if (n > 0) std::memcpy(buffer, data_ + at_, n);
  at_ += n;
  *got = static_cast<DWORD>(n);
  return 0;
}

DWORD MemorySource::Skip(uint64_t bytes) {
  at_ += static_cast<std::size_t>(std::min<uint64_t>(bytes, size_ - at_));
  return 0;
}

DWORD FileSource::Fill() {
  const DWORD want = fills_++ == 0 ? kFirstFillBytes : kFileBufferBytes;
  buffer_.resize(want);
  DWORD got = 0;
  if (!ReadFile(file_, buffer_.data(), want, &got, nullptr)) {
    buffer_.clear();
    return GetLastError();
  }
  buffer_.resize(got);
  at_ = 0;
  return 0;
}

DWORD FileSource::Read(void *buffer, DWORD size, DWORD *got) {
  *got = 0;
  if (at_ >= buffer_.size()) {
    if (DWORD e = Fill(); e != 0) return e;
  }
  const std::size_t n = std::min<std::size_t>(size, buffer_.size() - at_);
  if (n > 0) std::memcpy(buffer, buffer_.data() + at_, n);
  at_ += n;
  *got = static_cast<DWORD>(n);
  return 0;
}

DWORD FileSource::Skip(uint64_t bytes) {
  const std::size_t buffered = buffer_.size() - at_;
  if (bytes <= buffered) {
    at_ += static_cast<std::size_t>(bytes);
    return 0;
  }
  bytes -= buffered;
  buffer_.clear();
  at_ = 0;
  LONG high = static_cast<LONG>(bytes >> 32);
  const DWORD low = SetFilePointer(file_, static_cast<LONG>(static_cast<DWORD>(bytes)), &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return GetLastError();
  return 0;
}

// --- parsing ---------------------------------------------------------------------

DWORD ParseProfileHeader(ByteSource &source, proto::VLT_PROFILE_HEADER *header) {
  proto::VLT_RECORD_HEADER record{};
  for (std::size_t n = 0; n < kMaxRecords && NextRecord(source, &record); ++n) {
    if (record.type != proto::kRecordProfileHeader) {
      if (DWORD e = source.Skip(record.storedSize); e != 0) return e;
      continue;
    }
    // The header is copied into 708 bytes: a record claiming more is not one.
    if (record.rawSize != proto::kProfileHeaderBytes || record.storedSize > proto::kProfileHeaderBytes)
      return kErrorRevisionMismatch;
    uint8_t stored[proto::kProfileHeaderBytes];
    if (DWORD e = ReadExact(source, stored, record.storedSize); e != 0) return e;
    if (record.storedSize == proto::kProfileHeaderBytes) {
      std::memcpy(header, stored, sizeof *header);
      return 0;
    }
    uLongf unpacked = sizeof *header;
    if (uncompress(reinterpret_cast<Bytef *>(header), &unpacked, stored, record.storedSize) != Z_OK ||
        unpacked != sizeof *header)
      return ERROR_INVALID_DATA;
    return 0;
  }
  // No header record at all: not a profile.
  return ERROR_INVALID_DATA;
}

std::vector<std::u16string> ParseFileEntries(ByteSource &source) {
  std::vector<std::u16string> paths;
  proto::VLT_RECORD_HEADER record{};
  bool anyTaken = false;
  DWORD lastId = 0;
  for (std::size_t n = 0; n < kMaxRecords && paths.size() < kMaxFileEntries && NextRecord(source, &record); ++n) {
    // Only the first record of a run of one file names it.
    if (record.type != proto::kRecordFileEntry || (anyTaken && record.id == lastId)) {
      if (source.Skip(record.storedSize) != 0) break;
      continue;
    }
    std::u16string path;
    if (!ReadEntryPath(source, record, &path)) break;
    paths.push_back(std::move(path));
    anyTaken = true;
    lastId = record.id;
  }
  return paths;
}

namespace {

using common::DeviceHandle;

// Opened for reading, shared with other readers, as the driver writes a
// profile under another name and renames it into place.
HANDLE OpenProfile(const WCHAR *path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

DWORD ReadProfileHeader(const WCHAR *path, proto::VLT_PROFILE_HEADER *header) {
  if (path == nullptr) return ERROR_INVALID_NAME;
  auto lock = ProfileFileLock();
  DeviceHandle file(OpenProfile(path));
  if (!file.valid()) return GetLastError();
  FileSource source(file.get());
  return ParseProfileHeader(source, header);
}

std::vector<std::u16string> ReadFileEntries(const WCHAR *path) {
  if (path == nullptr) return {};
  auto lock = ProfileFileLock();
  DeviceHandle file(OpenProfile(path));
  if (!file.valid()) return {};
  FileSource source(file.get());
  return ParseFileEntries(source);
}

// --- compatibility -----------------------------------------------------------------

TerminalIdentity AskTerminalIdentity() {
  TerminalIdentity t;
  t.version.dwOSVersionInfoSize = sizeof t.version;
  if (!GetVersionExW(&t.version)) return t;

  WCHAR oem[proto::kPathChars] = {};
  DWORD what = SPI_GETOEMINFO;
  DWORD returned = 0;
  if (!KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &what, sizeof what, oem, sizeof oem, &returned)) return t;
  t.oemInfo.assign(oem, common::BoundedLength(oem, proto::kPathChars));

  char version[260] = {};
  if (!KernelIoControl(IOCTL_HAL_GET_SOFTWARE_VERSION, nullptr, 0, version, sizeof version, &returned)) return t;
  const std::size_t versionBytes = strnlen(version, sizeof version);
  WCHAR wide[260] = {};
  const int chars = versionBytes == 0 ? 0
                                      : MultiByteToWideChar(CP_ACP, 0, version, static_cast<int>(versionBytes), wide,
                                                            static_cast<int>(std::size(wide)));
  if (versionBytes != 0 && chars <= 0) return t;
  t.softwareVersion.assign(wide, static_cast<std::size_t>(chars));

  // Asked twice: a short buffer must fail with 122 and learn the size needed.
  DEVICE_ID probe{};
  probe.dwSize = sizeof probe;
  if (KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, &probe, sizeof probe, &returned) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return t;
  const DWORD needed = probe.dwSize;
  if (needed < sizeof(DEVICE_ID) || needed > kMaxDeviceIdBytes) return t;
  std::vector<uint8_t> id(needed);
  std::memcpy(id.data(), &needed, sizeof needed);
  if (!KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, id.data(), needed, &returned)) return t;
  DEVICE_ID answer{};
  std::memcpy(&answer, id.data(), sizeof answer);
  const auto within = [&](DWORD offset, DWORD bytes) {
    return uint64_t{offset} + bytes <= needed;
  };
  if (!within(answer.dwPresetIDOffset, answer.dwPresetIDBytes) || !within(answer.dwPlatformIDOffset, answer.dwPlatformIDBytes))
    return t;
  t.presetId.assign(id.begin() + answer.dwPresetIDOffset, id.begin() + answer.dwPresetIDOffset + answer.dwPresetIDBytes);
  t.platformId.assign(id.begin() + answer.dwPlatformIDOffset,
                      id.begin() + answer.dwPlatformIDOffset + answer.dwPlatformIDBytes);
  t.known = true;
  return t;
}

bool IsCompatible(const proto::VLT_PROFILE_HEADER &h, const TerminalIdentity &t) {
  if (!t.known) return false;
  const OSVERSIONINFOW &v = h.version;
  if (v.dwMajorVersion != t.version.dwMajorVersion || v.dwMinorVersion != t.version.dwMinorVersion ||
      v.dwBuildNumber != t.version.dwBuildNumber || v.dwPlatformId != t.version.dwPlatformId)
    return false;
  const auto text = [](const WCHAR *field, std::size_t capacity) {
    return std::u16string(field, common::BoundedLength(field, capacity));
  };
  if (text(v.szCSDVersion, std::size(v.szCSDVersion)) !=
      text(t.version.szCSDVersion, std::size(t.version.szCSDVersion)))
    return false;
  if (text(h.oemInfo, proto::kOemInfoChars) != t.oemInfo) return false;
  if (text(h.softwareVersion, proto::kSoftwareVersionChars) != t.softwareVersion) return false;

  DEVICE_ID id{};
  std::memcpy(&id, h.deviceId, sizeof id);
  const auto part = [&](DWORD offset, DWORD bytes, const std::vector<uint8_t> &expected) {
    if (uint64_t{offset} + bytes > proto::kDeviceIdBlockBytes || bytes != expected.size()) return false;
    return std::equal(expected.begin(), expected.end(), h.deviceId + offset);
  };
  return part(id.dwPresetIDOffset, id.dwPresetIDBytes, t.presetId) &&
         part(id.dwPlatformIDOffset, id.dwPlatformIDBytes, t.platformId);
}

int ContentOf(const proto::VLT_PROFILE_HEADER &h) {
  int content = h.driverSettings != 0 ? 4 : 0;
  if (h.registry != 0) content |= 2;
  if (h.files != 0) content |= 1;
  return content;
}

}  // namespace vsl::vault
