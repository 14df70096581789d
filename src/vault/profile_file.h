// Reading profile files (".pfl"): the profile header and the file entries,
// over a byte source so the same parser reads a file on the terminal and a
// buffer in a fuzzer. Nothing read is trusted for a size: every stored size
// is checked against what the source still gives, compressed data is
// inflated only as far as it is needed, and every loop ends at a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/process_state.h"
#include "vslproto/vault.h"

namespace vsl::vault {

namespace proto = vsl::proto::vault;

// The profile file lock: held while a profile file is read or a directory
// is searched (the platform's critical sections are recursive).
struct ProfileFileLockTag {};
using ProfileFileLockState = common::ProcessState<ProfileFileLockTag>;
inline ProfileFileLockState::Access ProfileFileLock() { return ProfileFileLockState::Lock(); }

// Records read before a file counts as no profile, and file entries taken
// before a list ends: a file of millions of tiny records ends there rather
// than in a long scan or a huge list.
inline constexpr std::size_t kMaxRecords = 1u << 20;
inline constexpr std::size_t kMaxFileEntries = 1u << 16;

// Results are Win32 codes: 0, or the error the read ended with.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; *got 0 at the end.
  virtual DWORD Read(void *buffer, DWORD size, DWORD *got) = 0;
  // Moves on by `bytes`; past the end is no error (the next read gives 0).
  virtual DWORD Skip(uint64_t bytes) = 0;
};

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  DWORD Read(void *buffer, DWORD size, DWORD *got) override;
  DWORD Skip(uint64_t bytes) override;

 private:
  const uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// An open file read through a small buffer of its own, so a file of many
// small records costs few reads, and skips seek.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(HANDLE file) : file_(file) {}
  DWORD Read(void *buffer, DWORD size, DWORD *got) override;
  DWORD Skip(uint64_t bytes) override;

 private:
  DWORD Fill();
  HANDLE file_;
  std::vector<uint8_t> buffer_;
  std::size_t at_ = 0;
  unsigned fills_ = 0;
};

// The first profile header record: 0, or 232 (data cut short), 1306 (a
// header of another size), 13 (a broken stream, or no header in the file) or
// the read's error.
DWORD ParseProfileHeader(ByteSource &source, proto::VLT_PROFILE_HEADER *header);

// The path of each file the profile holds, in order. A read or unpack
// failure ends the list where it is.
std::vector<std::u16string> ParseFileEntries(ByteSource &source);

// The same over a file of the terminal, under the profile file lock. A null
// path is 123; a failed open its last error (an empty list for the entries).
DWORD ReadProfileHeader(const WCHAR *path, proto::VLT_PROFILE_HEADER *header);
std::vector<std::u16string> ReadFileEntries(const WCHAR *path);

// What this terminal says about itself, asked once per comparison run.
struct TerminalIdentity {
  bool known = false;  // false: every profile is incompatible
  OSVERSIONINFOW version{};
  std::u16string oemInfo;
  std::u16string softwareVersion;
  std::vector<uint8_t> presetId;
  std::vector<uint8_t> platformId;
};
TerminalIdentity AskTerminalIdentity();
bool IsCompatible(const proto::VLT_PROFILE_HEADER &header, const TerminalIdentity &terminal);

// The profile's content bits from its header's flags.
int ContentOf(const proto::VLT_PROFILE_HEADER &header);

}  // namespace vsl::vault
