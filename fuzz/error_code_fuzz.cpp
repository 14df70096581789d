// Arbitrary text as the code `vsl error` explains: a code is taken only when
// the text is one, decimal or 0x-hexadecimal, and then has the value written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vsl.h"

namespace {

// The reading the help promises, written out the slow way.
bool Expected(const std::string &t, uint32_t *value) {
  size_t at = 0;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    at = 2;
    base = 16;
  }
  if (at == t.size()) return false;
  uint64_t v = 0;
  for (; at < t.size(); ++at) {
    const char c = t[at];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  uint32_t got = 0, want = 0;
  const bool ok = vsl::ParseCode(text, &got);
  if (ok != Expected(text, &want) || (ok && got != want)) std::abort();
  return 0;
}
