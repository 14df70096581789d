// Requests to the security service "SEC1:" of the built-in terminal: event
// names, window records and passwords of any size. The two dialog requests
// wait for the control interface to close them, so they are left to the
// driver's own tests.
#include <cstring>

#include "driver_request.h"
#include "vslproto/security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace sec = vsl::proto::security;
  uint32_t code = 0;
  if (size >= sizeof code) std::memcpy(&code, data, sizeof code);
  if (code == sec::IOCTL_SEC_SHOW_CHANGE_DIALOG || code == sec::IOCTL_SEC_SHOW_CONFIG_DIALOG) return 0;
  return vslfuzz::FuzzDriverRequest(sec::kStreamName, nullptr, 0, data, size);
}
