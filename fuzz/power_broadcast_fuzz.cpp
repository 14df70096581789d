// The reader of power notifications (POWER_BROADCAST) that the Java power and
// battery waits share: whatever the bytes, it reads none past them or past
// the message's own Length, a state name is at most 31 characters without a
// NUL, and a power-information payload is given only when it was whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "power/power_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so a read past the message is an overrun the sanitizer sees.
  std::vector<BYTE> message(data, data + size);
  const auto b = vsl::power::ParseBroadcast(message.empty() ? nullptr : message.data(),
                                            static_cast<DWORD>(message.size()));
  if (!b) {
    if (size >= 12) std::abort();
    return 0;
  }
  DWORD length = 0;
  std::memcpy(&length, message.data() + 8, sizeof length);
  const std::size_t payload = std::min<std::size_t>(length, size - 12);
  if (b->state.size() > MAX_POWER_STATE_NAME - 1 || b->state.find(u'\0') != std::u16string::npos) std::abort();
  if (b->state.size() * sizeof(WCHAR) > payload) std::abort();
  if (b->info && (b->message != PBT_POWERINFOCHANGE || payload < 25)) std::abort();
  return 0;
}
