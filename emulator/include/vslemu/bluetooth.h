// The emulated Bluetooth serial-profile driver "BTS1:": the remote devices
// in range (from the profile's [bluetooth], or added by hand) and the
// pairings made with them, which last across restarts in the terminal
// folder (address, name and kind; never the passkey).
//
// A pair request's three texts are, to this driver: the remote device's
// address (twelve hexadecimal digits, colons or dashes between the pairs
// optional, case-blind), the name the pairing is kept under, and the passkey
// the device expects. It answers 0 paired, 55 no such device in range, 5
// paired already, 12 wrong passkey, and 1062 while the power extension has
// the radio (device 1) off. Unpair answers 0, or 5 when not paired.
//
//   auto *bt = vslemu::BluetoothHardware::Installed();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"

namespace vslemu {

class Terminal;

struct BluetoothDevice {
  std::string address;  // canonical: "00:11:22:AA:BB:CC"
  std::u16string name;
  std::u16string passkey;
  bool scanner = false;
};

struct BluetoothPairing {
  std::string address;
  std::u16string name;  // as the pair request named it
  bool scanner = false;
};

class VSLEMU_API BluetoothHardware : public EmulatedDriver {
 public:
  ~BluetoothHardware() override;
  static BluetoothHardware *Of(const Terminal &terminal);
  static BluetoothHardware *Installed();

  virtual std::vector<BluetoothDevice> InRange() const = 0;
  // False for a malformed address, a taken one, or a text too long (19
  // characters at most).
  virtual bool AddDevice(const BluetoothDevice &device) = 0;
  virtual bool RemoveDevice(std::string_view address) = 0;
  virtual std::vector<BluetoothPairing> Pairings() const = 0;
  // The file the pairings are kept in (empty without a terminal folder).
  virtual std::string PairingsFile() const = 0;

 protected:
  explicit BluetoothHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

// "001122aabbcc", "00:11:22:AA:BB:CC" or with dashes, as "00:11:22:AA:BB:CC";
// none for anything else.
VSLEMU_API std::optional<std::string> CanonicalBluetoothAddress(std::u16string_view text);

// The pairings file's text: one "ADDRESS KIND NAME" line each (KIND serial or
// scanner, NAME the rest of the line, UTF-8). Lines that are not whole
// pairings are skipped; at most kMaxPairings are read.
inline constexpr std::size_t kMaxBluetoothPairings = 256;
VSLEMU_API std::vector<BluetoothPairing> ParseBluetoothPairings(std::string_view text);
VSLEMU_API std::string FormatBluetoothPairings(const std::vector<BluetoothPairing> &pairings);

}  // namespace vslemu
