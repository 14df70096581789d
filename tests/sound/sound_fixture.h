// Shared pieces of the sound area's tests: a terminal with or without a
// beeper and LEDs, and readers of the host's sound capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "support/terminal.h"
#include "vslhost/platform.h"

namespace soundtest {

inline std::vector<VslSoundCapture> Captured() {
  std::vector<VslSoundCapture> all(VSL_SOUND_CAPTURE_ENTRIES);
  all.resize(VslSoundCaptured(all.data(), static_cast<DWORD>(all.size())));
  return all;
}

// The capture once it holds `count` entries (a buffer enters it when it
// starts to play, on the audio thread).
inline std::vector<VslSoundCapture> CapturedAtLeast(std::size_t count) {
  for (int i = 0; i < 5000; ++i) {
    auto all = Captured();
    if (all.size() >= count) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Captured();
}

inline std::vector<int16_t> Samples(const VslSoundCapture &entry) {
  std::vector<int16_t> s(entry.bytes / 2);
  VslSoundCapturedSamples(entry.sequence, reinterpret_cast<BYTE *>(s.data()), static_cast<DWORD>(s.size() * 2));
  return s;
}

// What a captured square wave measures: its frequency from the rising zero
// crossings, its period in samples and its amplitude.
struct Measured {
  double frequency = 0;
  std::size_t period = 0;
  int high = 0;
  int low = 0;
};

inline Measured Measure(const std::vector<int16_t> &s, double rate) {
  Measured m;
  std::vector<std::size_t> rising;
  for (std::size_t i = 1; i < s.size(); ++i) {
    m.high = std::max<int>(m.high, s[i]);
    m.low = std::min<int>(m.low, s[i]);
    if (s[i - 1] < 0 && s[i] >= 0) rising.push_back(i);
  }
  if (!s.empty()) {
    m.high = std::max<int>(m.high, s[0]);
    m.low = std::min<int>(m.low, s[0]);
  }
  if (rising.size() >= 2) {
    const double cycles = static_cast<double>(rising.size() - 1);
    const double span = static_cast<double>(rising.back() - rising.front());
    m.frequency = rate * cycles / span;
    m.period = rising[1] - rising[0];
  }
  return m;
}

constexpr const char *kBeeperProfile = "[terminal]\nmodel = \"T\"\n[audio]\n[beeper]\n";
constexpr const char *kAudioOnlyProfile = "[terminal]\nmodel = \"T\"\n[audio]\n";

}  // namespace soundtest
