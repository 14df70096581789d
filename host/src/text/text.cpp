/*
 * Converts text between UTF-8 and UTF-16, whatever code page the caller names. Both directions
 * build the whole result in a local string first, then either report its length, refuse a buffer
 * that is too small, or copy it out, so a refused call writes no partial text. Malformed input
 * does not fail a call: it becomes U+FFFD on the way to UTF-16 and a question mark on the way
 * back.
 */
#include "vslhost/text.h"

#include <string>

#include "vslhost/kernel.h"

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Malformed input yields U+FFFD
// and consumes one byte, so decoding always makes progress.
uint32_t DecodeUtf8(const unsigned char *s, size_t n, size_t &i) {
  unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t len;
  uint32_t c;
  uint32_t min;
  // The lead byte fixes the length and the smallest value that length may encode. Stray
  // continuation bytes and 0xF8 upward reach the last branch.
  if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
  else { ++i; return 0xFFFD; }
  // A sequence cut off by the end of the input must not be read past it.
  if (i + len > n) { ++i; return 0xFFFD; }
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    // Each byte adds six bits: E2 82 AC runs 0x2, 0x82, 0x20AC.
    c = (c << 6) | (s[i + k] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. C0 80 thus gives two U+FFFD,
  // not a hidden null.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += len;
  return c;
}

}  // namespace

extern "C" VSLHOST_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes, LPWSTR out,
                                               int outChars) {
  (void)codePage;
  (void)flags;
  if (text == nullptr || textBytes < -1 || outChars < 0 || (outChars > 0 && out == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too; with an explicit length the output has
  // one only if the input did.
  size_t n = textBytes == -1 ? std::char_traits<char>::length(text) + 1 : static_cast<size_t>(textBytes);
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  std::u16string w;
  w.reserve(n);
  for (size_t i = 0; i < n;) {
    uint32_t c = DecodeUtf8(s, n, i);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(c));
    }
  }
  if (outChars == 0) return static_cast<int>(w.size());
  if (w.size() > static_cast<size_t>(outChars)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  w.copy(out, w.size());
  return static_cast<int>(w.size());
}

extern "C" VSLHOST_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textChars, LPSTR out,
                                               int outBytes, LPCSTR defaultChar, BOOL *usedDefault) {
  (void)codePage;
  (void)flags;
  (void)defaultChar;
  // Set ahead of the checks, so it is written even when the call fails.
  if (usedDefault != nullptr) *usedDefault = FALSE;
  if (text == nullptr || textChars < -1 || outBytes < 0 || (outBytes > 0 && out == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = textChars == -1 ? std::char_traits<char16_t>::length(text) + 1 : static_cast<size_t>(textChars);
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Reverses the split above: D83D DE00 gives U+1F600 again.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = '?';
      if (usedDefault != nullptr) *usedDefault = TRUE;
    }
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (c >> 12)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (c >> 18)));
      s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  if (outBytes == 0) return static_cast<int>(s.size());
  if (s.size() > static_cast<size_t>(outBytes)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  s.copy(out, s.size());
  return static_cast<int>(s.size());
}
