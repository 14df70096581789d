// The control socket server: one thread polls every connection, so a client
// that is slow to send its request or to take its answer holds up nobody but
// itself, and runs the commands one at a time as their requests complete
// (commands touch the terminal's state).
//
// Limits: at most kMaxConnections at once (more are closed as soon as they
// are accepted); a request must arrive whole within kRequestDeadline of the
// accept and an answer be taken whole within kAnswerDeadline of being ready,
// else the connection is dropped; a request frame is at most
// wire::kMaxRequest bytes (a larger one is answered with a usage error).
//
// A `changes-wait` caller is parked rather than run: it is answered when the
// change feed moves past its number or its wait ends, so a page watching the
// terminal costs the loop nothing while nothing changes.
#include "control/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <vector>

#include "control/changes_wait.h"
#include "control/dispatch.h"
#include "control/wire.h"
#include "vslemu/changes.h"
#include "vslemu/control.h"

namespace vslemu::control {
namespace {

using Clock = std::chrono::steady_clock;

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

struct Connection {
  enum class Phase { kReading, kReady, kParked, kWriting, kDone };
  explicit Connection(int socket) : fd(socket) {}
  Fd fd;
  Phase phase = Phase::kReading;
  Clock::time_point deadline;
  wire::RequestReader request;
  std::string answer;
  size_t sent = 0;
  uint64_t since = 0;  // kParked: answered once the feed is past this
};

// The loop's second pipe, written when the change feed moves. It lives as
// long as the process: a driver noting a change races with a server
// stopping, and a closed descriptor's number could name another file by
// the time the write lands.
struct ChangePipe {
  int read = -1, write = -1;
};
const ChangePipe &TheChangePipe() {
  static const ChangePipe p = [] {
    ChangePipe c;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      c.read = fds[0];
      c.write = fds[1];
    }
    return c;
  }();
  return p;
}

// Parked callers right now: with none, a change costs no system call.
std::atomic<int> g_parked{0};

void WakeForChange() {
  if (g_parked.load(std::memory_order_relaxed) == 0) return;
  char b = 1;
  // A full pipe already wakes the loop; nothing more to do.
  if (::write(TheChangePipe().write, &b, 1) < 0) { /* EAGAIN: woken already */ }
}

void Drain(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// A parked caller sends nothing more; its socket turning readable means it
// hung up (or sent bytes it should not have, which are ignored).
void WatchParked(Connection &c) {
  char buf[256];
  for (;;) {
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.phase = Connection::Phase::kDone;
      return;
    }
  }
}

// Reads what has arrived; the connection is done on EOF, an error or a
// malformed frame, ready once the frame is whole.
void ReadSome(Connection &c) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.phase = Connection::Phase::kDone;
      return;
    }
    c.request.Feed(buf, static_cast<size_t>(n));
    // Bytes after a whole frame are the client's mistake and are ignored.
    switch (c.request.status()) {
      case wire::RequestReader::Status::kMore:
        break;
      case wire::RequestReader::Status::kDone:
        c.phase = Connection::Phase::kReady;
        return;
      case wire::RequestReader::Status::kMalformed:
        c.phase = Connection::Phase::kDone;
        return;
    }
  }
}

void WriteSome(Connection &c) {
  while (c.sent < c.answer.size()) {
    ssize_t n = ::send(c.fd.get(), c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      c.phase = Connection::Phase::kDone;
      return;
    }
    c.sent += static_cast<size_t>(n);
  }
  c.phase = Connection::Phase::kDone;  // one command per connection
}

// `waited`: a parked changes-wait whose wait is over; it runs without one.
Result Run(const wire::RequestReader &request, bool waited) {
  if (request.tooLarge())
    return {kUsage, "",
            "vsl: the command is longer than the control socket takes (" + std::to_string(wire::kMaxRequest) +
                " bytes)\n"};
  std::vector<std::string> args;
  // A password a command carried leaves no copy here.
  struct Wiped {
    std::vector<std::string> &list;
    ~Wiped() { wire::WipeArgs(list); }
  } wiped{args};
  try {
    args = request.args();
    if (waited) args.resize(2);  // "changes-wait SINCE": no wait left
    Result r = ExecuteForClient(args, request.json());
    if (r.out.size() > wire::kMaxField)
      r.err += "vsl: the output was cut to " + std::to_string(wire::kMaxField) + " bytes\n";
    return r;
  } catch (const std::exception &e) {
    return {kFailed, "", std::string("vsl: ") + e.what() + "\n"};
  } catch (...) {
    return {kFailed, "", "vsl: the command failed\n"};
  }
}

void AcceptAll(int listener, std::list<Connection> &conns) {
  for (;;) {
    Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: none left; anything else: retried at the next poll
    }
    if (!PeerIsSameUser(fd.get())) continue;  // only the owner's own user may drive the terminal
    if (conns.size() >= Server::kMaxConnections) continue;  // closed at once
    conns.emplace_back(fd.Release());
    conns.back().deadline = Clock::now() + Server::kRequestDeadline;
  }
}

