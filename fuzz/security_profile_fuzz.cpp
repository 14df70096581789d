// Arbitrary [security] sections, read when a profile is parsed and again
// when the terminal is installed: a bad section refuses the profile, a good
// one starts the service at a level with its stored passwords.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "vslemu/security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  std::string text = "[terminal]\nmodel = \"F\"\n[security]\n";
  text.append(reinterpret_cast<const char *>(data), size);
  vslemu::Profile profile;
  std::string error;
  if (!vslemu::Profile::Parse(text, "fuzz.toml", profile, error)) return 0;
  if (vslemu::InstallTerminal(profile, &error)) {
    vslemu::SecurityHardware *s = vslemu::SecurityHardware::Installed();
    if (s == nullptr || !vsl::proto::security::IsLevel(s->State().level)) std::abort();
    vslemu::UninstallTerminal();
  }
  return 0;
}
