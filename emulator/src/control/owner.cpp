// One owner per terminal folder: an flock'd lock file naming the owner and
// its control socket (served by control/server.cpp), and the client side
// that forwards a command to the owner.
//
// flock is released by the kernel when the owner dies, so a lock file left
// by a killed process is simply taken over; its stale socket file is removed
// before binding again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "control/fd.h"
#include "control/server.h"
#include "control/wire.h"
#include "vslemu/control.h"

namespace vslemu::control {
namespace {

constexpr const char *kLockName = "owner.lock";
constexpr const char *kSocketName = "control.sock";

std::string ProgramName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? std::string("unknown") : name;
}

// Unix socket paths are limited to sizeof(sun_path); a deep terminal folder
// gets its socket in a per-user folder under /tmp, named in the lock file.
std::string SocketPathFor(const std::string &folder) {
  std::string p = folder + "/" + kSocketName;
  if (p.size() < sizeof(sockaddr_un{}.sun_path)) return p;
  std::string dir = "/tmp/vsl-" + std::to_string(::geteuid());
  ::mkdir(dir.c_str(), 0700);
  return dir + "/" + std::to_string(std::hash<std::string>{}(folder)) + ".sock";
}

bool ParseLockText(const std::string &text, OwnerInfo *info) {
  std::istringstream in(text);
  std::string line;
  OwnerInfo o;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "pid") o.pid = std::atoi(v.c_str());
    else if (k == "program") o.program = v;
    else if (k == "socket") o.socketPath = v;
  }
  if (o.pid <= 0) return false;
  *info = o;
  return true;
}

std::string ReadFd(int fd) {
  std::string out;
  char buf[512];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || out.size() > 4096) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Ownership {
  std::mutex mu;
  Fd lock;
  std::unique_ptr<Server> server;
  std::string lockPath;
};

Ownership &State() {
  static auto *s = new Ownership;
  return *s;
}

}  // namespace

bool FindOwner(const std::string &folder, OwnerInfo *owner) {
  Fd fd(::open((folder + "/" + kLockName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A lock we can take is held by nobody.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  if (errno != EWOULDBLOCK) return false;
  OwnerInfo o;
  if (!ParseLockText(ReadFd(fd.get()), &o)) {
    o.pid = 0;
    o.program = "unknown";
  }
  if (owner != nullptr) *owner = o;
  return true;
}

bool OwnsTerminal(const std::string &folder) {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.lock.valid() && s.lockPath == folder + "/" + kLockName;
}

bool StartOwnership(const std::string &folder, std::string *error) {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    s.server.reset();
    s.lock.Reset();
    return false;
  };
  if (s.lock.valid()) {
    // Not through fail(): that would tear down the ownership we hold.
    if (error != nullptr) *error = "this process already owns a terminal";
    return false;
  }
  s.lockPath = folder + "/" + kLockName;
  s.lock = Fd(::open(s.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!s.lock.valid()) return fail("cannot open " + s.lockPath + ": " + std::strerror(errno));
  ::fchmod(s.lock.get(), 0600);
  if (::flock(s.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    OwnerInfo o;
    std::string who = "another process";
    if (ParseLockText(ReadFd(s.lock.get()), &o))
      who = "process " + std::to_string(o.pid) + " (" + o.program + ")";
    return fail("terminal " + folder + " is owned by " + who);
  }

  const std::string socketPath = SocketPathFor(folder);
  std::string why;
  s.server = Server::Start(socketPath, &why);
  if (!s.server) return fail(why);

  std::string text = "pid=" + std::to_string(::getpid()) + "\nprogram=" + ProgramName() + "\nsocket=" + socketPath + "\n";
  if (::ftruncate(s.lock.get(), 0) != 0 || ::pwrite(s.lock.get(), text.data(), text.size(), 0) < 0)
    return fail("cannot write " + s.lockPath + ": " + std::strerror(errno));
  return true;
}

void StopOwnership() {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.lock.valid()) return;
  s.server.reset();
  if (::ftruncate(s.lock.get(), 0) != 0) { /* a stale text names a dead owner; readers check the lock */ }
  s.lock.Reset();  // releases the flock
}

Result ExecuteRemote(const OwnerInfo &owner, const std::vector<std::string> &args, bool json) {
  auto unreachable = [&](const std::string &why) {
    return Result{kTerminal, "", "vsl: cannot reach the terminal's owner, process " + std::to_string(owner.pid) + " (" +
                                     owner.program + "): " + why + "\n"};
  };
  if (owner.socketPath.empty()) return unreachable("it has no control socket");
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return unreachable(std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (owner.socketPath.size() >= sizeof addr.sun_path) return unreachable("socket path too long");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", owner.socketPath.c_str());
  if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return unreachable(std::strerror(errno));
  if (args.size() > wire::kMaxArgs) return {kUsage, "", "vsl: too many arguments\n"};
  bool ok = wire::WriteU32(fd.get(), wire::kRequestMagic) && wire::WriteU32(fd.get(), json ? 1u : 0u) &&
            wire::WriteU32(fd.get(), static_cast<uint32_t>(args.size()));
  for (const auto &a : args) ok = ok && wire::WriteField(fd.get(), a);
  Result r;
  uint32_t exit = 0;
  ok = ok && wire::ReadU32(fd.get(), &exit) && wire::ReadField(fd.get(), &r.out) && wire::ReadField(fd.get(), &r.err);
  if (!ok) return unreachable("the connection failed");
  r.exit = static_cast<int>(exit);
  return r;
}

}  // namespace vslemu::control
