// Terminal names resolved beneath the root folder.
//
// The walk goes folder by folder through open descriptors (openat with
// O_NOFOLLOW | O_DIRECTORY), so a name can only reach what lies beneath the
// root descriptor: ".." is resolved here by name and never climbs above the
// root, and a symbolic link anywhere on the way is refused rather than
// followed (the platform has none, and one could lead anywhere). A folder that
// is renamed or replaced meanwhile cannot redirect a walk already under way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/files_internal.h"
#include "internal.h"
#include "kernel/object.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/text.h"

namespace vslhost::files {
namespace {

// The root has a lock of its own: names are resolved with Mu() held.
std::mutex &RootMu() {
  static auto *m = new std::mutex;
  return *m;
}

std::shared_ptr<const Root> &RootSlot() {  // guarded by RootMu()
  static auto *r = new std::shared_ptr<const Root>;
  return *r;
}

constexpr char kAttributesXattr[] = "user.vsl.attributes";
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

bool Refuse(DWORD error) {
  SetLastError(error);
  return false;
}

bool Separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The name's UTF-8 form; false for text the Linux side cannot carry (an
// unpaired surrogate).
bool ToUtf8(std::u16string_view w, std::string &out) {
  for (size_t i = 0; i < w.size(); ++i) {
    char16_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  if (w.empty()) {
    out.clear();
    return true;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr) == n;
}

// The UTF-16 form of a name on disk; false when it is not UTF-8 (decoding
// would change it, so the terminal could never name it back).
bool FromUtf8(const std::string &s, std::u16string &out) {
  // Plain ASCII, the usual name, is its own UTF-16 and always round-trips.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(s.begin(), s.end());
    return !s.empty();
  }
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n) != n) return false;
  std::string back;
  return ToUtf8(out, back) && back == s;
}

bool BadNameChar(char16_t c, bool wildcardsAllowed) {
  if (c < 0x20) return true;
  switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': return true;
    case u'*': case u'?': return !wildcardsAllowed;
    default: return false;
  }
}

