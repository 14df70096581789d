// The power extension driver "PMX1:" and the battery driver "BAT1:": the
// requests the library sends them, their records, and the registry keys
// where the power extension keeps what it persists. The numbered timeout
// parameters travel in the shared parameter records of
// vslproto/driver_parameter.h.
//
// The platform's own power records (SYSTEM_POWER_STATUS_EX2, POWER_BROADCAST
// and its power-information payload) are declared by the host's power
// manager (vslhost/power.h); their layouts are pinned here beside the
// drivers', since the library reads them out of queues and driver answers.
#pragma once

#include <cstddef>

#include "vslhost/power.h"
#include "vslhost/types.h"
#include "vslproto/driver_parameter.h"
#include "vslproto/record.h"

namespace vsl::proto::power {

inline constexpr char16_t kStreamName[] = u"PMX1:";

// Power sources and timeouts.
inline constexpr DWORD IOCTL_PMX_GET_POWER_SOURCE_COUNT = 0x80142043u;
inline constexpr DWORD IOCTL_PMX_GET_POWER_SOURCE = 0x80142047u;
// Wake-up keys, reset keys and the power-on keyguard.
inline constexpr DWORD IOCTL_PMX_SET_WAKEUP_KEY = 0x80142003u;
inline constexpr DWORD IOCTL_PMX_GET_WAKEUP_KEYS = 0x80142007u;
inline constexpr DWORD IOCTL_PMX_GET_RESET_KEY = 0x8014200Bu;
inline constexpr DWORD IOCTL_PMX_SET_RESET_KEY = 0x8014200Fu;
inline constexpr DWORD IOCTL_PMX_GET_KEYGUARD = 0x80142013u;
inline constexpr DWORD IOCTL_PMX_SET_KEYGUARD = 0x80142017u;
// Power of the terminal's built-in devices (radios): a list of
// PMX_DEVICE_POWER pairs, and one pair to set.
inline constexpr DWORD IOCTL_PMX_GET_DEVICE_POWERS = 0x8014201Bu;
inline constexpr DWORD IOCTL_PMX_SET_DEVICE_POWER = 0x8014201Fu;

// Source ids the driver reports; the library names them, and names every
// other id "Unknown Power Source".
inline constexpr DWORD kSourceMainBattery = 0;
inline constexpr DWORD kSourceAc = 1;
inline constexpr DWORD kSourceUnknown = 2;

// The six timeout parameters of IOCTL_GET/SET_PARAMETER: AC first, then the
// main battery, each user idle, system idle, suspend.
inline constexpr DWORD kTimeoutAcUserIdle = 0;
inline constexpr DWORD kTimeoutAcSystemIdle = 1;
inline constexpr DWORD kTimeoutAcSuspend = 2;
inline constexpr DWORD kTimeoutBatteryUserIdle = 3;
inline constexpr DWORD kTimeoutBatterySystemIdle = 4;
inline constexpr DWORD kTimeoutBatterySuspend = 5;
inline constexpr DWORD kTimeoutCount = 6;

// Reset keys are named by index (the parameter id of the reset-key
// requests); the driver knows these.
inline constexpr DWORD kResetKeyWarm = 0;
inline constexpr DWORD kResetKeyCold = 1;
inline constexpr DWORD kResetKeyCount = 2;

// Keyguard values: off, or the keypad locked at power-on until unlocked.
inline constexpr DWORD kKeyguardOff = 0;
inline constexpr DWORD kKeyguardOn = 1;

// Answer of IOCTL_PMX_GET_WAKEUP_KEYS: this header, then `bytes` bytes of
// {key code, enabled} pairs. A buffer too small for the whole table fails
// with ERROR_INSUFFICIENT_BUFFER and reports the size the table needs.
struct PMX_WAKEUP_TABLE_HEADER {
  DWORD type;
  DWORD bytes;
};
inline constexpr DWORD kWakeupTableType = 4;
inline constexpr DWORD kWakeupTableFirstAnswer = 12;  // what the library offers first

#pragma pack(push, 1)
// Input of IOCTL_PMX_SET_WAKEUP_KEY: 17 bytes, no padding.
struct PMX_WAKEUP_KEY_CHANGE {
  DWORD reserved;  // 0
  DWORD type;      // kWakeupTableType
  DWORD size;      // 2: the key code and enabled bytes
  BYTE key;
  BYTE enabled;    // 1 or 0
  BYTE padding[3];
};
#pragma pack(pop)
inline constexpr DWORD kWakeupChangeSize = 2;

// One pair of IOCTL_PMX_GET_DEVICE_POWERS / input of IOCTL_PMX_SET_DEVICE_POWER.
struct PMX_DEVICE_POWER {
  DWORD device;  // 1: the Bluetooth radio
  DWORD state;   // 0 off, 1 on
};

// Where the power manager reads the six timeouts (REG_DWORD values, in
// seconds, 0 = never), and where the power extension keeps the rest.
inline constexpr char16_t kTimeoutsKey[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
inline constexpr const char16_t *kTimeoutValueNames[kTimeoutCount] = {
    u"ACUserIdle", u"ACSystemIdle", u"ACSuspend", u"BattUserIdle", u"BattSystemIdle", u"BattSuspend"};
inline constexpr char16_t kSettingsKey[] = u"Drivers\\BuiltIn\\PowerExtension";

VSL_RECORD_SIZE_ALL(PMX_WAKEUP_TABLE_HEADER, 8);
VSL_RECORD_SIZE_ALL(PMX_WAKEUP_KEY_CHANGE, 17);
VSL_RECORD_OFFSET_ALL(PMX_WAKEUP_KEY_CHANGE, type, 4);
VSL_RECORD_OFFSET_ALL(PMX_WAKEUP_KEY_CHANGE, size, 8);
VSL_RECORD_OFFSET_ALL(PMX_WAKEUP_KEY_CHANGE, key, 12);
VSL_RECORD_OFFSET_ALL(PMX_WAKEUP_KEY_CHANGE, enabled, 13);
VSL_RECORD_SIZE_ALL(PMX_DEVICE_POWER, 8);

}  // namespace vsl::proto::power

namespace vsl::proto::battery {

inline constexpr char16_t kStreamName[] = u"BAT1:";

inline constexpr DWORD IOCTL_BAT_READ_REGISTER = 0x00292C07u;
inline constexpr DWORD IOCTL_BAT_GET_SUSPEND_THRESHOLD = 0x00292C0Fu;
inline constexpr DWORD IOCTL_BAT_SET_SUSPEND_THRESHOLD = 0x00292C13u;

// Smart-battery register commands, as smart battery packs number them, that
// IOCTL_BAT_READ_REGISTER answers with an unsigned 16-bit value.
inline constexpr BYTE kSbsTemperature = 0x08;       // 0.1 K
inline constexpr BYTE kSbsVoltage = 0x09;           // mV
inline constexpr BYTE kSbsCurrent = 0x0A;           // mA, signed
inline constexpr BYTE kSbsRelativeCharge = 0x0D;    // %
inline constexpr BYTE kSbsRemainingCapacity = 0x0F; // mAh
inline constexpr BYTE kSbsFullChargeCapacity = 0x10;  // mAh; 0 = not calibrated
inline constexpr BYTE kSbsCycleCount = 0x17;
inline constexpr BYTE kSbsManufactureDate = 0x1B;   // (year - 1980) * 512 + month * 32 + day
inline constexpr BYTE kSbsSerialNumber = 0x1C;

// Answer of IOCTL_BAT_GET_SUSPEND_THRESHOLD, in the battery's capacity
// units (mAh).
struct BAT_SUSPEND_THRESHOLD {
  DWORD current;
  DWORD lowest;
  DWORD highest;
  DWORD reserved;
};

VSL_RECORD_SIZE_ALL(BAT_SUSPEND_THRESHOLD, 16);
VSL_RECORD_OFFSET_ALL(BAT_SUSPEND_THRESHOLD, lowest, 4);
VSL_RECORD_OFFSET_ALL(BAT_SUSPEND_THRESHOLD, highest, 8);

}  // namespace vsl::proto::battery

// The platform's power records.
VSL_RECORD_SIZE_ALL(SYSTEM_POWER_STATUS_EX2, 56);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryLifeTime, 4);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryFullLifeTime, 8);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BackupBatteryFlag, 13);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BackupBatteryLifePercent, 14);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BackupBatteryLifeTime, 16);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BackupBatteryFullLifeTime, 20);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryVoltage, 24);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryCurrent, 28);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryAverageCurrent, 32);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryAverageInterval, 36);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatterymAHourConsumed, 40);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryTemperature, 44);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BackupBatteryVoltage, 48);
VSL_RECORD_OFFSET_ALL(SYSTEM_POWER_STATUS_EX2, BatteryChemistry, 52);

