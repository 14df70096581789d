// The emulator's built-in drivers, listed in one table: each entry names the
// profile section it reads and the factory that adds its drivers when a
// terminal is installed. A new area adds its entry here (and nowhere else:
// no self-registration, no second list of sections).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "profile/profile_toml.h"
#include "vslemu/terminal.h"

namespace vslemu {

enum class SectionShape : uint8_t { Table, ArrayOfTables };

// Checks and reads a driver's section while a profile is parsed, so a bad
// section refuses the profile itself: problems go to `diag`, what the
// profile keeps of it into `sections`.
using SectionRead = void (*)(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);

struct BuiltInDriver {
  const char *section;    // "trigger" for [trigger]
  SectionShape shape;     // [trigger] or [[battery]]
  SectionRead read;       // null: its factory reads the section at install
  DriverFactory factory;  // null: none yet; the section's shape is still checked
};

// In install order; a terminal stops its drivers newest first.
std::span<const BuiltInDriver> BuiltInDrivers();

// The entries' functions, defined with their drivers.
void ReadBacklightSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // display/config.cpp
void ReadDisplaySection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // display/config.cpp
void ReadTouchSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // display/config.cpp
bool MakeBacklightDriver(Terminal &terminal, std::string *error);  // display/backlight_driver.cpp
bool MakeDisplayHardware(Terminal &terminal, std::string *error);  // display/display_hardware.cpp
bool MakeTouchHardware(Terminal &terminal, std::string *error);  // display/touch_hardware.cpp
void ReadDockingSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // docking/docking_driver.cpp
bool MakeDockingDriver(Terminal &terminal, std::string *error);  // docking/docking_driver.cpp
bool MakeBatteryDriver(Terminal &terminal, std::string *error);  // power/battery_driver.cpp
bool MakePowerDriver(Terminal &terminal, std::string *error);  // power/power_driver.cpp
bool MakeScannerDrivers(Terminal &terminal, std::string *error);  // scanner/factory.cpp
bool MakeSerialPorts(Terminal &terminal, std::string *error);  // serial/serial_ports.cpp
void ReadTriggerSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // trigger/config.cpp
bool MakeTriggerDriver(Terminal &terminal, std::string *error);  // trigger/trigger_driver.cpp
bool MakeNdisuioDriver(Terminal &terminal, std::string *error);  // ndisuio/ndisuio_driver.cpp
void ReadKeyboardSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // keyboard/config.cpp
bool MakeKeyboardDriver(Terminal &terminal, std::string *error);  // keyboard/keyboard_driver.cpp
bool MakeWlanEnvironment(Terminal &terminal, std::string *error);  // wlan/environment.cpp
bool MakeAudioOutput(Terminal &terminal, std::string *error);   // sound/beeper_driver.cpp
bool MakeBeeperDriver(Terminal &terminal, std::string *error);  // sound/beeper_driver.cpp
bool MakeWaveDriver(Terminal &terminal, std::string *error);    // sound/wave_driver.cpp
bool MakeRasLine(Terminal &terminal, std::string *error);  // ras/ras_line.cpp
bool MakeLedDriver(Terminal &terminal, std::string *error);     // led/led_driver.cpp
void ReadPeripheralsSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // peripherals/peripherals_driver.cpp
bool MakePeripheralDrivers(Terminal &terminal, std::string *error);  // peripherals/peripherals_driver.cpp
void ReadBluetoothSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // bluetooth/bluetooth_driver.cpp
bool MakeBluetoothDriver(Terminal &terminal, std::string *error);  // bluetooth/bluetooth_driver.cpp
void ReadRfidSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // rfid/rfid_driver.cpp
bool MakeRfidDrivers(Terminal &terminal, std::string *error);  // rfid/rfid_driver.cpp
bool MakeVaultDriver(Terminal &terminal, std::string *error);  // vault/vault_driver.cpp
bool MakePermanentDataDriver(Terminal &terminal, std::string *error);  // system/pco_driver.cpp
void ReadSecuritySection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // security/security_driver.cpp
bool MakeSecurityDriver(Terminal &terminal, std::string *error);  // security/security_driver.cpp
bool MakeSystemPart(Terminal &terminal, std::string *error);  // system/system_part.cpp
// The [system] part's answers to the OEM layer's requests: false when the
// code is not one of them (or no terminal has the part).
bool SystemOalAnswer(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned, BOOL *result);
void ReadWwanSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &sections);  // wwan/config.cpp
bool MakeWwanDriver(Terminal &terminal, std::string *error);  // wwan/modem_driver.cpp

}  // namespace vslemu
