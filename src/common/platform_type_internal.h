// The library's side of the platform type.
#pragma once

#include "common/platform.h"

namespace vsl::common {

// Asks the operating system now, without touching the kept value.
DWORD QueryPlatformType();

// Asks again and replaces the kept value, for tests that change the
// terminal's answer between cases.
void RecomputePlatformTypeForTest();

}  // namespace vsl::common