VSL_RECORD_SIZE_ALL(POWER_BROADCAST, 16);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST, Flags, 4);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST, Length, 8);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST, SystemPowerState, 12);

VSL_RECORD_SIZE_ALL(POWER_BROADCAST_POWER_INFO, 28);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, dwBatteryLifeTime, 4);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, dwBatteryFullLifeTime, 8);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, dwBackupBatteryLifeTime, 12);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, dwBackupBatteryFullLifeTime, 16);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, bACLineStatus, 20);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, bBatteryFlag, 21);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, bBatteryLifePercent, 22);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, bBackupBatteryFlag, 23);
VSL_RECORD_OFFSET_ALL(POWER_BROADCAST_POWER_INFO, bBackupBatteryLifePercent, 24);

namespace vsl::proto::power {
// A notification message as the library reads it: the header and at most
// this many bytes, the payload starting at byte 12.
inline constexpr DWORD kNotificationMessageSize = 44;
inline constexpr DWORD kNotificationQueueMessages = 20;
inline constexpr DWORD kPayloadOffset = offsetof(POWER_BROADCAST, SystemPowerState);
static_assert(kPayloadOffset + sizeof(POWER_BROADCAST_POWER_INFO) <= kNotificationMessageSize,
              "a power-information message fits the messages a reader takes");
}  // namespace vsl::proto::power
