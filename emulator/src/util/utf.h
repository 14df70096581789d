// UTF-8 <-> UTF-16 for the emulator's own texts (profile values, debug lines).
#pragma once

#include <string>
#include <string_view>

namespace vslemu {

// Ill-formed input becomes U+FFFD (UTF-8 in) or '?' (an unpaired surrogate in).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Writes one line to the host's debug output without disturbing the caller's
// last error.
void DebugLine(const std::string &utf8);

}  // namespace vslemu
