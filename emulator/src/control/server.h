// The owner's control socket: accepts `vsl` connections from other shells and
// runs their commands in this process.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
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
  // Stops serving: the command running is finished and its answer sent, the
  // thread joined, the listener closed and the socket file removed. Also
  // done at process exit for a server still running, so the last command of
  // an owner that is exiting is still answered.
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

 private:
  Server() = default;
  void Stop();
  static void StopAtExit();

  std::mutex stopMu_;

  std::string path_;
  Fd listener_;
  Fd wakeRead_, wakeWrite_;
  std::thread thread_;
};

}  // namespace vslemu::control
