/*
 * Merges device-interface messages, network adapter messages and the docking driver's port states
 * into one stream of events, handed out one per WaitForEvent call. Initialize opens the sources
 * and fills the lists of present interfaces and adapters; Cleanup wakes the waiters, lets them
 * leave and closes the sources. `lock_` guards the standing flag, the waiter count and the opening
 * and closing of handles, while `mutex_` guards the two lists, which stay readable after a
 * cleanup.
 */
#include "docking/peripherals_pump.h"

#include <algorithm>
#include <cstring>

#include "VslSdkCommon/docking.h"
#include "common/device_detail.h"
#include "common/mutex_lock.h"
#include "common/ndis_requests.h"
#include "common/text_copy.h"
#include "docking/docking_internal.h"
#include "vslproto/docking.h"
#include "vslproto/ndisuio.h"

namespace vsl::docking {
namespace {

namespace uio = vsl::proto::ndisuio;
namespace dts = vsl::proto::docking;

// Called twice with the same name and limits, once for each end: the writing handle goes to the
// notifier, the reading one to the waits.
HANDLE OpenQueue(const char16_t *name, DWORD maxMessages, DWORD maxBytes, bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = 0;
  options.dwMaxMessages = maxMessages;
  options.cbMaxMessage = maxBytes;
  options.bReadAccess = read ? TRUE : FALSE;
  return CreateMsgQueue(name, &options);
}

// Writes the lowest `digits` hex digits, zero-padded; higher bits are ignored. A negative count
// writes as many as the value needs: 0x0A gives "A" and 0x10 gives "10". The `i > 0` test keeps
// the last digit, so 0 gives "0" and not nothing.
void Hex(std::u16string &out, unsigned value, int digits, bool upper) {
  const char16_t *set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
  bool leading = digits < 0;  // no padding: leading zeros dropped
  const int n = digits < 0 ? 8 : digits;
  for (int i = n - 1; i >= 0; --i) {
    const unsigned d = (value >> (i * 4)) & 0xF;
    if (leading && d == 0 && i > 0) continue;
    leading = false;
    out.push_back(set[d]);
  }
}

}  // namespace

// Never deleted, so no static destructor closes the handles while a thread may still be waiting on
// them.
PeripheralsPump &Pump() {
  static PeripheralsPump *pump = new PeripheralsPump;  // for the process, as the Java class that uses it
  return *pump;
}

std::u16string PeripheralsPump::GuidText(const GUID &g) {
  // "%08X-%04x-%04X-%X%X%X%X%X%X%X%X", as the terminal's library writes it.
  std::u16string text;
  Hex(text, g.Data1, 8, true);
  text.push_back(u'-');
  Hex(text, g.Data2, 4, false);
  text.push_back(u'-');
  Hex(text, g.Data3, 4, true);
  text.push_back(u'-');
  // Unpadded bytes make the length vary and the text impossible to turn back: 01 23 and 12 03 both
  // end up as "123".
  for (BYTE b : g.Data4) Hex(text, b, -1, true);
  return text;
}

// Matches whole values, not bits: 0x03 is unknown, not a reset started and finished.
const char16_t *PeripheralsPump::AdapterEventText(DWORD type) {
  switch (type) {
    case 0x01: return u"Adapter Reset Started";
    case 0x02: return u"Adapter Reset Finished";
    case 0x04: return u"Adapter Connect/Association";
    case 0x08: return u"Adapter Disconnect/Disassociation";
    case 0x10: return u"Adapter Bind Received";
    case 0x20: return u"Adapter Unbind Received";
    case 0x40: return u"Media-Specific Notification";
    default: return u"Adapter (Unknown)";
  }
}

// Runs whole under `lock_`, and a call while the pump stands changes nothing. The device and
// adapter sources are required, and a failure closes what this call opened from them; the mutex
// and the two events stay for the next try.
PeripheralsPump::Init PeripheralsPump::Initialize() {
  common::ScopedLock lock(lock_);
  if (standing_) return Init::Ok;
  // Kept for the process: the lists outlive a cleanup, and so does their lock.
  if (!mutex_) mutex_.Reset(CreateMutexW(nullptr, FALSE, nullptr));
  if (!stop_) stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Starts signalled, so a cleanup with nobody waiting passes straight through. Both events are
  // manual reset: one SetEvent on `stop_` reaches all waiters.
  if (!idle_) idle_.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!mutex_ || !stop_ || !idle_) return Init::KernelObject;
  // An earlier Cleanup left the event set; without this, new waits would end as Closed.
  ResetEvent(stop_.get());

