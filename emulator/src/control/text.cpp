/*
 * Converts strings between UTF-8 and UTF-16 through the shared helpers and builds JSON string
 * literals byte by byte, so multi-byte UTF-8 sequences pass through unchanged.
 */
#include "control/text.h"

#include <cstdio>

#include "util/utf.h"

namespace vslemu::control {

std::u16string Widen(const std::string &s) { return Utf8ToUtf16(s); }

std::string Narrow(const std::u16string &s) { return Utf16ToUtf8(s); }

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace vslemu::control
