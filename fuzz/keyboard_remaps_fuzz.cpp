// Remap table values as the registry holds them, which anyone may write: the
// library reads a table into its own array and into a caller's, never past
// either, and what it accepts is what the values say.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/keyboard.h"
#include "fuzz_support.h"
#include "vslhost/platform.h"
#include "vslproto/keyboard.h"

namespace {

namespace kproto = vsl::proto::keyboard;

const std::u16string &TablePath() {
  static const std::u16string path = [] {
    vslfuzz::InstallBuiltInTerminal();
    return std::u16string(kproto::kKeybdKey) + u"\\" + kproto::kTableKeys[kproto::kTableBlue];
  }();
  return path;
}

}  // namespace

// The input is a list of values: a name length (1 byte, in characters), the
// name (bytes widened to UTF-16), a type (1 byte), a data length (1 byte) and
// the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::u16string &path = TablePath();
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  HKEY table = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &table, &disposition) !=
      ERROR_SUCCESS)
    std::abort();
  std::size_t at = 0;
  DWORD written = 0;
  while (at < size && written < 64) {
    const std::size_t nameChars = data[at++];
    if (nameChars == 0 || at + nameChars + 2 > size) break;
    std::u16string name(data + at, data + at + nameChars);
    at += nameChars;
    const DWORD type = data[at++];
    const std::size_t asked = data[at++];
    const std::size_t bytes = std::min<std::size_t>(asked, size - at);
    if (RegSetValueExW(table, name.c_str(), 0, type, data + at, static_cast<DWORD>(bytes)) == ERROR_SUCCESS) ++written;
    at += bytes;
  }
  RegCloseKey(table);

  DWORD count = 0;
  VslKeyboardTableEntry *entries = nullptr;
  const SdkErrorCode own = keyboard_getScancodeRemapTableDirect(kproto::kTableBlue, &count, &entries);
  if (own == 0 && count > written) std::abort();
  if (entries != nullptr) LocalFree(entries);
  // A caller's array one short of the values, then just big enough.
  std::vector<VslKeyboardTableEntry> room(written + 1);
  VslKeyboardTableEntry *p = room.data();
  count = written > 0 ? written - 1 : 0;
  keyboard_getScancodeRemapTableDirect(kproto::kTableBlue, &count, &p);
  count = written;
  const SdkErrorCode caller = keyboard_getScancodeRemapTableDirect(kproto::kTableBlue, &count, &p);
  if (caller != own || (caller == 0 && count > written)) std::abort();
  return 0;
}
