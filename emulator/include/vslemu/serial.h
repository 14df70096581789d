// Control of the emulated serial ports: attach and detach a port (a USB
// serial adapter, a cradle's port) and list what the terminal has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/driver.h"

namespace vslemu {

class Terminal;

// When a port is attached: from the start, while docked, while the tether
// port is connected, or by hand (serial attach).
enum class SerialAttach : uint8_t { Always, Dock, Tether, Manual };

VSLEMU_API const char *SerialAttachName(SerialAttach attach);

struct SerialPortInfo {
  std::u16string name;         // the one name everywhere: "COM1:", "\$device\COM12:"
  std::u16string prefix;       // "COM", "GPD" or "BSP"
  uint32_t index = 0;
  std::u16string key;          // its driver key under HKEY_LOCAL_MACHINE
  std::u16string description;
  uint32_t location = 2;
  bool listed = true;
  SerialAttach attach = SerialAttach::Always;
  bool attached = false;
};

class VSLEMU_API SerialPortHardware : public EmulatedDriver {
 public:
  ~SerialPortHardware() override;

  // The terminal's ports in profile order.
  static std::vector<SerialPortHardware *> All(const Terminal &terminal);
  // By its name, or the name its driver is activated under ("COM12:"),
  // case-blind, the colon optional; null when there is none.
  static SerialPortHardware *Find(const Terminal &terminal, std::u16string_view name);

  virtual SerialPortInfo Info() const = 0;
  // Announces or withdraws the port's device interface; opens succeed only
  // while attached. False when it is in that state already.
  virtual bool SetAttached(bool attached) = 0;

 protected:
  explicit SerialPortHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
