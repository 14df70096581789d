// Arbitrary bytes as the terminal folder's scanner settings file, read when
// the scan-control driver starts.

#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_support.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-settings");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  const std::string &folder = Folder();
  {
    std::ofstream out(folder + "/scanner-settings.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  vslfuzz::InstallBuiltInTerminal(folder);
  vslemu::UninstallTerminal();
  return 0;
}
