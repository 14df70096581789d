// Power notifications as the Java classes wait for them: the two named queue
// pairs registered with the power manager, the reader of what they deliver,
// and the filter of repeated transitions.
#include <algorithm>
#include <cstring>

#include "common/critical_section.h"
#include "power/power_internal.h"
#include "vslproto/power.h"

namespace pmx = vsl::proto::power;

namespace vsl::power {

// Receives power broadcasts through a named message queue and hands them to waiting threads one at
// a time. Initialize opens both queue ends and registers the write end; Next counts itself as a
// waiter, waits on the queue and the stop event together, and parses what it reads; Filter then
// turns the result into an event or drops it. Cleanup signals stop and waits for the counted
// waiters to leave before it closes the handles. The shared state is under one lock, which is
// released during the long waits.
std::optional<Broadcast> ParseBroadcast(const BYTE *bytes, DWORD size) {
  // This check must come first: the unsigned subtraction below would wrap for a size under
  // kPayloadOffset.
  if (bytes == nullptr || size < pmx::kPayloadOffset) return std::nullopt;
  Broadcast b;
  DWORD length = 0;
  std::memcpy(&b.message, bytes, sizeof b.message);
  std::memcpy(&b.flags, bytes + 4, sizeof b.flags);
  std::memcpy(&length, bytes + 8, sizeof length);
  // The payload is what both the message's Length and the bytes delivered cover.
  const DWORD payload = std::min<DWORD>(length, size - pmx::kPayloadOffset);
  const BYTE *p = bytes + pmx::kPayloadOffset;
  if (b.message == PBT_TRANSITION) {
    // The division drops an odd last byte: 9 payload bytes give 4 two-byte characters. The name
    // may end at the limit without a terminating zero.
    const std::size_t chars = std::min<std::size_t>(payload / sizeof(WCHAR), MAX_POWER_STATE_NAME - 1);
    for (std::size_t i = 0; i < chars; ++i) {
      WCHAR c;
      std::memcpy(&c, p + i * sizeof c, sizeof c);
      if (c == 0) break;
      b.state.push_back(c);
    }
  } else if (b.message == PBT_POWERINFOCHANGE) {
    // Whole up to its last field, the backup battery's percentage.
    constexpr DWORD kNeeded = offsetof(POWER_BROADCAST_POWER_INFO, bBackupBatteryLifePercent) + 1;
    // A payload too short for the last field leaves info empty, yet the broadcast itself is still
    // returned.
    if (payload >= kNeeded) {
      POWER_BROADCAST_POWER_INFO info{};
      std::memcpy(&info, p, std::min<DWORD>(payload, sizeof info));
      b.info = info;
    }
  }
  return b;
}

namespace {

HANDLE OpenEnd(const char16_t *name, bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = 0;
  options.dwMaxMessages = pmx::kNotificationQueueMessages;
  options.cbMaxMessage = pmx::kNotificationMessageSize;
  options.bReadAccess = read ? TRUE : FALSE;
  return CreateMsgQueue(name, &options);
}

}  // namespace

// Each step runs only if its handle is missing, so a call after a partial failure retries just
// what failed.
bool NotificationPair::Initialize() {
  common::ScopedLock lock(lock_);
  if (cleaning_) return false;
  if (!stop_) stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!idle_) idle_.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!stop_ || !idle_) return false;
  if (!write_) write_.Reset(OpenEnd(name_, false));
  if (write_ && !read_) read_.Reset(OpenEnd(name_, true));
  if (write_ && read_ && !notifications_) notifications_.Reset(RequestPowerNotifications(write_.get(), mask_));
  return write_ && read_ && notifications_;
}

