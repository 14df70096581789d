// Requests to the trigger driver "TGR1:", their pointer fields kept valid.
#include <cstddef>

#include "driver_request.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;
using vslfuzz::PointerField;

// Each row ties one request code to the offset of a length field and the offset of the pointer it
// measures, both in that request's input record. The last number is the size in bytes of one
// counted unit: 1 where the field counts bytes, 2 for UTF-16 characters, 4 for ids, so a friendly
// name with chars = 5 spans 10 bytes. Requests that share a record still need a row each, since
// the code is part of the row.
const PointerField kPointers[] = {
    {proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, offsetof(proto::TGR_CONSUMERS_IN, bufferChars),
     offsetof(proto::TGR_CONSUMERS_IN, buffer), 2},
    {proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, offsetof(proto::TGR_CONSUMERS_IN, bufferChars),
     offsetof(proto::TGR_CONSUMERS_IN, buffer), 2},
    {proto::IOCTL_TGR_REGISTER_CONSUMER, offsetof(proto::TGR_CONSUMER_IN, nameBytes),
     offsetof(proto::TGR_CONSUMER_IN, name), 1},
    {proto::IOCTL_TGR_DEREGISTER_CONSUMER, offsetof(proto::TGR_CONSUMER_IN, nameBytes),
     offsetof(proto::TGR_CONSUMER_IN, name), 1},
    {proto::IOCTL_TGR_ADD_MAPPING, offsetof(proto::TGR_MAPPING_IN, nameBytes), offsetof(proto::TGR_MAPPING_IN, name), 1},
    {proto::IOCTL_TGR_REMOVE_MAPPING, offsetof(proto::TGR_MAPPING_IN, nameBytes), offsetof(proto::TGR_MAPPING_IN, name),
     1},
    {proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS, offsetof(proto::TGR_MAPPING_IN, nameBytes),
     offsetof(proto::TGR_MAPPING_IN, name), 1},
    {proto::IOCTL_TGR_SET_FRIENDLY_NAME, offsetof(proto::TGR_FRIENDLY_NAME_IN, chars),
     offsetof(proto::TGR_FRIENDLY_NAME_IN, name), 2},
    {proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME, offsetof(proto::TGR_FRIENDLY_NAME_IN, chars),
     offsetof(proto::TGR_FRIENDLY_NAME_IN, name), 2},
    {proto::IOCTL_TGR_GET_FRIENDLY_NAME, offsetof(proto::TGR_FRIENDLY_NAME_IN, chars),
     offsetof(proto::TGR_FRIENDLY_NAME_IN, name), 2},
    {proto::IOCTL_TGR_ENUMERATE_SOURCES, offsetof(proto::TGR_ENUMERATE_SOURCES_IN, count),
     offsetof(proto::TGR_ENUMERATE_SOURCES_IN, ids), 4},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The array decays to a pointer in this call, so its length goes along separately; std::size
  // takes it from the table, and a row added there is counted with no change here.
  return vslfuzz::FuzzDriverRequest(proto::kStreamName, kPointers, std::size(kPointers), data, size);
}
