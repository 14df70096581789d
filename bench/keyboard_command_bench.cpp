// The keyboard on the emulated terminal: a confirmed keyboard command's round
// trip (the application writes it into the keyboard's queue, the keyboard's
// reader performs it and signals the completion event the application waits
// on), against a bare std::condition_variable ping-pong over the same two
// hops; and what the idle keyboard (its reader, broadcaster and change
// watcher, all waiting) costs in CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "VslSdkCommon/keyboard.h"
#include "bench_support.h"
#include "vslproto/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

using vslbench::KeyboardTerminal;

void BM_KeyboardCommandConfirmed(benchmark::State &state) {
  KeyboardTerminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot install the terminal");
    return;
  }
  // Skip: performed and confirmed, with nothing else to do.
  for (auto _ : state) {
    if (keyboard_InjectKeyboardCommand(vsl::proto::keyboard::kSkip, 0, vsl::proto::keyboard::kFlagWaitForCompletion) !=
        0) {
      state.SkipWithError("the command was not confirmed");
      break;
    }
  }
}
BENCHMARK(BM_KeyboardCommandConfirmed)->UseRealTime();

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_IdleKeyboardCpu(benchmark::State &state) {
  KeyboardTerminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot install the terminal");
    return;
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cpu += ProcessCpuSeconds() - cpuStart;
    wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
  }
  state.counters["cpu_ms"] = 1000.0 * cpu;
  state.counters["wall_ms"] = 1000.0 * wall;
  state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_IdleKeyboardCpu)->Iterations(1)->UseRealTime();

}  // namespace
