// The WWAN request layer on the emulated modem: a synchronous GetPinState
// (the caller's submit, the modem's thread, the reader thread back to the
// caller: three hand-offs) against three condition-variable hand-offs, and a
// signal indication from the modem to the listener (the modem's thread, the
// reader: two hops) against two, and a voice call's record from the modem to
// an application waiting on its event queue (the modem's thread, the reader,
// the waiter: three hops) against three, in the same run; and the process's
// CPU time while a call is up and the reader and the suspend guard wait.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "VslSdkCommon/wwan.h"
#include "bench_support.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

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

// A call up in the background needs the SIM unlocked and the network.
bool Unlock() {
  if (WirelessWANImpl::SetCurrentAccessFlags(1) != 0) return false;
  vsl::proto::wwan::WWAN_SET_PIN pin{};
  pin.PinType = vsl::proto::wwan::kPinTypePin1;
  pin.Pin[0] = u'1', pin.Pin[1] = u'2', pin.Pin[2] = u'3', pin.Pin[3] = u'4';
  _WWAN_SET_PIN raw;
  std::memcpy(&raw, &pin, sizeof raw);
  VantorSolvane::WWAN::WWanRequestParameters p{nullptr, 0};
  return SetPinNative(&p, &raw) == 0 && p.resultCode == 0;
}

// An application's thread waiting on its event queue: stamps the records of
// calls that ring, and those of calls that end.
class EventWaiter {
 public:
  EventWaiter(HANDLE queue, Arrival &rings, Arrival &ends)
      : thread_([queue, &rings, &ends] {
          WWAN_VOICE_CALL_DATA call{};
          while (WWANVoiceWaitForEvent(queue, &call) == 0) {
            if (call.state == vsl::proto::wwan::kCallIncoming) rings.Arrive();
            if (call.state == vsl::proto::wwan::kCallGone) ends.Arrive();
          }
        }),
        queue_(queue) {}
  ~EventWaiter() {
    WWANVoiceStopReceivingEvents(queue_);  // the waiter's read fails: it ends
    thread_.join();
  }
  EventWaiter(const EventWaiter &) = delete;
  EventWaiter &operator=(const EventWaiter &) = delete;

 private:
  std::thread thread_;
  HANDLE queue_;
};

void BM_WwanVoiceToEventQueue(benchmark::State &state) {
  ModemTerminal terminal;
  vslemu::WwanHardware *modem = vslemu::WwanHardware::Installed();
  HANDLE queue = nullptr;
  DWORD result = 0;
  if (!terminal.ok() || modem == nullptr || !Unlock() || WWANVoiceStartReceivingEvents(&queue, 0, true, &result) != 0) {
    state.SkipWithError("cannot open the modem's voice calls");
    return;
  }
  Arrival rings, ends;
  EventWaiter waiter(queue, rings, ends);
  std::string why;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto id = modem->RingCall(u"+4940999", &why);
    const auto at = rings.Wait();
    if (!id || at == Clock::time_point{}) {
      state.SkipWithError("the call's record never came");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
    if (!modem->RemoteParty(vslemu::WwanRemote::HangUp, *id, &why) || ends.Wait() == Clock::time_point{}) {
      state.SkipWithError("the call did not end");
      break;
    }
  }
}
BENCHMARK(BM_WwanVoiceToEventQueue)->UseManualTime();

// CPU time of the whole process over 200 ms during a call: the reader waits
// on its queue, the suspend guard for its next reset (every 15 s here).
void BM_WwanVoiceIdleCpu(benchmark::State &state) {
  ModemTerminal terminal;
  vslemu::WwanHardware *modem = vslemu::WwanHardware::Installed();
  void *call = nullptr;
  DWORD id = 0, result = 0;
  std::string why;
  if (!terminal.ok() || modem == nullptr || !Unlock() ||
      WWANVoiceDialNumber(&call, &id, u"+4930123456", &result) != 0 || result != 0) {
    state.SkipWithError("cannot dial");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // alerting
  if (!modem->RemoteParty(vslemu::WwanRemote::Answer, id, &why)) {
    state.SkipWithError("the call was not answered");
    WWANFreeHandle(call);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the active call reaches the manager
  vslbench::CountIdleCpu(state);
  WWANVoiceHangUpAll(&result);
  WWANFreeHandle(call);
}
BENCHMARK(BM_WwanVoiceIdleCpu)->Iterations(1)->UseRealTime();

}  // namespace
