// The pre-shared key of a WPA network from its pass phrase: PBKDF2 with
// HMAC-SHA1, 4096 rounds, the SSID as salt, 32 bytes (IEEE 802.11i).
#include "util/pbkdf2.h"
#include "wlan/wlan_internal.h"

namespace vslemu::wlan {

Psk DerivePsk(std::string_view passphrase, const std::vector<uint8_t> &ssid) {
  Psk out{};
  const auto *pass = reinterpret_cast<const uint8_t *>(passphrase.data());
  Pbkdf2HmacSha1({pass, passphrase.size()}, ssid, 4096, out);
  return out;
}

}  // namespace vslemu::wlan
