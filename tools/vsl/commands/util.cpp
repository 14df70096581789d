// The text helpers vsl and its commands share.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "commands.h"

namespace vsl {

// Decimal, or hexadecimal after 0x: nothing else, so no sign, blank, octal
// reading of a leading zero or text after a NUL slips through.
bool ParseCode(const std::string &text, uint32_t *code) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *first = text.data() + (hex ? 2 : 0);
  const char *last = text.data() + text.size();
  if (first == last || *first == '+' || *first == '-') return false;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  if (ec != std::errc() || end != last) return false;
  *code = v;
  return true;
}

void Wipe(std::string &s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

void Wipe(std::u16string &s) {
  std::fill(s.begin(), s.end(), u'\0');
  s.clear();
}

}  // namespace vsl
