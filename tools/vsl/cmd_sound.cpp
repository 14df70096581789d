// vsl sound ...: beeper tones and the repeating wave through the library
// (sound-tone, sound-repeat, sound-stop-repeat: commands of
// libVslToolCommands, so whatever program owns the terminal runs them for
// another shell), wave files, sound events, the volume and what played
// through the host (the emulator's commands).
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "VslSdkCommon/sound.h"
#include "vsl.h"

namespace vsl {
namespace {

// Keeps a sound this process started (a loop) playing until the user ends
// it, or for `seconds`; another shell's `vsl sound stop-repeat` ends a
// repeat too.
void StayWhilePlaying(Context &ctx, double seconds, bool repeat) {
  if (ctx.exitCode != kOk || ctx.session.remote()) return;
  std::cout << (ctx.json ? "{\"playing\":true}" : "playing") << std::endl;
  std::cerr << "vsl: " << (repeat ? "vsl sound stop-repeat" : "vsl sound stop") << " from another shell or Ctrl-C stops\n";
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  if (repeat && seconds > 0) {
    commands::WaitForStopRepeat(limit);
  } else if (repeat) {
    while (!commands::WaitForStopRepeat(std::chrono::hours(24))) {
    }
  } else if (seconds > 0) {
    std::this_thread::sleep_for(limit);
  } else {
    for (;;) ::pause();  // until Ctrl-C
  }
}

}  // namespace

void AddSoundCommands(CLI::App &app, Context &ctx) {
  auto *sound = app.add_subcommand("sound", "Beeper tones, wave files, sound events, the volume and what played");
  sound->require_subcommand(1);
  struct Args {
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
    if (!ctx.session.remote()) Sound_StopRepeatingWave();
  });
  sound->add_subcommand("stop-repeat", "Stop the repeating wave")->callback([&ctx] {
    ctx.RunControl({"sound-stop-repeat"});
  });
  auto *volume = sound->add_subcommand("volume", "Show or set the audio volume (percent)");
  volume->add_option("PERCENT", a->volume, "New volume 0..100");
  volume->callback([&ctx, a] {
    std::vector<std::string> args{"sound-volume"};
    if (!a->volume.empty()) args.push_back(a->volume);
    ctx.RunControl(args);
  });
  sound->add_subcommand("captured", "What the terminal played: source, format, duration, measured frequency")
      ->callback([&ctx] { ctx.RunControl({"sound-captured"}); });
  sound->add_subcommand("voice", "A voice call's audio on \"WAV1:\": routed or not, its volume, how often each was set")
      ->callback([&ctx] { ctx.RunControl({"audio-state"}); });
}

}  // namespace vsl
