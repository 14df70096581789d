/*
 * Switches and reads the power of the Bluetooth radio, the PCMCIA sockets and the SD/MMC slot, and
 * a numeric GSM setting, through control requests to their drivers. PeripheralBoolSetting has
 * MakeSwitchable build the device object for a type and calls its BoolSetting; PeripheralSetting
 * uses the GSM class directly. Each object lives for one call and opens its driver anew. What
 * outlasts a call is PowerChanges, which spaces out the power changes of each type. The drivers
 * are opened before the setting id is checked, so a missing driver is reported first.
 */
#include "peripherals/peripheral_device.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/driver_request.h"
#include "common/guard.h"
#include "common/process_state.h"
#include "vslproto/pcm.h"
#include "vslproto/power.h"
#include "vslproto/ril.h"
#include "vslproto/sdc.h"

namespace vsl::peripherals {
namespace {

using common::DriverRequest;
using common::ScopedLock;
using common::WinceError;
namespace pp = vsl::proto::power;

constexpr DWORD kDriverAttributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
constexpr DWORD kBluetoothDevice = 1;
constexpr DWORD kFirstPairs = 3;

std::time_t SystemClock() { return std::time(nullptr); }

// The time of each type's last power change, indexed by type. Concurrent
// callers read and write it, so it has a lock; the check and the store are
// one step under it.
struct PowerChanges {
  // Zero stands for no change yet, so the first change of a type is not held back.
  // PeripheralBoolSetting uses the index only after MakeSwitchable has accepted the type.
  std::time_t last[6] = {};
  Clock clock = &SystemClock;
};
using Changes = common::ProcessState<PowerChanges>;

// Access 0 asks for neither read nor write, as the handle serves control requests only.
SdkErrorCode OpenDriver(DriverRequest &driver, const WCHAR *name,
                        common::OpenFailure report = common::OpenFailure::LastError()) {
  return driver.Open(name, 0, 0, kDriverAttributes, report);
}

// A 32-bit answer the driver must have filled.
SdkErrorCode Answered(SdkErrorCode status, DWORD returned) {
  if (status != 0) return status;
  // A success that filled fewer than four bytes becomes an error, so the caller's preset 0 is not
  // taken for power off.
  return returned < sizeof(DWORD) ? VSL_E_INVALID_DATA : 0;
}

// The device-power list of "PMX1:": room for three pairs first; a driver that
// needs more says how many bytes, which must be whole pairs within a bound,
// and is asked once more. The state of the Bluetooth radio's pair.
SdkErrorCode ReadBluetoothPower(DriverRequest &pmx, bool &on) {
  std::vector<pp::PMX_DEVICE_POWER> pairs(kFirstPairs);
  DWORD bytes = static_cast<DWORD>(pairs.size() * sizeof(pp::PMX_DEVICE_POWER));
  DWORD returned = 0;
  SdkErrorCode status = pmx.Control(pp::IOCTL_PMX_GET_DEVICE_POWERS, nullptr, 0, pairs.data(), bytes, &returned);
  if (status == WinceError(ERROR_INSUFFICIENT_BUFFER)) {
    // If three pairs are too few and the driver asks for the bytes of five, the list grows to five
    // and the request is repeated. A second shortage is not retried but returned as the error.
    if (returned == 0 || returned % sizeof(pp::PMX_DEVICE_POWER) != 0 || returned > kMaxDevicePowerBytes)
      return VSL_E_INVALID_DATA;
    try {
      pairs.assign(returned / sizeof(pp::PMX_DEVICE_POWER), pp::PMX_DEVICE_POWER{});
    } catch (const std::bad_alloc &) {
      return VSL_E_NOT_ENOUGH_MEMORY;
    }
    bytes = returned;
    returned = 0;
    status = pmx.Control(pp::IOCTL_PMX_GET_DEVICE_POWERS, nullptr, 0, pairs.data(), bytes, &returned);
  }
  if (status != 0) return status;
  // An answer longer than the buffer offered is refused, which keeps the loop inside the list.
  if (returned > bytes || returned % sizeof(pp::PMX_DEVICE_POWER) != 0) return VSL_E_INVALID_DATA;
  for (std::size_t i = 0; i < returned / sizeof(pp::PMX_DEVICE_POWER); ++i)
    if (pairs[i].device == kBluetoothDevice) {
      on = pairs[i].state != 0;
      return 0;
    }
  // The list has no pair for the radio; on keeps its value.
  return VSL_E_NOT_SUPPORTED;
}

}  // namespace

PeripheralDevice::~PeripheralDevice() = default;

// The defaults for device classes that do not override one of the two kinds of setting; value
// stays untouched.
SdkErrorCode PeripheralDevice::BoolSetting(bool, int, bool &) { return VSL_E_NOT_SUPPORTED; }
SdkErrorCode PeripheralDevice::Setting(bool, int, unsigned &) { return VSL_E_NOT_SUPPORTED; }

SdkErrorCode PeripheralDevice_Bluetooth::BoolSetting(bool get, int settingId, bool &value) {
  ScopedLock lock(section_);
  // The permanent-data driver is there only on terminals with the radio.
  {
    DriverRequest presence;
    if (OpenDriver(presence, u"PCO1:") != 0) return VSL_E_DEVICE_GONE;
  }
  DriverRequest pmx;
  // As every user of the power extension: a missing driver is "not supported".
  if (SdkErrorCode s = OpenDriver(pmx, pp::kStreamName, common::OpenFailure::MissingAsNotSupported())) return s;
  // Checked after both opens, so a terminal without the radio answers VSL_E_DEVICE_GONE whatever
  // the setting id.
  if (settingId != PERIPHERAL_SETTING_POWER) return VSL_E_NOT_SUPPORTED;
  if (get) return ReadBluetoothPower(pmx, value);
  const pp::PMX_DEVICE_POWER change{kBluetoothDevice, value ? 1u : 0u};
  return pmx.Control(pp::IOCTL_PMX_SET_DEVICE_POWER, &change, sizeof change, nullptr, 0, nullptr);
}

SdkErrorCode PeripheralDevice_PCMCIA::BoolSetting(bool get, int settingId, bool &value) {
  namespace pcm = vsl::proto::pcm;
  ScopedLock lock(section_);
  DriverRequest driver;
  if (SdkErrorCode s = OpenDriver(driver, pcm::kStreamName)) return s;
  if (settingId != PERIPHERAL_SETTING_POWER) return VSL_E_NOT_SUPPORTED;
  if (get) {
    DWORD state = 0, returned = 0;
    SdkErrorCode s = driver.Control(pcm::IOCTL_PCM_GET_POWER, &socket_, sizeof socket_, &state, sizeof state, &returned);
    s = Answered(s, returned);
    // Only kPowerOn counts as on, and on an error value keeps what the caller passed.
    if (s == 0) value = state == pcm::kPowerOn;
    return s;
  }
  return driver.Control(value ? pcm::IOCTL_PCM_POWER_ON : pcm::IOCTL_PCM_POWER_OFF, &socket_, sizeof socket_, nullptr,
                        0, nullptr);
}

SdkErrorCode PeripheralDevice_SDMMC::BoolSetting(bool get, int settingId, bool &value) {
  namespace sdc = vsl::proto::sdc;
  ScopedLock lock(section_);
  DriverRequest driver;
  if (SdkErrorCode s = OpenDriver(driver, sdc::kStreamName)) return s;
  if (settingId != PERIPHERAL_SETTING_POWER) return VSL_E_NOT_SUPPORTED;
  if (get) {
    DWORD state = 0, returned = 0;
    SdkErrorCode s = driver.Control(sdc::IOCTL_SDC_GET_POWER, nullptr, 0, &state, sizeof state, &returned);
    s = Answered(s, returned);
    if (s == 0) value = state != 0;
    return s;
  }
  const DWORD state = value ? 1 : 0;
  return driver.Control(sdc::IOCTL_SDC_SET_POWER, &state, sizeof state, nullptr, 0, nullptr);
}

SdkErrorCode PeripheralDevice_GSM::Setting(bool get, int settingId, unsigned &value) {
  namespace ril = vsl::proto::ril;
  namespace pwr = vsl::proto::radio_power;
  ScopedLock lock(section_);
  DriverRequest driver;
  // The RIL driver is tried first, the radio-power driver only when that open fails. ril_ records
  // which one opened, because the request code below must belong to the same driver.
  ril_ = OpenDriver(driver, ril::kStreamName) == 0;
  if (!ril_)
    if (SdkErrorCode s = OpenDriver(driver, pwr::kStreamName)) return s;
  if (settingId != PERIPHERAL_SETTING_GSM) return VSL_E_NOT_SUPPORTED;
  const DWORD code = ril_ ? (get ? ril::IOCTL_RIL_GET_SETTING : ril::IOCTL_RIL_SET_SETTING)
                          : (get ? pwr::IOCTL_PWR_GET_SETTING : pwr::IOCTL_PWR_SET_SETTING);
  // Both requests carry the value in the answer buffer.
  DWORD buffer = value, returned = 0;
  SdkErrorCode s = driver.Control(code, nullptr, 0, &buffer, sizeof buffer, &returned);
  // A short answer is an error only for a read. After a successful set, value takes whatever the
  // driver left in the buffer.
  if (s == 0 && get && returned < sizeof buffer) s = VSL_E_INVALID_DATA;
  if (s == 0) value = buffer;
  return s;
}

std::unique_ptr<PeripheralDevice> MakeSwitchable(int type) {
  switch (type) {
    case PERIPHERAL_TYPE_BLUETOOTH: return std::make_unique<PeripheralDevice_Bluetooth>();
    case PERIPHERAL_TYPE_PCMCIA_SLOT0: return std::make_unique<PeripheralDevice_PCMCIA>(0);
    case PERIPHERAL_TYPE_PCMCIA_SLOT1: return std::make_unique<PeripheralDevice_PCMCIA>(1);
    case PERIPHERAL_TYPE_SDMMC: return std::make_unique<PeripheralDevice_SDMMC>();
    // GSM ends here too: its setting is a number and goes through PeripheralSetting.
    default: return nullptr;
  }
}

void SetClockForTests(Clock clock) { Changes::Lock()->clock = clock != nullptr ? clock : &SystemClock; }

// Lets the next change of each type pass without waiting; the clock set for tests stays.
void ResetPowerChangesForTests() {
  auto changes = Changes::Lock();
  for (auto &t : changes->last) t = 0;
}

}  // namespace vsl::peripherals

