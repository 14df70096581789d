// Requests to the backlight driver "BKL1:" (plain byte records): parameter
// reads, writes and ranges, sensor and intensity ranges, intensity writes.
#include "driver_request.h"
#include "vslemu/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vslemu::kBacklightStreamName, nullptr, 0, data, size);
}
