// Text helpers the emulator and the vsl tool share: UTF-8 <-> UTF-16 over
// the host's code-page conversion, hexadecimal numbers, and JSON strings.
// One set, so a text reads the same whichever of the two prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"

namespace vslemu {

// Ill-formed input becomes U+FFFD (UTF-8 in) or '?' (an unpaired surrogate
// in), as MultiByteToWideChar and WideCharToMultiByte do. Embedded NULs are
// kept. The caller's last error is left as it was.
VSLEMU_API std::u16string Utf8ToUtf16(std::string_view utf8);
VSLEMU_API std::string Utf16ToUtf8(std::u16string_view text);

// "0x1A"; with `digits`, padded with zeros to that many digits ("0x0000001A").
VSLEMU_API std::string Hex(uint32_t value, unsigned digits = 0);

// Bytes as hexadecimal digits, two per byte, upper case ("E00401").
VSLEMU_API std::string HexBytes(const uint8_t *bytes, std::size_t count);
inline std::string HexBytes(const std::vector<uint8_t> &bytes) { return HexBytes(bytes.data(), bytes.size()); }
// The bytes of hexadecimal digits, two per byte; spaces, ':' and '-' between
// them are allowed. False for anything else or an odd number of digits.
VSLEMU_API bool ParseHexBytes(std::string_view text, std::vector<uint8_t> *bytes);

// A quoted JSON string of UTF-8 text. Every control character is escaped
// (NUL as \u0000, DEL too), so the output is one line whatever the text.
VSLEMU_API std::string JsonString(std::string_view utf8);

// The text for plain output: control characters written as in JSON (\n,
// \t, \u0000), everything else as it is, so a name holding one neither
// breaks a line nor hides a character.
VSLEMU_API std::string Shown(std::string_view utf8);

}  // namespace vslemu
