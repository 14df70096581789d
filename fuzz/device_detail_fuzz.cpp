// The one reader of device-notification messages (DEVDETAIL) that the
// notification manager, the docking readers and the peripherals pump share:
// whatever the bytes, it reads none past them, and a name it gives is
// non-empty, within the message and without a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/device_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so a read past the message is an overrun the sanitizer sees.
  std::vector<BYTE> message(data, data + size);
  const auto detail = vsl::common::ParseDeviceDetail(message.empty() ? nullptr : message.data(),
                                                     static_cast<DWORD>(message.size()));
  if (detail) {
    if (detail->name.empty() || detail->name.find(u'\0') != std::u16string::npos) std::abort();
    if (offsetof(DEVDETAIL, szName) + detail->name.size() * sizeof(WCHAR) > size) std::abort();
  }
  return 0;
}
