// Arbitrary bytes as the terminal folder's kept security level, read when
// the security service starts: whatever it keeps must be a level.

#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "vslemu/security.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-security");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  const std::string &folder = Folder();
  {
    std::ofstream out(folder + "/security-state.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  vslfuzz::InstallBuiltInTerminal(folder);
  if (vslemu::SecurityHardware *s = vslemu::SecurityHardware::Installed()) {
    if (!vsl::proto::security::IsLevel(s->State().level)) std::abort();
  }
  vslemu::UninstallTerminal();
  return 0;
}
