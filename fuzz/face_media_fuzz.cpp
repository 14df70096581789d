// What vsl face turns into media: the owner's sound-slice and picture
// answers and the PGM picture it converts. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "face/face_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto s = vsl::face::ParseSoundSlice(text);
      if (s && (s->offset > s->bytes || s->samples.size() > s->bytes - s->offset)) __builtin_trap();
      if (s) {
        const std::string wav = vsl::face::WavFile(s->rate, s->channels, s->bits, s->samples);
        if (wav.size() < 44 || wav.size() > 44 + s->samples.size()) __builtin_trap();
      }
      break;
    }
    case 1:
      (void)vsl::face::ParseImageAnswer(text);
      break;
    default: {
      std::string why;
      auto bmp = vsl::face::PgmToBmp(text, &why);
      // Never larger than its pixels (rows padded to 4) and the headers.
      if (bmp && bmp->size() > 14 + 40 + 1024 + text.size() * 2 + 4 * vsl::face::kMaxPictureSide) __builtin_trap();
      break;
    }
  }
  return 0;
}