// The on-disk name matching `wanted` in the folder: the same bytes first,
// else the first case-blind match in byte order. Sets st (lstat) when found.
bool FindInFolder(int dirFd, const std::string &wanted, const std::u16string &wantedWide, std::string &found,
                  std::u16string &foundWide, struct stat &st) {
  if (::fstatat(dirFd, wanted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    found = wanted;
    foundWide = wantedWide;
    return true;
  }
  const std::u16string key = FoldName(wantedWide);
  bool any = false;
  for (const Entry &e : ListFolderIncludingLinks(dirFd)) {
    if (FoldName(e.wideName) != key) continue;
    if (!any || e.name < found) {
      found = e.name;
      foundWide = e.wideName;
      any = true;
    }
  }
  return any && ::fstatat(dirFd, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::mutex &Mu() {
  static auto *m = new std::mutex;
  return *m;
}

std::shared_ptr<const Root> CurrentRoot() {
  std::lock_guard<std::mutex> lk(RootMu());
  return RootSlot();
}

void Reset() {
  std::shared_ptr<const Root> old;
  {
    std::lock_guard<std::mutex> lk(RootMu());
    old = std::move(RootSlot());
    RootSlot().reset();
  }
}

std::vector<Entry> ListFolderIncludingLinks(int dirFd) {
  std::vector<Entry> out;
  int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return out;
  DIR *dir = ::fdopendir(dup);
  if (dir == nullptr) {
    ::close(dup);
    return out;
  }
  while (struct dirent *d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Entry e;
    e.name = d->d_name;
    if (!FromUtf8(e.name, e.wideName)) continue;
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

std::vector<Entry> ListFolder(int dirFd) {
  std::vector<Entry> all = ListFolderIncludingLinks(dirFd);
  std::vector<Entry> out;
  for (auto &e : all) {
    struct stat st {};
    if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

bool Resolve(LPCWSTR name, bool allowWildcards, Located &out) {
  if (name == nullptr) return Refuse(ERROR_INVALID_PARAMETER);
  out = Located{};
  out.root = CurrentRoot();
  // A host without a file system has no paths at all.
  if (out.root == nullptr) return Refuse(ERROR_PATH_NOT_FOUND);
  size_t length = 0;
  while (length < MAX_PATH && name[length] != 0) ++length;
  // MAX_PATH counts the terminator.
  if (length >= MAX_PATH) return Refuse(ERROR_FILENAME_EXCED_RANGE);
  std::u16string_view text(name, length);
  if (text.empty()) return Refuse(ERROR_PATH_NOT_FOUND);

  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Separator(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !Separator(text[i])) ++i;
    if (i == start) break;
    std::u16string part(text.substr(start, i - start));
    const bool last = i >= text.size() || text.find_first_not_of(u"\\/", i) == std::u16string_view::npos;
    for (char16_t c : part)
      if (BadNameChar(c, allowWildcards && last)) return Refuse(ERROR_INVALID_NAME);
    if (part == u".") continue;
    if (part == u"..") {
      // The terminal's root has no parent: a name climbing above it names
      // nothing there.
      if (parts.empty()) return Refuse(ERROR_PATH_NOT_FOUND);
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  if (parts.empty()) {
    out.isRoot = true;
    out.exists = ::fstat(out.root->fd.get(), &out.st) == 0;
    return true;
  }

  int dirFd = out.root->fd.get();
  Fd walked;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    std::string utf8;
    if (!ToUtf8(parts[k], utf8)) return Refuse(ERROR_INVALID_NAME);
    if (utf8.size() > NAME_MAX) return Refuse(ERROR_FILENAME_EXCED_RANGE);
    std::string found;
    std::u16string foundWide;
    struct stat st {};
    if (!FindInFolder(dirFd, utf8, parts[k], found, foundWide, st) || !S_ISDIR(st.st_mode))
      return Refuse(ERROR_PATH_NOT_FOUND);
    Fd next(::openat(dirFd, found.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return Refuse(ERROR_PATH_NOT_FOUND);
    walked = std::move(next);
    dirFd = walked.get();
  }
  if (walked.valid()) {
    out.parentFd = std::move(walked);
  } else {
    out.parentFd = Fd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.parentFd.valid()) return Refuse(ERROR_PATH_NOT_FOUND);
  }

  const std::u16string &last = parts.back();
  std::string utf8;
  if (!ToUtf8(last, utf8)) return Refuse(ERROR_INVALID_NAME);
  if (utf8.size() > NAME_MAX) return Refuse(ERROR_FILENAME_EXCED_RANGE);
  out.name = utf8;
  out.givenName = utf8;
  out.wideName = last;
  if (allowWildcards && last.find_first_of(u"*?") != std::u16string::npos) return true;
  std::string found;
  std::u16string foundWide;
  if (FindInFolder(out.parentFd.get(), utf8, last, found, foundWide, out.st)) {
    if (S_ISLNK(out.st.st_mode)) return Refuse(ERROR_PATH_NOT_FOUND);
    out.name = found;
    out.wideName = foundWide;
    out.exists = true;
  }
  return true;
}

bool FoldedWildcardMatch(std::u16string_view p, std::u16string_view n) {
  // "*.*" is every name, with or without an extension, as on the platform.
  if (p == u"*.*") p = u"*";
  size_t pi = 0, ni = 0, starP = std::u16string::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::u16string::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

FILETIME ToFileTime(const struct timespec &t) {
  int64_t sec = static_cast<int64_t>(t.tv_sec) + kEpochDelta;
  uint64_t v = sec < 0 ? 0 : static_cast<uint64_t>(sec) * 10000000u + static_cast<uint64_t>(t.tv_nsec) / 100u;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

struct timespec FromFileTime(const FILETIME &f) {
  const uint64_t v = (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(static_cast<int64_t>(v / 10000000u) - kEpochDelta);
  t.tv_nsec = static_cast<long>((v % 10000000u) * 100u);
  return t;
}

namespace {

Fd OpenEntry(int dirFd, const std::string &name) {
  return Fd(::openat(dirFd, name.empty() ? "." : name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// getxattrat(2) (Linux 6.13) reads an entry's attribute relative to its
// folder, without a link followed, in one call instead of an open, a read and
// a close: a folder search reads one for every entry. The call and its
// argument block are the kernel's; where it is missing (an older kernel, an
// emulator) the entry is opened as before.
#ifdef SYS_getxattrat
constexpr long kGetXattrAt = SYS_getxattrat;
#else
constexpr long kGetXattrAt = 464;  // the same number on every architecture
#endif
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
std::atomic<bool> g_noGetXattrAt{false};

// The stored attribute's four bytes; false when there is none (or it cannot
// be read).
bool ReadStoredAttributes(int dirFd, const std::string &name, BYTE (&raw)[4]) {
  if (!name.empty() && !g_noGetXattrAt.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(raw), sizeof raw, 0};
    const long n = ::syscall(kGetXattrAt, dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, kAttributesXattr, &args, sizeof args);
    if (n >= 0 || errno != ENOSYS) return n == static_cast<long>(sizeof raw);
    g_noGetXattrAt.store(true, std::memory_order_relaxed);
  }
  Fd fd = OpenEntry(dirFd, name);
  return fd.valid() && ::fgetxattr(fd.get(), kAttributesXattr, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw);
}

}  // namespace

DWORD AttributesOf(int dirFd, const std::string &name, const struct stat &st) {
  DWORD stored = S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  BYTE raw[4] = {};
  if (ReadStoredAttributes(dirFd, name, raw))
    stored = (static_cast<DWORD>(raw[0]) | static_cast<DWORD>(raw[1]) << 8 | static_cast<DWORD>(raw[2]) << 16 |
              static_cast<DWORD>(raw[3]) << 24) &
             kStoredAttributes;
  DWORD a = stored;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if ((st.st_mode & S_IWUSR) == 0) a |= FILE_ATTRIBUTE_READONLY;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

bool StoreExtraAttributes(int fd, DWORD attributes) {
  const DWORD v = attributes & kStoredAttributes;
  const BYTE raw[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  return ::fsetxattr(fd, kAttributesXattr, raw, sizeof raw, 0) == 0;
}

FILETIME CreationTimeOf(int dirFd, const std::string &name, const struct stat &st) {
  struct statx sx {};
  if (::statx(dirFd, name.empty() ? "." : name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    t.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    return ToFileTime(t);
  }
  return ToFileTime(st.st_mtim);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EINVAL:
    case EXDEV:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace vslhost::files

using namespace vslhost;
using namespace vslhost::files;

extern "C" VSLHOST_API BOOL VslHostSetFileRoot(const char *folder) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<const Root> old;
    if (folder == nullptr || *folder == '\0') {
      std::lock_guard<std::mutex> lk(RootMu());
      old = std::move(RootSlot());
      RootSlot().reset();
      return TRUE;
    }
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    auto root = std::make_shared<Root>();
    root->fd = Fd(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root->fd.valid()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    root->path = folder;
    std::lock_guard<std::mutex> lk(RootMu());
    old = std::move(RootSlot());
    RootSlot() = std::move(root);
    return TRUE;
  });
}
