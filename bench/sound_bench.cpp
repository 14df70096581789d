// Sound and LEDs: a buffer written to a wave output until its report on the
// output's audio thread (against the one-hop condition-variable hand-off),
// LED_Set against a bare DeviceIoControl on the same driver, and the CPU an
// open, idle wave output costs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench_support.h"
#include "VslSdkCommon/led.h"
#include "vslemu/led.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslproto/led.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Terminal {
 public:
  Terminal() {
    VslHostReset();
    std::string error;
    ok_ = vslemu::InstallTerminal(vslemu::Profile(), &error) && vslemu::LedHardware::Installed() != nullptr;
  }
  ~Terminal() {
    LED_Dispose();
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The audio thread's report of the buffer, waited for as the baseline's
// receiver waits (a condition variable, no spinning).
struct Reported {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  static void Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (message != WOM_DONE) return;
    auto *self = reinterpret_cast<Reported *>(instance);
    std::lock_guard<std::mutex> lock(self->mu);
    self->done = true;
    self->cv.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return done; });
    done = false;
  }
};

// From waveOutWrite until the audio thread takes the buffer up (the capture
// entry's start, stamped there in microseconds); an empty buffer, so each
// round ends at once. The next write waits for the report.
void BM_WaveWriteToAudioThread(benchmark::State &state) {
  VslHostReset();
  VslHostSetAudioOutput(TRUE);
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  Reported reported;
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Reported::Callback),
                  reinterpret_cast<DWORD_PTR>(&reported), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    state.SkipWithError("cannot open the wave output");
    return;
  }
  WAVEHDR header{};
  waveOutPrepareHeader(out, &header, sizeof header);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (waveOutWrite(out, &header, sizeof header) != MMSYSERR_NOERROR) {
      state.SkipWithError("waveOutWrite failed");
      break;
    }
    reported.Wait();
    // The audio thread stamps the capture entry as it takes the buffer up.
    VslSoundCapture taken{};
    VslSoundCaptured(&taken, 1);
    const auto at = std::chrono::microseconds(taken.startUs);
    state.SetIterationTime(Seconds(std::chrono::duration_cast<Clock::duration>(at) - start.time_since_epoch()));
  }
  waveOutUnprepareHeader(out, &header, sizeof header);
  waveOutClose(out);
  VslHostReset();
}
BENCHMARK(BM_WaveWriteToAudioThread)->UseManualTime();

void BM_LedSet(benchmark::State &state) {
  Terminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot install the terminal");
    return;
  }
  vslemu::LedHardware::Installed()->SetLogCapacity(1);
  int colour = LED_COLOUR_RED;
  for (auto _ : state) {
    colour = colour == LED_COLOUR_RED ? LED_COLOUR_GREEN : LED_COLOUR_RED;
    benchmark::DoNotOptimize(LED_Set(0, colour));
  }
}
BENCHMARK(BM_LedSet);

// The same request on a handle of its own, without the library.
void BM_LedBareIoControl(benchmark::State &state) {
  Terminal terminal;
  HANDLE nld = CreateFileW(vsl::proto::led::kStreamName, 0xC0000000u, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!terminal.ok() || nld == INVALID_HANDLE_VALUE) {
    state.SkipWithError("cannot open the LED driver");
    return;
  }
  vslemu::LedHardware::Installed()->SetLogCapacity(1);
  vsl::proto::led::LED_SET_ONE set{0, LED_COLOUR_RED};
  for (auto _ : state) {
    set.colour = set.colour == LED_COLOUR_RED ? LED_COLOUR_GREEN : LED_COLOUR_RED;
    BYTE answer = 0;
    DWORD returned = 0;
    benchmark::DoNotOptimize(
        DeviceIoControl(nld, vsl::proto::led::IOCTL_LED_SET_ONE, &set, sizeof set, &answer, 1, &returned, nullptr));
  }
  CloseHandle(nld);
}
BENCHMARK(BM_LedBareIoControl);

// CPU time the whole process spends over 200 ms while a wave output is open
// with nothing to play.
void BM_IdleWaveOutputCpu(benchmark::State &state) {
  VslHostReset();
  VslHostSetAudioOutput(TRUE);
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  HWAVEOUT out = nullptr;
  if (waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    state.SkipWithError("cannot open the wave output");
    return;
  }
  vslbench::CountIdleCpu(state);
  waveOutClose(out);
  VslHostReset();
}
BENCHMARK(BM_IdleWaveOutputCpu)->Iterations(1)->UseRealTime();

}  // namespace
