// Runs programs as a shell would: arguments, environment, standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace vsltest {

struct RunResult {
  int exit = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Environment changes on top of the current environment; an empty value
// removes the variable.
using Env = std::map<std::string, std::string>;

RunResult Run(const std::vector<std::string> &argv, const Env &env = {}, const std::string &input = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A program left running: talk to it through its standard input, read its
// standard output line by line.
class Child {
 public:
  Child(const std::vector<std::string> &argv, const Env &env);
  ~Child();  // kills the child if it still runs
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  // Next line of standard output (without the newline), or "" after the time-out or at EOF.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Write(const std::string &text);
  void CloseInput();
  // Waits for the exit; returns the exit code (or 128 + signal), -1 on time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill(int signal);
  // What the child wrote on stderr so far (read after Wait or Kill).
  std::string Errors();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  int status_ = -1;
  bool reaped_ = false;
  void DrainErr();
};

}  // namespace vsltest