using namespace vsl::peripherals;

VSL_EXTERN_C VSL_API SdkErrorCode PeripheralBoolSetting(int type, int get, int settingId, int *value) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    if (value == nullptr) return VSL_E_INVALID_ARG;
    std::unique_ptr<PeripheralDevice> device = MakeSwitchable(type);
    if (device == nullptr) return VSL_E_NOT_SUPPORTED;
    // Only exactly 1 reads; any other get is a change. In the same way only a value of 1 means on.
    const bool read = get == 1;
    bool on = *value == 1;
    if (!read && settingId == PERIPHERAL_SETTING_POWER) {
      // The time is taken before the attempt, so a failed change counts too.
      auto changes = Changes::Lock();
      const std::time_t now = changes->clock();
      // After a change at second 100, calls at 100 and 101 are refused and one at 102 passes. A
      // refused call does not store its time, so repeated tries do not lengthen the wait.
      if (std::difftime(now, changes->last[type]) <= 1.0) {
        *value = on ? 1 : 0;
        return VSL_E_NOT_READY;
      }
      changes->last[type] = now;
    }
    // The lock on the times ended with the block above, so a slow driver does not hold up changes
    // of other types. The value is written back even on failure, as 0 or 1.
    const SdkErrorCode status = device->BoolSetting(read, settingId, on);
    *value = on ? 1 : 0;
    return status;
  });
}

VSL_EXTERN_C VSL_API SdkErrorCode PeripheralSetting(int type, int get, int settingId, unsigned *value) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    if (value == nullptr) return VSL_E_INVALID_ARG;
    if (type != PERIPHERAL_TYPE_GSM) return VSL_E_NOT_SUPPORTED;
    PeripheralDevice_GSM gsm;
    // Here any nonzero get reads, unlike in PeripheralBoolSetting. The caller's value changes only
    // when the request succeeds.
    return gsm.Setting(get != 0, settingId, *value);
  });
}
