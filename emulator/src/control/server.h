// The owner's control socket: accepts `vsl` connections from other shells and
// runs their commands in this process.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "control/fd.h"

namespace vslemu::control {

class Server {
 public:
  static constexpr size_t kMaxConnections = 32;
  static constexpr std::chrono::milliseconds kRequestDeadline{5000};
  static constexpr std::chrono::milliseconds kAnswerDeadline{5000};

  // Binds a listening socket at `path` (a file left there by a killed owner
  // is replaced) and starts serving it. Null with `error` set on failure.
  static std::unique_ptr<Server> Start(const std::string &path, std::string *error);
  // Stops serving: joins the thread, closes the listener, removes the socket file.
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

 private:
  Server() = default;

  std::string path_;
  Fd listener_;
  Fd wakeRead_, wakeWrite_;
  std::thread thread_;
};

}  // namespace vslemu::control