void NotificationPair::Cleanup() {
  {
    common::ScopedLock lock(lock_);
    if (cleaning_ || (!write_ && !read_ && !notifications_)) return;
    // Blocks new waits and a new Initialize while the lock is released below. The lock cannot be
    // held there, because EndWait needs it to set idle_.
    cleaning_ = true;
    SetEvent(stop_.get());
  }
  // A wait under way leaves before anything it waits on is closed.
  WaitForSingleObject(idle_.get(), INFINITE);
  common::ScopedLock lock(lock_);
  // The registration goes first, so nothing is registered on the queue when its ends close.
  notifications_.Reset();
  read_.Reset();
  write_.Reset();
  // Left set, this event would end the first wait after the next Initialize at once.
  ResetEvent(stop_.get());
  cleaning_ = false;
}

void NotificationPair::ResetForTests() {
  Cleanup();
  common::ScopedLock lock(lock_);
  stop_.Reset();
  idle_.Reset();
  lastState_.clear();
}

// A true result must be matched by one EndWait, or Cleanup would block forever on idle_.
bool NotificationPair::StartWait() {
  common::ScopedLock lock(lock_);
  if (cleaning_ || !write_ || !read_ || !notifications_) return false;
  if (waiters_++ == 0) ResetEvent(idle_.get());
  return true;
}

void NotificationPair::EndWait() {
  common::ScopedLock lock(lock_);
  if (--waiters_ == 0) SetEvent(idle_.get());
}

NotificationPair::Wait NotificationPair::Next(Broadcast &out, const std::function<bool()> &interrupted,
                                              DWORD sliceMs) {
  if (!StartWait()) return Wait::InvalidHandle;
  // The destructor ends the wait on every return path of the loop below.
  struct Leave {
    NotificationPair &pair;
    ~Leave() { pair.EndWait(); }
  } leave{*this};
  // Both stay open while a wait is counted: Cleanup waits for it to leave.
  HANDLE waits[2];
  {
    common::ScopedLock lock(lock_);
    waits[0] = read_.get();
    waits[1] = stop_.get();
  }
  for (;;) {
    const DWORD w = WaitForMultipleObjects(2, waits, FALSE, sliceMs);
    // With both objects signalled the lowest index is reported, so a queued message is delivered
    // before the stop is noticed.
    if (w == WAIT_OBJECT_0 + 1) return Wait::Closed;
    if (w == WAIT_TIMEOUT) {
      if (interrupted()) return Wait::Interrupted;
      continue;
    }
    if (w != WAIT_OBJECT_0) return Wait::Failed;
    BYTE message[pmx::kNotificationMessageSize];
    DWORD bytesRead = 0;
    DWORD flags = 0;
    if (!ReadMsgQueue(waits[0], message, sizeof message, &bytesRead, 0, &flags)) return Wait::Failed;
    std::optional<Broadcast> b = ParseBroadcast(message, std::min<DWORD>(bytesRead, sizeof message));
    if (!b) continue;  // too short to be a notification
    out = std::move(*b);
    return Wait::Message;
  }
}

std::optional<PowerEvent> NotificationPair::Filter(const Broadcast &b) {
  switch (b.message) {
    case PBT_TRANSITION: {
      common::ScopedLock lock(lock_);
      // lastState_ starts empty, and a resume does not clear it: "on", resume, "on" yields one
      // transition and one resume.
      if (b.state == lastState_) return std::nullopt;
      lastState_ = b.state;
      return PowerEvent{PowerEventKind::Transition, b.state};
    }
    case PBT_RESUME: return PowerEvent{PowerEventKind::Resume, {}};
    case PBT_POWERSTATUSCHANGE: return PowerEvent{PowerEventKind::StatusChange, {}};
    default: return std::nullopt;
  }
}

NotificationPair &PowerPair() {
  // Allocated once and never deleted, so the pair stays usable by threads still waiting while
  // statics are destroyed.
  static NotificationPair *pair = new NotificationPair(u"PMJNI_NOTI_Q", PBT_TRANSITION | PBT_RESUME | PBT_POWERSTATUSCHANGE);
  return *pair;
}

NotificationPair &BatteryPair() {
  static NotificationPair *pair = new NotificationPair(u"BATTJNI_NOTI_Q", PBT_POWERINFOCHANGE);
  return *pair;
}

}  // namespace vsl::power
