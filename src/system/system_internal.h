// The system area's pieces that its flat functions, its exported class and
// the Java natives share.
#pragma once

#include <string>

#include "common/platform.h"

namespace vsl::system {

// "Unknown": the text of a source that failed.
const std::u16string &Unknown();

// The OEM's text for the machine (SPI_GETOEMINFO), "Unknown" when it fails.
std::u16string MachineType();

// The flat string functions' copy rule (common::CopyByCapacity).
BOOL CopyText(const std::u16string &text, WCHAR *buffer, DWORD *capacity);

}  // namespace vsl::system
