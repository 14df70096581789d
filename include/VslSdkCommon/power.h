// Power: the six activity timeouts and the power sources of the power
// extension driver "PMX1:", the power actions (suspend, warm and cold boot),
// wake-up keys, reset keys, the power-on keyguard, the battery's suspend
// threshold, and the battery status the platform's power manager reports.
//
// Every flat function has C linkage and lets no exception out. A source
// index is 0 "Main Battery", 1 "AC Power" or 2 "Unknown Power Source"; an
// index above 2, or a null pointer, is 0xE7010057 without any request. The
// timeout values are the driver's (seconds on the emulated terminal, 0 =
// never). bool is one byte.
#pragma once

#include <string>
#include <vector>

#include "VslSdkCommon/sdk_types.h"
#include "vslhost/power.h"

// The reset keys the power extension knows; the value is the driver's
// parameter id, passed on unchanged, so every 32-bit value is one of this
// type (the driver answers for the indexes it does not know).
typedef enum PMDRV_ResetKeyIndex : int32_t {
  PMDRV_RESET_KEY_WARM = 0,
  PMDRV_RESET_KEY_COLD = 1,
} PMDRV_ResetKeyIndex;

// Power source indexes of the flat functions.
#define POWER_SOURCE_MAIN_BATTERY 0u
#define POWER_SOURCE_AC 1u
#define POWER_SOURCE_UNKNOWN 2u

#ifdef __cplusplus
extern "C" {
#endif

// --- timeouts and power sources --------------------------------------------
//
// get non-zero reads the timeout of the indexed source into *value; zero
// writes *value. A write for the unknown source changes the AC timeout, as
// a read of it reads that one.
VSL_API SdkErrorCode power_SuspendTimeout(BOOL get, DWORD sourceIndex, int *value);
VSL_API SdkErrorCode power_SystemIdleTimeout(BOOL get, DWORD sourceIndex, int *value);
VSL_API SdkErrorCode power_UserIdleTimeout(BOOL get, DWORD sourceIndex, int *value);

// The driver keeps no lists of valid values: 0xE7010032 for a source the
// driver reports, 0xE701000D for one it does not. *count (the capacity of
// `values` on the way in) is left as it is when the call fails.
VSL_API SdkErrorCode power_GetValidSuspendTimeouts(DWORD sourceIndex, int *count, int *values);
VSL_API SdkErrorCode power_GetValidSystemIdleTimeouts(DWORD sourceIndex, int *count, int *values);
VSL_API SdkErrorCode power_GetValidUserIdleTimeouts(DWORD sourceIndex, int *count, int *values);

// The source ids the driver reports, in its order. *count is the capacity
// of `ids` on the way in and the number of sources on the way out; when the
// ids do not fit nothing is copied and the result is 0xE701007A.
VSL_API SdkErrorCode power_GetPowerSources(int *count, DWORD *ids);

// --- power actions, keys and the suspend threshold ---------------------------

// Whether the key (0..255) wakes the terminal from suspend; false for any
// other key and whenever the driver cannot say.
VSL_API bool power_GetWakeupKey(int key);
// Keys outside 0..255 are ignored; the driver's answer is not reported.
VSL_API void power_SetWakeupKey(int key, bool enable);
// get non-zero reads into *enabled, zero writes it. A malformed answer of
// the driver is 0xE7020032, as is a terminal without "PMX1:".
VSL_API SdkErrorCode power_ResetKeyEnable(BOOL get, PMDRV_ResetKeyIndex index, bool *enabled);
VSL_API SdkErrorCode power_GetPowerOnKeyguard(int *value);
VSL_API SdkErrorCode power_SetPowerOnKeyguard(int value);
// The battery level (0..20 percent of the full-charge capacity) at which
// the terminal suspends: get non-zero reads into *percent, zero writes it.
// 0xE701000D above 20, 0xE7010032 without the battery driver, 0xE70104DB
// for an uncalibrated battery.
VSL_API SdkErrorCode power_BatterySuspendThreshold(BOOL get, DWORD *percent);

// --- battery status ----------------------------------------------------------

// Fresh values from the battery driver; 0xE7010032 when they cannot be read.
VSL_API SdkErrorCode power_GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2 *status);

