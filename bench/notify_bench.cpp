// Device notification and docking delivery on the emulated terminal: an
// interface announced through the host to a notification manager's
// listener, and a docking change to a thread waiting in DtpWaitForEventData,
// each one thread hop, against the condition-variable hand-off of one hop
// (BM_CondVarOneHop, trigger_bench.cpp) in the same run; and the CPU a
// waiting manager and docking wait cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "VslSdkCommon/docking.h"
#include "VslSdkCommon/notify.h"
#include "bench_support.h"
#include "vslemu/docking.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;

constexpr GUID kBenchClass = {0x5EBE0001u, 0x0001u, 0x0002u, {1, 2, 3, 4, 5, 6, 7, 8}};

class BuiltInTerminal {
 public:
  BuiltInTerminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error) && vslemu::DockingHardware::Installed() != nullptr;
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

class ArrivalListener : public VantorSolvane::DeviceNotificationListener {
 public:
  explicit ArrivalListener(Arrival &arrival) : arrival_(arrival) {}
  void OnInterfaceArrival(const VantorSolvane::DeviceInterfaceInfo &) override { arrival_.Arrive(); }
  void OnInterfaceRemoval(const VantorSolvane::DeviceInterfaceInfo &) override { arrival_.Arrive(); }

 private:
  Arrival &arrival_;
};

// Announces and withdraws one interface in turn; each reaches the listener.
void BM_InterfaceToListener(benchmark::State &state) {
  BuiltInTerminal terminal;
  Arrival arrival;
  ArrivalListener listener(arrival);
  std::unique_ptr<VantorSolvane::DeviceNotificationManager> manager(
      VantorSolvane::DeviceNotificationManager::Create(listener));
  if (!terminal.ok() || !manager) {
    state.SkipWithError("cannot set up the terminal and manager");
    return;
  }
  manager->StartListening(&kBenchClass, false);
  bool add = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!AdvertiseInterface(&kBenchClass, u"BNC1:", add ? TRUE : FALSE)) {
      state.SkipWithError("AdvertiseInterface failed");
      break;
    }
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("the arrival never came");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
    add = !add;
  }
  if (!add) AdvertiseInterface(&kBenchClass, u"BNC1:", FALSE);
}
BENCHMARK(BM_InterfaceToListener)->UseManualTime();

// A thread waits in DtpWaitForEventData; each iteration docks or undocks.
class DockWaiter {
 public:
  DockWaiter(Arrival &arrival) : arrival_(arrival) {
    queue_ = DtpInitializeEvent(name_, DTP_QUEUE_NAME_CHARS);
    if (queue_ == INVALID_HANDLE_VALUE) return;
    thread_ = std::thread([this] {
      int v1 = 0;
      unsigned v2 = 0, v3 = 0;
      while (DtpWaitForEventData(queue_, 0, &v1, &v2, &v3) == 1) arrival_.Arrive();
    });
  }
  ~DockWaiter() {
    // Closing the queue ends the wait.
    if (queue_ != INVALID_HANDLE_VALUE) CloseMsgQueue(queue_);
    if (thread_.joinable()) thread_.join();
    DtpUnInitializeEvent(nullptr, name_);
  }
  DockWaiter(const DockWaiter &) = delete;
  DockWaiter &operator=(const DockWaiter &) = delete;
  bool ok() const { return queue_ != INVALID_HANDLE_VALUE; }

 private:
  Arrival &arrival_;
  WCHAR name_[DTP_QUEUE_NAME_CHARS] = {};
  HANDLE queue_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
};

void BM_DockToWait(benchmark::State &state) {
  BuiltInTerminal terminal;
  Arrival arrival;
  if (!terminal.ok()) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  DockWaiter waiter(arrival);
  if (!waiter.ok()) {
    state.SkipWithError("DtpInitializeEvent failed");
    return;
  }
  vslemu::DockingHardware *dock = vslemu::DockingHardware::Installed();
  bool in = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    // The tether port has no serial port following it: the hop alone.
    dock->Tether(in);
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("the change never came");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
    in = !in;
  }
}
BENCHMARK(BM_DockToWait)->UseManualTime();

// CPU time of the whole process over 200 ms while a manager listens and a
// thread waits for docking changes.
void BM_IdleNotificationCpu(benchmark::State &state) {
  BuiltInTerminal terminal;
  Arrival arrival;
  ArrivalListener listener(arrival);
  std::unique_ptr<VantorSolvane::DeviceNotificationManager> manager(
      VantorSolvane::DeviceNotificationManager::Create(listener));
  if (!terminal.ok() || !manager) {
    state.SkipWithError("cannot set up the terminal and manager");
    return;
  }
  manager->StartListening(&kBenchClass, false);
  DockWaiter waiter(arrival);
  vslbench::CountIdleCpu(state);
}
BENCHMARK(BM_IdleNotificationCpu)->Iterations(1)->UseRealTime();

}  // namespace
