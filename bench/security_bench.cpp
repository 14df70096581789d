// A change of the security level to the procedure of a window registered
// for it, on the window's own thread (one hop: the service posts while the
// level changes), against the condition-variable hand-off of one hop
// (BM_CondVarOneHop, trigger_bench.cpp) in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "vslemu/profile.h"
#include "vslemu/security.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;
namespace sec = vsl::proto::security;

constexpr UINT kChangeMessage = 0xCCCC;

// Each iteration changes the level (2, then 1) as the terminal's user would.
void BM_SecurityChangeToWindow(benchmark::State &state) {
  VslHostReset();
  std::string error;
  if (!vslemu::InstallTerminal(vslemu::Profile(), &error) || vslemu::SecurityHardware::Installed() == nullptr) {
    state.SkipWithError("cannot set up the terminal");
    VslHostReset();
    return;
  }
  vslemu::SecurityHardware *service = vslemu::SecurityHardware::Installed();
  service->SetLevel(1);
  {
    Arrival arrival;
    vslbench::ArrivalWindow window(arrival, kChangeMessage, u"SecurityBenchWindow");
    // Registered on a channel of the benchmark's own: the library keeps its
    // channel for the process, which outlives this terminal.
    HANDLE channel = CreateFileW(sec::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const sec::SEC_WINDOW target{static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window.window())), kChangeMessage};
    DWORD returned = 0;
    if (channel == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(channel, sec::IOCTL_SEC_REGISTER_WINDOW, const_cast<sec::SEC_WINDOW *>(&target), sizeof target,
                         nullptr, 0, &returned, nullptr)) {
      state.SkipWithError("cannot register the window");
    } else {
      uint32_t level = 2;
      for (auto _ : state) {
        const auto start = Clock::now();
        service->SetLevel(level);
        const auto at = arrival.Wait();
        if (at == Clock::time_point{}) {
          state.SkipWithError("the change never came");
          break;
        }
        state.SetIterationTime(Seconds(at - start));
        level = level == 2 ? 1 : 2;
      }
    }
    if (channel != INVALID_HANDLE_VALUE) CloseHandle(channel);
  }
  vslemu::UninstallTerminal();
  VslHostReset();
}
BENCHMARK(BM_SecurityChangeToWindow)->UseManualTime();

}  // namespace
