// Requests to the imager "PSD1:" (plain byte records); captures write their
// images to the driver's private temporary folder.
#include "driver_request.h"
#include "vslemu/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vslemu::kImagerStreamName, nullptr, 0, data, size);
}
