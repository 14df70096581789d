// A terminal with every switchable peripheral, the Bluetooth driver and two
// adapters, and a stand-in for the permanent-data driver the Bluetooth path
// opens as a presence test.
#pragma once

#include <memory>
#include <string>

#include "support/terminal.h"
#include "vslemu/driver.h"
#include "vslemu/terminal.h"

namespace peritest {

inline constexpr const char *kProfile = R"toml([terminal]
model = "T"
oem_info = "Vantor Solvane VT6400"
[power]
[peripherals]
pcmcia = true
pcmcia_power = [true, false]
sdmmc = true
sdmmc_power = false
gsm = "ril"
gsm_setting = 7
bluetooth = true
bluetooth_power = true
[bluetooth]
[[bluetooth.device]]
address = "00:80:25:4A:10:01"
name = "Printer"
passkey = "0000"
[[adapter]]
name = "WLAN1"
kind = "wlan"
mac = "00:1B:2C:00:00:01"
connected = true
ssid = "Plant"
bssid = "00:1A:2B:00:00:09"
rssi = -57
frequency = 2437000
link_speed = 54000000
[[adapter]]
name = "eth1"
kind = "ethernet"
mac = "00:1B:2C:00:00:02"
link_speed = 100000000
received = 4000000000
sent = 12
receive_errors = 3
send_errors = 4
)toml";

// Opens and answers nothing: only its presence counts.
class PresenceDriver final : public vslemu::EmulatedDriver {
 public:
  explicit PresenceDriver(std::u16string name) : EmulatedDriver(std::move(name)) {}
  ~PresenceDriver() override { Deactivate(); }
};

class PeripheralsTest : public vsltest::TerminalTest {
 protected:
  void InstallWith(const std::string &profile, bool presence = true) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
    if (presence && terminal.terminal()->FindDriver(u"PCO1:") == nullptr) {
      ASSERT_TRUE(terminal.terminal()->AddDriver(std::make_unique<PresenceDriver>(u"PCO1:"), &error)) << error;
    }
  }
  void InstallDefault() { InstallWith(kProfile); }
};

}  // namespace peritest
