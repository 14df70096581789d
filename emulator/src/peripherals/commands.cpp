// Control commands of the switchable peripherals and the Bluetooth driver:
//   peripheral-state
//   bluetooth device add ADDRESS NAME PASSKEY [serial|scanner]     bluetooth device remove ADDRESS
//   bluetooth-state                                                 (devices in range, pairings)
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/bluetooth.h"
#include "vslemu/control.h"
#include "vslemu/peripherals.h"
#include "vslemu/power.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Implements text commands that show the state of emulated peripherals and change which Bluetooth
// devices are in range. Each handler first checks its arguments, then looks up the hardware of the
// current terminal, and finally returns a Result holding an exit code, normal output and error
// text. With the json flag the output is one JSON line, otherwise plain text. The handlers keep no
// state of their own and are registered while the program's static objects are initialized.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

const char *Bool(bool b) { return b ? "true" : "false"; }
const char *OnOff(bool b) { return b ? "on" : "off"; }

// Works with either source alone; it fails only when the terminal has neither peripherals nor
// power hardware.
Result PeripheralState(const std::vector<std::string> &a, bool json) {
  if (a.size() != 1) return Usage("usage: peripheral-state");
  PeripheralsHardware *p = PeripheralsHardware::Installed();
  PowerHardware *power = PowerHardware::Installed();
  if (p == nullptr && power == nullptr)
    return Failed("this terminal has no switchable peripherals (no [peripherals] in its profile, or a bare host)");
  const PeripheralsState s = p != nullptr ? p->State() : PeripheralsState{};
  std::optional<bool> radio;
  // Stays empty when there is no power hardware or device 1 is not listed. JSON then prints null
  // and the text form omits the line, which keeps "absent" apart from "off".
  if (power != nullptr) radio = power->DevicePower(1);
  const bool radioListed = radio.has_value();
  const bool radioOn = radio.value_or(false);
  const char *gsm = s.gsm == GsmDriver::Ril ? "RIL1:" : s.gsm == GsmDriver::Pwr ? "PWR1:" : "";
  std::ostringstream out;
  // JSON prints every field whatever the hardware, so its shape is constant; the text form below
  // skips what the terminal lacks.
  if (json) {
    out << "{\"pcmcia\":" << Bool(s.pcmcia) << ",\"socketPower\":[" << Bool(s.socketPower[0]) << ","
        << Bool(s.socketPower[1]) << "],\"sdmmc\":" << Bool(s.sdmmc) << ",\"slotPower\":" << Bool(s.slotPower)
        << ",\"gsm\":" << JsonString(gsm) << ",\"gsmSetting\":" << s.gsmSetting << ",\"bluetooth\":"
        << (radioListed ? Bool(radioOn) : "null") << ",\"changes\":" << s.changes << "}\n";
    return {control::kOk, out.str(), ""};
  }
  if (s.pcmcia) out << "PCMCIA Slot0  " << OnOff(s.socketPower[0]) << "\nPCMCIA Slot1  " << OnOff(s.socketPower[1]) << "\n";
  if (s.sdmmc) out << "SD-MMC        " << OnOff(s.slotPower) << "\n";
  if (s.gsm != GsmDriver::None) out << "GSM           " << s.gsmSetting << " (" << gsm << ")\n";
  if (radioListed) out << "Bluetooth     " << OnOff(radioOn) << "\n";
  return {control::kOk, out.str(), ""};
}

Result Bluetooth(const std::vector<std::string> &a, bool json) {
  constexpr const char *kUsage =
      "usage: bluetooth device add ADDRESS NAME PASSKEY [serial|scanner] | bluetooth device remove ADDRESS";
  // The size test comes first so that a[1] to a[3] can be read below. The command name is a[0], so
  // an add has 6 or 7 entries and a remove exactly 4.
  if (a.size() < 4 || a[1] != "device") return Usage(kUsage);
  BluetoothHardware *bt = BluetoothHardware::Installed();
  if (bt == nullptr) return Failed("this terminal has no Bluetooth driver (no [bluetooth] in its profile, or a bare host)");
  if (a[2] == "add" && (a.size() == 6 || a.size() == 7)) {
    if (a.size() == 7 && a[6] != "serial" && a[6] != "scanner") return Usage(kUsage);
    // The last field is the scanner flag: only a seventh argument "scanner" sets it, while
    // "serial" or no kind leaves it false.
    BluetoothDevice d{a[3], Utf8ToUtf16(a[4]), Utf8ToUtf16(a[5]), a.size() == 7 && a[6] == "scanner"};
    // A refusal gives no reason, so the message lists all the conditions.
    if (!bt->AddDevice(d))
      return Failed("cannot add " + Shown(a[3]) +
                    ": an address is six hexadecimal pairs, not in range already; name and passkey have at most 19 characters");
  } else if (a[2] == "remove" && a.size() == 4) {
    if (!bt->RemoveDevice(a[3])) return Failed("no device " + Shown(a[3]) + " in range");
  } else {
    return Usage(kUsage);
  }
  if (json) return {control::kOk, "{\"address\":" + JsonString(a[3]) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result BluetoothState(const std::vector<std::string> &a, bool json) {
  if (a.size() != 1) return Usage("usage: bluetooth-state");
  BluetoothHardware *bt = BluetoothHardware::Installed();
  if (bt == nullptr) return Failed("this terminal has no Bluetooth driver (no [bluetooth] in its profile, or a bare host)");
  // Two separate calls: a change between them may show in one list and not in the other.
  const auto devices = bt->InRange();
  const auto pairings = bt->Pairings();
  std::ostringstream out;
  // Passkeys are the devices' secrets: never shown.
  if (json) {
    out << "{\"inRange\":[";
    // The comma goes before every item but the first, so an empty list prints as [].
    for (std::size_t i = 0; i < devices.size(); ++i)
      out << (i ? "," : "") << "{\"address\":" << JsonString(devices[i].address)
          << ",\"name\":" << JsonString(Utf16ToUtf8(devices[i].name)) << ",\"kind\":\""
          << (devices[i].scanner ? "scanner" : "serial") << "\"}";
    out << "],\"paired\":[";
    for (std::size_t i = 0; i < pairings.size(); ++i)
      out << (i ? "," : "") << "{\"address\":" << JsonString(pairings[i].address)
          << ",\"name\":" << JsonString(Utf16ToUtf8(pairings[i].name)) << ",\"kind\":\""
          << (pairings[i].scanner ? "scanner" : "serial") << "\"}";
    out << "]}\n";
    return {control::kOk, out.str(), ""};
  }
  for (const auto &d : devices)
    out << "in range  " << d.address << "  " << (d.scanner ? "scanner" : "serial") << "  " << Shown(Utf16ToUtf8(d.name)) << "\n";
  for (const auto &p : pairings)
    out << "paired    " << p.address << "  " << (p.scanner ? "scanner" : "serial") << "  " << Shown(Utf16ToUtf8(p.name)) << "\n";
  return {control::kOk, out.str(), ""};
}

// Exists for its side effect: initializing it registers the commands. The && chain stops at the
// first AddCommand that returns false, leaving the later ones unregistered.
const bool g_registered = control::AddCommand("peripheral-state", &PeripheralState) &&
                          control::AddCommand("bluetooth", &Bluetooth) &&
                          control::AddCommand("bluetooth-state", &BluetoothState);

}  // namespace
}  // namespace vslemu
