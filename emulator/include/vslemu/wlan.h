// The emulated radio environment: the access points around the terminal
// ([[wlan.ap]] in the profile, changeable at run time), the connection state
// of each wireless adapter's radio, the platform's zero-configuration service
// ("wzcsapi.dll") and the Summit radio's kit ("sdc_sdk.dll") as in-process
// modules.
//
// A radio associates only with an access point whose security its
// configuration matches (keys unmasked, pass phrases derived with
// PBKDF2-HMAC-SHA1): the zero-config service tries its preferred list in
// order, then any open network when connecting to any network is on; the
// Summit radio its active profile, unless that is "ThirdPartyConfig". A
// connection is lost when its access point goes, its signal falls below the
// threshold or its security changes.
//
//   auto *env = vslemu::WlanEnvironment::Installed();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/ndisuio.h"

namespace vslemu {

enum class ApSecurity : uint8_t { Open, Wep, WpaPsk, Wpa2Psk, Wpa, Wpa2 };
enum class ApCipher : uint8_t { Tkip, Aes };

struct AccessPoint {
  std::vector<uint8_t> ssid;  // 1..32 bytes
  MacAddress bssid{};
  uint32_t channel = 1;  // 1..14
  int32_t rssi = -50;    // dBm
  bool adHoc = false;
  ApSecurity security = ApSecurity::Open;
  ApCipher cipher = ApCipher::Tkip;
  std::vector<std::vector<uint8_t>> wepKeys;  // up to four keys, 5 or 13 bytes (empty: none)
  uint32_t wepIndex = 1;                      // 1..4
  std::string passphrase;                     // WPA/WPA2-PSK: 8..63 characters, or
  std::optional<std::array<uint8_t, 32>> psk;  // the 64 hexadecimal digits
  uint32_t eapType = 25;                      // WPA/WPA2 802.1X: the EAP type it asks for
  std::string identity, password;             // and the credentials it accepts (empty: any)
};

enum class LinkState : uint8_t { Disconnected, Associating, Authenticating, Connected };
VSLEMU_API const char *LinkStateName(LinkState state);

struct RadioInfo {
  std::u16string adapter;
  bool summit = false;      // the Summit radio (else the zero-config service's)
  bool thirdParty = false;  // Summit radio handed to the zero-config service
  LinkState state = LinkState::Disconnected;
  std::vector<uint8_t> ssid;  // while connected
  MacAddress bssid{};
  int32_t rssi = -200;
  uint64_t associations = 0;  // connections made since the start
  uint64_t refusals = 0;      // networks tried whose security did not match
};

class VSLEMU_API WlanEnvironment {
 public:
  virtual ~WlanEnvironment();
  static WlanEnvironment *Installed();

  virtual std::vector<AccessPoint> AccessPoints() const = 0;
  // False for a bad SSID or a BSSID taken.
  virtual bool AddAccessPoint(const AccessPoint &ap) = 0;
  // By BSSID; false when there is none.
  virtual bool RemoveAccessPoint(const MacAddress &bssid) = 0;
  virtual bool UpdateAccessPoint(const MacAddress &bssid, const std::function<void(AccessPoint &)> &change) = 0;
  virtual int32_t SignalThreshold() const = 0;

  virtual std::vector<RadioInfo> Radios() const = 0;
  // Waits until the adapter's radio is in `state`.
  virtual bool WaitForState(std::u16string_view adapter, LinkState state, std::chrono::milliseconds timeout) const = 0;
};

// The access point's channel frequency, kHz.
VSLEMU_API uint32_t ChannelKHz(uint32_t channel);

}  // namespace vslemu
