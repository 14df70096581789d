// Device interfaces and device notifications.
//
// The set of advertised interfaces and the list of requests change under one
// lock, and each record is written into its queue under that lock too (the
// writes never block: timeout 0). So every request sees the interfaces that
// existed when it started, then each change, in the order the changes were
// made, with nothing missed or repeated in between.
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "devices/devices_internal.h"
#include "internal.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"

namespace vslhost::devices {
namespace {

struct Interface {
  GUID devClass{};
  std::u16string name;
  std::u16string key;  // folded name
};

struct Request {
  bool anyClass = true;
  GUID devClass{};
  HANDLE writeEnd = nullptr;  // the request's own write end; null once closed
};

std::mutex &NotifyMu() {
  static auto *m = new std::mutex;
  return *m;
}

struct State {
  std::vector<Interface> interfaces;  // in the order advertised
  std::vector<std::shared_ptr<Request>> requests;
};

State &Notify() {  // guarded by NotifyMu()
  static auto *s = new State;
  return *s;
}

bool SameGuid(const GUID &a, const GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool Wants(const Request &r, const GUID &devClass) { return r.anyClass || SameGuid(r.devClass, devClass); }

std::vector<unsigned char> Record(const Interface &i, bool attached) {
  constexpr size_t kNameOffset = offsetof(DEVDETAIL, szName);
  const size_t nameBytes = i.name.size() * sizeof(WCHAR);
  std::vector<unsigned char> out(kNameOffset + nameBytes + sizeof(WCHAR), 0);
  DEVDETAIL head{};
  head.guidDevClass = i.devClass;
  head.dwReserved = 0;
  head.fAttached = attached ? TRUE : FALSE;
  head.cbName = static_cast<int>(nameBytes);
  std::memcpy(out.data(), &head, kNameOffset);
  std::memcpy(out.data() + kNameOffset, i.name.data(), nameBytes);
  return out;
}

// Writes one record; a record that does not fit is lost, and the reason is
// kept for the debug output (printed once the lock is released).
void DeliverLocked(const Request &r, const Interface &i, bool attached, std::vector<std::u16string> &lost) {
  if (r.writeEnd == nullptr) return;
  std::vector<unsigned char> record = Record(i, attached);
  if (WriteMsgQueue(r.writeEnd, record.data(), static_cast<DWORD>(record.size()), 0, 0)) return;
  const DWORD error = GetLastError();
  const char16_t *why = error == ERROR_TIMEOUT                ? u"the queue is full"
                        : error == ERROR_INSUFFICIENT_BUFFER  ? u"the record is larger than the queue's messages"
                        : error == ERROR_PIPE_NOT_CONNECTED   ? u"the queue has no reader"
                                                              : u"the queue refused it";
  lost.push_back(u"VslHost: device notification lost (" + i.name + (attached ? u" arrived" : u" removed") + u"): " + why);
}

void Report(const std::vector<std::u16string> &lost) {
  for (const auto &line : lost) OutputDebugStringW(line.c_str());
}

void CloseEnd(HANDLE end) {
  if (end == nullptr) return;
  const DWORD error = GetLastError();
  CloseMsgQueue(end);
  SetLastError(error);
}

// Takes the request out of the list and closes its write end. Safe to call
// twice (StopDeviceNotifications, then the reset that follows).
void Withdraw(const std::shared_ptr<Request> &r) {
  HANDLE end = nullptr;
  {
    std::lock_guard<std::mutex> lk(NotifyMu());
    auto &list = Notify().requests;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == r) {
        list.erase(it);
        break;
      }
    }
    end = r->writeEnd;
    r->writeEnd = nullptr;
  }
  CloseEnd(end);
}

// The notification handle. Closing it (StopDeviceNotifications or
// CloseHandle) ends the request; the destructor runs outside the kernel lock.
class NotificationHandle : public Object {
 public:
  explicit NotificationHandle(std::shared_ptr<Request> r) : Object(ObjectType::DeviceNotification), request_(std::move(r)) {}
  ~NotificationHandle() override { Withdraw(request_); }

