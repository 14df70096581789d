// What the radio environment's pieces share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/profile.h"
#include "vslemu/wlan.h"

namespace vslemu::wlan {

using Psk = std::array<uint8_t, 32>;

// PBKDF2-HMAC-SHA1, 4096 rounds, the SSID as salt.
Psk DerivePsk(std::string_view passphrase, const std::vector<uint8_t> &ssid);

// The [wlan] section: the access points and the signal threshold.
struct WlanConfig {
  std::vector<AccessPoint> aps;
  int32_t threshold = -90;
};
bool ReadWlanConfig(const Profile &profile, WlanConfig *config, std::string *error);
// "key=value" settings of an access point (profile keys, control commands).
bool ApplyApSetting(AccessPoint &ap, const std::string &key, const std::string &value, std::string *error);

}  // namespace vslemu::wlan
