// Things a careless or hostile process leaves where the terminal expects one
// of its files: links, a FIFO, a device node, a folder, a huge file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace hostile {

enum class Thing { LinkToOutsideFile, LinkToDevZero, DanglingLink, Fifo, DeviceNode, Folder, HugeFile };

struct Case {
  const char *label;
  Thing thing;
};

inline const std::vector<Case> &AllCases() {
  static const std::vector<Case> cases = {
      {"link_to_outside_file", Thing::LinkToOutsideFile}, {"link_to_dev_zero", Thing::LinkToDevZero},
      {"dangling_link", Thing::DanglingLink},             {"fifo", Thing::Fifo},
      {"device_node", Thing::DeviceNode},                 {"folder", Thing::Folder},
      {"huge_file", Thing::HugeFile},
  };
  return cases;
}

// All but the huge file: the things that are not a regular file at all.
inline const std::vector<Case> &SpecialCases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    for (const auto &c : AllCases())
      if (c.thing != Thing::HugeFile) out.push_back(c);
    return out;
  }();
  return cases;
}

// Makes `thing` at `path`; `outside` is a file elsewhere that a followed link
// would reach. Returns "" on success, or why the thing cannot be made here
// (device nodes need the right to make them).
inline std::string Make(Thing thing, const std::string &path, const std::string &outside) {
  auto err = [](const char *what) { return std::string(what) + ": " + std::strerror(errno); };
  switch (thing) {
    case Thing::LinkToOutsideFile: return ::symlink(outside.c_str(), path.c_str()) == 0 ? "" : err("symlink");
    case Thing::LinkToDevZero: return ::symlink("/dev/zero", path.c_str()) == 0 ? "" : err("symlink");
    case Thing::DanglingLink: return ::symlink((outside + ".missing").c_str(), path.c_str()) == 0 ? "" : err("symlink");
    case Thing::Fifo: return ::mkfifo(path.c_str(), 0600) == 0 ? "" : err("mkfifo");
    case Thing::DeviceNode:
      // The null device's numbers: harmless even if something wrote to it.
      return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? "" : err("mknod");
    case Thing::Folder: return ::mkdir(path.c_str(), 0700) == 0 ? "" : err("mkdir");
    case Thing::HugeFile: {
      // Sparse: larger than any cap without writing the bytes.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return err("open");
      int rc = ::ftruncate(fd, off_t{64} << 20);
      ::close(fd);
      return rc == 0 ? "" : err("ftruncate");
    }
  }
  return "unknown thing";
}

// What is at path now, without following a link.
inline mode_t TypeAt(const std::string &path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & S_IFMT;
}

inline mode_t TypeOf(Thing thing) {
  switch (thing) {
    case Thing::LinkToOutsideFile:
    case Thing::LinkToDevZero:
    case Thing::DanglingLink: return S_IFLNK;
    case Thing::Fifo: return S_IFIFO;
    case Thing::DeviceNode: return S_IFCHR;
    case Thing::Folder: return S_IFDIR;
    case Thing::HugeFile: return S_IFREG;
  }
  return 0;
}

}  // namespace hostile
