// A dial to the first dial event in its notifier window: the dial-up
// service's dialling thread (made for each dial) posts the state, the
// window's thread takes it from its queue. Against two condition-variable
// hops (trigger_bench.cpp), the same number of thread wake-ups.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "vslhost/platform.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;

// DialWindowProc carries no pointer of its own, so it finds the benchmark's Arrival here.
// BM_DialToWindow sets it before the window thread starts and clears it after that thread has
// ended, so the procedure cannot reach a destroyed Arrival.
Arrival *g_arrival = nullptr;

LRESULT DialWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RASDIALEVENT) {
    // One dial can report several states; counting RASCS_OpenPort alone keeps it to one arrival
    // per dial, so a later state cannot satisfy the wait of the next iteration.
    if (wParam == RASCS_OpenPort && g_arrival != nullptr) g_arrival->Arrive();
    return 0;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowThread {
  HWND window = nullptr;
  // Made by the member initialiser, so it exists before the constructor body starts the thread
  // that signals it. The constructor's wait on it makes `window` readable as soon as construction
  // ends.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  static DWORD Main(void *self) {
    auto *w = static_cast<WindowThread *>(self);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DialWindowProc;
    wc.lpszClassName = u"BenchDialWindow";
    RegisterClassW(&wc);
    w->window = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetEvent(w->ready);
    MSG msg{};
    while (w->window != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
  }
  WindowThread() {
    thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
    WaitForSingleObject(ready, INFINITE);
  }
  // WM_CLOSE makes DefWindowProcW destroy the window, WM_DESTROY posts the quit message, and
  // GetMessageW then returns 0, which ends Main. If creation failed, Main has skipped its loop and
  // the wait returns without a message.
  ~WindowThread() {
    if (window != nullptr) SendMessageW(window, WM_CLOSE, 0, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(ready);
  }
};

VslRasAnswer Connect(void *, LPCWSTR, LPCWSTR) { return VslRasAnswer{0, 0}; }

void BM_DialToWindow(benchmark::State &state) {
  VslHostReset();
  RASDEVINFOW device{};
  device.dwSize = sizeof device;
  // The sizes are bytes of UTF-16 with the terminator: (5 + 1) * 2 = 12 here and (14 + 1) * 2 = 30
  // below.
  std::memcpy(device.szDeviceType, u"modem", 12);
  std::memcpy(device.szDeviceName, u"Modem on COM1:", 30);
  const VslRasLine line{nullptr, &Connect};
  VslHostRasSetLine(&device, 1, &line);
  RASENTRYW entry{};
  entry.dwSize = sizeof entry;
  RASDIALPARAMSW params{};
  params.dwSize = sizeof params;
  std::memcpy(params.szEntryName, u"Bench", 12);
  Arrival arrival;
  g_arrival = &arrival;
  {
    WindowThread window;
    if (window.window == nullptr || RasSetEntryProperties(nullptr, u"Bench", &entry, sizeof entry, nullptr, 0) != 0) {
      state.SkipWithError("cannot set up the entry and the window");
    } else {
      for (auto _ : state) {
        HRASCONN connection = nullptr;
        const auto start = Clock::now();
        if (RasDial(nullptr, nullptr, &params, RAS_NOTIFIER_WINDOW, window.window, &connection) != 0) {
          state.SkipWithError("dial refused");
          break;
        }
        const auto at = arrival.Wait();
        if (at == Clock::time_point{}) {
          state.SkipWithError("dial event lost");
          break;
        }
        state.SetIterationTime(Seconds(at - start));
        // Hanging up after the time is recorded keeps its cost out of the result and ends this
        // connection before the next dial.
        RasHangUp(connection);
      }
    }
  }
  g_arrival = nullptr;
  VslHostReset();
}
BENCHMARK(BM_DialToWindow)->UseManualTime();

}  // namespace
