// What the face serves of the terminal's hardware besides its state: a
// captured sound as a WAV file and the imager's last picture as a bitmap.
// Both start as the owner's answers to control commands, so both are outside
// data, read with bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vsl::face {

// The most sample bytes of one sound served (a longer one is refused).
constexpr uint64_t kMaxSoundBytes = 4u * 1024u * 1024u;
// The largest picture converted, in pixels a side.
constexpr uint32_t kMaxPictureSide = 4096;

// One slice of `sound-samples SEQUENCE OFFSET --json`: the sound's format,
// its whole size and the slice's bytes.
struct SoundSlice {
  uint32_t rate = 0, channels = 0, bits = 0;
  uint64_t bytes = 0;   // the whole sound
  uint64_t offset = 0;  // where this slice starts
  std::vector<uint8_t> samples;
};
// Nothing for anything but such an answer: a format the terminal's output
// would not play, a slice that does not fit inside the sound.
std::optional<SoundSlice> ParseSoundSlice(const std::string &text);

// A canonical WAV file (44-byte header) of PCM samples; whole frames only.
std::string WavFile(uint32_t rate, uint32_t channels, uint32_t bits, const std::vector<uint8_t> &samples);

// The picture of `imager-image --json`: the file's bytes, decoded from
// hexadecimal. Nothing for anything else.
std::optional<std::string> ParseImageAnswer(const std::string &text);

// A binary grey-scale PGM ("P5", 8 bits, at most kMaxPictureSide a side,
// exactly its pixels) as an 8-bit Windows bitmap with a grey palette, which
// every browser shows. Nothing, with the reason in `why`, for anything else.
std::optional<std::string> PgmToBmp(const std::string &pgm, std::string *why);

}  // namespace vsl::face
