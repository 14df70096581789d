// The terminal folder's file rules and its owner lock (see vslhost/folder.h).
#include "fd.h"
#include "vslhost/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vslhost::folder {
namespace {

constexpr const char *kLockName = "owner.lock";
constexpr const char *kTempMark = ".tmp-";


bool Fail(Error *error, int code, std::string text) {
  if (error != nullptr) {
    error->code = code;
    error->text = std::move(text);
  }
  return false;
}

std::string Why(int code) { return std::strerror(code); }

const char *WhatItIs(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

// A folder we keep files in must be ours alone to change.
bool CheckPrivate(int fd, const std::string &path, Error *error) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Fail(error, errno, path + ": " + Why(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR, path + ": not a folder");
  if (st.st_uid != ::geteuid())
    return Fail(error, EPERM, path + ": belongs to user " + std::to_string(st.st_uid) + ", not to this user; refused");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Fail(error, EPERM, path + ": group or others may write this folder; refused (chmod go-w to use it)");
  return true;
}

bool MakeFolders(const std::string &path, Error *error) {
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, errno, "cannot create " + cur + ": " + Why(errno));
  }
  return true;
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RandomSuffix() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char raw[8] = {};
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Uniqueness comes from O_EXCL; the randomness only avoids retries.
    static std::atomic<unsigned> counter{0};
    unsigned v = counter.fetch_add(1) ^ static_cast<unsigned>(::getpid());
    std::memcpy(raw, &v, sizeof v);
  }
  std::string s;
  for (unsigned char c : raw) s.push_back(kDigits[c % 36]);
  return s;
}

}  // namespace

std::size_t MaxBytes(Kind kind) {
  switch (kind) {
    case Kind::Registry:
    case Kind::Import: return 16u << 20;
    case Kind::Profile:
    case Kind::Settings: return 1u << 20;
    case Kind::Lock: return 4096;
  }
  return 0;
}

