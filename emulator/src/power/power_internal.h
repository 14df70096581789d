// What the power and battery drivers read from the profile, and the file the
// battery keeps its charge in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/power.h"
#include "vslemu/profile.h"

namespace vslemu::power {

struct PowerConfig {
  std::vector<uint32_t> sources = {vsl::proto::power::kSourceMainBattery, vsl::proto::power::kSourceAc};
  // Seconds; written into the power manager's key when it has none.
  uint32_t timeouts[vsl::proto::power::kTimeoutCount] = {60, 300, 0, 30, 60, 300};
  std::vector<uint8_t> wakeupKeys;  // enabled from the start
  bool resetKeys[vsl::proto::power::kResetKeyCount] = {true, true};
  uint32_t keyguard = vsl::proto::power::kKeyguardOff;
  uint32_t resumeDelayMs = 0;
};

struct BatteryModel {
  bool fitted = false;   // the profile has this battery at all
  bool present = true;   // inserted
  uint32_t level = 100;  // percent
  uint32_t capacityMah = 0;
  uint8_t chemistry = BATTERY_CHEMISTRY_LION;
  int32_t temperature = 250;  // 0.1 degree Celsius
  uint32_t cycleCount = 0;
  uint16_t serial = 0;
  uint16_t manufactureDate = 0;  // smart-battery form
};

struct BatteryConfig {
  BatteryModel main, backup;
  bool ac = false;
  uint32_t rate = 0;            // percent per minute
  uint32_t thresholdPercent = 5;  // suspend threshold of a new battery, percent of capacity
  std::optional<uint32_t> thresholdMah;  // the threshold as last set (the state file)
};

// [power]; false with "file:line:column: what" lines in `error`.
bool ReadPowerConfig(const Profile &profile, PowerConfig *config, std::string *error);
// [[battery]] (entries named "Main" and "Backup", or the first two) and the
// AC line and rate from [power].
bool ReadBatteryConfig(const Profile &profile, BatteryConfig *config, std::string *error);

// "LiIon" and the others the profile and `vsl` use; nullopt when unknown.
std::optional<uint8_t> ChemistryByName(std::string_view name);
const char *ChemistryName(uint8_t chemistry);

// The battery state file: "key=value" lines. Reading applies what it finds
// over `config` and reports lines it could not use in `problems`; it never
// reads past `text`.
void ParseBatteryState(std::string_view text, BatteryConfig *config, std::vector<std::string> *problems);
std::string FormatBatteryState(const BatteryConfig &config);

}  // namespace vslemu::power
