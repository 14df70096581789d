// The emulated trigger hardware: the trigger driver "TGR1:" and the buttons
// and keys behind it.
//
// The driver answers the trigger protocol through the device manager (the
// library's side of it) and routes presses and releases to the consumers that
// applications registered and mapped. This header is the other side: what a
// test, `vsl` or the demo uses to play the hardware (press a trigger, release
// it) and to look inside the driver (sources, consumers, mappings, what was
// delivered and what was dropped).
//
// The driver of the installed terminal is reached through the terminal:
//   auto *trigger = vslemu::TriggerHardware::Of(*vslemu::CurrentTerminal());
// It exists when the terminal's profile has a [trigger] section.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/trigger.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kTriggerStreamName = vsl::proto::trigger::kStreamName;

// Mapping flags as the driver keeps them (the request's kMappingIfAbsent bit
// only changes the answer to a duplicate and is not kept).
inline constexpr uint32_t kTriggerMappingExclusive = vsl::proto::trigger::kMappingExclusive;
inline constexpr uint32_t kTriggerMappingTemporary = vsl::proto::trigger::kMappingTemporary;

enum class TriggerDelivery : uint32_t {
  Events = 1,  // "<name>On" / "<name>Off" named events
  Queue = 2,   // 12-byte records in the message queue named by the consumer
};

struct TriggerSourceInfo {
  uint32_t id = 0;
  std::u16string friendlyName;     // empty: the source has none
  uint32_t doubleClickTime = 0;    // the effective time (own, or the global one)
  bool ownDoubleClickTime = false; // set for this source rather than inherited
  bool pressed = false;            // the last event of the source was a press
};

struct TriggerConsumerInfo {
  std::u16string name;
  TriggerDelivery delivery = TriggerDelivery::Queue;
  uint64_t delivered = 0;  // events written into its queue or signalled
  uint64_t dropped = 0;    // events its queue refused (full, or the write failed)
};

struct TriggerMappingInfo {
  uint32_t sourceId = 0;
  std::u16string consumer;
  uint32_t flags = 0;      // kTriggerMappingExclusive, kTriggerMappingTemporary
  bool receiving = false;  // events of the source reach this consumer now
};

// What the driver did with records applications published into
// "TriggerObserverMessageQueue".
struct TriggerObserverCounters {
  uint64_t routed = 0;   // valid records, delivered like a press or release
  uint64_t dropped = 0;  // records of the wrong size, state or source
};

class VSLEMU_API TriggerHardware : public EmulatedDriver {
 public:
  ~TriggerHardware() override;

  // The trigger hardware of a terminal, or null when it has none.
  static TriggerHardware *Of(const Terminal &terminal);
  // The same for the installed terminal (null on a bare host).
  static TriggerHardware *Installed();

  // A press or release of the source, delivered to every consumer its
  // mappings route it to. False when the driver knows no such source.
  virtual bool Press(uint32_t sourceId) = 0;
  virtual bool Release(uint32_t sourceId) = 0;
  // A press followed by a release.
  virtual bool Click(uint32_t sourceId) = 0;

  virtual uint32_t DoubleClickTime() const = 0;  // the global one
  virtual std::vector<TriggerSourceInfo> Sources() const = 0;
  // In registration order.
  virtual std::vector<TriggerConsumerInfo> Consumers() const = 0;
  // By source in enumeration order, then in the order they were added.
  virtual std::vector<TriggerMappingInfo> Mappings() const = 0;
  // Events lost to full queues since the driver started, including those of
  // consumers deregistered since.
  virtual uint64_t DroppedEvents() const = 0;
  virtual TriggerObserverCounters Observer() const = 0;
  // Waits until the observer has handled (routed or dropped) `records`
  // published records in all since the driver started.
  virtual bool WaitForObserved(uint64_t records, std::chrono::milliseconds timeout) const = 0;

 protected:
  explicit TriggerHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
