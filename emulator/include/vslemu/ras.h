// The emulated dial-up line ([ras] in the profile, one [[ras.device]] per
// device; a [ras] without devices has one modem on COM1): the devices the
// host's dial-up service lists, and the far end, which answers each dial as
// it was told (connect, busy, no answer, authentication failure) after a
// delay per state, and can drop a live connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/terminal.h"

namespace vslemu {

struct RasDevice {
  std::string name;  // "Modem on COM1:"
  std::string type;  // "modem"
};

enum class RasAnswer { kConnect, kBusy, kNoAnswer, kAuthFailure };

// A connection state's name as the control commands and vsl print it
// ("open-port" ... "connected", "disconnected"; "unknown" for others).
VSLEMU_API const char *RasStateName(uint32_t state);

class VSLEMU_API RasLine : public TerminalPart {
 public:
  static RasLine *Of(const Terminal &terminal);
  static RasLine *Installed();

  virtual std::vector<RasDevice> Devices() const = 0;
  // How the far end answers the dials from now on; `stepDelayMs` is the
  // pause before each state of a dial.
  virtual void SetAnswer(RasAnswer answer, uint32_t stepDelayMs) = 0;
  virtual RasAnswer Answer() const = 0;
  virtual uint32_t StepDelayMs() const = 0;
  // The far end drops the entry's connections (every one when empty);
  // returns how many.
  virtual uint32_t Drop(const std::string &entry) = 0;
  // Dials the far end has answered since install.
  virtual uint64_t Dials() const = 0;
};

}  // namespace vslemu
