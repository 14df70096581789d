// Arbitrary bytes as the terminal folder's modem state file, read when the
// emulated modem starts: whatever it keeps must be a SIM, a message store
// and voice settings the modem can have, and never a call.
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "vslemu/wwan.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-wwan");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  const std::string &folder = Folder();
  {
    std::ofstream out(folder + "/wwan-state.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  vslfuzz::InstallBuiltInTerminal(folder);
  if (vslemu::WwanHardware *m = vslemu::WwanHardware::Installed()) {
    const vslemu::WwanState s = m->State();
    if (s.pinAttempts > 3 || s.pukAttempts > 10 || s.messages.size() > vslemu::WwanHardware::kMaxSmsMessages) std::abort();
    if (s.volume > 100 || !s.calls.empty()) std::abort();
    for (const vslemu::WwanSms &sms : s.messages)
      if (sms.text.size() > vslemu::WwanHardware::kMaxSmsChars || sms.address.size() > 39) std::abort();
  }
  vslemu::UninstallTerminal();
  return 0;
}
