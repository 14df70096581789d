#include "common/reg_key.h"

#include <cstring>

namespace vsl::common {

bool RegKey::Open(HKEY root, const WCHAR *subKey, REGSAM access) {
  Close();
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, access, &key) != ERROR_SUCCESS) return false;
  key_.Reset(key);
  return IsOpen();
}

bool RegKey::Create(HKEY root, const WCHAR *subKey) {
  Close();
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS)
    return false;
  key_.Reset(key);
  return IsOpen();
}

DWORD RegKey::ReadDword(const WCHAR *name, DWORD defaultValue) const {
  if (!IsOpen()) return defaultValue;
  BYTE bytes[sizeof(DWORD)] = {};
  DWORD size = sizeof(bytes);
  if (RegQueryValueExW(key_.get(), name, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS) return defaultValue;
  // A shorter value would leave part of the number unwritten.
  if (size != sizeof(bytes)) return defaultValue;
  DWORD value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

bool RegKey::ReadString(const WCHAR *name, WCHAR *buffer, DWORD capacityChars) const {
  if (buffer == nullptr || capacityChars == 0) return false;
  buffer[0] = u'\0';
  if (!IsOpen()) return false;
  // The byte count must not wrap for a huge capacity.
  constexpr DWORD kMaxChars = 0xFFFFFFFFu / sizeof(WCHAR);
  DWORD chars = capacityChars < kMaxChars ? capacityChars : kMaxChars;
  DWORD size = chars * static_cast<DWORD>(sizeof(WCHAR));
  if (RegQueryValueExW(key_.get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS) {
    buffer[0] = u'\0';
    return false;
  }
  // The count is the registry's word; never trust it beyond what we offered.
  // An odd byte count leaves half a unit, which the terminator replaces.
  DWORD got = size / sizeof(WCHAR);
  if (size > chars * sizeof(WCHAR)) got = chars;
  if (got < chars) {
    buffer[got] = u'\0';
    return true;
  }
  // The buffer is full: fine when the value brought its own terminator.
  if (buffer[chars - 1] == u'\0') return true;
  buffer[0] = u'\0';
  return false;
}

bool RegKey::WriteDword(const WCHAR *name, DWORD value) {
  if (!IsOpen()) return false;
  BYTE bytes[sizeof(DWORD)];
  std::memcpy(bytes, &value, sizeof(bytes));
  return RegSetValueExW(key_.get(), name, 0, REG_DWORD, bytes, sizeof(bytes)) == ERROR_SUCCESS;
}

}  // namespace vsl::common
