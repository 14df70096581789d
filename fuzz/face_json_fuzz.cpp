// What vsl face reads from outside: a page's command request, the owner's
// batch and changes-wait answers, and the media it converts (a sound's
// slices, the imager's picture answer, the PGM picture itself). The first
// byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "face/face_json.h"
#include "face/face_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      std::string why;
      auto r = vsl::face::ParseCommandRequest(text, &why);
      if (r && (r->args.empty() || r->args.size() > vsl::face::kMaxArgs)) __builtin_trap();
      if (r)
        for (const auto &a : r->args)
          if (a.size() > vsl::face::kMaxArg) __builtin_trap();
      break;
    }
    case 1: {
      auto r = vsl::face::ParseBatchAnswer(text, 3);
      if (r && r->size() != 3) __builtin_trap();
      break;
    }
    case 2: {
      vslemu::changes::Batch b;
      if (vsl::face::ParseChanges(text, &b) && b.entries.size() > vslemu::changes::kKept) __builtin_trap();
      break;
    }
    case 3: {
      auto s = vsl::face::ParseSoundSlice(text);
      if (s && (s->offset > s->bytes || s->samples.size() > s->bytes - s->offset)) __builtin_trap();
      if (s) {
        const std::string wav = vsl::face::WavFile(s->rate, s->channels, s->bits, s->samples);
        if (wav.size() < 44 || wav.size() > 44 + s->samples.size()) __builtin_trap();
      }
      break;
    }
    case 4:
      (void)vsl::face::ParseImageAnswer(text);
      break;
    default: {
      std::string why;
      auto bmp = vsl::face::PgmToBmp(text, &why);
      // Never more than the headers, the palette and the pixels with their
      // rows padded to four bytes.
      if (bmp && bmp->size() > 14 + 40 + 1024 + text.size() + 3 * vsl::face::kMaxPictureSide) __builtin_trap();
      break;
    }
  }
  return 0;
}
