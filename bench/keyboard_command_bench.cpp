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

void BM_IdleKeyboardCpu(benchmark::State &state) {
  KeyboardTerminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot install the terminal");
    return;
  }
  vslbench::CountIdleCpu(state);
}
BENCHMARK(BM_IdleKeyboardCpu)->Iterations(1)->UseRealTime();

}  // namespace
