// The JSON vsl face reads: a page's command request, the owner's batch answer
// and its changes-wait answer. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "face/face_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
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
    default: {
      vslemu::changes::Batch b;
      if (vsl::face::ParseChanges(text, &b) && b.entries.size() > vslemu::changes::kKept) __builtin_trap();
      break;
    }
  }
  return 0;
}
