// A backlight setting the driver serves, through the flat API, against the
// bare requests it makes (open "BKL1:", one parameter read, close): what the
// library adds on top of the driver round trip.
#include <benchmark/benchmark.h>

#include <string>

#include "VslSdkCommon/display.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/backlight.h"
#include "vslproto/driver_parameter.h"

namespace {

namespace bkl = vsl::proto::backlight;
namespace param = vsl::proto::driver_parameter;

// Holds the emulated terminal for one benchmark's scope: the host is reset before the install and
// again after the uninstall, so no host state carries over, even on an early return.
class Terminal {
 public:
  Terminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error);
  }
  ~Terminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The terminal is installed before the loop, so its setup is not timed. main.cpp pairs this
// function with BM_BareParameterRead by name and silently drops the pair if either is renamed;
// medians of 2500 and 2000 ns would print 1.25x.
void BM_BacklightSetting(benchmark::State &state) {
  Terminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("no terminal");
    return;
  }
  for (auto _ : state) {
    LONG value = 0;
    if (backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_AC, &value) != VSL_SUCCESS) {
      // SkipWithError does not leave a range-based loop by itself, hence the return.
      state.SkipWithError("backlight_Setting failed");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BacklightSetting);

void BM_BareParameterRead(benchmark::State &state) {
  Terminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("no terminal");
    return;
  }
  for (auto _ : state) {
    // Opened inside the loop so that each iteration pays for the whole open, read and close.
    HANDLE h = CreateFileW(bkl::kStreamName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD id = bkl::kParamDisplayTimeout;
    param::DriverParameterValue answer{};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, param::IOCTL_GET_PARAMETER, &id, sizeof id, &answer, sizeof answer, &returned,
                                    nullptr);
    // Closed before the result is tested, so a failed request releases the handle too.
    CloseHandle(h);
    if (!ok) {
      state.SkipWithError("the request failed");
      return;
    }
    benchmark::DoNotOptimize(answer.value);
  }
}
BENCHMARK(BM_BareParameterRead);

}  // namespace
