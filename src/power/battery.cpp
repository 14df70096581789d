// The battery status: the platform's power status record, its texts, and
// the properties list with the smart-battery values of "BAT1:".
#include <cstdio>
#include <cstring>

#include "VslSdkCommon/power.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "power/power_internal.h"
#include "vslproto/power.h"

namespace bat = vsl::proto::battery;

namespace vsl::power {

// Turns power status data into display texts, event fields and a key/value list. The list is built
// from a status record the caller supplies: values marked unknown are left out, numbers pass
// through the small text helpers, and the battery driver is then asked for its register values.
// Notification payloads take a separate path into plain int fields, but both paths rank the status
// flag bits by the same table. The exported function only fetches a record into the caller's
// memory. Nothing is kept between calls.
std::string Tenths(LONG tenths) {
  // The sign in front even when the whole degrees are 0 (-5 is "-0.5").
  const int64_t v = tenths;
  // Negating in 64 bits keeps the lowest 32-bit LONG representable; in 32 bits it would overflow.
  const uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
  char text[32];
  std::snprintf(text, sizeof text, "%s%llu.%llu", v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 10),
                static_cast<unsigned long long>(magnitude % 10));
  return text;
}

// The remainder is padded to three digits: 3007 splits into 3 and 7 and prints "3.007", where a
// plain %u would print "3.7".
std::string Thousandths(DWORD thousandths) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", static_cast<unsigned>(thousandths / 1000),
                static_cast<unsigned>(thousandths % 1000));
  return text;
}

// Leftover seconds are dropped, not rounded: 7385 gives 2 hours and 185 seconds, so "2 hours 3
// minutes". Properties filters out BATTERY_LIFE_UNKNOWN first, which would otherwise print as a
// huge number of hours.
std::string Lifetime(DWORD seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%u hours %u minutes", static_cast<unsigned>(seconds / 3600),
                static_cast<unsigned>((seconds % 3600) / 60));
  return text;
}

bool ExternalPowerPresent() {
  SYSTEM_POWER_STATUS_EX2 status{};
  // A failed status call counts as no external power. TRUE asks the driver for fresh values
  // instead of cached ones.
  if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0) return false;
  return status.ACLineStatus != AC_LINE_UNKNOWN && status.ACLineStatus != AC_LINE_OFFLINE;
}

// The initializer is positional and every field is an int, so its order must follow
// BatteryEventFields exactly; a swapped pair would still compile. Note that the backup status
// comes after the backup lifetimes.
BatteryEventFields FieldsOf(const POWER_BROADCAST_POWER_INFO &info) {
  using VantorSolvane::BatteryInformation;
  const auto percent = [](BYTE p) { return p == BATTERY_PERCENTAGE_UNKNOWN ? -1 : static_cast<int>(p); };
  // BATTERY_LIFE_UNKNOWN (0xFFFFFFFF) is -1 as an int.
  const auto life = [](DWORD v) { return static_cast<int>(v); };
  return BatteryEventFields{info.bACLineStatus,
                            BatteryInformation::StatusCode(info.bBatteryFlag),
                            percent(info.bBatteryLifePercent),
                            life(info.dwBatteryLifeTime),
                            life(info.dwBatteryFullLifeTime),
                            life(info.dwBackupBatteryLifeTime),
                            life(info.dwBackupBatteryFullLifeTime),
                            BatteryInformation::StatusCode(info.bBackupBatteryFlag),
                            percent(info.bBackupBatteryLifePercent)};
}

}  // namespace vsl::power

namespace VantorSolvane {

namespace {

// The flag bits in the order the first match wins, with their codes and names.
struct FlagBit {
  BYTE bit;
  int code;
  const char *name;
};
// Order decides when several bits are set: a flag with both the low and the charging bit reads as
// 2, "Low", and never reaches "Charging".
constexpr FlagBit kFlagBits[] = {{BATTERY_FLAG_NO_BATTERY, 0, "No Battery"},
                                 {BATTERY_FLAG_CRITICAL, 1, "Very Low"},
                                 {BATTERY_FLAG_LOW, 2, "Low"},
                                 {BATTERY_FLAG_HIGH, 3, "Good"},
                                 {BATTERY_FLAG_CHARGING, 4, "Charging"}};

std::string Unsigned(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(v));
  return text;
}

std::string Signed(LONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
  return text;
}

// One smart-battery register; counted only when the driver answers both bytes.
bool ReadRegister(HANDLE battery, BYTE command, WORD *value) {
  DWORD returned = 0;
  return DeviceIoControl(battery, bat::IOCTL_BAT_READ_REGISTER, &command, sizeof command, value, sizeof *value,
                         &returned, nullptr) == TRUE &&
         returned == sizeof *value;
}

}  // namespace

// Code 0 stands both for the no-battery bit and for no known bit at all; StatusName tells the two
// apart.
int BatteryInformation::StatusCode(BYTE flag) {
  for (const FlagBit &b : kFlagBits)
    if ((flag & b.bit) != 0) return b.code;
  return 0;
}

const char *BatteryInformation::StatusName(BYTE flag) {
  for (const FlagBit &b : kFlagBits)
    if ((flag & b.bit) != 0) return b.name;
  return "Unknown";
}

