// The emulator's lines on the host's debug output.
#pragma once

#include <string>

namespace vslemu {

// Writes one UTF-8 line to the host's debug output without disturbing the
// caller's last error.
void DebugLine(const std::string &utf8);

}  // namespace vslemu
