// Arbitrary text as a terminal profile: the reader refuses or accepts it with
// no crash, and a profile it accepts installs (every driver reading its own
// section) or is refused with a reason.
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  vslemu::Profile profile;
  std::string error;
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (!vslemu::Profile::Parse(text, "fuzz.toml", profile, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (vslemu::InstallTerminal(profile, &error)) vslemu::UninstallTerminal();
  return 0;
}
