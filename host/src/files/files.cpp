// Open files and the functions on names: CreateFileW's file side, the
// handle functions, delete, move, copy, folders, attributes, temporary names
// and free space.
//
// Sharing is the platform's: every open of a file is in one table (by device
// and inode), and an open whose access the others' share modes do not allow,
// or whose share mode does not allow their access, fails with
// ERROR_SHARING_VIOLATION. An open without read or write access shares with
// everything. A file that is open cannot be deleted, moved or replaced by a
// copy. The table only knows this process: another Linux process writing into
// the root is not seen.
//
// What a failed write can cost: WriteFile writes in place at the pointer (so
// do CREATE_ALWAYS and TRUNCATE_EXISTING, which truncate the file itself,
// not a copy of it, as the platform does with handles still open on it); a
// write that fails part way (the disk is full) keeps everything before it and
// reports the bytes that were written. CopyFileW never writes into the
// target: it fills a new file beside it and renames that over the target,
// so a failed copy leaves the old target as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "devices/devices_internal.h"
#include "files/files_internal.h"
#include "internal.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"

namespace vslhost::files {
namespace {

// Identifies a file by what it is and not by its name, so two names or spellings that lead to one
// inode share an entry. Inode numbers repeat across file systems, hence the device is compared
// first and the inode only breaks the tie.
struct Key {
  dev_t dev;
  ino_t ino;
  bool operator<(const Key &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// The terms one handle was opened with. They stay fixed for the life of the handle, so the table
// can point at them without copying.
struct Share {
  DWORD access;
  DWORD shareMode;
};

// Opens by file, guarded by Mu().
std::multimap<Key, const Share *> &Opens() {
  // Allocated once and not freed, so a handle object destroyed late in process exit still finds a
  // live map to unregister from.
  static auto *m = new std::multimap<Key, const Share *>;
  return *m;
}

// The two bits that decide sharing. An access mask with neither of them neither causes nor suffers
// a sharing conflict.
constexpr DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;

// Sets the error and yields the failure value in one expression, so a caller can refuse with a
// single return statement.
HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The read-only attribute is the missing owner write bit: 0400 is read-only, 0600 is not. The mode
// is tested and not left to the kernel, because deleting or renaming over a file depends on the
// folder's permissions, and root may write regardless of the mode.
bool ReadOnly(const struct stat &st) { return (st.st_mode & S_IWUSR) == 0; }

// One open file behind a handle. It owns the descriptor and its own file pointer, and while
// registered it has a pointer to its share_ in the table, so the object must stay at one address
// until it is unregistered.
class OpenFile : public devices::FileObject {
 public:
  OpenFile(Fd fd, Key key, DWORD access, DWORD shareMode)
      : fd_(std::move(fd)), key_(key), share_{access, shareMode} {}
  // Runs before the members are destroyed, so the entry leaves the table while fd_ is still open
  // and the inode number cannot yet be reused by another file. An object that was not registered
  // skips the lock, which lets OpenLocked drop one while it holds Mu().
  ~OpenFile() override {
    if (!registered_) return;
    std::lock_guard<std::mutex> lk(Mu());
    UnregisterLocked();
  }

  // Mu() held; the object is in the table from here until it is destroyed
  // (or unregistered by whoever still holds Mu()).
  void RegisterLocked() {
    Opens().emplace(key_, &share_);
    // Set only after emplace has succeeded. If emplace throws, the flag stays false and the
    // destructor does not try to take Mu() again.
    registered_ = true;
  }
  void UnregisterLocked() {
    auto range = Opens().equal_range(key_);
    // Several opens of one file have equal keys, so the entry is found by the address of this
    // object's share_. Erasing by key would drop the other handles' entries too.
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == &share_) {
        Opens().erase(it);
        break;
      }
    }
    registered_ = false;
  }
  int fd() const { return fd_.get(); }