// --- Dir ------------------------------------------------------------------------

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Dir::Dir(Dir &&other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Dir &Dir::operator=(Dir &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool Dir::OpenTerminal(const std::string &path, bool create, Dir *out, Error *error) {
  if (path.empty()) return Fail(error, EINVAL, "no terminal folder given");
  if (create && !MakeFolders(path, error)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Fail(error, errno, path + ": " + Why(errno));
  if (!CheckPrivate(fd.get(), path, error)) return false;
  *out = Dir(fd.release(), path);
  return true;
}

bool Dir::OpenPlain(const std::string &path, Dir *out, Error *error) {
  std::string p = path.empty() ? std::string(".") : path;
  Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return Fail(error, errno, p + ": " + Why(errno));
  *out = Dir(fd.release(), p);
  return true;
}

bool Dir::OpenSub(const std::string &name, bool create, mode_t mode, Dir *out, Error *error) const {
  const std::string path = PathOf(name);
  if (create && ::mkdirat(fd_, name.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(error, errno, "cannot create " + path + ": " + Why(errno));
  Fd fd(::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) {
      struct stat st{};
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Fail(error, EEXIST, path + ": is " + std::string(WhatItIs(st.st_mode)) + ", not a folder; refused");
    }
    return Fail(error, e, path + ": " + Why(e));
  }
  if (!CheckPrivate(fd.get(), path, error)) return false;
  *out = Dir(fd.release(), path);
  return true;
}

std::string Dir::PathOf(std::string_view name) const {
  if (path_.empty() || path_ == ".") return std::string(name);
  return path_ + (path_.back() == '/' ? "" : "/") + std::string(name);
}

ReadResult Dir::Read(const std::string &name, std::size_t cap, std::string *out, Error *error) const {
  out->clear();
  const std::string path = PathOf(name);
  // Non-blocking so that a FIFO planted here cannot hold the open; no
  // controlling terminal from a tty node either.
  Fd fd(::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    if (e == ENOENT) return ReadResult::Missing;
    if (e == ELOOP) {
      Fail(error, e, path + ": is a symbolic link; not followed");
      return ReadResult::Refused;
    }
    Fail(error, e, "cannot open " + path + ": " + Why(e));
    return ReadResult::Failed;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    Fail(error, errno, "cannot read " + path + ": " + Why(errno));
    return ReadResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(error, EINVAL, path + ": is " + std::string(WhatItIs(st.st_mode)) + ", not a regular file; not read");
    return ReadResult::Refused;
  }
  auto tooLarge = [&] {
    Fail(error, EFBIG, path + ": larger than " + std::to_string(cap) + " bytes; not read");
    return ReadResult::Refused;
  };
  if (static_cast<unsigned long long>(st.st_size) > cap) return tooLarge();
  // The size can change under us: read at most one byte past the cap.
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) {
      if (text.size() > cap) return tooLarge();
      text.resize(std::min(cap + 1, text.size() + 65536));
    }
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(error, errno, "cannot read " + path + ": " + Why(errno));
      return ReadResult::Failed;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  if (text.size() > cap) return tooLarge();
  *out = std::move(text);
  return ReadResult::Ok;
}

bool Dir::Write(const std::string &name, std::string_view content, mode_t mode, Error *error) const {
  const std::string path = PathOf(name);
  struct stat st{};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return Fail(error, EEXIST, path + ": is " + std::string(WhatItIs(st.st_mode)) + "; not replaced");

  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
    tmp = name + kTempMark + RandomSuffix();
    fd = Fd(::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() && errno != EEXIST) return Fail(error, errno, "cannot create " + PathOf(tmp) + ": " + Why(errno));
  }
  if (!fd.valid()) return Fail(error, EEXIST, "cannot create a temporary file for " + path);
  auto fail = [&](const char *what) {
    int e = errno;
    ::unlinkat(fd_, tmp.c_str(), 0);
    return Fail(error, e, std::string(what) + " " + PathOf(tmp) + ": " + Why(e));
  };
  // The mode asked for, whatever the umask.
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set the mode of");
  if (!WriteAll(fd.get(), content)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot sync");
  if (::close(fd.release()) != 0) return fail("cannot close");
  if (::renameat(fd_, tmp.c_str(), fd_, name.c_str()) != 0) return fail("cannot rename");
  // The rename itself is durable only once the folder is synced.
  ::fsync(fd_);
  return true;
}

bool Dir::KeepAside(const std::string &name, std::string *keptAs, Error *error) const {
  for (int i = 0; i < 1000; ++i) {
    std::string bad = name + ".bad" + (i == 0 ? std::string() : "." + std::to_string(i));
    if (::renameat2(fd_, name.c_str(), fd_, bad.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(fd_);
      if (keptAs != nullptr) *keptAs = PathOf(bad);
      return true;
    }
    int e = errno;
    if (e == EEXIST) continue;
    if (e == EINVAL || e == ENOSYS) {
      // A file system without the flag: a new link never replaces either.
      if (::linkat(fd_, name.c_str(), fd_, bad.c_str(), 0) == 0) {
        ::unlinkat(fd_, name.c_str(), 0);
        ::fsync(fd_);
        if (keptAs != nullptr) *keptAs = PathOf(bad);
        return true;
      }
      if (errno == EEXIST) continue;
      e = errno;
    }
    return Fail(error, e, "cannot keep " + PathOf(name) + " as " + PathOf(bad) + ": " + Why(e));
  }
  return Fail(error, EEXIST, "cannot keep " + PathOf(name) + " aside: too many kept already");
}

void Dir::RemoveStaleTemporaries(const std::string &name) const {
  int dup = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR *d = ::fdopendir(dup);
  if (d == nullptr) {
    ::close(dup);
    return;
  }
  const std::string prefix = name + kTempMark;
  std::vector<std::string> stale;
  while (dirent *e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > prefix.size() && n.substr(0, prefix.size()) == prefix) stale.emplace_back(n);
  }
  ::closedir(d);
  for (const auto &n : stale) {
    struct stat st{};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::unlinkat(fd_, n.c_str(), 0);
  }
}

// --- files the user names ------------------------------------------------------------

namespace {

void SplitPath(const std::string &path, std::string *dir, std::string *name) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

}  // namespace

ReadResult ReadPath(const std::string &path, std::size_t cap, std::string *out, Error *error) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  if (name.empty()) {
    Fail(error, EISDIR, path + ": names a folder, not a file");
    return ReadResult::Refused;
  }
  Dir d;
  if (!Dir::OpenPlain(dir, &d, error)) return error != nullptr && error->code == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  return d.Read(name, cap, out, error);
}

bool WritePath(const std::string &path, std::string_view content, mode_t mode, Error *error) {
  std::string dir, name;
  SplitPath(path, &dir, &name);
  if (name.empty()) return Fail(error, EISDIR, path + ": names a folder, not a file");
  Dir d;
  if (!Dir::OpenPlain(dir, &d, error)) return false;
  return d.Write(name, content, mode, error);
}

bool PrivateSocketFolder(std::string *path, Error *error) {
  const std::string p = "/tmp/vsl-" + std::to_string(::geteuid());
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, errno, "cannot create " + p + ": " + Why(errno));
  Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    if (e == ELOOP || e == ENOTDIR) return Fail(error, e, p + ": is not a real folder (a link or a file); refused");
    return Fail(error, e, p + ": " + Why(e));
  }
  if (!CheckPrivate(fd.get(), p, error)) return false;
  *path = p;
  return true;
}