  deviceWrite_.Reset(OpenQueue(u"PJNI_DEV_NOTI_Q", kDeviceMessages, kDeviceMessageBytes, false));
  deviceRead_.Reset(OpenQueue(u"PJNI_DEV_NOTI_Q", kDeviceMessages, kDeviceMessageBytes, true));
  if (deviceWrite_ && deviceRead_) {
    // The null class asks for all interface classes, and TRUE for those already present, which the
    // loop below drains.
    HANDLE h = RequestDeviceNotifications(nullptr, deviceWrite_.get(), TRUE);
    if (h != INVALID_HANDLE_VALUE) notifications_.Reset(h);
  }
  if (!deviceWrite_ || !deviceRead_ || !notifications_) {
    notifications_.Reset();
    deviceRead_.Reset();
    deviceWrite_.Reset();
    return Init::DeviceNotifications;
  }
  // The one optional source: if it fails, the handle stays INVALID_HANDLE_VALUE and WaitForEvent
  // relies on looking at the port states once a second.
  if (dockingQueue_ == INVALID_HANDLE_VALUE) dockingQueue_ = DtpInitializeEventCommon(dockingName_, 260);

  // The interfaces there already: listed, not reported. The host writes them
  // all while the request is made, so what is queued now is all there is.
  while (const std::optional<common::DeviceDetail> d =
             common::ReadDeviceDetail(deviceRead_.get(), 0, kDeviceMessageBytes))
    AddInterface(d->name, d->deviceClass, d->attached);

  uio_.Reset(CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0x40000080u, nullptr));
  adapterWrite_.Reset(OpenQueue(u"PJNI_ADAPT_NOTI_Q", kAdapterMessages, kAdapterMessageBytes, false));
  adapterRead_.Reset(OpenQueue(u"PJNI_ADAPT_NOTI_Q", kAdapterMessages, kAdapterMessageBytes, true));
  bool adapters = uio_ && adapterWrite_ && adapterRead_;
  if (adapters) {
    uio::NDISUIO_REQUEST_NOTIFICATION request{uio::QueueField(adapterWrite_.get()), uio::kNotifyAll};
    DWORD returned = 0;
    adapters = DeviceIoControl(uio_.get(), uio::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &request, sizeof request, nullptr, 0,
                               &returned, nullptr) != FALSE;
  }
  if (!adapters) {
    // What stands so far goes again, so a later initialize starts clean.
    adapterRead_.Reset();
    adapterWrite_.Reset();
    uio_.Reset();
    // Notifications end before the queue they are written to is closed.
    notifications_.Reset();
    deviceRead_.Reset();
    deviceWrite_.Reset();
    if (dockingQueue_ != INVALID_HANDLE_VALUE) DtpUnInitializeEventCommon(dockingQueue_, dockingName_);
    dockingQueue_ = INVALID_HANDLE_VALUE;
    return Init::AdapterNotifications;
  }
  // Listed after notifications were requested, so an adapter that binds in between isn't missed.
  // It may turn up both here and in the queue; the duplicate tests keep it in the list once.
  FillAdapters();
  standing_ = true;
  return Init::Ok;
}

// Needs `uio_` open. Names are upper-cased as in AdapterMessage, so that the plain comparisons
// match. The mutex is taken per name, and a timeout ends the filling with the names added so far.
void PeripheralsPump::FillAdapters() {
  for (std::u16string name : common::AdapterBindings(uio_.get())) {
    name.resize(std::min<std::size_t>(name.size(), 259));
    if (name.empty()) continue;
    name = common::UpperAdapterName(std::move(name));
    common::MutexLock lock(mutex_.get(), kMutexWaitMs);
    if (!lock.held()) return;
    if (std::find(adapters_.begin(), adapters_.end(), name) == adapters_.end()) adapters_.push_back(name);
  }
}

// Works in two steps because EndWait needs `lock_`: holding it while waiting for `idle_` would
// deadlock with the waiters that must leave. The lists are kept.
void PeripheralsPump::Cleanup() {
  {
    common::ScopedLock lock(lock_);
    if (!standing_) return;
    // Cleared before the wait, so StartWait turns newcomers away and the count can only fall.
    standing_ = false;
    SetEvent(stop_.get());
  }
  // A wait under way leaves before anything it waits on is closed.
  WaitForSingleObject(idle_.get(), INFINITE);
  common::ScopedLock lock(lock_);
  DWORD returned = 0;
  // The driver is told to stop posting while its handle and the queue are still open.
  DeviceIoControl(uio_.get(), uio::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, &returned, nullptr);
  adapterWrite_.Reset();
  adapterRead_.Reset();
  uio_.Reset();
  notifications_.Reset();
  deviceRead_.Reset();
  deviceWrite_.Reset();
  if (dockingQueue_ != INVALID_HANDLE_VALUE) DtpUnInitializeEventCommon(dockingQueue_, dockingName_);
  dockingQueue_ = INVALID_HANDLE_VALUE;
}

