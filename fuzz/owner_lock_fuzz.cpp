// Arbitrary bytes as the owner lock's text, held by a live owner: who owns
// the terminal is read from it without crashing, whatever it holds.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "vslemu/control.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-owner");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = Folder() + "/owner.lock";
  // flock conflicts between two opens in one process: this one plays the owner.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, data, size) != static_cast<ssize_t>(size) || ::flock(fd, LOCK_EX) != 0) std::abort();
  vslemu::control::OwnerInfo owner;
  if (!vslemu::control::FindOwner(Folder(), &owner)) std::abort();  // the lock is held
  if (owner.pid < 0) std::abort();
  ::close(fd);
  return 0;
}
