// Pieces the delivery benchmarks share: the clock, a one-way arrival stamp,
// the process's CPU time and a fresh host with the built-in keyboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "vslemu/keyboard.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"

namespace vslbench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One arrival at a time: the receiver stamps the time and wakes the sender.
class Arrival {
 public:
  void Arrive() {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    at_ = now;
    arrived_ = true;
    cv_.notify_one();
  }
  // The arrival time, or nullopt-like Clock::time_point{} on a time-out.
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; })) return {};
    arrived_ = false;
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  Clock::time_point at_;
};

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A fresh host with the built-in terminal, whose profile has a keyboard, for
// one benchmark.
class KeyboardTerminal {
 public:
  KeyboardTerminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error) && vslemu::KeyboardHardware::Installed() != nullptr;
  }
  ~KeyboardTerminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  KeyboardTerminal(const KeyboardTerminal &) = delete;
  KeyboardTerminal &operator=(const KeyboardTerminal &) = delete;
  bool ok() const { return ok_; }
  vslemu::KeyboardHardware &keyboard() const { return *vslemu::KeyboardHardware::Installed(); }

 private:
  bool ok_ = false;
};

// A relay thread: waits for its turn on a condition variable, then runs `next`.
class Relay {
 public:
  template <typename Next>
  explicit Relay(Next next) : thread_([this, next] {
      std::unique_lock<std::mutex> lock(mu_);
      for (;;) {
        cv_.wait(lock, [this] { return go_ || stop_; });
        if (stop_) return;
        go_ = false;
        lock.unlock();
        next();
        lock.lock();
      }
    }) {}
  ~Relay() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Relay(const Relay &) = delete;
  Relay &operator=(const Relay &) = delete;

  void Go() {
    std::lock_guard<std::mutex> lock(mu_);
    go_ = true;
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool go_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vslbench
