// Event hand-off between two threads (the trigger consumers' "On"/"Off"
// named-event path): ping-pong over two named auto-reset events, measured
// against the same hand-off over a bare std::condition_variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vslhost/control.h"
#include "vslhost/kernel.h"

namespace {

void BM_NamedEventPingPong(benchmark::State &state) {
  VslHostReset();  // a bare host: no terminal is booted for the benchmark
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"Bench.Ping");
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"Bench.Pong");
  if (ping == nullptr || pong == nullptr) {
    state.SkipWithError("cannot create the events");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    // The echo side opens the events by name, as a consumer does.
    HANDLE in = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Bench.Ping");
    HANDLE out = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Bench.Pong");
    while (WaitForSingleObject(in, INFINITE) == WAIT_OBJECT_0 && !stop.load(std::memory_order_relaxed)) SetEvent(out);
    CloseHandle(in);
    CloseHandle(out);
  });
  for (auto _ : state) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, INFINITE) != WAIT_OBJECT_0) {
      state.SkipWithError("wait failed");
      break;
    }
  }
  stop = true;
  SetEvent(ping);
  echo.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_NamedEventPingPong)->UseRealTime();

// The baseline: one lock, a flag and a condition variable per direction.
void BM_CondVarEventPingPong(benchmark::State &state) {
  std::mutex mu;
  std::condition_variable pingCv, pongCv;
  bool ping = false, pong = false, stop = false;
  std::thread echo([&] {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      pingCv.wait(lk, [&] { return ping || stop; });
      if (stop) return;
      ping = false;
      pong = true;
      pongCv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(mu);
    ping = true;
    pingCv.notify_one();
    pongCv.wait(lk, [&] { return pong; });
    pong = false;
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    stop = true;
  }
  pingCv.notify_one();
  echo.join();
}
BENCHMARK(BM_CondVarEventPingPong)->UseRealTime();

}  // namespace