#ifdef __cplusplus
}  // extern "C"
#endif

namespace VantorSolvane {

// The process's power settings. Made on first use and never destroyed. The
// timeout and threshold methods throw std::invalid_argument or
// std::runtime_error (message: narrow text of at most 255 bytes) after
// storing the failure's code as the last error.
class VSL_API PowerManagementManager {
 public:
  static PowerManagementManager *GetInstance();

  int GetSuspendTimeout(const std::u16string &source);
  int GetSystemIdleTimeout(const std::u16string &source);
  int GetUserIdleTimeout(const std::u16string &source);
  // `source` must be "Main Battery", "AC Power" or "Unknown Power Source"
  // (the last one changes the AC timeout); the value is passed on unchecked.
  void SetSuspendTimeout(const std::u16string &source, int value);
  void SetSystemIdleTimeout(const std::u16string &source, int value);
  void SetUserIdleTimeout(const std::u16string &source, int value);
  // Always throw: the driver keeps no lists (std::runtime_error for a source
  // it reports, std::invalid_argument otherwise).
  std::vector<int> GetValidSuspendTimeouts(const std::u16string &source);
  std::vector<int> GetValidSystemIdleTimeouts(const std::u16string &source);
  std::vector<int> GetValidUserIdleTimeouts(const std::u16string &source);
  std::vector<std::u16string> EnumeratePowerSources();
  // The source ids, in the driver's order.
  std::vector<DWORD> PowerSourceIds();

  // True when the platform's power manager took the state change. Suspend
  // returns once the terminal has resumed.
  bool Suspend();
  bool WarmBoot();
  bool ColdBoot();

  bool GetWakeupKey(int key);
  void SetWakeupKey(int key, bool enable);
  SdkErrorCode PowerResetKeyEnable(bool get, PMDRV_ResetKeyIndex index, bool *enabled);
  SdkErrorCode GetPowerOnKeyguard(int &value);
  SdkErrorCode SetPowerOnKeyguard(int value);
  unsigned GetBatterySuspendThreshold();
  void SetBatterySuspendThreshold(unsigned percent);

  // The code stored by the latest method that threw (0 before any).
  SdkErrorCode LastError() const;

  // "Main Battery", "AC Power", else "Unknown Power Source".
  static const char16_t *SourceName(DWORD sourceId);

  PowerManagementManager(const PowerManagementManager &) = delete;
  PowerManagementManager &operator=(const PowerManagementManager &) = delete;

 private:
  friend struct PowerManagementManagerAccess;
  PowerManagementManager();
  ~PowerManagementManager();
  struct __attribute__((visibility("hidden"))) State;
  State *state_;
};

// One entry of the battery's properties list.
struct VSL_API BatteryProperty {
  std::string key;
  std::string value;
};

// The battery status in the forms the bindings show it.
class VSL_API BatteryInformation {
 public:
  // From a battery flag byte: 0 no battery, 1 very low, 2 low, 3 good,
  // 4 charging (first matching bit of 0x80, 0x04, 0x02, 0x01, 0x08; none 0).
  static int StatusCode(BYTE flag);
  // "No Battery", "Very Low", "Low", "Good", "Charging", or "Unknown" when no
  // bit matches.
  static const char *StatusName(BYTE flag);
  static const char *ChemistryName(BYTE chemistry);
  // The properties list of the status, in its fixed order, with the charge
  // cycle count and serial number read from "BAT1:" (left out when the
  // driver cannot answer them).
  static std::vector<BatteryProperty> Properties(const SYSTEM_POWER_STATUS_EX2 &status);
};

}  // namespace VantorSolvane
