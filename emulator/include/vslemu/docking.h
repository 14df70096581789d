// Control of the emulated docking and tether driver "DTS0:": put the terminal
// in or out of its docking station, plug or unplug the tether port, and see
// the state and the queues applications registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vslemu/driver.h"

namespace vslemu {

class Terminal;

struct DockState {
  bool docked = false;
  std::u16string stationType;  // reported whatever the state
  bool tethered = false;
  std::u16string tetherType;
  std::size_t queues = 0;      // registered queues
  uint32_t changes = 0;        // change messages posted (the third value of each)
  uint64_t dropped = 0;        // messages lost to a full backlog
};

class VSLEMU_API DockingHardware : public EmulatedDriver {
 public:
  ~DockingHardware() override;

  static DockingHardware *Of(const Terminal &terminal);
  static DockingHardware *Installed();

  // Each change posts one message into every registered queue and moves the
  // serial ports that follow the port. False for a type over 127 characters.
  // A type, when given, replaces the port's device type.
  virtual bool Dock(bool docked, const std::optional<std::u16string> &type = std::nullopt) = 0;
  virtual bool Tether(bool connected, const std::optional<std::u16string> &type = std::nullopt) = 0;
  virtual DockState State() const = 0;
  // Messages each registered queue can hold back while its reader is behind.
  static constexpr std::size_t kBacklog = 64;

 protected:
  explicit DockingHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
