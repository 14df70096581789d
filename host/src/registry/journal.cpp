/*
 * Keeps registry changes in a binary journal: a 32-byte header, then records that each hold a
 * checksummed batch of operations, then zeros. EncodeRecord builds the bytes that File::Append
 * writes, and Read turns a file back into operations, stopping at the first record it cannot
 * accept. A generation number, kept in the header, in each record and in a comment line of the
 * registry text, tells current records from older ones. File::Open comes first; then Continue
 * keeps the records found, or Reset starts a new generation without any, before anything is
 * appended.
 */
#include "registry/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "registry/regfile.h"

namespace vslhost::journal {
namespace {

constexpr char kMagic[8] = {'V', 'S', 'L', 'R', 'E', 'G', 'J', '\n'};
constexpr uint32_t kVersion = 1;
constexpr std::string_view kGenerationPrefix = "; generation ";

// One step per bit: shift right, and fold in the polynomial when a 1 falls out. Being constexpr,
// the table is built at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;  // Castagnoli, reflected
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Numbers are written low byte first whatever the machine's own order, so the readers can rebuild
// them with shifts: 0x1234 becomes 34 12.
void Put16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put64(std::string *out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The length counts UTF-16 units and is cut to 16 bits. Names must keep to the limits
// DecodePayload applies, otherwise Read stops at the record and returns nothing from there on.
void PutName(std::string *out, std::u16string_view s) {
  Put16(out, static_cast<uint16_t>(s.size()));
  for (char16_t c : s) Put16(out, static_cast<uint16_t>(c));
}

uint32_t Get32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Get64(const unsigned char *p) { return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// Reads a payload; every length is checked against what is left.
class Reader {
 public:
  // Borrows the bytes, which must outlive the reader.
  explicit Reader(std::string_view b) : p_(reinterpret_cast<const unsigned char *>(b.data())), left_(b.size()) {}
  bool U8(uint8_t *v) {
    if (left_ < 1) return false;
    *v = *p_;
    Skip(1);
    return true;
  }
  bool U16(uint16_t *v) {
    if (left_ < 2) return false;
    *v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    Skip(2);
    return true;
  }
  bool U32(uint32_t *v) {
    if (left_ < 4) return false;
    *v = Get32(p_);
    Skip(4);
    return true;
  }
  bool Name(std::u16string *s) {
    uint16_t n = 0;
    // A length of 3 means 6 more bytes. It is tested before the resize, so a bad length asks for
    // no memory.
    if (!U16(&n) || n > regfile::kMaxNameChars || left_ < size_t{n} * 2) return false;
    s->resize(n);
    for (uint16_t i = 0; i < n; ++i) (*s)[i] = static_cast<char16_t>(p_[2 * i] | p_[2 * i + 1] << 8);
    Skip(size_t{n} * 2);
    return true;
  }
  bool Bytes(size_t n, std::vector<uint8_t> *out) {
    if (left_ < n) return false;
    out->assign(p_, p_ + n);
    Skip(n);
    return true;
  }
  bool done() const { return left_ == 0; }

 private:
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const unsigned char *p_;
  size_t left_;
};

// One payload; false (with the reason) for anything this writer never makes.
bool DecodePayload(std::string_view payload, std::vector<Op> *ops, std::string *why) {
  Reader r(payload);
  uint32_t count = 0;
  if (!r.U32(&count) || count == 0) {
    *why = "no operations";
    return false;
  }
  // Each operation takes at least 4 bytes, so the count cannot ask for more
  // than the payload holds.
  if (count > payload.size() / 4) {
    *why = "an operation count larger than the record";
    return false;
  }
  // After false, ops may hold the operations decoded so far and must not be used.
  ops->clear();
  ops->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Op op;
    uint8_t kind = 0;
    uint16_t depth = 0;
    if (!r.U8(&kind) || !r.U8(&op.root) || !r.U16(&depth)) {
      *why = "an operation cut short";
      return false;
    }
    // Relies on the Kind values running without gaps from SetValue to DeleteKey.
    if (kind < static_cast<uint8_t>(Kind::SetValue) || kind > static_cast<uint8_t>(Kind::DeleteKey)) {
      *why = "an operation of unknown kind " + std::to_string(kind);
      return false;
    }
    op.kind = static_cast<Kind>(kind);
    if (op.root >= regfile::kRootCount || depth > regfile::kMaxDepth) {
      *why = "an operation on an impossible key";
      return false;
    }
    // Values may sit directly on a root, so depth 0 is fine for them; a root itself can be neither
    // created nor deleted.
    if ((op.kind == Kind::CreateKey || op.kind == Kind::DeleteKey) && depth == 0) {
      *why = "a key operation on a root";
      return false;
    }
    op.path.resize(depth);
    for (auto &part : op.path) {
      // A key name must not be empty, whereas the value name below may be: that is the key's
      // default value.
      if (!r.Name(&part) || part.empty()) {
        *why = "a bad key name";
        return false;
      }
    }
    if (op.kind == Kind::SetValue || op.kind == Kind::DeleteValue) {
      if (!r.Name(&op.name)) {
        *why = "a bad value name";
        return false;
      }
    }
    if (op.kind == Kind::SetValue) {
      uint32_t size = 0;
      if (!r.U32(&op.type) || !r.U32(&size) || size > regfile::kMaxValueBytes || !r.Bytes(size, &op.data)) {
        *why = "bad value data";
        return false;
      }
    }
    ops->push_back(std::move(op));
  }
  if (!r.done()) {
    *why = "bytes after the last operation";
    return false;
  }
  return true;
}

bool AllZero(std::string_view b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

std::string Errno(int e) { return std::strerror(e); }

bool WriteAt(int fd, const void *data, size_t size, size_t offset) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    // May write less than asked; the loop goes on from where it stopped.
    ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so one is supplied for File::Fail to report.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<size_t>(n);
  }
  return true;
}

bool SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

uint32_t Crc32c(const void *data, size_t size, uint32_t crc) {
  const auto *p = static_cast<const unsigned char *>(data);
  // Inverting on entry undoes the inversion at the end, so a result can be passed back in to
  // continue: the checksum of A, given with B, yields that of A followed by B.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Magic at 0, version at 8, a zero word at 12, generation at 16, checksum at 24 and a zero word at
// 28. The checksum covers the first 24 bytes, so Read has to test the last word separately.
std::string EncodeHeader(uint64_t generation) {
  std::string h(kMagic, sizeof kMagic);
  Put32(&h, kVersion);
  Put32(&h, 0);
  Put64(&h, generation);
  Put32(&h, Crc32c(h.data(), h.size()));
  Put32(&h, 0);
  return h;
}

void EncodeRecord(uint64_t generation, const std::vector<Op> &ops, std::string *out) {
  // Appends to whatever out already holds; start marks where this record begins.
  size_t start = out->size();
  Put32(out, 0);  // the checksum, once the rest is known
  Put32(out, 0);  // the payload's size
  Put64(out, generation);
  size_t payload = out->size();
  Put32(out, static_cast<uint32_t>(ops.size()));
  for (const Op &op : ops) {
    out->push_back(static_cast<char>(op.kind));
    out->push_back(static_cast<char>(op.root));
    Put16(out, static_cast<uint16_t>(op.path.size()));
    for (const auto &part : op.path) PutName(out, part);
    if (op.kind == Kind::SetValue || op.kind == Kind::DeleteValue) PutName(out, op.name);
    if (op.kind == Kind::SetValue) {
      Put32(out, op.type);
      Put32(out, static_cast<uint32_t>(op.data.size()));
      out->append(reinterpret_cast<const char *>(op.data.data()), op.data.size());
    }
  }
  // A DeleteKey on a path of one two-letter name has a payload of 4 bytes for the count, 4 for
  // kind, root and depth, and 2 + 4 for the name: 14, or 30 with the record header.
  auto size = static_cast<uint32_t>(out->size() - payload);
  for (int i = 0; i < 4; ++i) (*out)[start + 4 + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  // The size must be filled in first, because the checksum covers everything after itself, size
  // and generation included.
  uint32_t crc = Crc32c(out->data() + start + 4, out->size() - start - 4);
  for (int i = 0; i < 4; ++i) (*out)[start + static_cast<size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

Scan Read(std::string_view bytes) {
  Scan s;
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
  if (bytes.size() < kHeaderBytes) {
    s.problem = bytes.empty() ? "empty journal" : "journal header cut short";
    // An empty file has no bytes that could be taken for records, so its tail counts as clean
    // although there is no header.
    s.tailClean = bytes.empty();
    return s;
  }
  if (std::memcmp(b, kMagic, sizeof kMagic) != 0) {
    s.problem = "not a registry journal";
    s.tailClean = false;
    return s;
  }
  // The reserved words are zero in every header this version writes; a
  // header with anything else there was not written by it.
  if (Crc32c(b, 24) != Get32(b + 24) || Get32(b + 12) != 0 || Get32(b + 28) != 0) {
    s.problem = "journal header damaged";
    s.tailClean = false;
    return s;
  }
  // Looked at after the checksum, so a damaged version field is reported as damage and not as an
  // unknown version.
  if (uint32_t version = Get32(b + 8); version != kVersion) {
    s.problem = "journal version " + std::to_string(version) + " is not known";
    s.tailClean = false;
    return s;
  }
  s.headerValid = true;
  s.generation = Get64(b + 16);
  size_t pos = kHeaderBytes;
  // Each pass takes one record or leaves with pos at the first byte not accepted, which becomes
  // goodEnd, the place for the next record. Leaving without a problem text counts as a clean end.
  while (pos < bytes.size()) {
    std::string_view rest = bytes.substr(pos);
    auto where = [&] { return " at offset " + std::to_string(pos); };
    if (rest.size() < kRecordHeaderBytes) {
      if (!AllZero(rest)) s.problem = "record header cut short" + where();
      break;
    }
    uint32_t crc = Get32(b + pos);
    uint32_t size = Get32(b + pos + 4);
    uint64_t generation = Get64(b + pos + 8);
    // Zeros must run to the very end. A zeroed record header with other bytes after it goes on to
    // fail the checksum, because twelve zero bytes do not sum to 0.
    if (size == 0 && crc == 0 && AllZero(rest)) break;  // the zero-filled room ahead
    // rest holds at least a record header by now, so the subtraction cannot wrap.
    if (size > kMaxRecordBytes || size > rest.size() - kRecordHeaderBytes) {
      s.problem = "record of " + std::to_string(size) + " bytes runs past the end" + where();
      break;
    }
    // Tested before generation and payload, so neither is acted on when a record was only partly
    // written.
    if (Crc32c(b + pos + 4, kRecordHeaderBytes - 4 + size) != crc) {
      s.problem = "record checksum mismatch" + where();
      break;
    }
    // A whole record of another generation was left by a journal that was
    // restarted over an older one: the end of this generation's records.
    if (generation != s.generation) break;
    std::vector<Op> ops;
    std::string why;
    if (!DecodePayload(rest.substr(kRecordHeaderBytes, size), &ops, &why)) {
      s.problem = "record with " + why + where();
      break;
    }
    s.records.push_back(std::move(ops));
    pos += kRecordHeaderBytes + size;
  }
  s.goodEnd = std::min(pos, bytes.size());
  s.tailClean = s.problem.empty();
  return s;
}

std::string GenerationLine(uint64_t generation) { return std::string(kGenerationPrefix) + std::to_string(generation) + "\n"; }

uint64_t GenerationOf(std::string_view text) {
  // A line with the number 42 gives 42; no such line, or a malformed number, gives 0.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') break;  // the first key: no generation before it
    if (line.substr(0, kGenerationPrefix.size()) == kGenerationPrefix) {
      uint64_t g = 0;
      std::string_view digits = line.substr(kGenerationPrefix.size());
      // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so g cannot
      // overflow.
      if (digits.empty() || digits.size() > 19) return 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        g = g * 10 + static_cast<uint64_t>(c - '0');
      }
      return g;
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return 0;
}

// --- the file ---------------------------------------------------------------------

File::~File() { Close(); }

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Only forgotten, not closed: the folder's descriptor belongs to the caller.
  dirFd_ = -1;
  headerValid_ = false;
  tailClean_ = true;
  generation_ = 0;
  end_ = kHeaderBytes;
  size_ = 0;
}

bool File::Fail(const std::string &what, Error *error) const {
  // Takes errno, so it must run before Close or another system call can change it.
  error->code = errno;
  error->text = what + " " + name_ + ": " + Errno(error->code);
  return false;
}

File::OpenResult File::Open(int dirFd, const std::string &name, Scan *scan, Error *error) {
  Close();
  dirFd_ = dirFd;
  name_ = name;
  *scan = Scan{};
  // Non-blocking so that a FIFO in its place cannot hang the open.
  int fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    // dirFd_ and name_ stay set, so Reset can then create the file.
    if (e == ENOENT) return OpenResult::Missing;
    Fail("cannot open", error);
    if (e == ELOOP) error->text = name + " is a symbolic link, not a journal";
    return e == ELOOP || e == ENXIO || e == EISDIR ? OpenResult::Refused : OpenResult::Failed;
  }
  fd_ = fd;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail("cannot inspect", error);
    Close();
    return OpenResult::Failed;
  }
  // Written in place, so a second name for the file (a hard link) would let
  // the writes land wherever that name is.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    // The tests come in the same order as in the condition, so code and text give the same reason.
    error->code = !S_ISREG(st.st_mode) ? EINVAL : st.st_nlink != 1 ? EMLINK : EFBIG;
    error->text = name + (!S_ISREG(st.st_mode)  ? " is not a regular file"
                          : st.st_nlink != 1    ? " has other names (hard links)"
                                                : " is larger than a journal can be");
    Close();
    return OpenResult::Refused;
  }
  // Back to blocking writes for a regular file.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("cannot read", error);
      Close();
      return OpenResult::Failed;
    }
    if (n == 0) break;  // shorter than it said: read what is there
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  *scan = Read(bytes);
  headerValid_ = scan->headerValid;
  tailClean_ = scan->tailClean;
  generation_ = scan->generation;
  // Damage does not fail the open; the caller learns of it from scan. end_ is kept off the header,
  // so even with goodEnd at 0 no record lands on it.
  end_ = std::max(scan->goodEnd, kHeaderBytes);
  size_ = done;
  return OpenResult::Ok;
}

bool File::Continue(const Scan &scan, Error *error) {
  // scan must be the result of Open on this same file.
  end_ = std::max(scan.goodEnd, kHeaderBytes);
  if (!scan.tailClean) {
    // Appending after a damaged tail could leave its bytes behind the new record.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0 || !SyncData(fd_)) return Fail("cannot cut the damaged tail of", error);
    size_ = end_;
    tailClean_ = true;
  }
  // The writer that made the file may have died before its name was durable.
  if (::fsync(dirFd_) != 0) return Fail("cannot sync the folder of", error);
  return true;
}

bool File::ZeroFill(size_t from, size_t to, Error *error) {
  static const char zeros[kChunkBytes] = {};
  // Covers from up to but not including to, and does nothing when to is not above from, as happens
  // in Reset for a new file.
  for (size_t at = from; at < to;) {
    size_t n = std::min(to - at, sizeof zeros);
    if (!WriteAt(fd_, zeros, n, at)) {
      Fail("cannot extend", error);
      // A full disk: what the attempt took is given back for the other files.
      if (at > size_) {
        // size_ is still the old length here, because callers raise it only after the fill
        // succeeded.
        int rc = ::ftruncate(fd_, static_cast<off_t>(std::max(size_, from)));
        (void)rc;  // the write's error is the one to report
      }
      return false;
    }
    at += n;
  }
  return true;
}

bool File::Reset(uint64_t newGeneration, Error *error) {
  // Worked out now, because headerValid_ is overwritten further down.
  const bool fresh = fd_ < 0 || !headerValid_;
  if (fd_ < 0) {
    // O_EXCL makes this fail if a file has appeared under the name since Open, rather than take
    // over its content.
    int fd = ::openat(dirFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("cannot create", error);
    fd_ = fd;
    size_ = 0;
  } else if (!headerValid_ || !tailClean_ || newGeneration <= generation_) {
    // Records of this generation may be in the file from before: none may survive.
    if (::ftruncate(fd_, static_cast<off_t>(kHeaderBytes)) != 0) return Fail("cannot empty", error);
    size_ = std::min(size_, kHeaderBytes);
    end_ = kHeaderBytes;
  }
  // The records just folded into the file become zeros: the room for the next.
  if (!ZeroFill(kHeaderBytes, std::min(end_, size_), error)) return false;
  // With a higher generation an old record that escaped the zeros is still recognised: after going
  // from 7 to 8, Read stops at a record marked 7. So a file with a valid header and a clean tail
  // is cut only when the number does not rise.
  std::string header = EncodeHeader(newGeneration);
  if (!WriteAt(fd_, header.data(), header.size(), 0)) return Fail("cannot write", error);
  // Leaves at least one chunk of room, and a file that has grown keeps its size. Records written
  // into that room do not change the file's length.
  size_t size = std::max(size_, kHeaderBytes + kChunkBytes);
  if (!ZeroFill(std::max(size_, kHeaderBytes), size, error)) return false;
  if (!SyncData(fd_)) return Fail("cannot sync", error);
  // A new file's name is durable only once its folder is synced (and one
  // without a header may be a new file whose maker died before that).
  if (fresh && ::fsync(dirFd_) != 0) return Fail("cannot sync the folder of", error);
  size_ = size;
  end_ = kHeaderBytes;
  headerValid_ = true;
  tailClean_ = true;
  generation_ = newGeneration;
  return true;
}

// For records appended with sync false, which a crash may lose until this has succeeded.
bool File::Sync(Error *error) { return SyncData(fd_) || Fail("cannot sync", error); }

bool File::Append(std::string_view record, bool sync, Error *error) {
  // The record must be encoded with the current generation. That is not checked here, but Read
  // would stop at any other.
  if (fd_ < 0) {
    errno = EBADF;
    return Fail("no journal open for", error);
  }
  size_t need = end_ + record.size();
  size_t size = size_;
  // The room must hold the record and one zeroed record header after it. If a chunk were 4096
  // bytes, need = 8190 would give 8206, rounded up to 12288.
  if (need + kRecordHeaderBytes > size) {
    // Zeros ahead of the record, so that the one after it finds a clean end.
    size = (need + kRecordHeaderBytes + kChunkBytes - 1) / kChunkBytes * kChunkBytes;
    if (!ZeroFill(size_, size, error)) return false;
  }
  if (!WriteAt(fd_, record.data(), record.size(), end_) || (sync && !SyncData(fd_))) {
    Fail("cannot write a record to", error);
    // Whatever reached the disk must not pass as a record on the next boot.
    static const char zeros[kRecordHeaderBytes] = {};
    // With its header zeroed the record fails its checksum, so Read stops there. end_ has not
    // moved, so the next Append writes over the same place.
    if (WriteAt(fd_, zeros, sizeof zeros, end_)) SyncData(fd_);
    size_ = std::max(size_, size);
    return false;
  }
  size_ = size;
  end_ = need;
  return true;
}

}  // namespace vslhost::journal
