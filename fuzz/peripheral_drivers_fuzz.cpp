// Requests to the slots' and radios' drivers ("PCM1:", "SDC1:", "RIL1:"; all
// plain 32-bit records): the first byte picks the driver, the rest is the
// request.
#include "driver_request.h"
#include "vslproto/pcm.h"
#include "vslproto/ril.h"
#include "vslproto/sdc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char16_t *const kDrivers[] = {vsl::proto::pcm::kStreamName, vsl::proto::sdc::kStreamName,
                                             vsl::proto::ril::kStreamName};
  if (size == 0) return 0;
  return vslfuzz::FuzzDriverRequest(kDrivers[data[0] % 3], nullptr, 0, data + 1, size - 1);
}
