// The RIFF WAVE reader: what it accepts, what it refuses, and that it never
// looks past the bytes it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sound/riff.h"
#include "support/wave_file.h"

namespace {

using vslhost::sound::EncodeWave;
using vslhost::sound::ParseWave;
using vslhost::sound::WaveImage;
using vslhost::sound::WaveStatus;

// The bytes in a buffer of exactly their size, so ASan sees any over-read;
// the image points into it.
struct Parsed {
  // Owns the memory that image.data points into, so a Parsed must not be copied and its source
  // dropped.
  std::vector<BYTE> bytes;
  WaveImage image;
  WaveStatus status = WaveStatus::NotWave;
};
// Copies the text into a vector because a std::string keeps a terminator after its last character,
// where a read one byte too far would go unnoticed. Empty text is passed as a null pointer with
// size 0.
std::unique_ptr<Parsed> Parse(const std::string &text) {
  auto p = std::make_unique<Parsed>();
  p->bytes.assign(text.begin(), text.end());
  p->status = ParseWave(p->bytes.empty() ? nullptr : p->bytes.data(), p->bytes.size(), &p->image);
  return p;
}

// Overwrites as many bytes as the patch has, so the length and all later offsets stay as they
// were. The string comes in by value, which leaves the caller's good image intact for the next
// case.
std::string With(std::string s, std::size_t at, const std::string &patch) { return s.replace(at, patch.size(), patch); }

// Low byte first, as RIFF stores numbers: 28 becomes 1C 00 00 00.
std::string Le32(uint32_t v) {
  std::string s;
  vsltest::PutLe(s, v, 4);
  return s;
}
std::string Le16(uint16_t v) {
  std::string s;
  vsltest::PutLe(s, v, 2);
  return s;
}

TEST(WaveRiff, ReadsTheFormatAndTheSamples) {
  const std::string file = vsltest::WaveFile(11025, {1, -2, 3});
  const auto parsed = Parse(file);
  const WaveImage &image = parsed->image;
  ASSERT_EQ(parsed->status, WaveStatus::Ok);
  EXPECT_EQ(image.format.nSamplesPerSec, 11025u);
  EXPECT_EQ(image.format.nChannels, 1u);
  EXPECT_EQ(image.format.wBitsPerSample, 16u);
  ASSERT_EQ(image.bytes, 6u);
  int16_t second = 0;
  // The second 16-bit sample starts at byte 2; memcpy reads it without requiring alignment.
  std::memcpy(&second, image.data + 2, 2);
  EXPECT_EQ(second, -2);
}

TEST(WaveRiff, RefusesMalformedImages) {
  const std::string good = vsltest::SquareWaveFile(10);
  // Offsets: 4 RIFF size, 8 "WAVE", 12 "fmt ", 16 its size, 20 tag, 22
  // channels, 24 rate, 28 byte rate, 32 alignment, 34 bits, 36 "data", 40 its size.
  struct Case {
    const char *what;
    std::string bytes;
    WaveStatus status;
  };
  // Cutting at 30 leaves 10 of the 16 format bytes. A RIFF size of 28 ends the file at 8 + 28 =
  // 36, just where the data chunk begins, so the chunk is not seen. A size of 0 does not even
  // cover the 4 bytes of "WAVE". One data byte is less than a 2-byte frame and counts as no data.
  const Case cases[] = {
      {"empty", "", WaveStatus::NotWave},
      {"header only", good.substr(0, 11), WaveStatus::NotWave},
      {"not RIFF", With(good, 0, "RIFX"), WaveStatus::NotWave},
      {"not WAVE", With(good, 8, "AVI "), WaveStatus::NotWave},
      {"format cut", good.substr(0, 30), WaveStatus::Truncated},
      {"format chunk too short", With(good, 16, Le32(14)), WaveStatus::Truncated},
      {"format chunk past the end", With(good, 16, Le32(0x7FFFFFF0)), WaveStatus::Truncated},
      {"not PCM", With(good, 20, Le16(3)), WaveStatus::Unsupported},
      {"three channels", With(good, 22, Le16(3)), WaveStatus::Unsupported},
      {"12 bits", With(good, 34, Le16(12)), WaveStatus::Unsupported},
      {"rate 0", With(good, 24, Le32(0)), WaveStatus::Unsupported},
      {"alignment off", With(good, 32, Le16(4)), WaveStatus::Unsupported},
      {"data before format", With(good, 12, "data"), WaveStatus::NoFormat},
      {"no data chunk", good.substr(0, 36), WaveStatus::NoData},
      {"data of one byte", good.substr(0, 44) + "x", WaveStatus::NoData},
      {"RIFF size hides the data", With(good, 4, Le32(28)), WaveStatus::NoData},
      {"RIFF size below its own header", With(good, 4, Le32(0)), WaveStatus::Truncated},
  };
  for (const Case &c : cases) EXPECT_EQ(Parse(c.bytes)->status, c.status) << c.what;
}

TEST(WaveRiff, CutsADataChunkThatClaimsMoreThanIsThere) {
  // The claimed size is near the 32-bit limit, so adding the data offset 44 in 32 bits would wrap
  // round to 28. Of the 160 bytes present 159 remain after the cut, and whole frames of 2 bytes
  // make 158.
  std::string file = With(vsltest::SquareWaveFile(10), 40, Le32(0xFFFFFFF0));
  file.pop_back();  // and half a sample frame at the end
  EXPECT_EQ(Parse(file)->image.bytes, 158u);
}

TEST(WaveRiff, SkipsOtherChunksWithTheirPadding) {
  // The pad byte is not part of the chunk's size of 3, so a reader that ignores it looks for the
  // next chunk one byte early. It is added as a char, because a "\0" literal would append nothing.
  const std::string good = vsltest::SquareWaveFile(1);
  // An odd-sized "LIST" chunk with its pad byte between format and data.
  std::string file = good.substr(0, 36) + "LIST" + Le32(3) + "abc" + '\0' + good.substr(36);
  // The RIFF size has to grow by the 12 inserted bytes, or the end of the samples would fall
  // outside it.
  file = With(file, 4, Le32(static_cast<uint32_t>(file.size() - 8)));
  const auto parsed = Parse(file);
  ASSERT_EQ(parsed->status, WaveStatus::Ok);
  EXPECT_EQ(parsed->image.bytes, 16u);
}

TEST(WaveRiff, WhatIsWrittenReadsBack) {
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
  const BYTE samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string file = EncodeWave(format, samples, sizeof samples);
  // The 44 bytes are 12 of RIFF header, 24 of format chunk and 8 of data chunk header.
  EXPECT_EQ(file.size(), 44u + sizeof samples);
  const auto parsed = Parse(file);
  const WaveImage &image = parsed->image;
  ASSERT_EQ(parsed->status, WaveStatus::Ok);
  EXPECT_EQ(image.format.nChannels, 2u);
  EXPECT_EQ(image.format.nAvgBytesPerSec, 88200u);
  ASSERT_EQ(image.bytes, sizeof samples);
  EXPECT_EQ(std::memcmp(image.data, samples, sizeof samples), 0);
}

}  // namespace
