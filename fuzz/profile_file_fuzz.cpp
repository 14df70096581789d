// Arbitrary bytes as a profile file: the header and file-entry readers stay
// within the bytes, end at their caps, and give paths of at most 259
// characters without a terminator inside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vault/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vsl::vault;
  {
    MemorySource source(data, size);
    proto::VLT_PROFILE_HEADER header{};
    const DWORD result = ParseProfileHeader(source, &header);
    if (result != 0 && result != 232 && result != 1306 && result != ERROR_INVALID_DATA) std::abort();
  }
  MemorySource source(data, size);
  for (const auto &path : ParseFileEntries(source)) {
    if (path.size() > 259 || path.find(u'\0') != std::u16string::npos) std::abort();
  }
  return 0;
}
