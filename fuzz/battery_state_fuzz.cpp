// Arbitrary bytes as the terminal folder's battery state file, read when the
// battery driver starts: whatever it keeps must be a charge the battery can
// have.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "vslemu/power.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-battery");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  const std::string &folder = Folder();
  {
    std::ofstream out(folder + "/battery-state.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  vslfuzz::InstallBuiltInTerminal(folder);
  if (vslemu::BatteryHardware *b = vslemu::BatteryHardware::Installed()) {
    const vslemu::BatteryInfo main = b->Info(false);
    const auto threshold = b->Threshold();
    if (main.level > 100 || threshold.current > threshold.highest || threshold.current < threshold.lowest) std::abort();
  }
  vslemu::UninstallTerminal();
  return 0;
}
