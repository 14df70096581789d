// vsl sound ...: beeper tones and the repeating wave through the library,
// wave files, sound events, the volume and what played through the host.
// The library's operations are control commands of this program, so a vsl
// that owns the terminal runs them for a vsl in another shell.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/sound.h"
#include "vsl.h"
#include "vslhost/platform.h"

namespace vsl {
namespace {

using vslemu::control::Result;

// Both helpers leave the output text empty and put the message in the error text; they differ in
// the exit code.
Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {kFailed, "", "vsl: " + text + "\n"}; }

// Accepts a decimal number only if it takes up the whole text and lies within lo and hi: 50ms
// fails because parsing stops at the m. On failure out keeps its old value, which is how callers'
// defaults survive.
bool ParseInt(const std::string &s, long long lo, long long hi, long long *out) {
  // At most 12 characters can't overflow a long long, so strtoll needs no overflow check. The
  // longest value the callers allow, -2147483648, has 11.
  if (s.empty() || s.size() > 12) return false;
  char *end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::string ErrorText(SdkErrorCode code) {
  // Zeroed, so the result is just the code and a space if no details are filled in.
  char details[260] = {0};
  vslsdkerrors_getErrorDetails(code, details);
  return Hex(code, 8) + " " + details;
}

VslSoundCapture Newest() {
  // Zeroed, so the sequence reads 0 when there is no capture to return. Tone relies on this for
  // its comparison before the first sound.
  VslSoundCapture e{};
  VslSoundCaptured(&e, 1);
  return e;
}

// Returns once what started after `before` has played to its end.
void WaitPlayed(DWORD before, DWORD timeoutMs) {
  // Sequence numbers tell new sounds from old: with before at 7, this waits for number 8. If none
  // appears in time there is nothing to wait out.
  if (!VslSoundWaitCaptured(before + 1, timeoutMs)) return;
  const VslSoundCapture e = Newest();
  // endUs is compared with the steady clock in microseconds, so now has to be taken from the same
  // clock in the same unit.
  const auto now = static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
  // A driver's sound is captured whole at once and plays on for its length.
  if (e.endUs > now) std::this_thread::sleep_for(std::chrono::microseconds(e.endUs - now));
}

// sound-tone FREQ MS [VOLUME]
Result Tone(const std::vector<std::string> &args, bool json) {
  // args[0] is the command's own name, so two or three values make a size of 3 or 4.
  if (args.size() < 3 || args.size() > 4) return Usage("usage: sound tone FREQ MS [VOLUME]");
  long long frequency = 0, duration = 0, volume = 50;
  if (!ParseInt(args[1], INT32_MIN, INT32_MAX, &frequency) || !ParseInt(args[2], INT32_MIN, INT32_MAX, &duration) ||
      (args.size() == 4 && !ParseInt(args[3], INT32_MIN, UINT32_MAX, &volume)))
    return Usage("FREQ, MS and VOLUME are whole numbers");
  // This must be read before the tone starts; taken later, it could already include the new sound,
  // and WaitPlayed would wait for one more.
  const DWORD before = Newest().sequence;
  const int r = PlayToneCommon(static_cast<int>(frequency), static_cast<int>(duration),
                               static_cast<unsigned>(static_cast<uint32_t>(volume)));
  if (r != 0) {
    char text[256];
    bool argument = false;
    GetPlayToneErrorMessage(r, text, sizeof text, &argument);
    // The library says whether an argument was at fault, and that decides between the usage and
    // the failure exit code.
    return {argument ? kUsage : kFailed, "", "vsl: " + std::string(text) + " (" + std::to_string(r) + ")\n"};
  }
  // The limit is for the sound to be captured, not for its length: 300 ms allows 2300 ms, and
  // 60000 ms is capped to 7000 ms. WaitPlayed then sleeps through what remains of the sound.
  WaitPlayed(before, static_cast<DWORD>(std::min<long long>(duration, 5000)) + 2000);
  const VslSoundCapture e = Newest();
  // If no newer capture showed up, the source stays empty instead of naming an earlier sound.
  const std::string by = e.sequence > before ? Utf16ToUtf8(e.source) : "";
  if (json) return {kOk, "{\"result\":0,\"playedBy\":" + JsonString(by) + "}\n", ""};
  return {kOk, by.empty() ? "" : "played by " + Shown(by) + "\n", ""};
}

// Set by sound-stop-repeat, for a `sound repeat` waiting in this process.
struct RepeatWait {
  // Guards stopped, which the stop command sets while StayWhilePlaying may be waiting on cv.
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
};
RepeatWait &Waiting() {
  // Allocated once and never freed, so a thread still waiting while the process exits doesn't lose
  // its mutex.
  static RepeatWait *const w = new RepeatWait;
  return *w;
}

Result Repeat(const std::vector<std::string> &args, bool json) {
  long long interval = 0;
  if (args.size() != 3 || !ParseInt(args[2], INT32_MIN, INT32_MAX, &interval))
    return Usage("usage: sound repeat FILE INTERVAL  (INTERVAL in milliseconds)");
  {
    std::lock_guard<std::mutex> lk(Waiting().mu);
    // Cleared before the wave starts. If this came afterwards, it could erase a stop that arrived
    // in between, and the wait would go on without a sound.
    Waiting().stopped = false;
  }
  const std::u16string file = Utf8ToUtf16(args[1]);
  // This command doesn't wait; the sound repeat callback does that through StayWhilePlaying, which
  // leaves the command free to answer another shell at once.
  const SdkErrorCode r = Sound_PlayRepeatingWave(file.c_str(), static_cast<int>(interval));
  if (r != 0) return Failed("Sound_PlayRepeatingWave: " + ErrorText(r));
  if (json) return {kOk, "{\"repeating\":" + JsonString(args[1]) + ",\"interval\":" + std::to_string(interval) + "}\n", ""};
  return {kOk, "", ""};
}

Result StopRepeat(const std::vector<std::string> &args, bool) {
  if (args.size() != 1) return Usage("usage: sound stop-repeat");
  const int r = Sound_StopRepeatingWave();
  {
    std::lock_guard<std::mutex> lk(Waiting().mu);
    // Set even when the library reports a failed stop, so the waiting process is released either
    // way. Setting it under the lock means a waiter can't miss it between testing the flag and
    // going to sleep.
    Waiting().stopped = true;
  }
  Waiting().cv.notify_all();
  if (r != 0) return Failed("Sound_StopRepeatingWave: the sound did not stop (" + std::to_string(r) + ")");
  return {kOk, "", ""};
}

// Registration happens during static initialization, before main, so the names are known when the
// first command is run. The chain stops at the first one that fails.
const bool g_registered = vslemu::control::AddCommand("sound-tone", &Tone) &&
                          vslemu::control::AddCommand("sound-repeat", &Repeat) &&
                          vslemu::control::AddCommand("sound-stop-repeat", &StopRepeat);

// Keeps a sound this process started (a loop) playing until the user ends
// it, or for `seconds`; another shell's `vsl sound stop-repeat` ends a
// repeat too.
void StayWhilePlaying(Context &ctx, double seconds, bool repeat) {
  // There is nothing to keep alive if the start failed, or if the sound plays in another process
  // that owns the terminal.
  if (ctx.exitCode != kOk || ctx.session.remote()) return;
  std::cout << (ctx.json ? "{\"playing\":true}" : "playing") << std::endl;
  std::cerr << "vsl: " << (repeat ? "vsl sound stop-repeat" : "vsl sound stop") << " from another shell or Ctrl-C stops\n";
  auto &w = Waiting();
  std::unique_lock<std::mutex> lk(w.mu);
  // Testing the flag, not just the wake-up, covers false wake-ups and a stop that came before the
  // wait began. The wait gives up the mutex while it sleeps, so StopRepeat can take it.
  const auto done = [&] { return repeat && w.stopped; };
  if (seconds > 0)
    w.cv.wait_for(lk, std::chrono::duration<double>(seconds), done);
  else
    w.cv.wait(lk, done);
}

}  // namespace

void AddSoundCommands(CLI::App &app, Context &ctx) {
  auto *sound = app.add_subcommand("sound", "Beeper tones, wave files, sound events, the volume and what played");
  sound->require_subcommand(1);
  struct Args {
    // Numbers are kept as text: they travel as command arguments and are parsed by the process
    // that runs the command, and an empty volume means that none was given.
    std::string frequency, duration, volume, file, name, interval;
    bool loop = false;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();

  auto *tone = sound->add_subcommand("tone", "Sound a tone (the beeper, else a square wave); waits until it played");
  tone->add_option("FREQ", a->frequency, "Frequency in hertz, 20..20000")->required();
  tone->add_option("MS", a->duration, "Duration in milliseconds, at least 1")->required();
  tone->add_option("VOLUME", a->volume, "Volume 0..100 (default 50; the beeper has none)");
  tone->callback([&ctx, a] {
    std::vector<std::string> args{"sound-tone", a->frequency, a->duration};
    // Without a volume the command has three elements, and Tone uses its default of 50.
    if (!a->volume.empty()) args.push_back(a->volume);
    ctx.RunControl(args);
  });
  auto *play = sound->add_subcommand("play", "Play a wave file of the terminal (\\Temp\\a.wav); waits until it played");
  play->add_option("FILE", a->file, "Terminal file name")->required();
  play->add_flag("--loop", a->loop, "Play it over and over until stopped");
  play->add_option("--for", a->seconds, "With --loop: stop after this many seconds");
  play->callback([&ctx, a] {
    std::vector<std::string> args{"sound-play", a->file};
    if (a->loop) args.push_back("--loop");
    ctx.RunControl(args);
    if (a->loop) StayWhilePlaying(ctx, a->seconds, false);
  });
  auto *system = sound->add_subcommand("system", "Play a sound event (HKCU\\ControlPanel\\Sounds\\NAME)");
  system->add_option("NAME", a->name, "Sound event name")->required();
  system->callback([&ctx, a] { ctx.RunControl({"sound-system", a->name}); });
  sound->add_subcommand("stop", "Stop the sound that plays")->callback([&ctx] { ctx.RunControl({"sound-stop"}); });
  auto *repeat = sound->add_subcommand("repeat", "Play a wave file, pause INTERVAL ms, and again, until stopped");
  repeat->add_option("FILE", a->file, "Terminal file name")->required();
  repeat->add_option("INTERVAL", a->interval, "Pause between plays in milliseconds")->required();
  repeat->add_option("--for", a->seconds, "Stop after this many seconds");
  repeat->callback([&ctx, a] {
    ctx.RunControl({"sound-repeat", a->file, a->interval});
    StayWhilePlaying(ctx, a->seconds, true);
    // Reached when --for runs out as well as after stop-repeat, so the wave is stopped here in
    // both cases. A wave started in another program is left to go on there.
    if (!ctx.session.remote()) Sound_StopRepeatingWave();
  });
  sound->add_subcommand("stop-repeat", "Stop the repeating wave")->callback([&ctx] {
    ctx.RunControl({"sound-stop-repeat"});
  });
  auto *volume = sound->add_subcommand("volume", "Show or set the audio volume (percent)");
  volume->add_option("PERCENT", a->volume, "New volume 0..100");
  volume->callback([&ctx, a] {
    std::vector<std::string> args{"sound-volume"};
    // With no percentage, the command is sent by its name alone, which asks for the present
    // volume.
    if (!a->volume.empty()) args.push_back(a->volume);
    ctx.RunControl(args);
  });
  sound->add_subcommand("captured", "What the terminal played: source, format, duration, measured frequency")
      ->callback([&ctx] { ctx.RunControl({"sound-captured"}); });
  sound->add_subcommand("voice", "A voice call's audio on \"WAV1:\": routed or not, its volume, how often each was set")
      ->callback([&ctx] { ctx.RunControl({"audio-state"}); });
}

}  // namespace vsl