 private:
  std::shared_ptr<Request> request_;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Length of a caller's name, looked at no further than the longest name allowed.
size_t BoundedLength(LPCWSTR name) {
  size_t n = 0;
  while (n < MAX_DEVCLASS_NAMELEN && name[n] != 0) ++n;
  return n;
}

}  // namespace

void ResetNotifications() {
  std::vector<HANDLE> ends;
  {
    std::lock_guard<std::mutex> lk(NotifyMu());
    State &s = Notify();
    for (auto &r : s.requests) {
      ends.push_back(r->writeEnd);
      r->writeEnd = nullptr;
    }
    s.requests.clear();
    s.interfaces.clear();
  }
  for (HANDLE end : ends) CloseEnd(end);
}

}  // namespace vslhost::devices

using namespace vslhost;
using namespace vslhost::devices;

extern "C" VSLHOST_API BOOL AdvertiseInterface(const GUID *devClass, LPCWSTR name, BOOL add) {
  EnsureBooted();
  if (devClass == nullptr || name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t length = BoundedLength(name);
  // The name and its terminator must fit the notification record's limit.
  if (length == 0 || length >= MAX_DEVCLASS_NAMELEN) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD callerError = GetLastError();
  std::vector<std::u16string> lost;
  try {
    Interface change;
    change.devClass = *devClass;
    change.name.assign(name, length);
    change.key = FoldName(change.name);
    std::lock_guard<std::mutex> lk(NotifyMu());
    State &s = Notify();
    auto it = s.interfaces.begin();
    for (; it != s.interfaces.end(); ++it)
      if (SameGuid(it->devClass, change.devClass) && it->key == change.key) break;
    if (add) {
      if (it != s.interfaces.end()) return Fail(ERROR_ALREADY_EXISTS);
      s.interfaces.push_back(change);
    } else {
      if (it == s.interfaces.end()) return Fail(ERROR_NOT_FOUND);
      change = *it;  // reported under the name it was advertised with
      s.interfaces.erase(it);
    }
    for (const auto &r : s.requests)
      if (Wants(*r, change.devClass)) DeliverLocked(*r, change, add != FALSE, lost);
  } catch (const std::bad_alloc &) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  Report(lost);
  SetLastError(callerError);
  return TRUE;
}

extern "C" VSLHOST_API HANDLE RequestDeviceNotifications(const GUID *devClass, HANDLE msgQueue, BOOL all) {
  EnsureBooted();
  // Records go through a write end of the request's own, whichever end the
  // caller handed over; the caller may close its handle at any time.
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof(options);
  options.bReadAccess = FALSE;
  HANDLE end = OpenMsgQueue(GetCurrentProcess(), msgQueue, &options);
  if (end == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<NotificationHandle> object;
  std::shared_ptr<Request> request;
  try {
    request = std::make_shared<Request>();
    request->anyClass = devClass == nullptr;
    if (devClass != nullptr) request->devClass = *devClass;
    request->writeEnd = end;
    object = std::make_shared<NotificationHandle>(request);  // owns the write end from here on
  } catch (const std::bad_alloc &) {
    CloseEnd(end);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = nullptr;
  std::vector<std::u16string> lost;
  try {
    handle = InsertHandle(object);
    object.reset();
    std::lock_guard<std::mutex> lk(NotifyMu());
    State &s = Notify();
    s.requests.push_back(request);
    if (all) {
      for (const auto &i : s.interfaces)
        if (Wants(*request, i.devClass)) DeliverLocked(*request, i, true, lost);
    }
  } catch (const std::bad_alloc &) {
    if (handle != nullptr) RemoveHandle(handle).reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Report(lost);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" VSLHOST_API BOOL StopDeviceNotifications(HANDLE notification) {
  EnsureBooted();
  if (!LookupHandleAs<NotificationHandle>(notification, ObjectType::DeviceNotification)) return Fail(ERROR_INVALID_HANDLE);
  std::shared_ptr<Object> removed = RemoveHandle(notification);
  if (!removed) return Fail(ERROR_INVALID_HANDLE);
  removed.reset();  // ends the request here, outside every lock
  return TRUE;
}
