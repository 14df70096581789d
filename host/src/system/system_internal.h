// Pieces the system module's sources share (not used by other host modules).
#pragma once

#include "vslhost/control.h"
#include "vslhost/system.h"

namespace vslhost::system {

// What the terminal said about itself (VslHostSetSystemInfo), or the defaults.
VslSystemInfo CurrentInfo();
// True for a locale id the host's table has.
bool KnownLocale(LCID id);

}  // namespace vslhost::system
