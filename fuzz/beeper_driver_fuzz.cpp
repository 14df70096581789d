// Requests to the beeper "BEP1:" (a plain 8-byte record).
#include "driver_request.h"
#include "vslemu/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vslemu::kBeeperStreamName, nullptr, 0, data, size);
}
