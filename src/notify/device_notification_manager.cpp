/*
 * Turns the platform's device-interface notifications into listener callbacks and keeps a list of
 * the interfaces present. The constructor opens a write and a read end of one named message queue
 * and starts a thread. StartListening has the platform write records to that queue; the thread
 * parses them, drops ignored names, updates the list and then calls the listener. Queue, events
 * and lists live in a core counted by its holders, the manager and the thread, so it can outlive a
 * manager destroyed in its own callback. listMutex guards the registrations, the present list and
 * the ignored names.
 */
#include "notify/device_notification_manager.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/device_detail.h"
#include "common/mutex_lock.h"

using VantorSolvane::DeviceInterfaceInfo;

namespace {

using vsl::common::MutexLock;

// A null class is a key of its own: it equals an empty key and no GUID.
bool SameKey(const std::optional<GUID> &a, const GUID *b) {
  if (!a.has_value() || b == nullptr) return !a.has_value() && b == nullptr;
  return vsl::common::SameGuid(*a, *b);
}

// The platform fills a named queue; each manager names its own. A number of
// the process rather than the object's address, which a later manager may get
// while an earlier one's queue is still open somewhere.
std::u16string NextQueueName() {
  static std::atomic<unsigned> counter{0};
  // fetch_add returns the old value, so the first number is 1 and the first name
  // "DevIntf00000001"; number 26 would end in 0000001a.
  const unsigned number = counter.fetch_add(1) + 1;
  std::u16string name = u"DevIntf";
  for (int shift = 28; shift >= 0; shift -= 4) name.push_back(u"0123456789abcdef"[(number >> shift) & 0xF]);
  return name;
}

void Debug(const char16_t *line) { OutputDebugStringW(line); }

}  // namespace

namespace VantorSolvane {

DeviceNotificationListener::~DeviceNotificationListener() = default;
DeviceNotificationManager::~DeviceNotificationManager() = default;

DeviceNotificationManager *DeviceNotificationManager::Create(DeviceNotificationListener &listener) {
  try {
    // Lack of memory gives null, but the std::runtime_error thrown for a failed event, queue or
    // thread passes on to the caller.
    return new DeviceNotificationManagerImpl(listener);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

}  // namespace VantorSolvane

DeviceNotificationManagerImpl::DeviceNotificationManagerImpl(VantorSolvane::DeviceNotificationListener &listener)
    : core_(new Core(listener)) {
  // A constructor that throws runs no destructor: the core goes here.
  struct Guard {
    Core *&core;
    bool done = false;
    ~Guard() {
      if (!done) Release(core);
    }
  } guard{core_};
  Core &c = *core_;
  c.startStop.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!c.startStop) throw std::runtime_error("Failed to create thread synchronization semaphore.");
  c.listMutex.Reset(CreateMutexW(nullptr, FALSE, nullptr));
  if (!c.listMutex) throw std::runtime_error("Failed to create vector mutex semaphore.");
  c.wake.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  c.settled.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!c.wake || !c.settled) throw std::runtime_error("Failed to create thread synchronization semaphore.");

  const std::u16string name = NextQueueName();
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = 0;
  options.dwMaxMessages = kMaxMessages;
  options.cbMaxMessage = kMaxMessageBytes;
  options.bReadAccess = FALSE;
  c.writeQueue.Reset(CreateMsgQueue(name.c_str(), &options));
  if (!c.writeQueue) throw std::runtime_error("Failed to create write message queue.");
  options.bReadAccess = TRUE;
  c.readQueue.Reset(CreateMsgQueue(name.c_str(), &options));
  if (!c.readQueue) throw std::runtime_error("Failed to create read message queue.");

  DWORD id = 0;
  Hold(core_);  // the thread's, taken before it can run
  // The thread reads core_ through this pointer as it starts, which holds good because the
  // constructor does not return before the thread has signalled startStop.
  thread_.Reset(CreateThread(nullptr, 0, &Trampoline, this, 0, &id));
  if (!thread_) {
    // Gives back the thread's hold; the guard then gives back the constructor's, and the core is
    // deleted.
    Release(core_);
    throw std::runtime_error("Failed to create the notification thread.");
  }
  c.threadId = id;
  guard.done = true;
  // Returns once the thread runs.
  WaitForSingleObject(c.startStop.get(), INFINITE);
}

DeviceNotificationManagerImpl::Core *DeviceNotificationManagerImpl::Hold(Core *core) {
  core->holders.fetch_add(1);
  return core;
}

void DeviceNotificationManagerImpl::Release(Core *core) {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last holder.
  if (core->holders.fetch_sub(1) == 1) delete core;
}

DeviceNotificationManagerImpl::~DeviceNotificationManagerImpl() {
  // The requests are stopped first, then stop is set before wake, so the woken thread finds it
  // set.
  StopListeningAll();
  core_->stop.store(true);
  SetEvent(core_->wake.get());
  // From the manager's own callback the thread cannot be waited for: it ends
  // when the callback returns, without touching this object again, and the
  // queue goes with its share of the core.
  if (thread_ && GetCurrentThreadId() != core_->threadId) WaitForSingleObject(thread_.get(), INFINITE);
  Release(core_);
}

DWORD DeviceNotificationManagerImpl::Trampoline(LPVOID self) {
  return static_cast<DeviceNotificationManagerImpl *>(self)->NotificationThread();
}

