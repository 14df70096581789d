// The terminal's switchable peripherals: the PC card sockets ("PCM1:", two
// sockets), the SD/MMC slot ("SDC1:") and the GSM radio's 32-bit setting
// ("RIL1:", or "PWR1:" alone on terminals without the radio interface
// driver), read from the profile's [peripherals]. The Bluetooth radio's power
// is the power extension's device 1 (vslemu/power.h).
//
// This header is what a test, `vsl` or another emulated part uses to look at
// and change them; powers last while the terminal runs.
//
//   auto *p = vslemu::PeripheralsHardware::Installed();
#pragma once

#include <cstdint>
#include <string>

#include "vslemu/api.h"
#include "vslemu/terminal.h"

namespace vslemu {

enum class GsmDriver : uint8_t { None, Ril, Pwr };

struct PeripheralsState {
  bool pcmcia = false;            // "PCM1:" installed
  bool socketPower[2] = {false, false};
  bool sdmmc = false;             // "SDC1:" installed
  bool slotPower = false;
  GsmDriver gsm = GsmDriver::None;
  uint32_t gsmSetting = 0;
  uint64_t changes = 0;           // power changes and setting writes served
};

class VSLEMU_API PeripheralsHardware : public TerminalPart {
 public:
  ~PeripheralsHardware() override;
  static PeripheralsHardware *Of(const Terminal &terminal);
  static PeripheralsHardware *Installed();

  virtual PeripheralsState State() const = 0;
  // False for a socket or slot the terminal does not have.
  virtual bool SetSocketPower(uint32_t socket, bool on) = 0;
  virtual bool SetSlotPower(bool on) = 0;
  virtual bool SetGsmSetting(uint32_t value) = 0;

 protected:
  PeripheralsHardware() = default;
};

}  // namespace vslemu
