// Trigger event delivery on the emulated terminal: how long a press takes
// from the emulated driver to the consumer's listener (one thread hop) and to
// a window procedure on the application's thread (two hops), each against a
// bare std::condition_variable hand-off over the same number of hops; how
// many events a second one consumer takes without loss; and what an idle,
// started consumer costs in CPU time.
//
// Latencies are one way: the sending side takes the time just before it
// injects, the receiving side just as the event arrives, and the benchmark
// reports that difference as the iteration's time (manual time). Waiting for
// the receiver to report back is not counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VslSdkCommon/trigger.h"
#include "bench_support.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslemu/trigger.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"

namespace {

using vslbench::Relay;

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::ProcessCpuSeconds;
using vslbench::Relay;
using vslbench::Seconds;
constexpr DWORD kScan = 0x1;

// A fresh host with the built-in terminal for one benchmark.
class Terminal {
 public:
  Terminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error);
    hardware_ = ok_ ? vslemu::TriggerHardware::Installed() : nullptr;
    ok_ = ok_ && hardware_ != nullptr;
  }
  ~Terminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  bool ok() const { return ok_; }
  vslemu::TriggerHardware &hardware() const { return *hardware_; }

 private:
  bool ok_ = false;
  vslemu::TriggerHardware *hardware_ = nullptr;
};


// A queue consumer registered with the driver and mapped to the scan button,
// through a driver interface of its own.
class MappedConsumer {
 public:
  MappedConsumer(const char16_t *name, VSL::Trigger::TriggerConsumerListener *listener)
      : api_(CreateTriggerDriverApi()), consumer_(CreateTriggerConsumer(TRIGGER_CONSUMER_QUEUE, name)) {
    ok_ = api_ && consumer_ && api_->Open() == TRIGGER_STATUS_OK &&
          api_->RegisterConsumer(name, TRIGGER_CONSUMER_QUEUE) == TRIGGER_STATUS_OK &&
          api_->AddMapping(kScan, name, 0) == TRIGGER_STATUS_OK && consumer_->Start(listener) == TRIGGER_STATUS_OK;
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<VSL::Trigger::TriggerApi> api_;
  std::unique_ptr<VSL::Trigger::TriggerConsumer> consumer_;
  bool ok_ = false;
};

class ArrivalListener : public VSL::Trigger::TriggerConsumerListener {
 public:
  explicit ArrivalListener(Arrival &arrival) : arrival_(arrival) {}
  void OnTriggerEvent(const VSL::Trigger::TriggerEvent &) override { arrival_.Arrive(); }

 private:
  Arrival &arrival_;
};

// Alternate press and release, as the hardware does.
bool Inject(vslemu::TriggerHardware &hardware, bool &pressed) {
  pressed = !pressed;
  return pressed ? hardware.Press(kScan) : hardware.Release(kScan);
}

// --- one hop: injector -> consumer worker -------------------------------------

void BM_PressToListener(benchmark::State &state) {
  Terminal terminal;
  Arrival arrival;
  ArrivalListener listener(arrival);
  MappedConsumer consumer(u"BenchListener", &listener);
  if (!terminal.ok() || !consumer.ok()) {
    state.SkipWithError("cannot set up the terminal and consumer");
    return;
  }
  bool pressed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Inject(terminal.hardware(), pressed)) {
      state.SkipWithError("press refused");
      break;
    }
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("event lost");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
  }
}
BENCHMARK(BM_PressToListener)->UseManualTime();

void BM_CondVarOneHop(benchmark::State &state) {
  Arrival arrival;
  Relay worker([&] { arrival.Arrive(); });
  for (auto _ : state) {
    const auto start = Clock::now();
    worker.Go();
    state.SetIterationTime(Seconds(arrival.Wait() - start));
  }
}
BENCHMARK(BM_CondVarOneHop)->UseManualTime();

// --- two hops: injector -> consumer worker -> window thread -------------------