  // Reads at position_ with pread and loops until the request is filled or the file ends. With 100
  // bytes in the file and the pointer at 90, a read of 20 returns TRUE with 10 and leaves the
  // pointer at 100; the next read returns TRUE with 0.
  BOOL Read(LPVOID buffer, DWORD toRead, LPDWORD read) override {
    if (read != nullptr) *read = 0;
    if ((share_.access & GENERIC_READ) == 0) return FailBool(ERROR_ACCESS_DENIED);
    if (buffer == nullptr && toRead > 0) return FailBool(ERROR_INVALID_PARAMETER);
    // Held across the whole loop, so two threads reading through one handle get consecutive ranges
    // and not the same bytes twice.
    std::lock_guard<std::mutex> lk(mu_);
    DWORD done = 0;
    while (done < toRead) {
      ssize_t n = ::pread(fd_.get(), static_cast<BYTE *>(buffer) + done, toRead - done,
                          static_cast<off_t>(position_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes that arrived before the error still count: the pointer moves past them and the
        // caller is told how many there are, though the result is FALSE.
        position_ += done;
        if (read != nullptr) *read = done;
        return FailBool(ErrorFromErrno(errno));
      }
      if (n == 0) break;  // end of file: success with what there was
      done += static_cast<DWORD>(n);
    }
    position_ += done;
    if (read != nullptr) *read = done;
    return TRUE;
  }

  // The counterpart of Read. The range check is left to pwrite, and a short write goes round the
  // loop again from where it stopped.
  BOOL Write(LPCVOID buffer, DWORD toWrite, LPDWORD written) override {
    if (written != nullptr) *written = 0;
    if ((share_.access & GENERIC_WRITE) == 0) return FailBool(ERROR_ACCESS_DENIED);
    if (buffer == nullptr && toWrite > 0) return FailBool(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(mu_);
    DWORD done = 0;
    while (done < toWrite) {
      ssize_t n = ::pwrite(fd_.get(), static_cast<const BYTE *>(buffer) + done, toWrite - done,
                           static_cast<off_t>(position_ + done));
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 is treated as a full disk. Without that the loop would repeat for ever with
      // no progress.
      if (n <= 0) {
        const int error = n < 0 ? errno : ENOSPC;
        position_ += done;
        if (written != nullptr) *written = done;
        return FailBool(ErrorFromErrno(error));
      }
      done += static_cast<DWORD>(n);
    }
    position_ += done;
    if (written != nullptr) *written = done;
    return TRUE;
  }

  // Moves the pointer only; the file does not grow until something is written there or SetEnd is
  // called. On each failure position_ keeps its old value.
  DWORD Seek(LONG distance, LONG *distanceHigh, DWORD method) override {
    // With the high part the distance is 64 bits; without it, a signed 32.
    int64_t move = distanceHigh != nullptr
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    std::lock_guard<std::mutex> lk(mu_);
    int64_t base = 0;
    switch (method) {
      case FILE_BEGIN: base = 0; break;
      case FILE_CURRENT: base = static_cast<int64_t>(position_); break;
      case FILE_END: {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
          SetLastError(ErrorFromErrno(errno));
          return INVALID_SET_FILE_POINTER;
        }
        base = static_cast<int64_t>(st.st_size);
        break;
      }
      default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_SET_FILE_POINTER;
    }
    // The first test runs before the sum is formed, so base + move cannot overflow. A negative
    // move needs no such test because base is not below zero.
    if ((move > 0 && base > INT64_MAX - move) || base + move < 0) {
      SetLastError(ERROR_NEGATIVE_SEEK);
      return INVALID_SET_FILE_POINTER;
    }
    const uint64_t target = static_cast<uint64_t>(base + move);
    // Without the high part the caller could not tell where it is.
    if (distanceHigh == nullptr && target > 0xFFFFFFFEu) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    position_ = target;
    if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint32_t>(target >> 32));
    // A low part of 0xFFFFFFFF is a position: last error 0 tells it apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
  }

