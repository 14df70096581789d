// Requests to the LED driver "NLD1:" (plain byte records) of the built-in
// terminal's per-LED driver.
#include "driver_request.h"
#include "vslemu/led.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vslemu::kLedStreamName, nullptr, 0, data, size);
}
