// Arbitrary bytes as the terminal folder's scanner settings file, read when
// the scan-control driver starts.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.h"

namespace {

const std::string &Folder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vsl-fuzz-settings-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return tmpl;
  }();
  return folder;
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
