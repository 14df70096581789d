/*
 * Starts programs with pipes on their standard streams and collects their output and exit status.
 * Spawn serves both Run, which sees one program through to its end, and Child, which keeps one
 * running between calls. A Child holds bytes not yet handed out in outBuf_, and once Wait has
 * reaped the process, the stored status answers later calls.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace vsltest {
namespace {

// The map holds one entry per name, so a change replaces the inherited value. Splitting at the
// first '=' keeps "b=c" as the value of "A=b=c".
std::vector<std::string> MergedEnv(const Env &changes) {
  std::map<std::string, std::string> all;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto &kv : changes) {
    if (kv.second.empty()) all.erase(kv.first);
    else all[kv.first] = kv.second;
  }
  std::vector<std::string> out;
  for (const auto &kv : all) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// The pointers go into v's strings, so v must outlive them unchanged. The final null ends the list
// for posix_spawn.
std::vector<char *> Pointers(std::vector<std::string> &v) {
  std::vector<char *> p;
  for (auto &s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(const std::vector<std::string> &argv, const Env &env, int *in, int *out, int *err) {
  int pin[2], pout[2], perr[2];
  // Close-on-exec keeps these descriptors out of other programs, where a stray copy of a write end
  // would hold back EOF. The copies that dup2 makes on 0, 1 and 2 stay open.
  if (::pipe2(pin, O_CLOEXEC) != 0 || ::pipe2(pout, O_CLOEXEC) != 0 || ::pipe2(perr, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = MergedEnv(env);
  auto a = Pointers(args);
  auto e = Pointers(envs);
  pid_t pid = -1;
  // The program is named by path, without a PATH search, and argv must not be empty. The error
  // comes back as the result, not in errno.
  int rc = ::posix_spawn(&pid, args[0].c_str(), &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  if (rc != 0) {
    ::close(pin[1]);
    ::close(pout[0]);
    ::close(perr[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  *in = pin[1];
  *out = pout[0];
  *err = perr[0];
  return pid;
}

// A program ended by SIGKILL (9) gives 137.
int ExitOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult Run(const std::vector<std::string> &argv, const Env &env, const std::string &input,
              std::chrono::milliseconds timeout) {
  int in, out, err;
  pid_t pid = Spawn(argv, env, &in, &out, &err);
  if (!input.empty()) {
    ssize_t w = ::write(in, input.data(), input.size());
    (void)w;
  }
  ::close(in);
  RunResult r;
  // Fixed once, so a steady trickle of output cannot extend the time for reading.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // poll skips a negative descriptor and leaves its revents 0, so a finished stream drops out
    // while the indexes stay put.
    pollfd p[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data, where read returns 0 and
      // closes the stream.
      if (p[i].revents == 0) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(out);
  ::close(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = ExitOf(status);
  return r;
}

Child::Child(const std::vector<std::string> &argv, const Env &env) { pid_ = Spawn(argv, env, &in_, &out_, &err_); }

Child::~Child() {
  if (!reaped_) {
    // Wait must follow the kill to reap the process, or it would stay behind as a zombie.
    Kill(SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (in_ >= 0) ::close(in_);
  ::close(out_);
  ::close(err_);
}

// Serves the buffer first: if one read brings "a\nb\n", this call returns "a" and the next "b"
// without polling. An empty line also returns "", just as a time-out does.
std::string Child::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = outBuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    outBuf_.append(buf, static_cast<size_t>(n));
  }
}

void Child::Write(const std::string &text) {
  if (in_ < 0) return;
  ssize_t w = ::write(in_, text.data(), text.size());
  (void)w;
}

void Child::CloseInput() {
  if (in_ >= 0) ::close(in_);
  // Marks the input closed, so that Write and the destructor leave alone a number the system may
  // have given out again.
  in_ = -1;
}

int Child::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return ExitOf(status_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Emptied on each turn, because a child blocked on a full stderr pipe would never exit.
    DrainErr();
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      reaped_ = true;
      // Picks up what was written between the last drain and the exit.
      DrainErr();
      return ExitOf(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    pollfd p{err_, POLLIN, 0};
    ::poll(&p, 1, 20);
  }
}

void Child::Kill(int signal) {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) ::kill(pid_, signal);
}

void Child::DrainErr() {
  for (;;) {
    pollfd p{err_, POLLIN, 0};
    // The zero time-out makes this take only what is already there.
    if (::poll(&p, 1, 0) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(err_, buf, sizeof buf);
    if (n <= 0) return;
    errBuf_.append(buf, static_cast<size_t>(n));
  }
}

std::string Child::Errors() {
  DrainErr();
  // The buffer is not cleared, so each call returns everything since the start.
  return errBuf_;
}

}  // namespace vsltest
