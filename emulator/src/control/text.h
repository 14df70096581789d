// UTF-8/UTF-16 and JSON helpers for the control commands.
#pragma once

#include <string>

namespace vslemu::control {

std::u16string Widen(const std::string &s);
std::string Narrow(const std::u16string &s);
std::string JsonString(const std::string &s);  // quoted and escaped

}  // namespace vslemu::control
