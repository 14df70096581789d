// The emulated LEDs: the LED driver "NLD1:", one LED per [[led]] of the
// profile. It answers one of the two request sets (requests = "per-led" or
// "single-layout"), names colours, and keeps each LED's current colour.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/led.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kLedStreamName = vsl::proto::led::kStreamName;

enum class LedRequests : uint8_t { PerLed, SingleLayout };

struct LedInfo {
  uint32_t index = 0;
  std::u16string name;
  std::vector<uint32_t> components;  // colour of each component (at most 2)
  std::vector<uint32_t> colours;     // colours it shows (at most 4)
  uint32_t on = 0;                   // default on colour
  uint32_t off = 0;                  // default off colour
  uint32_t current = 0;              // what it shows now
};

class VSLEMU_API LedHardware : public EmulatedDriver {
 public:
  ~LedHardware() override;
  static LedHardware *Of(const Terminal &terminal);
  static LedHardware *Installed();

  virtual LedRequests Requests() const = 0;
  virtual std::vector<LedInfo> Leds() const = 0;
  // Counts every change of a current colour; WaitForChange returns once it
  // passes `seen` (true) or the time-out ends (false).
  virtual uint64_t Changes() const = 0;
  virtual bool WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const = 0;

 protected:
  using EmulatedDriver::EmulatedDriver;
};

// The colour's name as the profile and the driver give it ("red"), or ""
// for one outside the colour table.
VSLEMU_API std::string LedColourName(uint32_t colour);

}  // namespace vslemu
