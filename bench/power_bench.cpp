// Power notifications on the emulated terminal: a battery change (the
// battery driver tells the power manager, whose thread reads the status and
// writes PBT_POWERINFOCHANGE) to a thread reading the notification queue,
// two thread hops, against the two-hop condition-variable hand-off
// (BM_CondVarTwoHops, trigger_bench.cpp) in the same run; and the CPU the
// idle power manager and battery cost with no drain rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_support.h"
#include "vslemu/power.h"
#include "vslhost/platform.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;

// A thread reading power-information notifications from a queue of its own,
// as the Java battery wait does.
class InfoReader {
 public:
  explicit InfoReader(Arrival &arrival) : arrival_(arrival) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.dwMaxMessages = 20;
    o.cbMaxMessage = 44;
    o.bReadAccess = TRUE;
    queue_ = CreateMsgQueue(nullptr, &o);
    if (queue_ == nullptr) return;
    request_ = RequestPowerNotifications(queue_, PBT_POWERINFOCHANGE);
    if (request_ == nullptr) return;
    thread_ = std::thread([this] {
      BYTE message[44];
      DWORD read = 0;
      DWORD flags = 0;
      while (ReadMsgQueue(queue_, message, sizeof message, &read, INFINITE, &flags)) arrival_.Arrive();
    });
  }
  ~InfoReader() {
    if (request_ != nullptr) StopPowerNotifications(request_);
    // Closing the read end ends the reader's wait.
    if (queue_ != nullptr) CloseMsgQueue(queue_);
    if (thread_.joinable()) thread_.join();
  }
  InfoReader(const InfoReader &) = delete;
  InfoReader &operator=(const InfoReader &) = delete;
  bool ok() const { return request_ != nullptr; }

 private:
  Arrival &arrival_;
  HANDLE queue_ = nullptr;
  HANDLE request_ = nullptr;
  std::thread thread_;
};

void BM_BatteryChangeToQueue(benchmark::State &state) {
  vslbench::BuiltInTerminal terminal;
  Arrival arrival;
  if (!terminal.ok() || vslemu::BatteryHardware::Installed() == nullptr) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  InfoReader reader(arrival);
  if (!reader.ok()) {
    state.SkipWithError("RequestPowerNotifications failed");
    return;
  }
  vslemu::BatteryHardware *battery = vslemu::BatteryHardware::Installed();
  uint32_t level = 60;
  for (auto _ : state) {
    const auto start = Clock::now();
    battery->SetLevel(false, level);
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("the notification never came");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
    level = level == 60 ? 61 : 60;
  }
}
BENCHMARK(BM_BatteryChangeToQueue)->UseManualTime();

// CPU time of the whole process over 200 ms with the power manager, the
// battery (rate 0) and a notification reader all waiting.
void BM_IdlePowerCpu(benchmark::State &state) {
  vslbench::BuiltInTerminal terminal;
  Arrival arrival;
  InfoReader reader(arrival);
  if (!terminal.ok() || !reader.ok()) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  vslbench::CountIdleCpu(state);
}
BENCHMARK(BM_IdlePowerCpu)->Iterations(1)->UseRealTime();

}  // namespace
