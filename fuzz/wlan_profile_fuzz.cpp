// Arbitrary [[adapter]] and [wlan] sections, read when a terminal is
// installed: a bad section refuses the install, a good one builds the
// adapters and the radio environment.
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  std::string text = "[terminal]\nmodel = \"F\"\n";
  text.append(reinterpret_cast<const char *>(data), size);
  vslemu::Profile profile;
  std::string error;
  if (!vslemu::Profile::Parse(text, "fuzz.toml", profile, error)) return 0;
  if (vslemu::InstallTerminal(profile, &error)) vslemu::UninstallTerminal();
  return 0;
}
