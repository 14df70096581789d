// RIFF WAVE images: the reader PlaySoundW plays from (files, memory) and the
// writer of the capture's WAV files. Exported for the tests and the fuzzer
// only; not platform API.
#pragma once

#include <cstddef>
#include <string>

#include "vslhost/sound.h"

namespace vslhost::sound {

enum class WaveStatus {
  Ok,
  NotWave,      // no "RIFF....WAVE" header
  Truncated,    // a chunk header or the format chunk runs past the end
  NoFormat,     // no "fmt " chunk before "data"
  Unsupported,  // not PCM, or channels, bits or rate outside what the output plays
  NoData,       // no "data" chunk, or one without a whole sample frame
};

struct WaveImage {
  WAVEFORMATEX format{};
  const BYTE *data = nullptr;  // inside the parsed bytes
  std::size_t bytes = 0;       // whole frames only
};

// Reads `size` bytes and nothing past them. The RIFF size field only narrows
// the span (a file longer than its RIFF chunk keeps its tail to itself); a
// "data" chunk that claims more than is there is cut to what is there, as
// players do with files whose writer died.
VSLHOST_API WaveStatus ParseWave(const BYTE *bytes, std::size_t size, WaveImage *out);

// Whether the output plays this format: PCM, 1 or 2 channels, 8 or 16 bits,
// 1000 to 192000 samples per second, alignment and byte rate that match.
VSLHOST_API bool FormatPlayable(const WAVEFORMATEX &format);

// A canonical 44-byte-header WAV file of the samples.
VSLHOST_API std::string EncodeWave(const WAVEFORMATEX &format, const BYTE *samples, std::size_t bytes);

const char *WaveStatusText(WaveStatus status);

}  // namespace vslhost::sound
