// The phonebook's stored form, read back from the terminal registry: the
// entry record and the masked password. Outside data (a registry file can
// hold anything): nothing is taken beyond what was stored. Exported for the
// fuzz target only.
#pragma once

#include <cstddef>
#include <string>

#include "vslhost/ras.h"

namespace vslhost::ras {

// The stored entry record, or false for one that is not exactly a record
// (size, size word). Every text of the record comes back terminated.
VSLHOST_API bool ParseStoredEntry(const BYTE *data, std::size_t size, RASENTRYW *entry);

// Masks or unmasks a password's UTF-16 bytes in place with the terminal's mask.
VSLHOST_API void ApplyMask(BYTE *data, std::size_t size, const BYTE *mask, std::size_t maskSize);

// The stored password (masked bytes) as text of at most PWLEN characters, or
// false for a stored value that is not whole UTF-16 units.
VSLHOST_API bool ParseStoredPassword(const BYTE *data, std::size_t size, const BYTE *mask, std::size_t maskSize,
                                     std::u16string *password);

}  // namespace vslhost::ras
