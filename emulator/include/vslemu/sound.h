// The emulated sound hardware: the beeper driver "BEP1:" ([beeper] in the
// profile), the wave driver "WAV1:" that carries a voice call's audio
// ([wave]) and the audio output ([audio]). The beeper renders each tone it
// is asked for as an 8 kHz square wave into the host's sound capture (source
// "beeper") and logs it; the audio output is the host's wave output, present
// when the profile says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/beeper.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kBeeperStreamName = vsl::proto::beeper::kStreamName;

struct BeeperTone {
  int32_t frequency = 0;  // hertz, as the request gave it
  int32_t duration = 0;   // milliseconds
  uint32_t capture = 0;   // its entry in the host's sound capture (0: silent, duration 0)
};

class VSLEMU_API BeeperHardware : public EmulatedDriver {
 public:
  ~BeeperHardware() override;
  static BeeperHardware *Of(const Terminal &terminal);
  static BeeperHardware *Installed();

  // The tones sounded since install (the newest 256).
  virtual std::vector<BeeperTone> Tones() const = 0;
  // Waits until at least `count` tones were sounded.
  virtual bool WaitForTones(std::size_t count, std::chrono::milliseconds timeout) const = 0;

 protected:
  using EmulatedDriver::EmulatedDriver;
};

// The wave driver "WAV1:" ([wave] in the profile) as far as voice calls use
// it: whether the call's audio is routed, and its volume.
struct WaveVoiceState {
  bool routed = false;
  uint32_t volume = 100;     // percent
  uint64_t routeSets = 0;    // route requests answered
  uint64_t volumeSets = 0;   // volume requests answered
};

class VSLEMU_API WaveHardware : public EmulatedDriver {
 public:
  ~WaveHardware() override;
  static WaveHardware *Of(const Terminal &terminal);
  static WaveHardware *Installed();

  virtual WaveVoiceState VoiceState() const = 0;

 protected:
  using EmulatedDriver::EmulatedDriver;
};

}  // namespace vslemu
