// Files in the terminal folder: the one way the host, the emulated terminal
// and `vsl` open, read and replace them, and the folder's single owner.
//
// The rules, for every file kept there:
// - the folder is opened once and everything is reached relative to it
//   (openat); no open follows a symbolic link (O_NOFOLLOW), none leaks into
//   a child (O_CLOEXEC);
// - a folder that another user owns or that group or others can write is
//   refused, never repaired behind the user's back;
// - only regular files are read: the file is opened non-blocking (a FIFO
//   cannot hang the open), checked with fstat, and read up to the cap of its
//   kind, so a FIFO, a device node or /dev/zero is a clear error;
// - a file is replaced whole: a new file with a unique name (O_CREAT|O_EXCL),
//   written, fsync'ed, renamed over the old one, and the folder fsync'ed; a
//   name that holds anything but a regular file (a link, a FIFO, a device, a
//   folder) is not replaced.
// C++ on purpose: the host's own tools and driver modules use it, the
// library never does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "vslhost/types.h"

namespace vslhost::folder {

// Largest file of each kind that is read at all.
enum class Kind {
  Registry,  // registry.reg, 16 MiB
  Import,    // a registry file to import, 16 MiB
  Profile,   // terminal.toml, 1 MiB
  Settings,  // scanner-settings.txt and other driver state, 1 MiB
  Lock,      // owner.lock, 4 KiB
};
VSLHOST_API std::size_t MaxBytes(Kind kind);

struct Error {
  int code = 0;      // errno of the failure (EEXIST for a name held by something else, EFBIG for a file over its cap)
  std::string text;  // one line naming the file, UTF-8
};

enum class ReadResult {
  Ok,
  Missing,  // no such file
  Refused,  // something is there, but not a regular file of a readable size: a link, FIFO, device, folder
  Failed,   // an I/O error (permissions, read error)
};

// An open folder. Move-only; closes its descriptor.
class VSLHOST_API Dir {
 public:
  Dir() = default;
  ~Dir();
  Dir(Dir &&other) noexcept;
  Dir &operator=(Dir &&other) noexcept;
  Dir(const Dir &) = delete;
  Dir &operator=(const Dir &) = delete;

  // Opens a terminal folder, creating it (and its parents, 0700) when asked.
  // The path itself may go through links the user made; the folder it names
  // must belong to this user and not be writable by group or others.
  static bool OpenTerminal(const std::string &path, bool create, Dir *out, Error *error);
  // Opens the folder holding a file the user names (an export, an import);
  // nothing is checked of the folder itself, the file's own rules still hold.
  static bool OpenPlain(const std::string &path, Dir *out, Error *error);
  // A sub folder (created with `mode` when missing). A link in its place is
  // refused, and so is a folder that group or others can write.
  bool OpenSub(const std::string &name, bool create, mode_t mode, Dir *out, Error *error) const;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  std::string PathOf(std::string_view name) const;

  // Reads a regular file of at most `cap` bytes.
  ReadResult Read(const std::string &name, std::size_t cap, std::string *out, Error *error) const;
  // Replaces (or creates) `name` with `content`, file mode `mode`.
  bool Write(const std::string &name, std::string_view content, mode_t mode, Error *error) const;
  // Moves `name` aside to the first free of NAME.bad, NAME.bad.1, NAME.bad.2, ...
  // without replacing any of them. Moves the link or node itself, never what
  // it points to. `keptAs` gets the new name.
  bool KeepAside(const std::string &name, std::string *keptAs, Error *error) const;
  // Removes temporary files that Write left behind for `name` (a writer that
  // was killed). Only the folder's owner may call it.
  void RemoveStaleTemporaries(const std::string &name) const;

 private:
  Dir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A file the user names, outside any terminal folder: the same rules as for
// files inside one (no link followed, regular files only, whole replace).
VSLHOST_API ReadResult ReadPath(const std::string &path, std::size_t cap, std::string *out, Error *error);
VSLHOST_API bool WritePath(const std::string &path, std::string_view content, mode_t mode, Error *error);

// The per-user folder for control sockets whose path would be too long
// inside the terminal folder: /tmp/vsl-<uid>, created 0700. Refused unless it
// is a real folder (not a link) owned by this user that nobody else can write.
VSLHOST_API bool PrivateSocketFolder(std::string *path, Error *error);

// --- the terminal's owner ---------------------------------------------------------

// The folder's owner.lock names the owner in lines of text:
//   pid=1234
//   program=myapp
//   socket=/path/to/control.sock     (once its control socket is up)
// The kernel's flock on it says whether the owner is alive.
struct OwnerInfo {
  int pid = 0;
  std::string program;
  std::string socketPath;
};
VSLHOST_API bool ParseOwnerText(std::string_view text, OwnerInfo *info);
VSLHOST_API std::string OwnerText(const OwnerInfo &info);

enum class TakeResult {
  Taken,         // this process owns the folder now
  AlreadyOurs,   // it did already
  HeldByOther,   // a live process owns it; `holder` names it
  Failed,        // the lock file could not be used; `error` says why
};
// Takes the owner lock of the open terminal folder for this process (one
// folder per process). A lock left by a killed owner is taken over.
VSLHOST_API TakeResult TakeOwnership(const Dir &folder, OwnerInfo *holder, Error *error);
// Releases the lock when this process holds one.
VSLHOST_API void ReleaseOwnership();
// Whether this process owns the folder at `path` (as given to OpenTerminal).
VSLHOST_API bool OwnsFolder(const std::string &path);
// The folder this process owns, or "" when none.
VSLHOST_API std::string OwnedFolder();
// Names the owner's control socket in the lock text ("" removes it).
VSLHOST_API bool SetOwnerSocket(const std::string &socketPath, Error *error);
// The live owner of a folder: false when nobody holds the lock (or there is
// no folder). A live owner whose text is not written yet has pid 0.
VSLHOST_API bool FindOwner(const std::string &path, OwnerInfo *owner);
// This process's name, as an owner's text gives it.
VSLHOST_API std::string ProgramName();

}  // namespace vslhost::folder
