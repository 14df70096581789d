// Pieces the files module's sources share (not used by other host modules).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fd.h"
#include "vslhost/files.h"

namespace vslhost::files {

using vslhost::Fd;

// The module's lock: the table of open files, and every step that
// checks that table and then changes the file system (an open, a delete, a
// rename), so two threads of the process cannot both pass a sharing check.
std::mutex &Mu();

// The root folder, kept open; null when none is set.
struct Root {
  Fd fd;
  std::string path;  // UTF-8, for messages only
};
std::shared_ptr<const Root> CurrentRoot();

// What one name resolved to: the folder that holds its last part, and that
// part's name on disk (the caller's spelling when nothing matches yet).
struct Located {
  std::shared_ptr<const Root> root;
  Fd parentFd;               // not valid when the name is the root itself
  std::string name;          // UTF-8
  std::u16string wideName;   // as found on disk (or as given)
  std::string givenName;     // UTF-8 of the caller's spelling of the last part
  bool isRoot = false;
  bool exists = false;
  struct stat st {};
  int dirFd() const { return isRoot ? root->fd.get() : parentFd.get(); }
};

// Resolves a terminal name. False with the last error set: ERROR_INVALID_PARAMETER
// (null), ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND (no
// root, a missing or non-folder part on the way, ".." above the root, a link).
// With allowWildcards the last part may hold '*' and '?' (it is then not looked up).
bool Resolve(LPCWSTR name, bool allowWildcards, Located &out);

// Entries of an open folder, as the terminal sees them: no "." or "..", no
// links, no names that are not UTF-8 (the platform could not name them).
struct Entry {
  std::string name;
  std::u16string wideName;
};
std::vector<Entry> ListFolder(int dirFd);
// Every entry with a UTF-8 name, links and special files included.
std::vector<Entry> ListFolderIncludingLinks(int dirFd);

// Case-blind match of a name against a pattern of '*' and '?', both already
// folded (FoldName).
bool FoldedWildcardMatch(std::u16string_view pattern, std::u16string_view name);

// File times: 100 ns since 1601 against Linux times.
FILETIME ToFileTime(const struct timespec &t);
struct timespec FromFileTime(const FILETIME &f);

// The terminal-visible attributes of an entry (st from lstat).
DWORD AttributesOf(int dirFd, const std::string &name, const struct stat &st);
// The creation time the file system keeps (its birth time), else the write time.
FILETIME CreationTimeOf(int dirFd, const std::string &name, const struct stat &st);

// Errno of a failed Linux call as the platform's error, for a name that
// already resolved (so ENOENT means the entry vanished meanwhile).
DWORD ErrorFromErrno(int error);

// True when some open handle names the file (st_dev, st_ino). Mu() held.
bool IsOpenLocked(dev_t dev, ino_t ino);
// True when a new open with this access and share mode conflicts with the
// opens of the file. Mu() held.
bool SharingConflictLocked(dev_t dev, ino_t ino, DWORD access, DWORD shareMode);

// The stored HIDDEN/SYSTEM/ARCHIVE/TEMPORARY set, written on a file open for it.
bool StoreExtraAttributes(int fd, DWORD attributes);

}  // namespace vslhost::files
