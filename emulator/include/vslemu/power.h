// The emulated power hardware: the power extension driver "PMX1:" (power
// sources, the six activity timeouts, wake-up keys, reset keys, keyguard)
// and the battery driver "BAT1:" (main and backup battery, the AC line).
//
// The drivers answer the library through the device manager; this header is
// the other side, what tests, `vsl` and other emulated drivers use to play
// the hardware (plug in the charger, drain the battery, press a key while
// suspended) and to look inside.
//
//   auto *battery = vslemu::BatteryHardware::Installed();
//   battery->SetAcOnline(false);
//
// Other drivers that follow the AC line (the backlight) ask
// ExternalPowerPresent() and listen for PBT_POWERSTATUSCHANGE through the
// host's RequestPowerNotifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslhost/power.h"
#include "vslproto/power.h"

namespace vslemu {

class Terminal;

// Whether the installed terminal runs on external power: the battery
// driver's AC line, or true when the terminal has no battery driver (or
// there is no terminal).
VSLEMU_API bool ExternalPowerPresent();

struct WakeupKeyInfo {
  uint8_t key = 0;
  bool enabled = false;
};

class VSLEMU_API PowerHardware : public EmulatedDriver {
 public:
  ~PowerHardware() override;
  static PowerHardware *Of(const Terminal &terminal);
  static PowerHardware *Installed();

  // A key pressed: while the terminal is suspended a key enabled in the
  // wake-up table resumes it (true); otherwise it is user activity.
  virtual bool PressKey(uint32_t key) = 0;
  virtual std::vector<uint32_t> Sources() const = 0;
  // In the order they were first listed or set.
  virtual std::vector<WakeupKeyInfo> WakeupKeys() const = 0;
  virtual std::vector<bool> ResetKeys() const = 0;
  virtual uint32_t Keyguard() const = 0;
  // The six timeouts as the registry holds them (seconds; 0 = never).
  virtual std::vector<uint32_t> Timeouts() const = 0;
  // The built-in devices' powers ({device, state}; device 1 is the Bluetooth
  // radio), in list order, and one device's (none when it is not listed).
  // They last while the terminal runs.
  virtual std::vector<vsl::proto::power::PMX_DEVICE_POWER> DevicePowers() const = 0;
  virtual std::optional<bool> DevicePower(uint32_t device) const = 0;
  // Sets a listed device's power, or adds the device to the list.
  virtual void SetDevicePower(uint32_t device, bool on) = 0;
  // Takes a device off the list (a terminal without that radio).
  virtual bool RemoveDevicePower(uint32_t device) = 0;

 protected:
  explicit PowerHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

struct BatteryInfo {
  bool present = true;
  uint32_t level = 100;        // percent
  uint32_t capacityMah = 0;    // full-charge capacity; 0 = not calibrated
  uint8_t chemistry = BATTERY_CHEMISTRY_LION;
  int32_t temperature = 250;   // 0.1 degree Celsius
  uint32_t cycleCount = 0;
};

class VSLEMU_API BatteryHardware : public EmulatedDriver {
 public:
  ~BatteryHardware() override;
  static BatteryHardware *Of(const Terminal &terminal);
  static BatteryHardware *Installed();

  virtual bool AcOnline() const = 0;
  virtual void SetAcOnline(bool online) = 0;
  // `backup` picks the backup battery. Levels are clamped to 0..100; false
  // when the terminal has no such battery.
  virtual bool SetLevel(bool backup, uint32_t percent) = 0;
  virtual bool Drain(bool backup, uint32_t percent) = 0;
  virtual bool Charge(bool backup, uint32_t percent) = 0;
  virtual bool SetPresent(bool backup, bool present) = 0;
  virtual bool SetChemistry(bool backup, uint8_t chemistry) = 0;
  virtual bool SetTemperature(bool backup, int32_t tenths) = 0;
  // The main battery's full-charge capacity (0: uncalibrated).
  virtual void Calibrate(uint32_t capacityMah) = 0;
  // Percent per minute: charging on AC, draining on battery; 0 stops.
  virtual void SetRate(uint32_t percentPerMinute) = 0;
  virtual uint32_t Rate() const = 0;
  virtual BatteryInfo Info(bool backup) const = 0;
  // The suspend threshold in capacity units (mAh) and its allowed range.
  virtual vsl::proto::battery::BAT_SUSPEND_THRESHOLD Threshold() const = 0;
  // What IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2 answers now.
  virtual SYSTEM_POWER_STATUS_EX2 Status() const = 0;
  // The file the battery keeps its charge in (empty without a terminal folder).
  virtual std::string StateFile() const = 0;

 protected:
  explicit BatteryHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
