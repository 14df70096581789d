// Keyboard input on the host: how long a key takes to the window procedure
// of the foreground window with focus on its own thread, from keybd_event
// and from the emulated keyboard's press of a scan code (which resolves the
// key and hands it to the host's keyboard input on the pressing thread, as
// the driver does), against the trigger benchmark's bare
// std::condition_variable hand-off over one hop (BM_CondVarOneHop), in the
// same run. Both are one hop: the key is posted to the window's queue. One
// way, manual time, as the trigger benchmarks measure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// The foreground window, on a thread of its own, stamping each key's arrival.
class KeyWindow {
 public:
  KeyWindow() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~KeyWindow() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  KeyWindow(const KeyWindow &) = delete;
  KeyWindow &operator=(const KeyWindow &) = delete;

  HWND window() const { return window_; }

  // The time the last key arrived, or Clock::time_point{} after 5 s.
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; })) return {};
    arrived_ = false;
    return at_;
  }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<KeyWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && self != nullptr) {
      const auto now = Clock::now();
      std::lock_guard<std::mutex> lock(self->mu_);
      self->at_ = now;
      self->arrived_ = true;
      self->cv_.notify_all();
      return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &KeyWindow::Procedure;
    wc.lpszClassName = u"BenchKeyWindow";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"BenchKeyWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (w != nullptr) {
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      SetForegroundWindow(w);
      SetFocus(w);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = w;
      ready_ = true;
    }
    cv_.notify_all();
    if (w == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool arrived_ = false;
  Clock::time_point at_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// Alternate downs and ups, as a typist does, each timed from `send` to the
// window procedure. Returns whether the last key sent was a down.
template <typename Send>
bool TimeKeys(benchmark::State &state, KeyWindow &window, Send send) {
  if (window.window() == nullptr) {
    state.SkipWithError("cannot create the window");
    return false;
  }
  bool down = false;
  for (auto _ : state) {
    down = !down;
    const auto start = Clock::now();
    if (!send(down)) {
      state.SkipWithError("the key was refused");
      break;
    }
    const auto at = window.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("key lost");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(at - start).count());
  }
  return down;
}

void BM_KeyToWindow(benchmark::State &state) {
  VslHostReset();  // a bare host: the keyboard path needs no terminal
  {
    KeyWindow window;
    TimeKeys(state, window, [](bool down) {
      keybd_event('A', 0x1E, down ? 0 : KEYEVENTF_KEYUP, 0);
      return true;
    });
  }
  VslHostReset();
}
BENCHMARK(BM_KeyToWindow)->UseManualTime();

void BM_EmulatedKeyToWindow(benchmark::State &state) {
  vslbench::KeyboardTerminal terminal;
  std::optional<uint16_t> scan;
  if (terminal.ok()) scan = terminal.keyboard().FindKey("1");
  if (!scan) {
    state.SkipWithError("cannot install the terminal with its keyboard");
    return;
  }
  vslemu::KeyboardHardware &keyboard = terminal.keyboard();
  KeyWindow window;
  const bool held = TimeKeys(state, window, [&](bool down) {
    return down ? keyboard.Press(*scan) : keyboard.Release(*scan);
  });
  // A key left down would stay down in the host's key state past this run.
  if (held) keyboard.Release(*scan);
}
BENCHMARK(BM_EmulatedKeyToWindow)->UseManualTime();

}  // namespace
