// The registry's journal: the changes made since registry.reg was last
// written, kept beside it as "registry.journal". Each acknowledged change (or
// batch of changes) is one self-checking record, written and synced once, so
// a change costs one small write whatever the size of the tree.
//
// Layout (little-endian):
//   header, 32 bytes:  "VSLREGJ\n"  u32 version (1)  u32 0
//                      u64 generation  u32 CRC-32C of the 24 bytes before  u32 0
//   records, one after another:
//                      u32 CRC-32C of everything after it in the record
//                      u32 payload bytes  u64 generation  payload
//   payload:           u32 operation count, then per operation:
//                      u8 kind  u8 root  u16 path length, path names
//                      SetValue, DeleteValue: the value's name
//                      SetValue: u32 type, u32 data bytes, data
//   a name:            u16 characters, UTF-16LE characters
//
// The file is kept longer than its records, zero-filled ahead of the next
// one, so that a record usually overwrites blocks that already exist and its
// sync writes the data alone. Reading stops at the first record that is not
// whole: zeros, or a record of an earlier generation, are the clean end;
// anything else is a torn or damaged tail, dropped and reported.
//
// Generations tie the journal to one registry.reg: the file names its
// generation in a comment line ("; generation N"), and only records of that
// generation are replayed onto it. Rewriting the file takes the next
// generation, then the journal's header is moved to it, so a crash between
// the two leaves a journal whose records the file already holds and which is
// ignored.
//
// Self-contained on purpose (no other host module), so a fuzz target can
// build it alone. Exported from the host for its own tests, which are not
// to hold a second copy; nothing else outside the registry uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vslhost/types.h"

namespace vslhost::journal {

constexpr size_t kHeaderBytes = 32;
constexpr size_t kRecordHeaderBytes = 16;
// A journal larger than this is not one this host wrote; it is not read.
constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
constexpr size_t kMaxRecordBytes = 32u * 1024 * 1024;
// The zero-filled room kept ahead of the records grows by this much.
constexpr size_t kChunkBytes = 16u * 1024;

enum class Kind : uint8_t {
  SetValue = 1,     // creates the key's path when missing
  DeleteValue = 2,  // nothing when the key or value is missing
  CreateKey = 3,    // the whole path
  DeleteKey = 4,    // the key and everything below it
};

struct Op {
  Kind kind = Kind::SetValue;
  uint8_t root = 0;  // 0..3 as in regfile
  std::vector<std::u16string> path;
  std::u16string name;  // the value's name (empty = default value)
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

VSLHOST_API uint32_t Crc32c(const void *data, size_t size, uint32_t crc = 0);

VSLHOST_API std::string EncodeHeader(uint64_t generation);
// Appends one record holding `ops`, applied in order on replay.
VSLHOST_API void EncodeRecord(uint64_t generation, const std::vector<Op> &ops, std::string *out);

struct Scan {
  bool headerValid = false;
  uint64_t generation = 0;
  std::vector<std::vector<Op>> records;  // the whole records of the header's generation
  size_t goodEnd = 0;                    // where the next record goes (kHeaderBytes when none)
  bool tailClean = true;                 // nothing after goodEnd but zeros or older records
  std::string problem;                   // what was wrong with the header or the tail
};
// Reads a whole journal. Never reads past `bytes`.
VSLHOST_API Scan Read(std::string_view bytes);

// The "; generation N" line of a registry file, and reading it back (0 when
// the text names none before its first key).
VSLHOST_API std::string GenerationLine(uint64_t generation);
VSLHOST_API uint64_t GenerationOf(std::string_view registryText);

struct Error {
  int code = 0;  // errno
  std::string text;
};

// The open journal file of a terminal folder.
class VSLHOST_API File {
 public:
  File() = default;
  ~File();
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  enum class OpenResult { Ok, Missing, Refused, Failed };
  // Opens `name` in the folder `dirFd` (which stays the caller's) and reads
  // it. A link, anything but a regular file, or a file over kMaxFileBytes is
  // Refused; Missing leaves the file to be created by Reset.
  OpenResult Open(int dirFd, const std::string &name, Scan *scan, Error *error);
  // Continues the generation the scan found: appends go after its last whole
  // record, and a damaged tail is cut off first.
  bool Continue(const Scan &scan, Error *error);
  // Starts `generation` with no records: creates the file when missing (and
  // syncs the folder), else rewrites the header. Any record the file still
  // holds that could pass as one of `generation` is cut off.
  bool Reset(uint64_t generation, Error *error);
  // Appends one encoded record, and syncs it unless told not to (a batch
  // syncs once, at its end). On failure the record is not part of the
  // journal (as far as a write can take it back).
  bool Append(std::string_view record, bool sync, Error *error);
  bool Sync(Error *error);
  void Close();

  bool open() const { return fd_ >= 0; }
  uint64_t generation() const { return generation_; }
  // Bytes of records after the header.
  size_t recordBytes() const { return end_ - kHeaderBytes; }

 private:
  bool Fail(const std::string &what, Error *error) const;
  bool ZeroFill(size_t from, size_t to, Error *error);

  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;
  uint64_t generation_ = 0;
  bool headerValid_ = false;
  bool tailClean_ = true;  // nothing after end_ but zeros or older records
  size_t end_ = kHeaderBytes;
  size_t size_ = 0;  // the file's size, zero-filled from end_ on
};

}  // namespace vslhost::journal
