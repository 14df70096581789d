// A terminal with every switchable peripheral, the permanent-data driver the
// Bluetooth path opens as a presence test, the Bluetooth driver and two
// adapters.
#pragma once

#include <string>

#include "support/terminal.h"
#include "vslemu/terminal.h"

namespace peritest {

inline constexpr const char *kProfile = R"toml([terminal]
model = "T"
oem_info = "Vantor Solvane VT6400"
[power]
[permanent_data]
size = 256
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

class PeripheralsTest : public vsltest::TerminalTest {
 protected:
  void InstallWith(const std::string &profile) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
  }
  void InstallDefault() { InstallWith(kProfile); }
};

}  // namespace peritest
