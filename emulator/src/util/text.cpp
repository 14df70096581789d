/*
 * Converts strings between UTF-8 and UTF-16, and turns numbers, bytes and text into printable
 * forms. Both converters walk the input in pieces: a helper picks the length, one system call
 * measures the result, and a second writes it into the grown string. The JSON and display
 * functions share one control-character test and one escape writer.
 */
#include "vslemu/text.h"

#include <climits>
#include <cstdio>

#include "vslhost/kernel.h"
#include "vslhost/text.h"

namespace vslemu {

namespace {

// The conversions take an int length; longer texts go in pieces that end on
// a character boundary.
constexpr std::size_t kMaxPiece = INT_MAX / 4;

// Here s[n] is the first byte left for the next piece. While it is a continuation byte (10xxxxxx),
// the cut moves back, so a character's lead byte stays with its tail.
std::size_t Utf8Piece(std::string_view s) {
  if (s.size() <= kMaxPiece) return s.size();
  std::size_t n = kMaxPiece;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0u) == 0x80u) --n;
  return n;
}

// One UTF-16 unit becomes at most three UTF-8 bytes, so the output length of a full piece still
// fits an int.
std::size_t Utf16Piece(std::u16string_view s) {
  if (s.size() <= kMaxPiece) return s.size();
  std::size_t n = kMaxPiece;
  if (s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;  // keep a pair together
  return n;
}

// Escapes of control characters, as JSON writes them.
void AppendControl(std::string &out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    }
  }
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  const DWORD saved = GetLastError();
  std::u16string out;
  while (!s.empty()) {
    const std::size_t piece = Utf8Piece(s);
    const int bytes = static_cast<int>(piece);
    // An output size of 0 asks only for the needed length. As the input length is explicit, no
    // terminator is counted or written.
    const int chars = MultiByteToWideChar(CP_UTF8, 0, s.data(), bytes, nullptr, 0);
    if (chars > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(chars));
      MultiByteToWideChar(CP_UTF8, 0, s.data(), bytes, out.data() + at, chars);
    }
    s.remove_prefix(piece);
  }
  SetLastError(saved);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  const DWORD saved = GetLastError();
  std::string out;
  while (!s.empty()) {
    const std::size_t piece = Utf16Piece(s);
    const int chars = static_cast<int>(piece);
    const LPCWSTR text = s.data();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, chars, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, text, chars, out.data() + at, bytes, nullptr, nullptr);
    }
    s.remove_prefix(piece);
  }
  SetLastError(saved);
  return out;
}

// The digit count is a minimum width, capped at 8: 0x1F with 4 digits gives "0x001F", while
// 0x12345 with 2 still prints in full.
std::string Hex(uint32_t value, unsigned digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", static_cast<int>(digits > 8 ? 8 : digits), value);
  return b;
}

std::string HexBytes(const uint8_t *bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    s.push_back(kDigits[bytes[i] >> 4]);
    s.push_back(kDigits[bytes[i] & 15]);
  }
  return s;
}

// Separators are skipped wherever they stand, even inside a byte, so "0a:1-F" gives 0A 1F. Empty
// text succeeds with no bytes.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t> *bytes) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // Holds the first digit of a pair, or -1 between bytes.
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    const int d = digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // A leftover digit means an odd count. Like a bad character, it fails before the caller's vector
  // is touched.
  if (high >= 0) return false;
  *bytes = std::move(out);
  return true;
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 sequences stay whole.
std::string JsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (IsControl(c)) {
      AppendControl(out, c);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Adds no quotes and leaves quotes and backslashes as they are, so the result suits display rather
// than parsing.
std::string Shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c))
      AppendControl(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

}  // namespace vslemu
