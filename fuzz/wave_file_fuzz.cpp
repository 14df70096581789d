// Feeds arbitrary bytes to the RIFF WAVE reader that PlaySoundW plays files
// and memory images with: it must look at nothing past the bytes, and what
// it accepts must read back the same once written as a WAV file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound/riff.h"

namespace sound = vslhost::sound;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sound::WaveImage image;
  if (sound::ParseWave(data, size, &image) != sound::WaveStatus::Ok) return 0;
  if (image.data < data || image.bytes == 0 || image.bytes > size ||
      static_cast<size_t>(image.data - data) > size - image.bytes || image.bytes % image.format.nBlockAlign != 0 ||
      !sound::FormatPlayable(image.format))
    std::abort();
  const std::string again = sound::EncodeWave(image.format, image.data, image.bytes);
  sound::WaveImage back;
  if (sound::ParseWave(reinterpret_cast<const BYTE *>(again.data()), again.size(), &back) != sound::WaveStatus::Ok ||
      back.bytes != image.bytes || std::memcmp(back.data, image.data, image.bytes) != 0 ||
      std::memcmp(&back.format, &image.format, sizeof back.format) != 0)
    std::abort();
  return 0;
}
