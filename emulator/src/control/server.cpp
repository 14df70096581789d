// The control socket server: one connection at a time, each running one
// command through Execute.
#include "control/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "control/wire.h"
#include "vslemu/control.h"

namespace vslemu::control {
namespace {

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void Serve(int fd) {
  uint32_t magic = 0, flags = 0, argc = 0;
  if (!wire::ReadU32(fd, &magic) || magic != wire::kRequestMagic) return;
  if (!wire::ReadU32(fd, &flags) || !wire::ReadU32(fd, &argc) || argc > wire::kMaxArgs) return;
  std::vector<std::string> args(argc);
  for (auto &a : args)
    if (!wire::ReadField(fd, &a)) return;
  Result r;
  try {
    r = Execute(args, (flags & 1u) != 0);
  } catch (const std::exception &e) {
    r = {kFailed, "", std::string("vsl: ") + e.what() + "\n"};
  }
  if (r.out.size() > wire::kMaxField) r.out.resize(wire::kMaxField);
  if (r.err.size() > wire::kMaxField) r.err.resize(wire::kMaxField);
  wire::WriteU32(fd, static_cast<uint32_t>(r.exit)) && wire::WriteField(fd, r.out) && wire::WriteField(fd, r.err);
}

void ServerLoop(int listener, int wake) {
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    Fd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    if (!PeerIsSameUser(conn.get())) continue;  // only the owner's own user may drive the terminal
    Serve(conn.get());
  }
}

}  // namespace

std::unique_ptr<Server> Server::Start(const std::string &path, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  std::unique_ptr<Server> s(new Server);
  ::unlink(path.c_str());  // left behind by a killed owner
  s->listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s->listener_.valid()) return fail(std::string("cannot create control socket: ") + std::strerror(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  mode_t old = ::umask(0177);
  int rc = ::bind(s->listener_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) return fail("cannot bind " + path + ": " + std::strerror(errno));
  s->path_ = path;
  ::chmod(path.c_str(), 0600);
  if (::listen(s->listener_.get(), 8) != 0) return fail(std::string("cannot listen: ") + std::strerror(errno));

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(std::string("cannot create pipe: ") + std::strerror(errno));
  s->wakeRead_ = Fd(pipefd[0]);
  s->wakeWrite_ = Fd(pipefd[1]);
  s->thread_ = std::thread(ServerLoop, s->listener_.get(), s->wakeRead_.get());
  return s;
}

Server::~Server() {
  if (thread_.joinable()) {
    char b = 1;
    if (::write(wakeWrite_.get(), &b, 1) < 0) { /* the loop also ends on a closed pipe */ }
    thread_.join();
  }
  listener_.Reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace vslemu::control
