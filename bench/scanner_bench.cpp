// Bar-code delivery on the emulated terminal: how long a bar code takes from
// the control interface (the engine decoding it) to a window procedure that
// registered with the scan-control service, as the Java surface's event
// window does: the driver's delivery thread sends WM_COPYDATA into the
// window thread's message loop (two hops, the second a cross-thread send
// that blocks the sender until the procedure returns). Measured for a short
// code and for the longest the engine delivers, against a bare
// std::condition_variable hand-off over two hops; compare with the trigger
// path's BM_PressToWindow in the same run.
//
// Latencies are one way: the time is taken just before the bar code is
// played and just as the procedure has copied it out (manual time).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "VslSdkCommon/scanner.h"
#include "vslemu/profile.h"
#include "vslemu/scanner.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kEan13 = 11;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Context switches of the whole process so far, voluntary and not.
double ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

void CountSwitches(benchmark::State &state, double before) {
  if (state.iterations() > 0)
    state.counters["switches"] = (ContextSwitches() - before) / static_cast<double>(state.iterations());
}

class ScannerTerminal {
 public:
  ScannerTerminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error);
    hardware_ = ok_ ? vslemu::ScannerHardware::Installed() : nullptr;
    ok_ = ok_ && hardware_ != nullptr && Scanner_SCS_Supported();
  }
  ~ScannerTerminal() {
    Scanner_SCS_EndInstance();
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  ScannerTerminal(const ScannerTerminal &) = delete;
  ScannerTerminal &operator=(const ScannerTerminal &) = delete;

  bool ok() const { return ok_; }
  vslemu::ScannerHardware &hardware() const { return *hardware_; }

 private:
  bool ok_ = false;
  vslemu::ScannerHardware *hardware_ = nullptr;
};

class Arrival {
 public:
  void Arrive(std::size_t units) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    at_ = now;
    units_ = units;
    arrived_ = true;
    cv_.notify_one();
  }
  // The arrival time (Clock::time_point{} on a time-out) and the units copied.
  Clock::time_point Wait(std::size_t *units) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; })) return {};
    arrived_ = false;
    if (units != nullptr) *units = units_;
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  std::size_t units_ = 0;
  Clock::time_point at_;
};

// A window on a thread of its own, registered with the scan-control service;
// its procedure copies each bar code out, as an event would.
class BarcodeWindow {
 public:
  explicit BarcodeWindow(Arrival &arrival) : arrival_(arrival) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~BarcodeWindow() {
    if (window_ != nullptr) {
      Scanner_SCS_DeRegister(window_);
      PostMessageW(window_, WM_CLOSE, 0, 0);
    }
    thread_.join();
  }
  BarcodeWindow(const BarcodeWindow &) = delete;
  BarcodeWindow &operator=(const BarcodeWindow &) = delete;

  bool registered() const { return registered_; }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<BarcodeWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_COPYDATA: {
        const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (self == nullptr || data == nullptr || data->cbData % 2 != 0) return 1;
        self->copy_.resize(data->cbData / 2);
        if (data->cbData > 0) std::memcpy(self->copy_.data(), data->lpData, data->cbData);
        self->arrival_.Arrive(self->copy_.size());
        return 1;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void Run() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BarcodeWindow::Procedure;
    wc.lpszClassName = u"ScannerBenchWindow";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const bool registered = window != nullptr && Scanner_SCS_Register(window) == 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      window_ = window;
      registered_ = registered;
      ready_ = true;
      ready_cv_.notify_all();
    }
    if (window == nullptr) return;
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnregisterClassW(wc.lpszClassName, nullptr);
  }

  Arrival &arrival_;
  std::u16string copy_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool registered_ = false;
  HWND window_ = nullptr;
};

void BM_ScanToWindow(benchmark::State &state) {
  ScannerTerminal terminal;
  Arrival arrival;
  if (!terminal.ok()) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  BarcodeWindow window(arrival);
  if (!window.registered()) {
    state.SkipWithError("cannot register the window");
    return;
  }
  const std::u16string code(static_cast<std::size_t>(state.range(0)), u'7');
  const double switches = ContextSwitches();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (terminal.hardware().Scan(kEan13, code) != vslemu::ScanStatus::Queued) {
      state.SkipWithError("scan refused");
      break;
    }
    std::size_t units = 0;
    const auto at = arrival.Wait(&units);
    if (at == Clock::time_point{} || units != code.size()) {
      state.SkipWithError("bar code lost or cut");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
  }
  CountSwitches(state, switches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_ScanToWindow)->Arg(13)->Arg(static_cast<int64_t>(vslemu::kMaxBarcodeChars))->UseManualTime();

// The floor: two condition-variable hand-offs between three threads.
void BM_ScanCondVarTwoHops(benchmark::State &state) {
  Arrival arrival;
  std::mutex mu;
  std::condition_variable cv;
  int stage = 0;  // 1: first hop may run, 2: second hop may run
  bool stop = false;
  auto hop = [&](int from, int to, bool last) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stage == from || stop; });
      if (stop) return;
      stage = to;
      if (last) {
        lock.unlock();
        arrival.Arrive(0);
        lock.lock();
      } else {
        cv.notify_all();
      }
    }
  };
  std::thread first(hop, 1, 2, false);
  std::thread second(hop, 2, 0, true);
  const double switches = ContextSwitches();
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      stage = 1;
    }
    cv.notify_all();
    state.SetIterationTime(Seconds(arrival.Wait(nullptr) - start));
  }
  CountSwitches(state, switches);
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  first.join();
  second.join();
}
BENCHMARK(BM_ScanCondVarTwoHops)->UseManualTime();

}  // namespace
