// The dispatcher as the control server uses it.
#pragma once

#include <string>
#include <vector>

#include "vslemu/control.h"

namespace vslemu::control {

// Runs a command a client of the control socket sent: as Execute, except
// that a command group nobody registered first loads vsl's library
// operations into this process (once; see Execute) and is looked up again.
Result ExecuteForClient(const std::vector<std::string> &args, bool json);

}  // namespace vslemu::control
