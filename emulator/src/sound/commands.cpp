// Control commands of the sound hardware and the LEDs: what the terminal
// played, wave files and sound events played on it, the audio volume, and
// the LEDs' state.
//   sound-play FILE [--loop] [--async]   sound-system NAME [--async]   sound-stop
//   sound-volume [PERCENT]   sound-captured   led-state   audio-state (the wave driver's voice audio)
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/led.h"
#include "vslemu/sound.h"
#include "vslemu/text.h"
#include "vslhost/platform.h"

namespace vslemu {
namespace {

using control::Result;

// Commands get their own name in args[0] and return a code with output text and error text. Play,
// Stop and Volume act through the platform's sound calls, while Captured, LedState and AudioState
// only report. Arguments are checked before the hardware is looked for, so a malformed command
// gives its usage text even on a terminal without sound. Both play commands share one function,
// and all names are registered by the initialiser at the end.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// True means the caller must return *failure; on false it is left untouched.
bool NoAudio(Result *failure) {
  if (VslHostHasAudioOutput() != FALSE) return false;
  *failure = Failed("this terminal has no audio output (no [audio] in its profile, or a bare host)");
  return true;
}

// sound-play FILE [--loop] [--async] / sound-system NAME [--async]
Result Play(const std::vector<std::string> &args, bool json) {
  // One function serves both commands, and the name it was called by decides between an event
  // alias and a file.
  const bool system = args[0] == "sound-system";
  std::string name;
  bool loop = false;
  bool async = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // With sound-system, --loop matches no branch and ends in the usage text.
    if (args[i] == "--loop" && !system)
      loop = true;
    else if (args[i] == "--async")
      async = true;
    else if (name.empty() && !args[i].empty() && args[i][0] != '-')
      name = args[i];
    else
      return Usage(system ? "usage: sound-system NAME [--async]" : "usage: sound-play FILE [--loop] [--async]");
  }
  if (name.empty()) return Usage(system ? "usage: sound-system NAME [--async]" : "usage: sound-play FILE [--loop] [--async]");
  Result failure;
  if (NoAudio(&failure)) return failure;
  // SND_NODEFAULT makes a missing sound fail, where PlaySound would otherwise play the default
  // sound and hide the error.
  DWORD flags = system ? SND_ALIAS | SND_NODEFAULT : SND_FILENAME | SND_NODEFAULT;
  // SND_LOOP needs SND_ASYNC, so --loop returns at once even without --async; sound-stop ends it.
  if (loop) flags |= SND_ASYNC | SND_LOOP;
  if (async) flags |= SND_ASYNC;
  const std::u16string wide = Utf8ToUtf16(name);
  if (PlaySoundW(wide.c_str(), nullptr, flags) == FALSE) {
    // Read straight after the failure, before another call can replace the thread's error value.
    const DWORD e = GetLastError();
    const char *why = e == ERROR_FILE_NOT_FOUND ? "not found" : e == ERROR_INVALID_DATA ? "not a wave file it plays" : "not played";
    return Failed((system ? "sound event " : "") + Shown(name) + ": " + why + " (error " + std::to_string(e) + ")");
  }
  if (json) return {control::kOk, "{\"played\":" + JsonString(name) + ",\"loop\":" + (loop ? "true" : "false") + "}\n", ""};
  return {control::kOk, "", ""};
}

Result Stop(const std::vector<std::string> &args, bool) {
  if (args.size() != 1) return Usage("usage: sound-stop");
  // A null name stops what is playing. The result is ignored, so stopping silence succeeds as
  // well.
  PlaySoundW(nullptr, nullptr, 0);
  return {control::kOk, "", ""};
}

// Percent as the Java surface shows it: the left channel's share of 0xFFFF.
Result Volume(const std::vector<std::string> &args, bool json) {
  if (args.size() > 2) return Usage("usage: sound-volume [PERCENT]");
  Result failure;
  if (NoAudio(&failure)) return failure;
  if (args.size() == 2) {
    const std::string &t = args[1];
    // The checks run from left to right: length and digits are settled before stoi, which
    // therefore cannot throw. "007" is accepted as 7, "101" is not.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 100)
      return Usage("the volume is a percentage 0..100, not '" + t + "'");
    // 50 gives 50 * 65535 / 100 = 32767, or 0x7FFF. The next line puts it in both halves, left
    // channel low and right channel high: 0x7FFF7FFF.
    const DWORD level = static_cast<DWORD>(std::stoi(t)) * 65535u / 100u;
    const DWORD value = level | level << 16;
    HKEY key = nullptr;
    // Stored before AudioUpdateFromRegistry runs below, because that call takes the volume from
    // the registry and would bring back the old one. The key is created if absent.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Volume", 0, nullptr, 0, 0, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExW(key, u"Volume", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
      RegCloseKey(key);
    }
    if (waveOutSetVolume(nullptr, value) != MMSYSERR_NOERROR) return Failed("the volume could not be set");
    AudioUpdateFromRegistry();
  }
  // Reached with and without an argument, so after a change the answer is what the device reports
  // and not the number typed.
  DWORD value = 0;
  if (waveOutGetVolume(nullptr, &value) != MMSYSERR_NOERROR) return Failed("the volume could not be read");
  const DWORD percent = (value & 0xFFFFu) * 100u / 65535u;
  if (json) return {control::kOk, "{\"volume\":" + std::to_string(percent) + ",\"value\":" + std::to_string(value) + "}\n", ""};
  return {control::kOk, "volume " + std::to_string(percent) + " (" + Hex(value, 8) + ")\n", ""};
}

