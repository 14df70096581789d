// Requests to the permanent data area "PCO1:" (offsets and lengths checked
// against the area), and the kept area file read back at a fuzzed size.
//
// Input: 'F' | size (u16) | the file's bytes, or a driver request as
// driver_request.h reads it.
#include "driver_request.h"
#include "vslemu/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0 && data[0] == 'F') {
    vslfuzz::Bytes in(data + 1, size - 1);
    const uint16_t areaSize = in.U16();
    const std::string file = in.Rest();
    const std::vector<BYTE> area = vslemu::PermanentAreaFromFile(file, areaSize);
    if (area.size() != areaSize) __builtin_trap();
    return 0;
  }
  return vslfuzz::FuzzDriverRequest(vslemu::kPcoStreamName, nullptr, 0, data, size, true);
}
