// vsl_bench's entry point: Google Benchmark's own, plus
//   --pinned[=CPU]  run every thread of the process on one CPU (the lowest
//                   one the process may use, unless given), which takes the
//                   machine's wake-up latencies out and leaves our own cost;
// and, after the table, each path beside its baseline from the same run with
// the ratio of their medians (of the repetitions, --benchmark_repetitions=N;
// the single figure without repetitions).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Pair {
  const char *path;
  const char *baseline;
};

// Benchmark names without their time-type suffix.
constexpr Pair kPairs[] = {
    {"BM_BacklightSetting", "BM_BareParameterRead"},
    {"BM_BatteryChangeToQueue", "BM_CondVarTwoHops"},
    {"BM_NamedEventPingPong", "BM_CondVarEventPingPong"},
    {"BM_MsgQueuePingPong", "BM_CondVarPingPong"},
    {"BM_PressToListener", "BM_CondVarOneHop"},
    {"BM_InterfaceToListener", "BM_CondVarOneHop"},
    {"BM_DockToWait", "BM_CondVarOneHop"},
    {"BM_AdapterMediaEvent", "BM_CondVarOneHop"},
    {"BM_PressToWindow", "BM_CondVarTwoHops"},
    {"BM_ScanToWindow/13", "BM_ScanCondVarTwoHops"},
    {"BM_SecurityChangeToWindow", "BM_CondVarOneHop"},
    {"BM_ScanToWindow/4096", "BM_ScanCondVarTwoHops"},
    {"BM_RfidReadData", "BM_RfidRawBlockRequests"},
    {"BM_RfidTriggerToWindow", "BM_CondVarOneHop"},
    {"BM_GetAllProfiles", "BM_ReadProfileHeaders"},
    {"BM_KeyboardCommandConfirmed", "BM_CondVarPingPong"},
    {"BM_WlanGetCurrentConnection", "BM_UioOpenQueryClose"},
    {"BM_WaveWriteToAudioThread", "BM_CondVarOneHop"},
    {"BM_LedSet", "BM_LedBareIoControl"},
    {"BM_KeyToWindow", "BM_CondVarOneHop"},
    {"BM_EmulatedKeyToWindow", "BM_CondVarOneHop"},
    {"BM_DialToWindow", "BM_CondVarTwoHops"},
    {"BM_WwanGetPinState", "BM_CondVarThreeHops"},
    {"BM_WwanSignalToListener", "BM_CondVarTwoHops"},
    {"BM_WwanVoiceToEventQueue", "BM_CondVarThreeHops"},
};

double Nanoseconds(const benchmark::BenchmarkReporter::Run &run) {
  double t = run.GetAdjustedRealTime();
  switch (run.time_unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    case benchmark::kNanosecond: return t;
  }
  return t;
}

// Passes everything to the usual display reporter (the library's own, which
// it keeps) and keeps each benchmark's median real time per iteration.
class PairReporter final : public benchmark::BenchmarkReporter {
 public:
  explicit PairReporter(benchmark::BenchmarkReporter *display) : display_(display) {}

  bool ReportContext(const Context &context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run> &runs) override {
    display_->ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      medians_[name] = Nanoseconds(run);
    }
  }
  void Finalize() override { display_->Finalize(); }

  void PrintPairs(std::FILE *out, const char *pinning) const {
    bool header = false;
    for (const Pair &p : kPairs) {
      auto a = medians_.find(p.path);
      auto b = medians_.find(p.baseline);
      if (a == medians_.end() || b == medians_.end() || b->second <= 0) continue;
      if (!header) {
        std::fprintf(out, "\nPaths against their baselines (%s, median real time):\n", pinning);
        std::fprintf(out, "%-24s %12s  %-26s %12s  %6s\n", "path", "ns", "baseline", "ns", "ratio");
        header = true;
      }
      std::fprintf(out, "%-24s %12.0f  %-26s %12.0f  %5.2fx\n", p.path, a->second, p.baseline, b->second,
                   a->second / b->second);
    }
  }

 private:
  benchmark::BenchmarkReporter *display_;
  std::map<std::string, double> medians_;
};

// Removes --pinned[=CPU] from argv. Returns false on a malformed value.
bool TakePinnedFlag(int *argc, char **argv, bool *pinned, int *cpu) {
  int out = 1;
  bool ok = true;
  for (int i = 1; i < *argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--pinned") == 0) {
      *pinned = true;
      continue;
    }
    if (std::strncmp(a, "--pinned=", 9) == 0) {
      char *end = nullptr;
      long v = std::strtol(a + 9, &end, 10);
      if (end == a + 9 || *end != 0 || v < 0 || v >= CPU_SETSIZE) {
        ok = false;
      } else {
        *pinned = true;
        *cpu = static_cast<int>(v);
      }
      continue;
    }
    argv[out++] = argv[i];
  }
  *argc = out;
  argv[out] = nullptr;
  return ok;
}

// Threads started later inherit the calling thread's affinity, so pinning
// the main thread before any benchmark runs pins them all.
bool Pin(int *cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (*cpu < 0) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &allowed)) {
        *cpu = c;
        break;
      }
    }
    if (*cpu < 0) return false;
  }
  CPU_SET(*cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool pinned = false;
  int cpu = -1;
  if (!TakePinnedFlag(&argc, argv, &pinned, &cpu)) {
    std::fprintf(stderr, "vsl_bench: --pinned takes a CPU number\n");
    return 1;
  }
  // The pair summary goes where it cannot break a machine-readable format.
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0 && std::strcmp(argv[i] + 19, "console") != 0)
      console = false;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char pinning[64] = "unpinned";
  if (pinned) {
    if (!Pin(&cpu)) {
      std::perror("vsl_bench: cannot pin to the CPU");
      return 1;
    }
    std::snprintf(pinning, sizeof(pinning), "pinned to CPU %d", cpu);
  }
  PairReporter reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::cout.flush();
  reporter.PrintPairs(console ? stdout : stderr, pinning);
  benchmark::Shutdown();
  return 0;
}
