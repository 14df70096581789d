// The switchable peripherals: one device object per call, each with a
// critical section of its own held for the whole of an operation.
#pragma once

#include <ctime>
#include <memory>

#include "VslSdkCommon/peripherals.h"
#include "common/critical_section.h"

namespace vsl::peripherals {

class PeripheralDevice {
 public:
  PeripheralDevice() = default;
  PeripheralDevice(const PeripheralDevice &) = delete;
  PeripheralDevice &operator=(const PeripheralDevice &) = delete;

  // Slot 0: a boolean setting (the power). Slot 1: a 32-bit setting.
  virtual SdkErrorCode BoolSetting(bool get, int settingId, bool &value);
  virtual SdkErrorCode Setting(bool get, int settingId, unsigned &value);
  virtual ~PeripheralDevice();

 protected:
  common::CriticalSection section_;
};

class PeripheralDevice_Bluetooth final : public PeripheralDevice {
 public:
  SdkErrorCode BoolSetting(bool get, int settingId, bool &value) override;
};

class PeripheralDevice_PCMCIA final : public PeripheralDevice {
 public:
  explicit PeripheralDevice_PCMCIA(DWORD socket) : socket_(socket) {}
  SdkErrorCode BoolSetting(bool get, int settingId, bool &value) override;

 private:
  DWORD socket_;
};

class PeripheralDevice_SDMMC final : public PeripheralDevice {
 public:
  SdkErrorCode BoolSetting(bool get, int settingId, bool &value) override;
};

class PeripheralDevice_GSM final : public PeripheralDevice {
 public:
  SdkErrorCode Setting(bool get, int settingId, unsigned &value) override;

 private:
  bool ril_ = false;  // "RIL1:" opened, else "PWR1:"
};

// The device object of a type with slot 0, null for any other type.
std::unique_ptr<PeripheralDevice> MakeSwitchable(int type);

// The power-change table's clock; tests move it instead of waiting.
using Clock = std::time_t (*)();
void SetClockForTests(Clock clock);
// Forgets every power change, so a test starts unlimited.
void ResetPowerChangesForTests();

// Bounds of the second device-power ask: whole pairs, at most this many bytes.
inline constexpr DWORD kMaxDevicePowerBytes = 4096;

}  // namespace vsl::peripherals
