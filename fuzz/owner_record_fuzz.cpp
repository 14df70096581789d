// The owner record of the control panel (a registry value anyone may write):
// whatever its bytes and size, nothing past them is read, and each property
// is non-empty and fits its multibyte bound without a cut character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "system/system_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<BYTE> record(data, data + size);
  const auto pairs = vsl::system::OwnerProperties(record.empty() ? nullptr : record.data(), static_cast<DWORD>(size));
  if (size != 556 && !pairs.empty()) std::abort();
  for (const auto &[name, value] : pairs) {
    if (value.empty() || value.size() > 128) std::abort();
    const char16_t last = value.back();
    if (last >= 0xD800 && last <= 0xDBFF) std::abort();  // half a pair left at the cut
  }
  return 0;
}
