// Requests to the docking driver "DTS0:" (plain byte records: a port, a queue
// name); a registered queue stays until a request unregisters it or the
// terminal is installed afresh.
#include "driver_request.h"
#include "vslproto/docking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vsl::proto::docking::kStreamName, nullptr, 0, data, size);
}
