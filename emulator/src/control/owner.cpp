// One owner per terminal folder: the host's owner lock (vslhost/folder.h),
// which names the owner's control socket (served by control/server.cpp),
// and the client side that forwards a command to the owner.
//
// flock is released by the kernel when the owner dies, so a lock file left
// by a killed process is simply taken over; its stale socket file is removed
// before binding again.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "control/fd.h"
#include "control/server.h"
#include "control/wire.h"
#include "vslemu/control.h"
#include "vslhost/folder.h"

namespace vslemu::control {
namespace {

namespace folder = vslhost::folder;

constexpr const char *kSocketName = "control.sock";

// Unix socket paths are limited to sizeof(sun_path); a deep terminal folder
// gets its socket in the per-user socket folder, named in the lock file.
bool SocketPathFor(const std::string &dir, std::string *path, std::string *error) {
  std::string p = dir + "/" + kSocketName;
  if (p.size() < sizeof(sockaddr_un{}.sun_path)) {
    *path = p;
    return true;
  }
  std::string shared;
  folder::Error err;
  if (!folder::PrivateSocketFolder(&shared, &err)) {
    *error = "no folder for the control socket: " + err.text;
    return false;
  }
  *path = shared + "/" + std::to_string(std::hash<std::string>{}(dir)) + ".sock";
  return true;
}

struct Ownership {
  std::mutex mu;
  std::unique_ptr<Server> server;
  std::string folder;     // the folder served
  bool tookLock = false;  // the lock is ours to release (the host had not taken it)
};

Ownership &State() {
  static auto *s = new Ownership;
  return *s;
}

}  // namespace

bool FindOwner(const std::string &dir, OwnerInfo *owner) {
  folder::OwnerInfo o;
  if (!folder::FindOwner(dir, &o)) return false;
  if (owner != nullptr) *owner = OwnerInfo{o.pid, o.program, o.socketPath};
  return true;
}

bool OwnsTerminal(const std::string &dir) {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  return s.server != nullptr && s.folder == dir;
}

bool StartOwnership(const std::string &dir, std::string *error) {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.server != nullptr) {
    if (error != nullptr) *error = "this process already owns a terminal";
    return false;
  }
  bool took = false;
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    s.server.reset();
    if (took) folder::ReleaseOwnership();
    return false;
  };
  // The host takes the lock when it boots on the folder; a tool or test that
  // starts the terminal by hand takes it here.
  if (!folder::OwnsFolder(dir)) {
    folder::Dir d;
    folder::Error err;
    if (!folder::Dir::OpenTerminal(dir, true, &d, &err)) return fail(err.text);
    switch (folder::TakeOwnership(d, nullptr, &err)) {
      case folder::TakeResult::Taken: took = true; break;
      case folder::TakeResult::AlreadyOurs: break;
      case folder::TakeResult::HeldByOther:
      case folder::TakeResult::Failed: return fail(err.text);
    }
  }

  std::string socketPath, why;
  if (!SocketPathFor(dir, &socketPath, &why)) return fail(why);
  s.server = Server::Start(socketPath, &why);
  if (!s.server) return fail(why);
  folder::Error err;
  if (!folder::SetOwnerSocket(socketPath, &err)) return fail(err.text);
  s.folder = dir;
  s.tookLock = took;
  return true;
}

void StopOwnership() {
  Ownership &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  if (s.server == nullptr) return;
  s.server.reset();
  if (s.tookLock) {
    folder::ReleaseOwnership();
  } else {
    // The host keeps the lock until it resets; the socket is gone already.
    folder::SetOwnerSocket("", nullptr);
  }
  s.folder.clear();
  s.tookLock = false;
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