// Cleanup comes first, so waiters are gone before their events are closed. Then goes what a
// cleanup keeps: the lists, their mutex and the docking baseline.
void PeripheralsPump::ResetForTests() {
  Cleanup();
  common::ScopedLock lock(lock_);
  mutex_.Reset();
  stop_.Reset();
  idle_.Reset();
  interfaces_.clear();
  adapters_.clear();
  baselineTaken_ = false;
  docked_ = false;
  tethered_ = false;
}

// The flag is tested and the waiter counted under one lock, so Cleanup either sees this waiter or
// has already shut it out. A true result must be paired with one EndWait.
bool PeripheralsPump::StartWait() {
  common::ScopedLock lock(lock_);
  if (!standing_) return false;
  if (waiters_++ == 0) ResetEvent(idle_.get());
  return true;
}

void PeripheralsPump::EndWait() {
  common::ScopedLock lock(lock_);
  if (--waiters_ == 0) SetEvent(idle_.get());
}

// A repeated arrival keeps the first entry, and the removal of an unknown name does nothing. If
// the mutex isn't had in time, the list stays as it was.
void PeripheralsPump::AddInterface(const std::u16string &name, const GUID &guid, bool attached) {
  common::MutexLock lock(mutex_.get(), kMutexWaitMs);
  if (!lock.held()) return;
  auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface &i) { return i.name == name; });
  // A removal takes the interface off the list: the list says what is present.
  if (attached && it == interfaces_.end()) interfaces_.push_back({name, guid});
  if (!attached && it != interfaces_.end()) interfaces_.erase(it);
}

// The first call takes the present states as the baseline, so a terminal already docked isn't
// reported. Each call reports at most one change, docking first: if both ports changed,
// `tethered_` keeps its old value and the next call reports the tether.
std::optional<PeripheralsEvent> PeripheralsPump::DockingChange() {
  if (!baselineTaken_) {
    baselineTaken_ = true;
    docked_ = inDockingStationCommon();
    tethered_ = tetherPortConnectedCommon();
  }
  if (inDockingStationCommon() != docked_) {
    docked_ = !docked_;
    return PeripheralsEvent{PeripheralsEvent::Kind::Docking, docked_,
                            docked_ ? dockingStationDeviceTypeCommon() : std::u16string(kNoDevice), {}};
  }
  if (tetherPortConnectedCommon() != tethered_) {
    tethered_ = !tethered_;
    return PeripheralsEvent{PeripheralsEvent::Kind::Tether, tethered_,
                            tethered_ ? tetherPortDeviceTypeCommon() : std::u16string(kNoDevice), {}};
  }
  return std::nullopt;
}

std::optional<PeripheralsEvent> PeripheralsPump::InterfaceMessage(HANDLE queue) {
  const std::optional<common::DeviceDetail> d = common::ReadDeviceDetail(queue, 0, kDeviceMessageBytes);
  if (!d) return std::nullopt;
  // The list is updated before the event goes out, so a receiver that then asks IsInterfacePresent
  // gets a matching answer.
  AddInterface(d->name, d->deviceClass, d->attached);
  return PeripheralsEvent{PeripheralsEvent::Kind::Interface, d->attached, d->name, GuidText(d->deviceClass)};
}

std::optional<PeripheralsEvent> PeripheralsPump::AdapterMessage(HANDLE queue) {
  // The queue's own message size: a notification with a status buffer is
  // longer than the record, and a smaller read would lose it.
  BYTE message[kAdapterMessageBytes];
  DWORD bytesRead = 0;
  DWORD flags = 0;
  // Another waiter may have taken the message that woke this one, so the read gives up after 1 ms
  // instead of blocking.
  if (!ReadMsgQueue(queue, message, sizeof message, &bytesRead, 1, &flags)) return std::nullopt;
  if (bytesRead < sizeof(uio::NDISUIO_DEVICE_NOTIFICATION) || bytesRead > sizeof message) return std::nullopt;
  uio::NDISUIO_DEVICE_NOTIFICATION n;
  // Copied out because a byte array needn't be aligned for the record.
  std::memcpy(&n, message, sizeof n);
  const std::size_t length = common::BoundedLength(n.ptcDeviceName, uio::kMaxDeviceNameChars);
  // A length equal to the maximum means no terminator was found.
  if (length == 0 || length >= uio::kMaxDeviceNameChars) return std::nullopt;
  const std::u16string name = common::UpperAdapterName(std::u16string(n.ptcDeviceName, length));
  {
    common::MutexLock lock(mutex_.get(), kMutexWaitMs);
    if (lock.held()) {
      auto it = std::find(adapters_.begin(), adapters_.end(), name);
      // Only bind and unbind change the list; a disconnected adapter stays on it. The event is
      // returned even when the mutex wasn't had.
      if (n.dwNotificationType == uio::kNotifyBind && it == adapters_.end()) adapters_.push_back(name);
      if (n.dwNotificationType == uio::kNotifyUnbind && it != adapters_.end()) adapters_.erase(it);
    }
  }
  return PeripheralsEvent{PeripheralsEvent::Kind::Adapter, false, name, AdapterEventText(n.dwNotificationType)};
}

