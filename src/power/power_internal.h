// The power area's pieces that the Java natives and the tests reach: the
// failures the manager throws with their codes, the power notification
// reader, the battery event fields, and the two notification queue pairs.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "VslSdkCommon/power.h"
#include "common/critical_section.h"
#include "common/handle.h"
#include "common/platform.h"

namespace vsl::power {

// What the manager's throwing methods carry beside the standard exception, so
// a flat function returns its own failure's code and not the shared last
// error that another thread may have overwritten meanwhile.
struct CodeCarrier {
  explicit CodeCarrier(SdkErrorCode c) : code(c) {}
  SdkErrorCode code;
};

class InvalidArgument : public std::invalid_argument, public CodeCarrier {
 public:
  InvalidArgument(SdkErrorCode c, const std::string &message) : std::invalid_argument(message), CodeCarrier(c) {}
};

class RuntimeFailure : public std::runtime_error, public CodeCarrier {
 public:
  RuntimeFailure(SdkErrorCode c, const std::string &message) : std::runtime_error(message), CodeCarrier(c) {}
};

// Messages are narrow texts of at most this many bytes.
inline constexpr std::size_t kMessageBytes = 255;
std::string Narrow(const std::u16string &text);

// The wake-up key table is asked for again at most once, and never for more
// than this (every key code with its flag, and the header).
inline constexpr DWORD kWakeupTableLimit = 8 + 2 * 256;

// The source names of the flat functions' indexes 0..2.
inline constexpr DWORD kSourceIndexCount = 3;

// Ends the manager, so the next GetInstance asks the driver afresh (tests
// only: the manager is otherwise never destroyed).
void ResetForTests();

// --- notifications -------------------------------------------------------------

// One POWER_BROADCAST as a queue delivered it. Nothing is read past the bytes
// delivered or past the message's own Length.
struct Broadcast {
  DWORD message = 0;
  DWORD flags = 0;
  std::u16string state;  // PBT_TRANSITION: the new state's name (at most 31 characters)
  std::optional<POWER_BROADCAST_POWER_INFO> info;  // PBT_POWERINFOCHANGE with a whole payload
};
std::optional<Broadcast> ParseBroadcast(const BYTE *bytes, DWORD size);

// The int fields of a BatteryInformationEvent, from a power-information payload.
struct BatteryEventFields {
  int acLineStatus;
  int batteryStatus;
  int batteryPercentCapacity;  // -1 when unknown
  int batteryLifeTime;         // -1 when unknown
  int batteryFullLifeTime;
  int backupBatteryLifeTime;
  int backupBatteryFullLifeTime;
  int backupBatteryStatus;
  int backupBatteryPercentCapacity;
};
BatteryEventFields FieldsOf(const POWER_BROADCAST_POWER_INFO &info);

// What a power event wait reports, after the repeated-transition filter.
enum class PowerEventKind { Transition, Resume, StatusChange };
struct PowerEvent {
  PowerEventKind kind;
  std::u16string state;  // Transition only
};

// A named queue pair, its write end registered for power notifications: the
// queue the Java classes wait on. Initialize and Cleanup may come from any
// thread; Cleanup ends a wait under way (Closed) and closes the ends only
// once it has left.
class NotificationPair {
 public:
  NotificationPair(const char16_t *name, DWORD mask) : name_(name), mask_(mask) {}
  NotificationPair(const NotificationPair &) = delete;
  NotificationPair &operator=(const NotificationPair &) = delete;

  // True when both ends and the registration stand. Ends already made stay
  // until Cleanup.
  bool Initialize();
  void Cleanup();

  enum class Wait { Message, Interrupted, Closed, InvalidHandle, Failed };
  // Waits `sliceMs` at a time and asks `interrupted` after each slice; on a
  // message reads one (at most 44 bytes) into `out`.
  Wait Next(Broadcast &out, const std::function<bool()> &interrupted, DWORD sliceMs = 1000);

  // The power pair drops a transition to the state it reported last; the
  // name is shared by every waiter of the process.
  std::optional<PowerEvent> Filter(const Broadcast &b);

  void ResetForTests();

 private:
  bool StartWait();
  void EndWait();

  const char16_t *name_;
  DWORD mask_;
  common::CriticalSection lock_;
  bool cleaning_ = false;
  int waiters_ = 0;
  common::KernelHandle stop_;  // manual reset: set by Cleanup to end waits
  common::KernelHandle idle_;  // manual reset: set while no wait runs
  common::QueueHandle write_, read_;
  common::PowerNotificationHandle notifications_;
  std::u16string lastState_;  // under lock_
};

// "PMJNI_NOTI_Q" (transitions, resumes, status changes) and "BATTJNI_NOTI_Q"
// (power information), one each per process.
NotificationPair &PowerPair();
NotificationPair &BatteryPair();

// --- battery ---------------------------------------------------------------------

// "%d.%u" of tenths (-15 "-1.5") and "%u.%03u" of thousandths (4050 "4.050").
std::string Tenths(LONG tenths);
std::string Thousandths(DWORD thousandths);
// "%u hours %u minutes".
std::string Lifetime(DWORD seconds);

// Whether the status call succeeds and reports a known AC line that is on.
bool ExternalPowerPresent();

}  // namespace vsl::power
