/*
 * Turns RIFF WAVE bytes into a format and a span of samples, and writes samples back out behind a
 * 44-byte header. Parsing walks the chunks in order, so the format has to come before the samples,
 * and it stops at the first "data" chunk. The result points into the caller's bytes, which must
 * outlive it. FormatPlayable is the gate for the parsed format, and its checks are what let the
 * parser divide by the block alignment.
 */
#include "sound/riff.h"

#include <cstdint>
#include <cstring>

namespace vslhost::sound {

namespace {

uint32_t U32(const BYTE *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const BYTE *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string &s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

// Accepting a format guarantees a block alignment and byte rate above zero, which later divisions
// rely on. Stereo 16-bit at 44100 needs an alignment of 4 and 176400 bytes per second.
bool FormatPlayable(const WAVEFORMATEX &f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 192000) return false;
  const unsigned align = f.nChannels * f.wBitsPerSample / 8u;
  return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

WaveStatus ParseWave(const BYTE *p, std::size_t size, WaveImage *out) {
  if (p == nullptr || size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
    return WaveStatus::NotWave;
  // The RIFF chunk may claim less than the bytes (trailing data) or more
  // (a cut file): look at no more than both allow.
  const std::size_t riffEnd = static_cast<std::size_t>(U32(p + 4)) + 8u;
  const std::size_t end = riffEnd < size ? riffEnd : size;
  // A RIFF size that does not even cover "WAVE" leaves no chunk to read.
  if (end < 12) return WaveStatus::Truncated;
  bool haveFormat = false;
  WAVEFORMATEX format{};
  std::size_t at = 12;
  // `at` never passes `end`, because a skip longer than `available` leaves the loop, so the
  // unsigned subtraction cannot wrap.
  while (end - at >= 8) {
    const BYTE *chunk = p + at;
    const uint32_t length = U32(chunk + 4);
    const std::size_t body = at + 8;
    const std::size_t available = end - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the first 16 bytes are used; a longer format chunk is accepted and its extra bytes
      // are ignored.
      if (length < 16 || length > available) return WaveStatus::Truncated;
      format.wFormatTag = U16(p + body);
      format.nChannels = U16(p + body + 2);
      format.nSamplesPerSec = U32(p + body + 4);
      format.nAvgBytesPerSec = U32(p + body + 8);
      format.nBlockAlign = U16(p + body + 12);
      format.wBitsPerSample = U16(p + body + 14);
      format.cbSize = 0;
      if (!FormatPlayable(format)) return WaveStatus::Unsupported;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return WaveStatus::NoFormat;
      // With 10 bytes claimed, 7 present and an alignment of 4, the span is cut to 7 and then to
      // 4.
      std::size_t bytes = length < available ? length : available;
      bytes -= bytes % format.nBlockAlign;
      if (bytes == 0) return WaveStatus::NoData;
      out->format = format;
      out->data = p + body;
      out->bytes = bytes;
      return WaveStatus::Ok;
    }
    // Chunks are padded to an even length.
    const std::size_t skip = static_cast<std::size_t>(length) + (length & 1u);
    if (skip > available) break;
    at = body + skip;
  }
  return haveFormat ? WaveStatus::NoData : WaveStatus::NoFormat;
}

std::string EncodeWave(const WAVEFORMATEX &f, const BYTE *samples, std::size_t bytes) {
  std::string s;
  s.reserve(44 + bytes);
  s.append("RIFF");
  // The size field leaves out its own 8-byte chunk header: 44 - 8 = 36, plus the samples.
  Put32(s, static_cast<uint32_t>(36 + bytes));
  s.append("WAVEfmt ");
  Put32(s, 16);
  Put16(s, f.wFormatTag);
  Put16(s, f.nChannels);
  Put32(s, f.nSamplesPerSec);
  Put32(s, f.nAvgBytesPerSec);
  Put16(s, f.nBlockAlign);
  Put16(s, f.wBitsPerSample);
  s.append("data");
  Put32(s, static_cast<uint32_t>(bytes));
  if (bytes != 0) s.append(reinterpret_cast<const char *>(samples), bytes);
  return s;
}

const char *WaveStatusText(WaveStatus status) {
  switch (status) {
    case WaveStatus::Ok: return "ok";
    case WaveStatus::NotWave: return "not a RIFF WAVE image";
    case WaveStatus::Truncated: return "a chunk runs past the end of the data";
    case WaveStatus::NoFormat: return "no format chunk before the samples";
    case WaveStatus::Unsupported: return "a format the audio output does not play";
    case WaveStatus::NoData: return "no samples";
  }
  return "unknown";
}

}  // namespace vslhost::sound