  // Splits the 64-bit size in two halves: 5368709120 bytes (5 GiB) gives high 1 and low
  // 1073741824. The last error on success is left to the caller.
  BOOL Size(LPDWORD high, DWORD &low) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return FailBool(ErrorFromErrno(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
    low = static_cast<DWORD>(size);
    return TRUE;
  }

  // Cuts or extends the file to the pointer. With the pointer at 100, a file of 40 bytes grows to
  // 100 and the added 60 read as zero. The pointers of other handles do not move.
  BOOL SetEnd() {
    if ((share_.access & GENERIC_WRITE) == 0) return FailBool(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> lk(mu_);
    if (::ftruncate(fd_.get(), static_cast<off_t>(position_)) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  }

  // Needs no mu_, since it neither reads nor moves the pointer.
  BOOL Flush() {
    if ((share_.access & GENERIC_WRITE) == 0) return FailBool(ERROR_ACCESS_DENIED);
    if (::fsync(fd_.get()) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  }

  BOOL Times(FILETIME *creation, FILETIME *lastAccess, FILETIME *lastWrite) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return FailBool(ErrorFromErrno(errno));
    if (creation != nullptr) *creation = CreationTimeOf(fd_.get(), std::string(), st);
    if (lastAccess != nullptr) *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite != nullptr) *lastWrite = ToFileTime(st.st_mtim);
    return TRUE;
  }

  // A null argument leaves that time alone. Both slots start as UTIME_OMIT and are overwritten
  // only for the times given; futimens takes the access time first and the write time second.
  BOOL SetTimes(const FILETIME *lastAccess, const FILETIME *lastWrite) {
    if ((share_.access & GENERIC_WRITE) == 0) return FailBool(ERROR_ACCESS_DENIED);
    struct timespec t[2];
    t[0].tv_sec = 0;
    t[0].tv_nsec = UTIME_OMIT;
    t[1] = t[0];
    if (lastAccess != nullptr) t[0] = FromFileTime(*lastAccess);
    if (lastWrite != nullptr) t[1] = FromFileTime(*lastWrite);
    if (::futimens(fd_.get(), t) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  }

 private:
  Fd fd_;
  Key key_;
  Share share_;
  bool registered_ = false;  // written under Mu() before the object is shared
  std::mutex mu_;  // the pointer, and reads and writes that move it
  uint64_t position_ = 0;
};

// Tells three cases apart: an open file, a file-type handle that is a device (null with isDevice
// true), and a handle that is no file object (null with isDevice false).
std::shared_ptr<OpenFile> LookupOpenFile(HANDLE h, bool &isDevice) {
  isDevice = false;
  auto object = LookupHandleAs<devices::FileObject>(h, ObjectType::File);
  if (!object) return nullptr;
  auto file = std::dynamic_pointer_cast<OpenFile>(object);
  isDevice = file == nullptr;
  return file;
}

// The open file behind a handle, or null with the last error set.
std::shared_ptr<OpenFile> FileOf(HANDLE h) {
  bool isDevice = false;
  auto f = LookupOpenFile(h, isDevice);
  if (!f) SetLastError(isDevice ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
  return f;
}

// Mu() held. Opens (creating or truncating as the disposition says) and
// registers an open file.
HANDLE OpenLocked(Located &at, DWORD access, DWORD shareMode, DWORD creation, DWORD flagsAndAttributes) {
  if (at.isRoot) return FailHandle(ERROR_ACCESS_DENIED);
  if (at.exists && !S_ISREG(at.st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
  const bool wantsWrite = (access & GENERIC_WRITE) != 0;
  // O_NOFOLLOW refuses a symbolic link in place of the file, and O_NONBLOCK keeps a pipe that took
  // over the name from blocking the open while Mu() is held. The regular-file test after the open
  // then rejects such things.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // Linux needs one of the three modes, so an open with no data access becomes O_RDONLY. Reads
  // through it are still refused, because Read looks at the access kept in share_.
  flags |= (access & kDataAccess) == kDataAccess ? O_RDWR : wantsWrite ? O_WRONLY : O_RDONLY;
  if ((flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) != 0) flags |= O_DSYNC;

  bool truncate = false;
  bool created = false;
  // Only decides what is to happen; nothing on disk changes yet. At most one of truncate and
  // created is set, depending on whether the name was found by Resolve.
  switch (creation) {
    case CREATE_NEW:
      if (at.exists) return FailHandle(ERROR_FILE_EXISTS);
      created = true;
      break;
    case CREATE_ALWAYS:
      truncate = at.exists;
      created = !at.exists;
      break;
    case OPEN_EXISTING:
      if (!at.exists) return FailHandle(ERROR_FILE_NOT_FOUND);
      break;
    case OPEN_ALWAYS: created = !at.exists; break;
    case TRUNCATE_EXISTING:
      if (!wantsWrite) return FailHandle(ERROR_INVALID_PARAMETER);
      if (!at.exists) return FailHandle(ERROR_FILE_NOT_FOUND);
      truncate = true;
      break;
    default: return FailHandle(ERROR_INVALID_PARAMETER);
  }
  if (at.exists && ReadOnly(at.st) && (wantsWrite || truncate)) return FailHandle(ERROR_ACCESS_DENIED);

  // O_EXCL makes a new file fail if another process took the name after Resolve looked, so created
  // means that this call made the file. O_TRUNC is not used, because the sharing check below has
  // to pass before any data is dropped.
  Fd fd(::openat(at.dirFd(), at.name.c_str(), created ? flags | O_CREAT | O_EXCL : flags, 0600));
  if (!fd.valid()) return FailHandle(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno));
  // Removes the name only when this call created it; a file that was there before is left alone.
  auto dropCreated = [&](DWORD error) {
    if (created) ::unlinkat(at.dirFd(), at.name.c_str(), 0);
    return FailHandle(error);
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return dropCreated(ERROR_ACCESS_DENIED);
  // Taken from the descriptor and not from at.st, so the sharing check and the table entry concern
  // the file that was really opened.
  const Key key{st.st_dev, st.st_ino};
  if (!created && SharingConflictLocked(key.dev, key.ino, access, shareMode)) return FailHandle(ERROR_SHARING_VIOLATION);
  // Made before the file changes, so a failed allocation leaves it as it was.
  auto object = std::make_shared<OpenFile>(std::move(fd), key, access, shareMode);
  // On failure the object is destroyed here while Mu() is held. That works because it is not
  // registered yet and its destructor skips the lock.
  if (truncate && ::ftruncate(object->fd(), 0) != 0) return FailHandle(ErrorFromErrno(errno));
  if (created) {
    // The low 16 bits are attributes; the FILE_FLAG_ values sit above them and must not be stored.
    const DWORD attributes = flagsAndAttributes & 0xFFFFu;
    // Kept where the file system can; the file is there either way.
    if ((attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE)) != 0)
      (void)StoreExtraAttributes(object->fd(), attributes | FILE_ATTRIBUTE_ARCHIVE);
    // A new file's handle has the access asked for even when the file is
    // created read-only.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) (void)::fchmod(object->fd(), 0400);
  }
  object->RegisterLocked();
  HANDLE h = INVALID_HANDLE_VALUE;
  try {
    h = InsertHandle(object);
  } catch (...) {
    object->UnregisterLocked();  // its destructor must not take the lock held here
    throw;
  }
  // A successful open also sets the last error. at.exists still describes the moment before the
  // open, so CREATE_ALWAYS and OPEN_ALWAYS callers can tell an old file from a new one.
  SetLastError(at.exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                    : ERROR_SUCCESS);
  return h;
}

bool SameEntry(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Copies the data and what the terminal sees of a file (attributes, times)
// into a new file of the folder; returns its name, or empty with the last error.
std::string CopyToNewFile(int srcFd, const struct stat &srcSt, DWORD srcAttributes, int folderFd) {
  char name[40];
  Fd out;
  // Copies running in one folder share the process number, so a name that is taken moves on to the
  // next attempt: .vsl-copy-1234-0, then .vsl-copy-1234-1. Any error other than EEXIST ends the
  // search.
  for (unsigned attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    std::snprintf(name, sizeof name, ".vsl-copy-%d-%u", static_cast<int>(::getpid()), attempt);
    out = Fd(::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid() && errno != EEXIST) break;
  }
  // errno is still the one from openat: assigning to an empty Fd, and destroying the moved-from
  // one, do not call close.
  if (!out.valid()) {
    SetLastError(ErrorFromErrno(errno));
    return {};
  }
  // Takes the error as an argument so that it is read before unlinkat can overwrite errno.
  auto fail = [&](int error) {
    ::unlinkat(folderFd, name, 0);
    SetLastError(ErrorFromErrno(error));
    return std::string();
  };
  std::vector<BYTE> buffer(64 * 1024);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(srcFd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    ssize_t put = 0;
    // write may take only part of the block, so the rest is offered again until all n bytes are
    // out.
    while (put < n) {
      ssize_t w = ::write(out.get(), buffer.data() + put, static_cast<size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(w < 0 ? errno : ENOSPC);
      put += w;
    }
    offset += n;
  }
  if ((srcAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE)) != 0)
    (void)StoreExtraAttributes(out.get(), srcAttributes);
  // The times are set after the last write, which would otherwise stamp the file anew. Only the
  // owner's mode bits are kept: 0644 becomes 0600 and 0444 becomes 0400. fsync puts the data on
  // disk before the caller renames the file over the target.
  const struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
  if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), srcSt.st_mode & 0700) != 0 || ::fsync(out.get()) != 0)
    return fail(errno);
  return name;
}

}  // namespace

// Mu() held. Counts every registered open, including those without read or write access that
// SharingConflictLocked passes over, so such a handle still blocks a delete, a move or a
// replacement.
bool IsOpenLocked(dev_t dev, ino_t ino) { return Opens().count(Key{dev, ino}) != 0; }

// Mu() held. Checks both directions against each open of the file, and one objection is enough. If
// a reader sharing only FILE_SHARE_READ is open, a new open for writing fails on the second test;
// a new reader with share mode 0 fails on the third.
bool SharingConflictLocked(dev_t dev, ino_t ino, DWORD access, DWORD shareMode) {
  if ((access & kDataAccess) == 0) return false;
  auto range = Opens().equal_range(Key{dev, ino});
  for (auto it = range.first; it != range.second; ++it) {
    const Share &s = *it->second;
    if ((s.access & kDataAccess) == 0) continue;
    if ((access & GENERIC_READ) != 0 && (s.shareMode & FILE_SHARE_READ) == 0) return true;
    if ((access & GENERIC_WRITE) != 0 && (s.shareMode & FILE_SHARE_WRITE) == 0) return true;
    if ((s.access & GENERIC_READ) != 0 && (shareMode & FILE_SHARE_READ) == 0) return true;
    if ((s.access & GENERIC_WRITE) != 0 && (shareMode & FILE_SHARE_WRITE) == 0) return true;
  }
  return false;
}

HANDLE Open(LPCWSTR name, DWORD access, DWORD shareMode, DWORD creation, DWORD flagsAndAttributes) {
  // Resolved under the lock, so no other thread creates or removes the name
  // between the look and the open.
  std::lock_guard<std::mutex> lk(Mu());
  Located at;
  if (!Resolve(name, false, at)) return INVALID_HANDLE_VALUE;
  return OpenLocked(at, access, shareMode, creation, flagsAndAttributes);
}

}  // namespace vslhost::files

using namespace vslhost;
using namespace vslhost::files;

extern "C" VSLHOST_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
  return Guarded<DWORD>(INVALID_FILE_SIZE, [&]() -> DWORD {
    // The shared pointer keeps the object alive for the length of the call, even if another thread
    // closes the handle meanwhile.
    auto f = FileOf(file);
    if (!f) return INVALID_FILE_SIZE;
    DWORD low = 0;
    if (!f->Size(fileSizeHigh, low)) return INVALID_FILE_SIZE;
    // A file whose low half is 0xFFFFFFFF returns the same value as a failure. Last error 0 tells
    // the two apart.
    SetLastError(ERROR_SUCCESS);
    return low;
  });
}

extern "C" VSLHOST_API BOOL SetEndOfFile(HANDLE file) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto f = FileOf(file);
    return f ? f->SetEnd() : FALSE;
  });
}

