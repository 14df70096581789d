// The terminal's face: a local web page that shows the emulated terminal live
// and plays its hardware through the same control commands a shell runs.
//
// One hub thread follows the terminal's change feed and, after each change,
// reads every area's state command into one snapshot that it hands to every
// open page's event stream. A page acts only by posting a control command,
// which runs through the dispatcher `vsl` uses, so the page can do nothing a
// shell cannot.
//
// Who may talk to it: the server listens on 127.0.0.1 only; every path
// carries a secret made for this run; the Host header must name this server
// (a DNS-rebinding page names its own host) and an Origin or
// Sec-Fetch-Site header, when the browser sends one, must say the request
// comes from the page itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vslemu/changes.h"
#include "vslemu/control.h"

namespace vsl::face {

// The terminal the page shows: booted in this process or another's.
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs a control command (JSON output when `json`).
  virtual vslemu::control::Result Control(const std::vector<std::string> &args, bool json) = 0;
  // Waits (bounded by `wait`) for changes after `since`; false when the
  // terminal cannot be reached.
  virtual bool Changes(uint64_t since, std::chrono::milliseconds wait, vslemu::changes::Batch *batch) = 0;
  // Ends a Changes wait early (the server is stopping).
  virtual void Interrupt() {}
};

// The backend over a terminal this process owns.
std::unique_ptr<Backend> LocalBackend();
// The backend over the terminal another process owns at `folder`: a new
// owner of the folder is found again when the first goes away.
std::unique_ptr<Backend> RemoteBackend(const std::string &folder);

struct Options {
  int port = 0;                // 0: any free port
  std::string token;           // empty: made here
  size_t maxStreams = 16;      // open pages that get a live stream at once
  size_t maxBody = 64 * 1024;  // bytes of a command request
  std::chrono::milliseconds streamWriteTimeout{5000};
};

class Server {
 public:
  // Binds 127.0.0.1:port; null with `error` set when it cannot.
  static std::unique_ptr<Server> Start(std::unique_ptr<Backend> backend, const Options &options, std::string *error);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  int port() const;
  const std::string &token() const;
  // The page's address, secret included.
  std::string Url() const;
  // Serves until Stop (from another thread or a signal handler's helper).
  void Run();
  void Stop();

  // The newest snapshot as the page reads it (for tests).
  std::string Snapshot();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The areas a snapshot reads: the page's panel name and the state command.
struct Area {
  const char *name;
  std::vector<std::string> command;
};
const std::vector<Area> &Areas();

// Whether a request with these headers may be served (see the header comment).
// `host`, `origin` and `fetchSite` are empty when absent.
bool TrustedRequest(int port, const std::string &host, const std::string &origin, const std::string &fetchSite,
                    bool changesSomething);

// A new secret: 32 hex digits from the kernel's random source.
std::string NewToken();

}  // namespace vsl::face
