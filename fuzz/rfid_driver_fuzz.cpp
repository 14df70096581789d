// Requests to the emulated RFID reader "RFD1:" of the built-in terminal
// (plain byte records: tag identifiers, block references, the trigger record).
#include "driver_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(u"RFD1:", nullptr, 0, data, size);
}