extern "C" VSLHOST_API BOOL FlushFileBuffers(HANDLE file) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto f = FileOf(file);
    return f ? f->Flush() : FALSE;
  });
}

extern "C" VSLHOST_API BOOL GetFileTime(HANDLE file, FILETIME *creation, FILETIME *lastAccess, FILETIME *lastWrite) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto f = FileOf(file);
    return f ? f->Times(creation, lastAccess, lastWrite) : FALSE;
  });
}

extern "C" VSLHOST_API BOOL SetFileTime(HANDLE file, const FILETIME *creation, const FILETIME *lastAccess,
                                        const FILETIME *lastWrite) {
  (void)creation;  // Linux keeps a birth time but cannot set it
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto f = FileOf(file);
    return f ? f->SetTimes(lastAccess, lastWrite) : FALSE;
  });
}

extern "C" VSLHOST_API BOOL DeleteFileW(LPCWSTR name) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located at;
    if (!Resolve(name, false, at)) return FALSE;
    std::lock_guard<std::mutex> lk(Mu());
    // Resolved again because the name may have changed before the lock was taken; the checks below
    // use only this second result.
    if (!Resolve(name, false, at)) return FALSE;
    if (!at.exists) return FailBool(ERROR_FILE_NOT_FOUND);
    // unlink asks for write permission on the folder and not on the file, so a read-only file has
    // to be refused here.
    if (at.isRoot || !S_ISREG(at.st.st_mode) || ReadOnly(at.st)) return FailBool(ERROR_ACCESS_DENIED);
    if (IsOpenLocked(at.st.st_dev, at.st.st_ino)) return FailBool(ERROR_SHARING_VIOLATION);
    if (::unlinkat(at.dirFd(), at.name.c_str(), 0) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located from;
    Located to;
    if (!Resolve(existingName, false, from) || !Resolve(newName, false, to)) return FALSE;
    std::lock_guard<std::mutex> lk(Mu());
    if (!Resolve(existingName, false, from) || !Resolve(newName, false, to)) return FALSE;
    if (!from.exists) return FailBool(ERROR_FILE_NOT_FOUND);
    if (from.isRoot || to.isRoot) return FailBool(ERROR_ACCESS_DENIED);
    if (S_ISREG(from.st.st_mode) && IsOpenLocked(from.st.st_dev, from.st.st_ino))
      return FailBool(ERROR_SHARING_VIOLATION);
    // Both names lead to one entry when only the spelling differs, for example Log.txt moved to
    // LOG.TXT. That is a rename and not a clash with an existing file.
    const bool sameEntry = to.exists && SameEntry(from.st, to.st);
    if (to.exists && !sameEntry) return FailBool(ERROR_ALREADY_EXISTS);
    int r = 0;
    if (sameEntry) {
      // A new spelling of the name it has: renamed to the caller's spelling.
      r = to.givenName == from.name ? 0 : ::renameat(from.dirFd(), from.name.c_str(), to.dirFd(), to.givenName.c_str());
    } else {
      // RENAME_NOREPLACE makes the kernel refuse a target that another process created since the
      // check. That EEXIST is reported below as ERROR_ALREADY_EXISTS.
      r = ::renameat2(from.dirFd(), from.name.c_str(), to.dirFd(), to.name.c_str(), RENAME_NOREPLACE);
      if (r != 0 && errno == EINVAL) {
        // A file system without no-replace renames; the name was checked
        // free under the lock.
        struct stat st {};
        if (::fstatat(to.dirFd(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return FailBool(ERROR_ALREADY_EXISTS);
        r = ::renameat(from.dirFd(), from.name.c_str(), to.dirFd(), to.name.c_str());
      }
    }
    if (r != 0) return FailBool(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
    return TRUE;
  });
}

// Works in three steps: under Mu() it checks both names and opens the source, without the lock it
// fills a new file, and under Mu() again it checks the target afresh and renames. A change to the
// first set of target checks usually needs the same change in the second.
extern "C" VSLHOST_API BOOL CopyFileW(LPCWSTR existingName, LPCWSTR newName, BOOL failIfExists) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located from;
    Located to;
    if (!Resolve(existingName, false, from) || !Resolve(newName, false, to)) return FALSE;
    Fd src;
    DWORD attributes = 0;
    struct stat srcSt {};
    {
      std::lock_guard<std::mutex> lk(Mu());
      if (!Resolve(existingName, false, from) || !Resolve(newName, false, to)) return FALSE;
      if (!from.exists) return FailBool(ERROR_FILE_NOT_FOUND);
      if (from.isRoot || !S_ISREG(from.st.st_mode)) return FailBool(ERROR_ACCESS_DENIED);
      if (to.exists && failIfExists) return FailBool(ERROR_FILE_EXISTS);
      if (to.isRoot || (to.exists && (!S_ISREG(to.st.st_mode) || ReadOnly(to.st)))) return FailBool(ERROR_ACCESS_DENIED);
      if (to.exists && SameEntry(from.st, to.st)) return FailBool(ERROR_SHARING_VIOLATION);
      // The copy counts as a reader that lets others read and write. A source open for writing can
      // thus be copied if its opener shares reading, while a target open in any way is refused.
      if (SharingConflictLocked(from.st.st_dev, from.st.st_ino, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE) ||
          (to.exists && IsOpenLocked(to.st.st_dev, to.st.st_ino)))
        return FailBool(ERROR_SHARING_VIOLATION);
      src = Fd(::openat(from.dirFd(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!src.valid() || ::fstat(src.get(), &srcSt) != 0 || !S_ISREG(srcSt.st_mode))
        return FailBool(src.valid() ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
      attributes = AttributesOf(from.dirFd(), from.name, srcSt);
    }
    // The data goes outside the lock: a long copy must not hold up every
    // other open of the process.
    const std::string temp = CopyToNewFile(src.get(), srcSt, attributes, to.dirFd());
    if (temp.empty()) return FALSE;
    std::lock_guard<std::mutex> lk(Mu());
    struct stat now {};
    // The target may have been created, opened or made read-only during the copy, so it is looked
    // at again before it is replaced.
    const bool exists = ::fstatat(to.dirFd(), to.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    DWORD refuse = ERROR_SUCCESS;
    if (exists && failIfExists) refuse = ERROR_FILE_EXISTS;
    else if (exists && (!S_ISREG(now.st_mode) || ReadOnly(now))) refuse = ERROR_ACCESS_DENIED;
    else if (exists && IsOpenLocked(now.st_dev, now.st_ino)) refuse = ERROR_SHARING_VIOLATION;
    else if (::renameat(to.dirFd(), temp.c_str(), to.dirFd(), to.name.c_str()) != 0) refuse = ErrorFromErrno(errno);
    // The rename is the last link of the chain above and runs only if nothing refused. Whichever
    // step failed, the filled file is still there under its temporary name and is removed.
    if (refuse != ERROR_SUCCESS) {
      ::unlinkat(to.dirFd(), temp.c_str(), 0);
      return FailBool(refuse);
    }
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes) {
  EnsureBooted();
  (void)attributes;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located at;
    std::lock_guard<std::mutex> lk(Mu());
    if (!Resolve(name, false, at)) return FALSE;
    if (at.isRoot || at.exists) return FailBool(ERROR_ALREADY_EXISTS);
    // Mode 0700 includes the owner write bit, so a new folder does not count as read-only.
    if (::mkdirat(at.dirFd(), at.name.c_str(), 0700) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL RemoveDirectoryW(LPCWSTR name) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located at;
    std::lock_guard<std::mutex> lk(Mu());
    if (!Resolve(name, false, at)) return FALSE;
    if (at.isRoot) return FailBool(ERROR_ACCESS_DENIED);
    if (!at.exists) return FailBool(ERROR_FILE_NOT_FOUND);
    if (!S_ISDIR(at.st.st_mode)) return FailBool(ERROR_DIRECTORY);
    // rmdir looks at the parent's permissions only, so the folder's own read-only state has to be
    // checked here.
    if (ReadOnly(at.st)) return FailBool(ERROR_ACCESS_DENIED);
    if (::unlinkat(at.dirFd(), at.name.c_str(), AT_REMOVEDIR) != 0)
      return FailBool(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
    return TRUE;
  });
}

extern "C" VSLHOST_API DWORD GetFileAttributesW(LPCWSTR name) {
  EnsureBooted();
  return Guarded<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
    Located at;
    if (!Resolve(name, false, at)) return INVALID_FILE_ATTRIBUTES;
    if (!at.exists) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    }
    // The root is answered without a lookup by name; it reports no other attribute.
    if (at.isRoot) return FILE_ATTRIBUTE_DIRECTORY;
    return AttributesOf(at.dirFd(), at.name, at.st);
  });
}

extern "C" VSLHOST_API BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located at;
    if (!Resolve(name, false, at)) return FALSE;
    if (!at.exists) return FailBool(ERROR_FILE_NOT_FOUND);
    if (at.isRoot) return FailBool(ERROR_ACCESS_DENIED);
    // Opened for reading even though attributes change: a read-only file could not be opened for
    // writing, and its read-only state could then not be removed.
    Fd fd(::openat(at.dirFd(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return FailBool(ErrorFromErrno(errno));
    // Only these four are stored as extras. Read-only goes into the mode below, and other bits
    // passed by the caller are ignored.
    const DWORD extra = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY);
    const DWORD current = AttributesOf(at.dirFd(), at.name, st);
    const DWORD currentExtra = current & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_TEMPORARY);
    // Stored only if they differ, so a call that changes just the read-only state works on a file
    // system that cannot keep the extras.
    if (extra != currentExtra && !StoreExtraAttributes(fd.get(), extra))
      return FailBool(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
    mode_t mode = st.st_mode & 07777;
    // Only the owner write bit changes: 0644 becomes 0444 when read-only is set, and 0400 becomes
    // 0600 when it is cleared.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
    if (mode != (st.st_mode & 07777) && ::fchmod(fd.get(), mode) != 0) return FailBool(ErrorFromErrno(errno));
    return TRUE;
  });
}

extern "C" VSLHOST_API DWORD GetTempPathW(DWORD bufferChars, LPWSTR buffer) {
  static constexpr char16_t kTemp[] = u"\\Temp\\";
  // The length without the terminator, 6 characters here. A buffer of 7 is filled and 6 is
  // returned; a buffer of 6 is left alone and 7 is returned, so a result larger than the buffer
  // means it was too small.
  constexpr DWORD kChars = sizeof kTemp / sizeof kTemp[0] - 1;
  if (buffer == nullptr || bufferChars <= kChars) return kChars + 1;
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return kChars;
}

extern "C" VSLHOST_API UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  EnsureBooted();
  return Guarded<UINT>(0, [&]() -> UINT {
    if (pathName == nullptr || tempFileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::u16string path(pathName);
    // Leaves room for what is added: 246 characters, a separator, 3 of prefix, 4 hex digits, .TMP
    // and the terminator make 259, which fits in MAX_PATH (260).
    if (path.size() > MAX_PATH - 14) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path.push_back(u'\\');
    if (prefix != nullptr)
      for (int i = 0; i < 3 && prefix[i] != 0; ++i) path.push_back(prefix[i]);
    auto nameFor = [&](UINT n) {
      char hex[8];
      // Only the low 16 bits go into the name, so 0x12345 gives 2345.TMP after the prefix. At most
      // four digits and a terminator are written to hex.
      std::snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
      std::u16string name = path;
      for (const char *c = hex; *c != 0; ++c) name.push_back(static_cast<char16_t>(*c));
      return name + u".TMP";
    };
    auto give = [&](const std::u16string &name) {
      std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    };
    // With a number from the caller the name is only composed: no file is created and nothing
    // checks whether the name is free.
    if (unique != 0) {
      give(nameFor(unique));
      return unique;
    }
    // Numbers start from the clock, as the platform's do, and count up to
    // the first free one.
    const UINT start = (GetTickCount() & 0xFFFFu) | 1u;
    for (UINT k = 0; k < 0xFFFFu; ++k) {
      // Runs through 1 to 65535 and wraps without giving 0, which would mean failure to the
      // caller. From start 65535, k = 0 gives 65535 and k = 1 gives 1, so the loop tries each
      // number once.
      UINT n = ((start + k - 1) % 0xFFFFu) + 1;
      const std::u16string name = nameFor(n);
      // Creating the file is the test for a free name, so two callers cannot be given the same
      // one. The empty file stays behind to hold the name.
      HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        give(name);
        SetLastError(ERROR_SUCCESS);
        return n;
      }
      // Only a taken name is worth another number. Other failures, such as a missing folder, would
      // repeat each time, so the search ends with the last error from CreateFileW.
      if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
  });
}

extern "C" VSLHOST_API BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailableToCaller,
                                                PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  EnsureBooted();
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Located at;
    if (!Resolve(directory != nullptr ? directory : u"\\", false, at)) return FALSE;
    if (!at.exists) return FailBool(ERROR_PATH_NOT_FOUND);
    if (!S_ISDIR(at.st.st_mode)) return FailBool(ERROR_DIRECTORY);
    Fd fd;
    // Borrowed either from the root or from fd, which is declared outside the branch so that the
    // folder stays open until fstatvfs has run.
    int dirFd = at.root->fd.get();
    if (!at.isRoot) {
      fd = Fd(::openat(at.dirFd(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) return FailBool(ErrorFromErrno(errno));
      dirFd = fd.get();
    }
    struct statvfs vfs {};
    if (::fstatvfs(dirFd, &vfs) != 0) return FailBool(ErrorFromErrno(errno));
    // Block counts are in units of f_frsize; f_bsize stands in when that is 0. With a unit of
    // 4096, 1000000 blocks are 4096000000 bytes.
    const ULONGLONG unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for privileged users, while f_bfree below includes
    // them, so the caller's figure can be the smaller one.
    if (freeBytesAvailableToCaller != nullptr) freeBytesAvailableToCaller->QuadPart = unit * vfs.f_bavail;
    if (totalNumberOfBytes != nullptr) totalNumberOfBytes->QuadPart = unit * vfs.f_blocks;
    if (totalNumberOfFreeBytes != nullptr) totalNumberOfFreeBytes->QuadPart = unit * vfs.f_bfree;
    return TRUE;
  });
}
