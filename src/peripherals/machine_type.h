// The terminal's machine type text, empty when it cannot be had.
#pragma once

#include <string>

namespace vsl::peripherals {

std::u16string MachineType();

}  // namespace vsl::peripherals
