#include "terminal/drivers.h"

namespace vslemu {

std::span<const BuiltInDriver> BuiltInDrivers() {
  static constexpr BuiltInDriver kDrivers[] = {
      {"audio", SectionShape::Table, nullptr, &MakeAudioOutput},
      {"backlight", SectionShape::Table, &ReadBacklightSection, &MakeBacklightDriver},
      {"beeper", SectionShape::Table, nullptr, &MakeBeeperDriver},
      {"wave", SectionShape::Table, nullptr, &MakeWaveDriver},
      {"display", SectionShape::Table, &ReadDisplaySection, &MakeDisplayHardware},
      {"led", SectionShape::ArrayOfTables, nullptr, &MakeLedDriver},
      {"scanner", SectionShape::Table, nullptr, &MakeScannerDrivers},
      {"touch", SectionShape::Table, &ReadTouchSection, &MakeTouchHardware},
      {"trigger", SectionShape::Table, &ReadTriggerSection, &MakeTriggerDriver},
      // After the trigger driver: keys press trigger sources, and it stops first.
      {"keyboard", SectionShape::Table, &ReadKeyboardSection, &MakeKeyboardDriver},
      {"adapter", SectionShape::ArrayOfTables, nullptr, &MakeNdisuioDriver},
      {"wlan", SectionShape::Table, nullptr, &MakeWlanEnvironment},  // after "adapter": its radios
      // Before the ports: a cradle's ports start attached when the terminal starts docked.
      {"docking", SectionShape::Table, &ReadDockingSection, &MakeDockingDriver},
      {"port", SectionShape::ArrayOfTables, nullptr, &MakeSerialPorts},
      {"battery", SectionShape::ArrayOfTables, nullptr, &MakeBatteryDriver},
      {"power", SectionShape::Table, nullptr, &MakePowerDriver},
      // After "power": the radio's power at start is the power extension's.
      {"peripherals", SectionShape::Table, &ReadPeripheralsSection, &MakePeripheralDrivers},
      {"bluetooth", SectionShape::Table, &ReadBluetoothSection, &MakeBluetoothDriver},
      {"rfid", SectionShape::Table, &ReadRfidSection, &MakeRfidDrivers},
      {"vault", SectionShape::Table, nullptr, &MakeVaultDriver},
      {"permanent_data", SectionShape::Table, nullptr, &MakePermanentDataDriver},
      {"ras", SectionShape::Table, nullptr, &MakeRasLine},
      {"security", SectionShape::Table, &ReadSecuritySection, &MakeSecurityDriver},
      {"system", SectionShape::Table, nullptr, &MakeSystemPart},
      {"wwan", SectionShape::Table, &ReadWwanSection, &MakeWwanDriver},
  };
  return kDrivers;
}

}  // namespace vslemu