// The frequency of what played, from its rising zero crossings (first
// channel only); 0 when it has fewer than two.
double Frequency(const VslSoundCapture &entry) {
  const DWORD frame = entry.format.nBlockAlign;
  // A zero frame size would divide by zero below, and a crossing needs at least two frames.
  if (frame == 0 || entry.bytes < frame * 2) return 0;
  std::vector<BYTE> bytes(entry.bytes);
  VslSoundCapturedSamples(entry.sequence, bytes.data(), static_cast<DWORD>(bytes.size()));
  const bool sixteen = entry.format.wBitsPerSample == 16;
  auto sample = [&](std::size_t i) -> int {
    const BYTE *p = bytes.data() + i * frame;
    // 16-bit samples are signed with the low byte first: 0x80 0xC1 is 0xC180, or -16000. 8-bit
    // ones are unsigned around 128, so 128 is taken off to centre them on zero.
    return sixteen ? static_cast<int16_t>(p[0] | p[1] << 8) : static_cast<int>(p[0]) - 128;
  };
  const std::size_t frames = entry.bytes / frame;
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = 1; i < frames; ++i) {
    // Counts only a step from below zero to zero or above, once per wave. A sound that starts high
    // has no crossing at its start.
    if (sample(i - 1) < 0 && sample(i) >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  // With one crossing first equals last, and the division below would be by zero. A 50 ms beep at
  // 440 Hz has 22 crossings from sample 18 to 396, giving 8000 * 21 / 378 = 444.4 Hz.
  if (crossings < 2) return 0;
  return static_cast<double>(entry.format.nSamplesPerSec) * static_cast<double>(crossings - 1) /
         static_cast<double>(last - first);
}

Result Captured(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: sound-captured");
  // Sized for the most entries the capture can return, then cut to the number it did return.
  std::vector<VslSoundCapture> all(VSL_SOUND_CAPTURE_ENTRIES);
  all.resize(VslSoundCaptured(all.data(), static_cast<DWORD>(all.size())));
  std::ostringstream out;
  if (json) out << "[";
  for (std::size_t i = 0; i < all.size(); ++i) {
    const VslSoundCapture &e = all[i];
    const std::string source = Utf16ToUtf8(e.source);
    // 800 bytes at 16000 bytes a second are 50 ms. A format without a byte rate shows 0.
    const double ms = e.format.nAvgBytesPerSec != 0 ? 1000.0 * e.bytes / e.format.nAvgBytesPerSec : 0;
    const double hz = Frequency(e);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%.0f ms  %.1f Hz", ms, hz);
    if (json) {
      // Replaces the text form. The piece starts with the value for "durationMs" and goes on with
      // the "frequency" key, so it fits only right after that key in the output below.
      std::snprintf(numbers, sizeof numbers, "%.3f,\"frequency\":%.3f", ms, hz);
      out << (i ? "," : "") << "{\"sequence\":" << e.sequence << ",\"source\":" << JsonString(source)
          << ",\"rate\":" << e.format.nSamplesPerSec << ",\"channels\":" << e.format.nChannels
          << ",\"bits\":" << e.format.wBitsPerSample << ",\"bytes\":" << e.bytes << ",\"volume\":" << e.volume
          << ",\"durationMs\":" << numbers << ",\"cut\":" << (e.cut ? "true" : "false") << "}";
    } else {
      out << e.sequence << "  " << Shown(source) << "  " << e.format.nSamplesPerSec << " Hz " << e.format.wBitsPerSample
          << "-bit " << (e.format.nChannels == 1 ? "mono" : "stereo") << "  " << numbers << (e.cut ? "  (cut short)" : "")
          << "\n";
    }
  }
  if (json) out << "]\n";
  return {control::kOk, out.str(), ""};
}

Result LedState(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: led-state");
  LedHardware *hw = LedHardware::Installed();
  if (hw == nullptr) return Failed("this terminal has no LEDs (no [[led]] in its profile, or a bare host)");
  // A colour without a name is shown by its number, which in JSON is still a quoted string, so
  // readers find one type in the list.
  auto colours = [](const std::vector<uint32_t> &list, bool asJson) {
    std::string s;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string n = LedColourName(list[i]).empty() ? std::to_string(list[i]) : LedColourName(list[i]);
      s += (i ? "," : "") + (asJson ? JsonString(n) : n);
    }
    return s;
  };
  auto colour = [](uint32_t c) { return LedColourName(c).empty() ? std::to_string(c) : LedColourName(c); };
  std::ostringstream out;
  const char *requests = hw->Requests() == LedRequests::PerLed ? "per-led" : "single-layout";
  if (json) {
    out << "{\"requests\":" << JsonString(requests) << ",\"leds\":[";
    // Held in a local, so the loop's bound and its elements come from the same reading.
    const auto leds = hw->Leds();
    for (std::size_t i = 0; i < leds.size(); ++i) {
      const LedInfo &l = leds[i];
      out << (i ? "," : "") << "{\"index\":" << l.index << ",\"name\":" << JsonString(Utf16ToUtf8(l.name))
          << ",\"components\":[" << colours(l.components, true) << "],\"colours\":[" << colours(l.colours, true)
          << "],\"on\":" << JsonString(colour(l.on)) << ",\"off\":" << JsonString(colour(l.off))
          << ",\"current\":" << JsonString(colour(l.current)) << "}";
    }
    out << "]}\n";
    return {control::kOk, out.str(), ""};
  }
  out << "requests  " << requests << "\n";
  for (const LedInfo &l : hw->Leds())
    out << l.index << "  " << Shown(Utf16ToUtf8(l.name)) << "  now " << colour(l.current) << "  colours "
        << colours(l.colours, false) << "  components " << colours(l.components, false) << "  on " << colour(l.on)
        << "  off " << colour(l.off) << "\n";
  return {control::kOk, out.str(), ""};
}