// `out` is written only with Wait::Event, and `badIndex` only with Wait::BadIndex. `interrupted`
// is called without a test, so it must hold a function.
PeripheralsPump::Wait PeripheralsPump::WaitForEvent(PeripheralsEvent &out, const std::function<bool()> &interrupted,
                                                    DWORD *badIndex) {
  if (!StartWait()) return Wait::InvalidHandle;
  // Calls EndWait on every way out; a return that skipped it would leave Cleanup waiting for ever.
  struct Leave {
    PeripheralsPump &pump;
    ~Leave() { pump.EndWait(); }
  } leave{*this};
  // The positions are the case numbers below, and the lowest signalled one wins, so queued
  // messages are delivered before a stop is seen. The docking queue is last so that a count of 3
  // leaves it out. The handles stay open without `lock_`, because Cleanup waits for this thread to
  // leave.
  HANDLE waits[4] = {deviceRead_.get(), adapterRead_.get(), stop_.get(), dockingQueue_};
  const DWORD count = dockingQueue_ != INVALID_HANDLE_VALUE ? 4 : 3;
  for (;;) {
    if (std::optional<PeripheralsEvent> change = DockingChange()) {
      out = std::move(*change);
      return Wait::Event;
    }
    // Slices of a second whether or not there is a docking queue: the thread's
    // interruption is seen within one, and without a docking queue the states
    // are looked at again once a second; messages wake the wait at once.
    const DWORD w = WaitForMultipleObjects(count, waits, FALSE, 1000);
    // Asked before anything is read, so a message that arrived meanwhile stays queued for the next
    // call.
    if (interrupted()) return Wait::Interrupted;
    if (w == WAIT_TIMEOUT) continue;
    if (w == WAIT_FAILED) return Wait::Failed;
    // WAIT_OBJECT_0 is 0, so `w` is the index itself: with a count of 3, 0 to 2 are valid.
    if (w >= count) {
      if (badIndex != nullptr) *badIndex = w;
      return Wait::BadIndex;
    }
    std::optional<PeripheralsEvent> e;
    switch (w) {
      case 0: e = InterfaceMessage(waits[0]); break;
      case 1: e = AdapterMessage(waits[1]); break;
      case 2: return Wait::Closed;
      default: {
        // A docking message says only that something changed: the states tell what.
        BYTE drop[20];
        DWORD bytesRead = 0;
        DWORD flags = 0;
        // Read only to empty the queue, which would otherwise wake the wait again at once. The
        // `continue` goes back to DockingChange.
        ReadMsgQueue(waits[3], drop, sizeof drop, &bytesRead, 0, &flags);
        continue;
      }
    }
    if (!e) return Wait::Failed;
    out = std::move(*e);
    return Wait::Event;
  }
}

// False before the first Initialize, nullopt when the mutex isn't had in time: a caller must not
// take the second for absence.
std::optional<bool> PeripheralsPump::IsInterfacePresent(const std::u16string &name) {
  if (!mutex_) return false;
  common::MutexLock lock(mutex_.get(), kMutexWaitMs);
  if (!lock.held()) return std::nullopt;
  return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const Interface &i) { return i.name == name; });
}

std::optional<std::vector<std::u16string>> PeripheralsPump::InterfaceNames() {
  if (!mutex_) return std::vector<std::u16string>{};
  common::MutexLock lock(mutex_.get(), kMutexWaitMs);
  if (!lock.held()) return std::nullopt;
  std::vector<std::u16string> names;
  for (const auto &i : interfaces_) names.push_back(i.name);
  return names;
}

std::optional<std::vector<std::u16string>> PeripheralsPump::AdapterNames() {
  if (!mutex_) return std::vector<std::u16string>{};
  common::MutexLock lock(mutex_.get(), kMutexWaitMs);
  if (!lock.held()) return std::nullopt;
  // The copy is made before the lock's destructor runs, so it is taken under the mutex.
  return adapters_;
}

// The pump keeps ownership: the caller must not close the handle, and it is good only until
// Cleanup.
HANDLE PeripheralsPump::AdapterDriver() {
  common::ScopedLock lock(lock_);
  return standing_ ? uio_.get() : INVALID_HANDLE_VALUE;
}

}  // namespace vsl::docking