// --- the owner --------------------------------------------------------------------

bool ParseOwnerText(std::string_view text, OwnerInfo *info) {
  OwnerInfo o;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "pid") {
      long long pid = 0;
      bool digits = !v.empty() && v.size() <= 10;
      for (char c : v) digits = digits && c >= '0' && c <= '9';
      if (!digits) return false;
      for (char c : v) pid = pid * 10 + (c - '0');
      if (pid <= 0 || pid > 0x7FFFFFFF) return false;
      o.pid = static_cast<int>(pid);
    } else if (k == "program") {
      o.program = std::string(v);
    } else if (k == "socket") {
      o.socketPath = std::string(v);
    }
  }
  if (o.pid <= 0) return false;
  *info = std::move(o);
  return true;
}

std::string OwnerText(const OwnerInfo &info) {
  std::string text = "pid=" + std::to_string(info.pid) + "\nprogram=" + info.program + "\n";
  if (!info.socketPath.empty()) text += "socket=" + info.socketPath + "\n";
  return text;
}

std::string ProgramName() {
  char buf[64] = {};
  Fd fd(::open("/proc/self/comm", O_RDONLY | O_CLOEXEC));
  ssize_t n = fd.valid() ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
  std::string name = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  for (char &c : name)
    if (c == '\n' || c == '=') c = '_';
  return name.empty() ? std::string("unknown") : name;
}

