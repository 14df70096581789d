/*
 * Widens the text to UTF-16 between saving and restoring the thread's last error code.
 */
#include "util/debug.h"

#include "vslemu/text.h"
#include "vslhost/kernel.h"

namespace vslemu {

void DebugLine(const std::string &utf8) {
  const DWORD saved = GetLastError();
  const std::u16string w = Utf8ToUtf16(utf8);
  OutputDebugStringW(w.c_str());
  SetLastError(saved);
}

}  // namespace vslemu
