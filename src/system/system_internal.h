// The system area's pieces that its flat functions, its exported class and
// the Java natives share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/platform.h"

namespace vsl::system {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// "Unknown": the text of a source that failed.
const std::u16string &Unknown();

// The OEM's text for the machine (SPI_GETOEMINFO), "Unknown" when it fails.
std::u16string MachineType();

// "Storage" on a Pocket PC, else "Flash Disk".
std::u16string FlashDiskName();

// The identifier from the two parts, each read once per process (under a
// lock); empty while no call found a first part.
std::u16string UniqueIdentifier();

// The about-device library's pairs, cached; refresh asks it again.
Pairs AboutDeviceProperties(bool refresh);

// The store's share of memory: percent outside 0..100 is SYSMEM_FAILED with
// no change; 64-bit arithmetic.
DWORD MemoryRatio(int percent);

// The longest start of `text` whose multibyte (UTF-8) form, with its
// terminator, fits in `bytes`: a conversion never cuts a character in two.
std::u16string Bounded(const std::u16string &text, std::size_t bytes);

// The owner record's properties ("User's Name", "User's Company", "User's
// Address", "User's Home Phone Number", "User's Work Phone Number"), each
// bounded to its multibyte size and left out when empty; none unless the
// record is exactly 556 bytes. Fields need no terminator.
Pairs OwnerProperties(const BYTE *record, DWORD bytes);

// The flat string functions' copy rule (common::CopyByCapacity).
BOOL CopyText(const std::u16string &text, WCHAR *buffer, DWORD *capacity);

}  // namespace vsl::system
