// Requests to the scan-control driver "SCS0:" (plain byte records).
#include "driver_request.h"
#include "vslemu/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vslemu::kScanControlStreamName, nullptr, 0, data, size);
}
