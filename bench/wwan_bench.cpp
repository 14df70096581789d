// The WWAN request layer on the emulated modem: a synchronous GetPinState
// (the caller's submit, the modem's thread, the reader thread back to the
// caller: three hand-offs) against three condition-variable hand-offs, and a
// signal indication from the modem to the listener (the modem's thread, the
// reader: two hops) against two, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "VslSdkCommon/wwan.h"
#include "bench_support.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Relay;
using vslbench::Seconds;
using VantorSolvane::WWANImpl::WirelessWANImpl;

class ModemTerminal {
 public:
  ModemTerminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error) && vslemu::WwanHardware::Installed() != nullptr &&
          WirelessWANImpl::Initialize() == 0;
  }
  ~ModemTerminal() {
    WirelessWANImpl::SetIndicationsListener(nullptr);
    WirelessWANImpl::Shutdown();
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  ModemTerminal(const ModemTerminal &) = delete;
  ModemTerminal &operator=(const ModemTerminal &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

void BM_WwanGetPinState(benchmark::State &state) {
  ModemTerminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot open the modem");
    return;
  }
  for (auto _ : state) {
    VantorSolvane::WWAN::WWanRequestParameters p{nullptr, 0};
    _WWAN_PIN_STATE pin{};
    if (WirelessWANImpl::GetPinState(p, pin) != 0 || p.resultCode != 0) {
      state.SkipWithError("GetPinState failed");
      break;
    }
  }
}
BENCHMARK(BM_WwanGetPinState);

void BM_CondVarThreeHops(benchmark::State &state) {
  Arrival arrival;
  Relay third([&] { arrival.Arrive(); });
  Relay second([&] { third.Go(); });
  Relay first([&] { second.Go(); });
  for (auto _ : state) {
    first.Go();
    if (arrival.Wait() == Clock::time_point{}) {
      state.SkipWithError("lost");
      break;
    }
  }
}
BENCHMARK(BM_CondVarThreeHops);

class SignalListener : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  explicit SignalListener(Arrival &arrival) : arrival_(arrival) {}
  void OnSignalState(const _WWAN_SIGNAL_STATE *) override { arrival_.Arrive(); }

 private:
  Arrival &arrival_;
};

void BM_WwanSignalToListener(benchmark::State &state) {
  ModemTerminal terminal;
  vslemu::WwanHardware *modem = vslemu::WwanHardware::Installed();
  if (!terminal.ok() || modem == nullptr) {
    state.SkipWithError("cannot open the modem");
    return;
  }
  Arrival arrival;
  SignalListener listener(arrival);
  WirelessWANImpl::SetIndicationsListener(&listener);
  WirelessWANImpl::SetIndicationsState(true);
  uint32_t rssi = 10;
  for (auto _ : state) {
    const auto start = Clock::now();
    modem->SetSignal(rssi);
    rssi = rssi == 10 ? 11 : 10;
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("the indication never came");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
  }
  WirelessWANImpl::SetIndicationsState(false);
}
BENCHMARK(BM_WwanSignalToListener)->UseManualTime();

}  // namespace