const char *BatteryInformation::ChemistryName(BYTE chemistry) {
  switch (chemistry) {
    case BATTERY_CHEMISTRY_ALKALINE: return "Alkaline";
    case BATTERY_CHEMISTRY_NICD: return "Nickel Cadmium";
    case BATTERY_CHEMISTRY_NIMH: return "Nickel Metal Hydride";
    case BATTERY_CHEMISTRY_LION: return "Lithium Ion";
    case BATTERY_CHEMISTRY_LIPOLY: return "Lithium Polymer";
    default: return "Unknown";
  }
}

std::vector<BatteryProperty> BatteryInformation::Properties(const SYSTEM_POWER_STATUS_EX2 &s) {
  using vsl::power::Lifetime;
  using vsl::power::Tenths;
  using vsl::power::Thousandths;
  std::vector<BatteryProperty> out;
  const auto put = [&](const char *key, std::string value) { out.push_back({key, std::move(value)}); };
  // This flag gates the seven entries of the block together. The entries after it carry unknown
  // markers of their own, so they can appear even when the flag is unknown.
  if (s.BatteryFlag != BATTERY_FLAG_UNKNOWN) {
    put("Main Battery Status", StatusName(s.BatteryFlag));
    put("Main Battery Temperature", Tenths(s.BatteryTemperature));
    // The reading is a signed 16-bit number in the low half of the field. 0xFF38 becomes -200;
    // without the narrowing it would print as 65336.
    put("Current Consumption", Signed(static_cast<int16_t>(static_cast<uint32_t>(s.BatteryCurrent) & 0xFFFFu)));
    put("Average Current Consumption",
        Signed(static_cast<int16_t>(static_cast<uint32_t>(s.BatteryAverageCurrent) & 0xFFFFu)));
    put("Average Interval", Unsigned(s.BatteryAverageInterval));
    put("Current Consumed per hour", Signed(s.BatterymAHourConsumed));
    put("Main Battery Voltage", Thousandths(s.BatteryVoltage));
  }
  if (s.BatteryLifePercent != BATTERY_PERCENTAGE_UNKNOWN)
    put("Main Battery Percent Capacity", Unsigned(s.BatteryLifePercent));
  if (s.BatteryLifeTime != BATTERY_LIFE_UNKNOWN) put("Main Battery Lifetime", Lifetime(s.BatteryLifeTime));
  if (s.BatteryFullLifeTime != BATTERY_LIFE_UNKNOWN) put("Main Battery Full Lifetime", Lifetime(s.BatteryFullLifeTime));
  if (s.BatteryChemistry != BATTERY_CHEMISTRY_UNKNOWN) put("Main Battery Chemistry", ChemistryName(s.BatteryChemistry));
  if (s.BackupBatteryFlag != BATTERY_FLAG_UNKNOWN) {
    put("Backup Battery Status", StatusName(s.BackupBatteryFlag));
    put("Backup Battery Voltage", Thousandths(s.BackupBatteryVoltage));
  }
  if (s.BackupBatteryLifePercent != BATTERY_PERCENTAGE_UNKNOWN)
    put("Backup Battery Percent Capacity", Unsigned(s.BackupBatteryLifePercent));
  if (s.BackupBatteryLifeTime != BATTERY_LIFE_UNKNOWN) put("Backup Battery Lifetime", Lifetime(s.BackupBatteryLifeTime));
  if (s.BackupBatteryFullLifeTime != BATTERY_LIFE_UNKNOWN)
    put("Backup Battery Full Lifetime", Lifetime(s.BackupBatteryFullLifeTime));

  // Opened only after the record's values are in the list, so a missing driver costs the register
  // entries and not the rest.
  vsl::common::DeviceHandle battery(CreateFileW(bat::kStreamName, GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!battery) return out;
  WORD cycles = 0;
  if (ReadRegister(battery.get(), bat::kSbsCycleCount, &cycles)) put("Main Battery Charge Cycle Count", Unsigned(cycles));
  WORD serial = 0;
  WORD date = 0;
  // Both words are needed for one entry, so a failure of either read leaves the serial number out.
  if (ReadRegister(battery.get(), bat::kSbsSerialNumber, &serial) &&
      ReadRegister(battery.get(), bat::kSbsManufactureDate, &date)) {
    char text[32];
    // The date word is printed as a raw number in front of the serial: date 19000 and serial 42
    // give "19000-42".
    std::snprintf(text, sizeof text, "%d-%d", static_cast<int>(date), static_cast<int>(serial));
    put("Main Battery Serial Number", text);
  }
  return out;
}

}  // namespace VantorSolvane

extern "C" VSL_API SdkErrorCode power_GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2 *status) {
  if (status == nullptr) return VSL_E_INVALID_ARG;
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    // Any failure of the platform call becomes the one code VSL_E_NOT_SUPPORTED; its last error is
    // not passed on.
    return GetSystemPowerStatusEx2(status, sizeof *status, TRUE) != 0 ? VSL_SUCCESS : VSL_E_NOT_SUPPORTED;
  });
}
