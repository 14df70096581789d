// One open registry key, closed when the object goes. Created empty on the
// stack by the function that needs the key.
#pragma once

#include "common/handle.h"
#include "common/platform.h"

namespace vsl::common {

class RegKey {
 public:
  RegKey() = default;

  // Both close any key already held first, also when the new one cannot be
  // had. Open leaves a missing key missing; Create makes it (full access).
  // The platform does not enforce the access mask: a key opened for reading
  // can be written through.
  bool Open(HKEY root, const WCHAR *subKey, REGSAM access);
  bool Create(HKEY root, const WCHAR *subKey);

  // The value's 4 bytes, or defaultValue when no key is held, the value is
  // missing or it is not 4 bytes long. The type is not examined.
  DWORD ReadDword(const WCHAR *name, DWORD defaultValue) const;

  // Reads a string into buffer (capacityChars UTF-16 units). The result is
  // always terminated within the capacity, also when the stored value lacks
  // its terminator or has an odd byte count. A value that does not fit with
  // its terminator is not cut: the call fails. On failure buffer holds "".
  bool ReadString(const WCHAR *name, WCHAR *buffer, DWORD capacityChars) const;

  bool WriteDword(const WCHAR *name, DWORD value);

  void Close() { key_.Reset(); }
  bool IsOpen() const { return key_.valid(); }
  HKEY Handle() const { return key_.get(); }

 private:
  KeyHandle key_;
};

}  // namespace vsl::common
