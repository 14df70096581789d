// sound-tone, sound-repeat, sound-stop-repeat: beeper tones and the repeating
// wave through the library.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "VslSdkCommon/sound.h"
#include "common.h"
#include "vslhost/platform.h"

namespace vsl::commands {
namespace {

// Takes a whole decimal number in lo..hi and leaves *out alone on failure. The 12-character cap
// fits "-2147483648" (11) and "4294967295" (10) yet keeps strtoll far from overflow; text left
// after the digits, as in "50ms", is refused.
bool ParseInt(const std::string &s, long long lo, long long hi, long long *out) {
  if (s.empty() || s.size() > 12) return false;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The struct starts zeroed, so if nothing is filled in, sequence reads 0 and any later sound
// counts as newer.
VslSoundCapture Newest() {
  VslSoundCapture e{};
  VslSoundCaptured(&e, 1);
  return e;
}

// Returns once what started after `before` has played to its end.
void WaitPlayed(DWORD before, DWORD timeoutMs) {
  // Sequence numbers tell a new sound from an old one: with 7 as the newest before the call, this
  // waits for 8. On a timeout there is nothing to wait out.
  if (!VslSoundWaitCaptured(before + 1, timeoutMs)) return;
  const VslSoundCapture e = Newest();
  // endUs is compared with the steady clock in microseconds, so both must count from the same
  // epoch.
  const auto now = static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
  // A driver's sound is captured whole at once and plays on for its length.
  if (e.endUs > now) std::this_thread::sleep_for(std::chrono::microseconds(e.endUs - now));
}

// sound-tone FREQ MS [VOLUME]
Result Tone(const Args &args, bool json) {
  if (args.size() < 3 || args.size() > 4) return Usage("usage: sound tone FREQ MS [VOLUME]");
  long long frequency = 0, duration = 0, volume = 50;
  // The volume range spans signed and unsigned 32-bit values, since the cast below folds them
  // together: -1 and 4294967295 reach the library as the same number.
  if (!ParseInt(args[1], INT32_MIN, INT32_MAX, &frequency) || !ParseInt(args[2], INT32_MIN, INT32_MAX, &duration) ||
      (args.size() == 4 && !ParseInt(args[3], INT32_MIN, UINT32_MAX, &volume)))
    return Usage("FREQ, MS and VOLUME are whole numbers");
  // Must be read before the tone starts, or the tone's own capture could be taken for an older
  // one.
  const DWORD before = Newest().sequence;
  const int r = PlayToneCommon(static_cast<int>(frequency), static_cast<int>(duration),
                               static_cast<unsigned>(static_cast<uint32_t>(volume)));
  if (r != 0) {
    char text[256];
    bool argument = false;
    GetPlayToneErrorMessage(r, text, sizeof text, &argument);
    return {argument ? kUsage : kFailed, "", "vsl: " + std::string(text) + " (" + std::to_string(r) + ")\n"};
  }
  // This limits the wait for the capture to appear: 300 ms of tone allows 2300 ms, 60000 ms allows
  // 7000.
  WaitPlayed(before, static_cast<DWORD>(std::min<long long>(duration, 5000)) + 2000);
  const VslSoundCapture e = Newest();
  const std::string by = e.sequence > before ? Utf16ToUtf8(e.source) : "";
  if (json) return {kOk, "{\"result\":0,\"playedBy\":" + JsonString(by) + "}\n", ""};
  return {kOk, by.empty() ? "" : "played by " + Shown(by) + "\n", ""};
}

// Set by sound-stop-repeat, for a `sound repeat` waiting in this process.
struct RepeatWait {
  // Guards stopped; cv is notified after it changes.
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};
// Allocated once and not deleted, so a thread still waiting at process exit doesn't find the mutex
// or condition variable destroyed.
RepeatWait &Waiting() {
  static RepeatWait *const w = new RepeatWait;
  return *w;
}

Result Repeat(const Args &args, bool json) {
  long long interval = 0;
  if (args.size() != 3 || !ParseInt(args[2], INT32_MIN, INT32_MAX, &interval))
    return Usage("usage: sound repeat FILE INTERVAL  (INTERVAL in milliseconds)");
  {
    // Cleared before the wave starts: clearing it afterwards could wipe out a stop that came in
    // between, and the waiter would miss it.
    std::lock_guard<std::mutex> lk(Waiting().mu);
    Waiting().stopped = false;
  }
  const std::u16string file = Utf8ToUtf16(args[1]);
  if (const SdkErrorCode r = Sound_PlayRepeatingWave(file.c_str(), static_cast<int>(interval)))
    return Failure("Sound_PlayRepeatingWave", r);
  if (json) return {kOk, "{\"repeating\":" + JsonString(args[1]) + ",\"interval\":" + std::to_string(interval) + "}\n", ""};
  return {kOk, "", ""};
}

Result StopRepeat(const Args &args, bool) {
  if (args.size() != 1) return Usage("usage: sound stop-repeat");
  const int r = Sound_StopRepeatingWave();
  {
    // Set even when the library call failed, so a waiting repeat is released either way. Holding
    // the mutex keeps the change from slipping between the waiter's check and its sleep.
    std::lock_guard<std::mutex> lk(Waiting().mu);
    Waiting().stopped = true;
  }
  Waiting().cv.notify_all();
  if (r != 0) return Failed("Sound_StopRepeatingWave: the sound did not stop (" + std::to_string(r) + ")");
  return {kOk, "", ""};
}

const bool g_registered = vslemu::control::AddCommand("sound-tone", &Tone) &&
                          vslemu::control::AddCommand("sound-repeat", &Repeat) &&
                          vslemu::control::AddCommand("sound-stop-repeat", &StopRepeat);

}  // namespace

bool WaitForStopRepeat(std::chrono::milliseconds timeout) {
  auto &w = Waiting();
  std::unique_lock<std::mutex> lk(w.mu);
  // The predicate covers spurious wakeups and a stop that came before the wait began. The result
  // is false on a timeout; the flag stays set until the next Repeat clears it.
  return w.cv.wait_for(lk, timeout, [&] { return w.stopped; });
}

}  // namespace vsl::commands
