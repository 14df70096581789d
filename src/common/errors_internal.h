// What the rest of the library needs of the error texts beyond the exported
// functions.
#pragma once

#include <cstddef>

#include "VslSdkCommon/sdk_types.h"

namespace vsl::errors {

// Detail texts and messages are built in buffers of this many bytes (or UTF-16
// units), terminator included.
inline constexpr size_t kDetailsSize = 260;
// Longest string resource text taken, in UTF-16 units.
inline constexpr size_t kMaxResourceChars = kDetailsSize - 1;

// The library's own string resource for a Win32 number, or null when it has none.
const char *LibraryString(DWORD id);

// The source text of a result code's facility ("Unknown" when it names none).
const char *SourceText(DWORD code);

}  // namespace vsl::errors