DWORD DeviceNotificationManagerImpl::NotificationThread() {
  // The thread's hold, taken by the constructor; released as the thread ends.
  Core *const core = core_;
  HANDLE waits[2] = {core->readQueue.get(), core->wake.get()};
  SetEvent(core->startStop.get());
  while (!core->stop.load()) {
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) break;
    // When queue and wake are both signalled, the wait reports the lower index, the queue. Without
    // this test the thread would still handle a record after the stop.
    if (core->stop.load()) break;
    BYTE message[kMaxMessageBytes];
    DWORD bytesRead = 0;
    DWORD flags = 0;
    if (!ReadMsgQueue(waits[0], message, sizeof message, &bytesRead, 0, &flags) || bytesRead > sizeof message) continue;
    // The mark is known by its length alone; it tells Settle that everything queued before it has
    // been handled.
    if (bytesRead == kSettleMarkBytes) {
      SetEvent(core->settled.get());
      continue;
    }
    const std::optional<vsl::common::DeviceDetail> detail = vsl::common::ParseDeviceDetail(message, bytesRead);
    if (!detail) continue;
    try {
      // IsIgnored goes through this object, not the local core. That works because a callback that
      // destroys the manager has set stop, and the loop then ends before coming here.
      if (IsIgnored(detail->name)) continue;
      DeviceInterfaceInfo info{detail->name, detail->deviceClass};
      {
        // The lock ends with this block, so the listener runs without it and finds the list
        // already updated. A repeated arrival is not listed twice, but the listener still hears of
        // it.
        MutexLock lock(core->listMutex.get());
        auto it = std::find_if(core->present.begin(), core->present.end(),
                               [&](const DeviceInterfaceInfo &p) { return p.name == info.name; });
        if (detail->attached && it == core->present.end())
          core->present.push_back(info);
        else if (!detail->attached && it != core->present.end())
          core->present.erase(it);
      }
      if (detail->attached)
        core->listener.OnInterfaceArrival(info);
      else
        core->listener.OnInterfaceRemoval(info);
    } catch (...) {
      // A listener that throws loses that one notification, not the thread.
      Debug(u"DeviceNotificationManager: a listener threw; the notification is dropped");
    }
  }
  SetEvent(core->startStop.get());
  Release(core);
  return 0;
}

bool DeviceNotificationManagerImpl::Settle(DWORD timeoutMs) {
  // Behind everything queued so far; the platform's records are never this short.
  BYTE mark[kSettleMarkBytes] = {0};
  // Clears a signal left by an earlier call that timed out. Calling this from a listener callback,
  // or while holding listMutex, would keep the thread from reaching the mark, and the wait would
  // run out.
  ResetEvent(core_->settled.get());
  if (!WriteMsgQueue(core_->writeQueue.get(), mark, sizeof mark, 0, 0)) return false;
  return WaitForSingleObject(core_->settled.get(), timeoutMs) == WAIT_OBJECT_0;
}

void DeviceNotificationManagerImpl::StartListening(const GUID *interfaceClass, bool includeExisting) {
  Registration r;
  if (interfaceClass != nullptr) r.key = *interfaceClass;
  MutexLock lock(core_->listMutex.get());
  // A class already registered is left alone, so includeExisting has no effect on a second call
  // for it.
  for (const Registration &existing : core_->registrations)
    if (SameKey(existing.key, interfaceClass)) return;
  // Makes the list grow before the request exists, so the push_back below needs no memory.
  core_->registrations.reserve(core_->registrations.size() + 1);
  HANDLE h = RequestDeviceNotifications(interfaceClass, core_->writeQueue.get(), includeExisting ? TRUE : FALSE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("Failed to start listening for interfaces with the specified GUID.");
  r.handle.Reset(h);
  core_->registrations.push_back(std::move(r));
}

void DeviceNotificationManagerImpl::StopListening(const GUID *interfaceClass) {
  MutexLock lock(core_->listMutex.get());
  auto &list = core_->registrations;
  auto it = std::find_if(list.begin(), list.end(), [&](const Registration &r) { return SameKey(r.key, interfaceClass); });
  if (it != list.end()) list.erase(it);  // its handle stops the request
}

void DeviceNotificationManagerImpl::StopListeningAll() {
  MutexLock lock(core_->listMutex.get());
  core_->registrations.clear();
}

void DeviceNotificationManagerImpl::GetPresentInterfaces(std::vector<DeviceInterfaceInfo> &out) {
  MutexLock lock(core_->listMutex.get());
  out = core_->present;
}

bool DeviceNotificationManagerImpl::IsIgnored(const std::u16string name) {
  MutexLock lock(core_->listMutex.get());
  return std::find(core_->ignored.begin(), core_->ignored.end(), name) != core_->ignored.end();
}

// Takes the name out of the present list as well, without a removal callback.
void DeviceNotificationManagerImpl::Ignore(const std::u16string name) {
  MutexLock lock(core_->listMutex.get());
  auto &ignored = core_->ignored;
  if (std::find(ignored.begin(), ignored.end(), name) == ignored.end()) ignored.push_back(name);
  auto &present = core_->present;
  for (auto it = present.begin(); it != present.end();) it = it->name == name ? present.erase(it) : it + 1;
}

// The interface is not put back into the present list; it returns with its next arrival record.
void DeviceNotificationManagerImpl::Unignore(const std::u16string name) {
  MutexLock lock(core_->listMutex.get());
  auto &ignored = core_->ignored;
  auto it = std::find(ignored.begin(), ignored.end(), name);
  if (it != ignored.end()) ignored.erase(it);  // listed once at most
}
