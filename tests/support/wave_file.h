// WAV images for tests: a RIFF WAVE file of 16-bit mono samples, built byte
// by byte so the tests do not read wave data with the code they test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vsltest {

inline void PutLe(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A PCM 16-bit mono file at `rate` holding `samples`.
inline std::string WaveFile(uint32_t rate, const std::vector<int16_t> &samples) {
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  PutLe(s, 36 + data, 4);
  s += "WAVEfmt ";
  PutLe(s, 16, 4);
  PutLe(s, 1, 2);
  PutLe(s, 1, 2);
  PutLe(s, rate, 4);
  PutLe(s, rate * 2, 4);
  PutLe(s, 2, 2);
  PutLe(s, 16, 2);
  s += "data";
  PutLe(s, data, 4);
  for (int16_t v : samples) PutLe(s, static_cast<uint16_t>(v), 2);
  return s;
}

// `ms` milliseconds of a square wave of `period` samples at 8 kHz.
inline std::string SquareWaveFile(uint32_t ms, uint32_t period = 8, int16_t amplitude = 1000) {
  std::vector<int16_t> samples(ms * 8);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = (i % period) < period / 2 ? amplitude : static_cast<int16_t>(-amplitude);
  return WaveFile(8000, samples);
}

}  // namespace vsltest
