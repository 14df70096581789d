// Pieces the delivery benchmarks share: the clock, a one-way arrival stamp,
// a relay thread for the condition-variable baselines, a window thread that
// stamps a message's arrival, the process's CPU time and a fresh host with the
// built-in keyboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "vslemu/keyboard.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/windows.h"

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

inline double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What the process costs while nothing happens: its CPU time over a 200 ms
// sleep per iteration, as the counters cpu_ms, wall_ms and cpu_pct.
inline void CountIdleCpu(benchmark::State &state) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cpu += ProcessCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  }
  state.counters["cpu_ms"] = 1000.0 * cpu;
  state.counters["wall_ms"] = 1000.0 * wall;
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

// A fresh host with the built-in terminal for one benchmark.
class BuiltInTerminal {
 public:
  BuiltInTerminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error);
  }
  ~BuiltInTerminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  BuiltInTerminal(const BuiltInTerminal &) = delete;
  BuiltInTerminal &operator=(const BuiltInTerminal &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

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

// A window on a thread of its own, stamping the arrival of each `message`.
class ArrivalWindow {
 public:
  ArrivalWindow(Arrival &arrival, UINT message, const char16_t *className)
      : arrival_(arrival), message_(message), className_(className) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~ArrivalWindow() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  ArrivalWindow(const ArrivalWindow &) = delete;
  ArrivalWindow &operator=(const ArrivalWindow &) = delete;

  HWND window() const { return window_; }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<ArrivalWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == self->message_) {
      self->arrival_.Arrive();
      return 0;
    }
    switch (message) {
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void Run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ArrivalWindow::Procedure;
    wc.lpszClassName = className_;
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = window;
      ready_ = true;
      ready_cv_.notify_all();
    }
    if (window == nullptr) return;
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  Arrival &arrival_;
  const UINT message_;
  const char16_t *const className_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  HWND window_ = nullptr;
};

}  // namespace vslbench