void Answer(Connection &c, const Result &res) {
  c.answer = wire::EncodeAnswer(static_cast<uint32_t>(res.exit), res.out, res.err);
  c.phase = Connection::Phase::kWriting;
  c.deadline = Clock::now() + Server::kAnswerDeadline;
  WriteSome(c);
}

void ServerLoop(int listener, int wake, int changeWake) {
  std::list<Connection> conns;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({wake, POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    fds.push_back({changeWake, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (const auto &c : conns) {
      fds.push_back({c.fd.get(), static_cast<short>(c.phase == Connection::Phase::kWriting ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && fds[0].revents != 0) return;
    if (r > 0 && fds[2].revents != 0) Drain(changeWake);

    // Input and output first, so a request that came in while a command ran
    // is read before its deadline is looked at.
    size_t i = 3;
    for (auto &c : conns) {
      const short ev = r > 0 ? fds[i].revents : 0;
      ++i;
      if (ev == 0) continue;
      if (c.phase == Connection::Phase::kReading) ReadSome(c);
      else if (c.phase == Connection::Phase::kWriting) WriteSome(c);
      else if (c.phase == Connection::Phase::kParked) WatchParked(c);
    }
    const auto now = Clock::now();
    // Parked callers whose change came or whose wait ended are run now, with
    // no wait left (the feed only moves forward).
    const uint64_t newest = changes::Since(UINT64_MAX).seq;
    int parked = 0;
    for (auto &c : conns) {
      if (c.phase != Connection::Phase::kParked) continue;
      if (newest <= c.since && now < c.deadline) {
        ++parked;
        continue;
      }
      Answer(c, Run(c.request, true));
    }
    g_parked.store(parked);
    conns.remove_if([&](const Connection &c) {
      if (c.phase == Connection::Phase::kDone) return true;
      return c.phase != Connection::Phase::kReady && now >= c.deadline;
    });
    if (r > 0 && (fds[1].revents & POLLIN) != 0) AcceptAll(listener, conns);

    for (auto &c : conns) {
      if (c.phase != Connection::Phase::kReady) continue;
      uint64_t since = 0;
      std::chrono::milliseconds wait{0};
      if (!c.request.tooLarge() && ParkedChangesWait(c.request.args(), &since, &wait) && wait.count() > 0 &&
          changes::Since(UINT64_MAX).seq <= since) {
        c.phase = Connection::Phase::kParked;
        c.since = since;
        c.deadline = Clock::now() + wait;
        g_parked.fetch_add(1);
        // A change noted between the look above and the count going up
        // woke nobody: look again on the next turn at once.
        if (changes::Since(UINT64_MAX).seq > since) WakeForChange();
        continue;
      }
      Answer(c, Run(c.request, false));
    }
    conns.remove_if([](const Connection &c) { return c.phase == Connection::Phase::kDone; });
  }
}

// The running server, stopped at exit if nobody stopped it before.
std::mutex g_liveMu;
Server *g_live = nullptr;

}  // namespace

void Server::StopAtExit() {
  std::lock_guard<std::mutex> lk(g_liveMu);
  if (g_live != nullptr) g_live->Stop();
}

std::unique_ptr<Server> Server::Start(const std::string &path, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  std::unique_ptr<Server> s(new Server);
  ::unlink(path.c_str());  // left behind by a killed owner
  s->listener_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
  if (::listen(s->listener_.get(), 64) != 0) return fail(std::string("cannot listen: ") + std::strerror(errno));

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(std::string("cannot create pipe: ") + std::strerror(errno));
  s->wakeRead_ = Fd(pipefd[0]);
  s->wakeWrite_ = Fd(pipefd[1]);
  if (TheChangePipe().read < 0) return fail(std::string("cannot create pipe: ") + std::strerror(errno));
  Drain(TheChangePipe().read);  // wake-ups meant for an earlier server
  changes::SetWaker(&WakeForChange);
  s->thread_ = std::thread(ServerLoop, s->listener_.get(), s->wakeRead_.get(), TheChangePipe().read);
  static const bool registered = std::atexit(&Server::StopAtExit) == 0;
  (void)registered;
  std::lock_guard<std::mutex> lk(g_liveMu);
  g_live = s.get();
  return s;
}

void Server::Stop() {
  std::lock_guard<std::mutex> lk(stopMu_);
  if (thread_.joinable()) {
    char b = 1;
    if (::write(wakeWrite_.get(), &b, 1) < 0) { /* the loop also ends on a closed pipe */ }
    // A command that ends the process runs on the server thread itself.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  listener_.Reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Server::~Server() {
  {
    std::lock_guard<std::mutex> lk(g_liveMu);
    if (g_live == this) g_live = nullptr;
  }
  Stop();
}

}  // namespace vslemu::control
