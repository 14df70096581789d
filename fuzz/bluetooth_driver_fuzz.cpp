// Requests to the Bluetooth serial-profile driver "BTS1:" (plain records: the
// pair record of three texts and a flag, the unpair text); pairings the
// requests make stay until the terminal is installed afresh.
#include "driver_request.h"
#include "vslproto/bts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vslfuzz::FuzzDriverRequest(vsl::proto::bts::kStreamName, nullptr, 0, data, size);
}
