// The owner record of the control panel (a registry value anyone may write):
// whatever its bytes and size, nothing past them is read and each property
// is non-empty and within its bound; and the multibyte bound the properties
// use keeps a start of the text that never ends in half a surrogate pair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/system_internal.h"

namespace {

bool High(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool Low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<BYTE> record(data, data + size);
  const auto pairs = vsl::system::OwnerProperties(record.empty() ? nullptr : record.data(), static_cast<DWORD>(size));
  if (size != 556 && !pairs.empty()) std::abort();
  for (const auto &[name, value] : pairs)
    if (value.empty() || value.size() > 128) std::abort();

  if (size < 1) return 0;
  std::u16string text((size - 1) / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data + 1, text.size() * 2);
  const std::size_t bytes = data[0];
  const std::u16string kept = vsl::system::Bounded(text, bytes);
  if (kept != text.substr(0, kept.size())) std::abort();
  if (!kept.empty() && High(kept.back()) && kept.size() < text.size() && Low(text[kept.size()])) std::abort();
  return 0;
}