// What the wave driver does with a voice call's audio.
Result AudioState(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: audio-state");
  WaveHardware *wave = WaveHardware::Installed();
  if (wave == nullptr) return Failed("this terminal has no wave driver \"WAV1:\" (no [wave] in its profile, or a bare host)");
  // The wave driver copies its state under its lock, so the four values belong to one moment.
  const WaveVoiceState s = wave->VoiceState();
  std::ostringstream out;
  if (json)
    out << "{\"routed\":" << (s.routed ? "true" : "false") << ",\"volume\":" << s.volume << ",\"routeSets\":" << s.routeSets
        << ",\"volumeSets\":" << s.volumeSets << "}\n";
  else
    out << "voice audio  " << (s.routed ? "routed" : "off") << " (set " << s.routeSets << " times)\nvolume       "
        << s.volume << " (set " << s.volumeSets << " times)\n";
  return {control::kOk, out.str(), ""};
}

// The variable exists for its initialiser, which registers the commands during static
// initialisation. The chain stops at the first AddCommand that returns false, leaving later names
// unregistered.
const bool g_registered = control::AddCommand("audio-state", &AudioState) && control::AddCommand("sound-play", &Play) && control::AddCommand("sound-system", &Play) &&
                          control::AddCommand("sound-stop", &Stop) && control::AddCommand("sound-volume", &Volume) &&
                          control::AddCommand("sound-captured", &Captured) && control::AddCommand("led-state", &LedState);

}  // namespace
}  // namespace vslemu