namespace {

struct Ownership {
  std::mutex mu;
  Fd lock;
  std::string folder;
  OwnerInfo me;
};

Ownership &Owned() {
  // Never destroyed: the lock stays held until the process ends.
  static auto *o = new Ownership;
  return *o;
}

// Opens owner.lock of a folder as a regular file (never a link or FIFO).
Fd OpenLock(int dirFd, int flags, Error *error, const std::string &path) {
  Fd fd(::openat(dirFd, kLockName, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    int e = errno;
    Fail(error, e, (e == ELOOP ? path + ": is a symbolic link; refused" : "cannot open " + path + ": " + Why(e)));
    return Fd();
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail(error, EINVAL, path + ": is " + std::string(WhatItIs(st.st_mode)) + ", not a regular file; refused");
    return Fd();
  }
  return fd;
}

std::string ReadLockText(int fd) {
  std::string out(MaxBytes(Kind::Lock), '\0');
  ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The holder of a lock that is held, as its text names it. A new owner takes
// the lock first and writes its text just after, so for a moment the text is
// empty or still names the previous owner (the text stays at release): read
// again, briefly, until it names a live process. An owner that cannot write
// its text (a full file system) stays unnamed (pid 0).
OwnerInfo ReadHolder(int fd) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    OwnerInfo who;
    const bool named = ParseOwnerText(ReadLockText(fd), &who) && who.pid > 0;
    const bool alive = named && (::kill(who.pid, 0) == 0 || errno == EPERM);
    if (alive) return who;
    if (Clock::now() >= until) return named ? who : OwnerInfo{0, "unknown", ""};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Over the old text, then cut to length: the lock file keeps its block, so
// naming the owner works on a full file system too.
bool WriteLockText(int fd, const std::string &text) {
  if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

}  // namespace

TakeResult TakeOwnership(const Dir &folder, OwnerInfo *holder, Error *error) {
  Ownership &o = Owned();
  std::lock_guard<std::mutex> lk(o.mu);
  if (o.lock.valid()) {
    if (o.folder == folder.path()) return TakeResult::AlreadyOurs;
    Fail(error, EBUSY, "this process already owns a terminal (" + o.folder + ")");
    return TakeResult::Failed;
  }
  const std::string path = folder.PathOf(kLockName);
  Fd fd = OpenLock(folder.fd(), O_RDWR | O_CREAT, error, path);
  if (!fd.valid()) return TakeResult::Failed;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e != EWOULDBLOCK) {
      Fail(error, e, "cannot lock " + path + ": " + Why(e));
      return TakeResult::Failed;
    }
    const OwnerInfo who = ReadHolder(fd.get());
    if (holder != nullptr) *holder = who;
    Fail(error, EWOULDBLOCK,
         "terminal " + folder.path() + " is owned by " +
             (who.pid > 0 ? "process " + std::to_string(who.pid) + " (" + who.program + ")" : std::string("another process")));
    return TakeResult::HeldByOther;
  }
  // Ours now: the file may have been left group-readable by an older writer.
  ::fchmod(fd.get(), 0600);
  OwnerInfo me{static_cast<int>(::getpid()), ProgramName(), ""};
  // Held even when the text cannot be written: the lock decides, and the
  // others then see an owner they cannot name (pid 0).
  WriteLockText(fd.get(), OwnerText(me));
  o.lock = std::move(fd);
  o.folder = folder.path();
  o.me = me;
  return TakeResult::Taken;
}

void ReleaseOwnership() {
  Ownership &o = Owned();
  std::lock_guard<std::mutex> lk(o.mu);
  if (!o.lock.valid()) return;
  // The text stays: it is read only while the lock is held, and keeping its
  // block lets the next owner name itself on a full file system.
  o.lock.Reset();  // releases the flock
  o.folder.clear();
  o.me = OwnerInfo{};
}

bool OwnsFolder(const std::string &path) {
  Ownership &o = Owned();
  std::lock_guard<std::mutex> lk(o.mu);
  return o.lock.valid() && o.folder == path;
}

std::string OwnedFolder() {
  Ownership &o = Owned();
  std::lock_guard<std::mutex> lk(o.mu);
  return o.lock.valid() ? o.folder : std::string();
}

bool SetOwnerSocket(const std::string &socketPath, Error *error) {
  Ownership &o = Owned();
  std::lock_guard<std::mutex> lk(o.mu);
  if (!o.lock.valid()) return Fail(error, EINVAL, "this process owns no terminal");
  OwnerInfo me = o.me;
  me.socketPath = socketPath;
  if (!WriteLockText(o.lock.get(), OwnerText(me))) return Fail(error, errno, "cannot write the owner lock: " + Why(errno));
  o.me = me;
  return true;
}

bool FindOwner(const std::string &path, OwnerInfo *owner) {
  Dir d;
  if (!Dir::OpenPlain(path, &d, nullptr)) return false;
  Fd fd = OpenLock(d.fd(), O_RDONLY, nullptr, d.PathOf(kLockName));
  if (!fd.valid()) return false;
  // A lock we can take is held by nobody.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  if (errno != EWOULDBLOCK) return false;
  if (owner != nullptr) *owner = ReadHolder(fd.get());
  return true;
}

}  // namespace vslhost::folder