// Through the flat API as an application uses it.
class FlatControl {
 public:
  FlatControl(const char16_t *consumer, HWND window) {
    ok_ = CreateTriggerControlInternal() == TRIGGER_STATUS_OK && InitializeInternal() == TRIGGER_STATUS_OK &&
          RegisterConsumerInternal(consumer) == TRIGGER_STATUS_OK &&
          AddMappingInternal(kScan, consumer, 0) == TRIGGER_STATUS_OK &&
          RegisterForEventsInternal(consumer, window) == TRIGGER_STATUS_OK;
  }
  ~FlatControl() { DestroyTriggerControlInternal(); }
  FlatControl(const FlatControl &) = delete;
  FlatControl &operator=(const FlatControl &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

void BM_PressToWindow(benchmark::State &state) {
  Terminal terminal;
  Arrival arrival;
  vslbench::ArrivalWindow window(arrival, TRIGGER_EVENT_MESSAGE, u"TriggerBenchWindow");
  FlatControl control(u"BenchWindow", window.window());
  if (!terminal.ok() || window.window() == nullptr || !control.ok()) {
    state.SkipWithError("cannot set up the terminal, window and control");
    return;
  }
  bool pressed = false;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!Inject(terminal.hardware(), pressed)) {
      state.SkipWithError("press refused");
      break;
    }
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("event lost");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
  }
}
BENCHMARK(BM_PressToWindow)->UseManualTime();

void BM_CondVarTwoHops(benchmark::State &state) {
  Arrival arrival;
  Relay second([&] { arrival.Arrive(); });
  Relay first([&] { second.Go(); });
  for (auto _ : state) {
    const auto start = Clock::now();
    first.Go();
    state.SetIterationTime(Seconds(arrival.Wait() - start));
  }
}
BENCHMARK(BM_CondVarTwoHops)->UseManualTime();

// --- sustained throughput into one consumer -----------------------------------

class CountingListener : public VSL::Trigger::TriggerConsumerListener {
 public:
  void OnTriggerEvent(const VSL::Trigger::TriggerEvent &) override {
    delivered.fetch_add(1, std::memory_order_release);
  }
  std::atomic<uint64_t> delivered{0};
};

// The injector keeps at most `window` events in flight (injected, not yet
// delivered): with a window under the queue's 60 records the consumer keeps
// up and nothing may be lost. A window of 0 injects without waiting, to show
// what a burst beyond the queue loses.
void BM_SustainedThroughput(benchmark::State &state) {
  const uint64_t window = static_cast<uint64_t>(state.range(0));
  Terminal terminal;
  CountingListener listener;
  MappedConsumer consumer(u"BenchThroughput", &listener);
  if (!terminal.ok() || !consumer.ok()) {
    state.SkipWithError("cannot set up the terminal and consumer");
    return;
  }
  auto &hardware = terminal.hardware();
  const uint64_t droppedBefore = hardware.DroppedEvents();
  uint64_t injected = 0;
  bool pressed = false;
  for (auto _ : state) {
    if (window != 0) {
      while (injected - listener.delivered.load(std::memory_order_acquire) >= window) std::this_thread::yield();
    }
    Inject(hardware, pressed);
    ++injected;
  }
  // Let the consumer drain what is still queued before counting.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const uint64_t lostAtInjection = hardware.DroppedEvents() - droppedBefore;
  while (listener.delivered.load(std::memory_order_acquire) + lostAtInjection < injected && Clock::now() < deadline)
    std::this_thread::yield();
  const uint64_t dropped = hardware.DroppedEvents() - droppedBefore;
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(injected), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(dropped);
  state.counters["lost_pct"] = injected != 0 ? 100.0 * static_cast<double>(dropped) / static_cast<double>(injected) : 0;
}
BENCHMARK(BM_SustainedThroughput)->Arg(50)->Arg(0)->UseRealTime()->MinTime(1.0);

// --- an idle consumer ----------------------------------------------------------

// CPU time the whole process spends over 200 ms while one consumer (and the
// driver's observer thread) wait for events that do not come.
void BM_IdleConsumerCpu(benchmark::State &state) {
  Terminal terminal;
  CountingListener listener;
  MappedConsumer consumer(u"BenchIdle", &listener);
  if (!terminal.ok() || !consumer.ok()) {
    state.SkipWithError("cannot set up the terminal and consumer");
    return;
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cpu += ProcessCpuSeconds() - cpuStart;
    wall += Seconds(Clock::now() - wallStart);
  }
  state.counters["cpu_ms"] = 1000.0 * cpu;
  state.counters["wall_ms"] = 1000.0 * wall;
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_IdleConsumerCpu)->Iterations(1)->UseRealTime();

}  // namespace
