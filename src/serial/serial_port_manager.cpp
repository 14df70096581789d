/*
 * Tracks which serial ports are present and turns their comings and goings into events for two
 * consumers, the flat functions and the Java surface. Notification callbacks record names in the
 * manager's lists under its mutex and signal an event; CollectEvents waits for that signal and
 * drains the attached and detached lists. NextFlatEvent and NextJavaEvent move what they drain
 * into their own pending lists, so a change goes to the consumer that collected it. Initialize
 * must run for registry descriptions, locations and hidden ports to take effect; Manager alone
 * only constructs the object. One lock covers construction and initialisation, another the pending
 * lists.
 */
#include "serial/serial_port_manager.h"

#include "VslSdkCommon/serial.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <optional>

#include "common/critical_section.h"
#include "common/mutex_lock.h"
#include "common/reg_key.h"
#include "notify/device_notification_manager.h"
#include "vslproto/serial.h"

namespace ports = vsl::proto::serial;
using vsl::common::MutexLock;

namespace VantorSolvane {
namespace {

// Keeps the order of first arrival and the no-duplicates rule that lets RemoveName stop after one
// match.
void AddOnce(std::vector<std::u16string> &list, const std::u16string &name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

void RemoveName(std::vector<std::u16string> &list, const std::u16string &name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it != list.end()) list.erase(it);  // listed once at most
}

// Decimal digits, without the standard's conversions (whose instantiations
// the library would export).
std::u16string Decimal(DWORD value) {
  std::u16string digits;
  // Digits come out lowest first and are put in front: 120 gives "0", then "20", then "120". The
  // test at the end makes 0 yield "0" and not an empty text.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

SerialPortManager::SerialPortManager() {
  // Auto-reset: one signal releases one waiter, and several changes before a wait merge into one
  // signal. No change is lost, as the lists hold the names.
  changeEvent_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  mutex_.Reset(CreateMutexW(nullptr, FALSE, nullptr));
  if (!changeEvent_ || !mutex_) throw std::bad_alloc();
  // Created last because it is handed this object, whose callbacks need the event and the mutex.
  notifications_.reset(DeviceNotificationManager::Create(*this));
  if (!notifications_) throw std::bad_alloc();
}

// The notification manager goes first: its thread may be calling us.
SerialPortManager::~SerialPortManager() { notifications_.reset(); }

bool SerialPortManager::IsPortName(const std::u16string &name) {
  // Arrivals and removals apply the same test, so a name refused here enters none of the lists.
  if (name.size() > ports::kMaxPortNameChars) return false;
  std::u16string_view rest = name;
  const std::u16string_view space = ports::kDeviceNamespace;
  // Both forms end in the same comparison: "\$device\COM12:" is cut to "COM12:", whose first three
  // characters are "COM". The comparison is case-sensitive, and names shorter than the prefix
  // simply fail to match.
  if (rest.substr(0, space.size()) == space) rest.remove_prefix(space.size());
  for (const WCHAR *prefix : ports::kPortPrefixes)
    if (rest.substr(0, 3) == std::u16string_view(prefix)) return true;
  return false;
}

void SerialPortManager::OnInterfaceArrival(const DeviceInterfaceInfo &info) {
  if (!IsPortName(info.name)) return;
  {
    MutexLock lock(mutex_.get());
    // A pending detachment of the same name is left in place. When COM3: is unplugged and plugged
    // in again before a collection, both events are reported; the consumers hand out detachments
    // first, so the last one seen is the attachment.
    AddOnce(attached_, info.name);
    AddOnce(present_, info.name);
  }
  // Signalled after the name is stored and the mutex released, so a woken collector finds the name
  // and need not wait for this thread.
  SetEvent(changeEvent_.get());
}

void SerialPortManager::OnInterfaceRemoval(const DeviceInterfaceInfo &info) {
  if (!IsPortName(info.name)) return;
  {
    MutexLock lock(mutex_.get());
    AddOnce(detached_, info.name);
    RemoveName(present_, info.name);
    // A port attached and detached again before anyone collected is gone:
    // reporting it attached afterwards would leave callers believing it present.
    RemoveName(attached_, info.name);
  }
  SetEvent(changeEvent_.get());
}

bool SerialPortManager::CollectEvents(std::vector<std::u16string> &attachedOut, std::vector<std::u16string> &detachedOut,
                                      DWORD timeoutMs) {
  // Waits without the mutex, as the callbacks need it to record the change being waited for.
  if (WaitForSingleObject(changeEvent_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
  // A change landing between the wait and this lock is collected now but leaves the event
  // signalled. The next call can then return true without appending anything, so callers must
  // accept empty results.
  MutexLock lock(mutex_.get());
  for (const auto &name : attached_) attachedOut.push_back(name);
  for (const auto &name : detached_) detachedOut.push_back(name);
  attached_.clear();
  detached_.clear();
  return true;
}

void SerialPortManager::GetPresentPorts(std::vector<std::u16string> &out) {
  MutexLock lock(mutex_.get());
  // Replaces the caller's list, whereas CollectEvents appends.
  out = present_;
}

// The caller must hold the mutex. The pointer goes into a vector, so a later At that adds an entry
// may invalidate it.
SerialPortManager::Entry *SerialPortManager::Find(const std::u16string &port) {
  for (Entry &e : entries_)
    if (e.port == port) return &e;
  return nullptr;
}

SerialPortManager::Entry &SerialPortManager::At(const std::u16string &port) {
  if (Entry *e = Find(port)) return *e;
  // Both flags start false, so an entry made by setting only a location still counts as having no
  // description.
  entries_.push_back(Entry{port, {}, false, 0, false});
  return entries_.back();
}

std::u16string SerialPortManager::GetDescription(const std::u16string &port) {
  MutexLock lock(mutex_.get());
  const Entry *e = Find(port);
  // The name "default" is stored as if it were a port and supplies the text for ports without
  // their own. The literal below serves until that entry exists.
  if (e == nullptr || !e->hasDescription) e = Find(u"default");
  return e != nullptr && e->hasDescription ? e->description : std::u16string(u"Standard serial port");
}

void SerialPortManager::SetDescription(const std::u16string &port, const std::u16string &text) {
  MutexLock lock(mutex_.get());
  Entry &e = At(port);
  e.description = text;
  e.hasDescription = true;
}

void SerialPortManager::SetLocation(const std::u16string &port, DWORD value) {
  MutexLock lock(mutex_.get());
  Entry &e = At(port);
  e.location = value;
  e.hasLocation = true;
}

DWORD SerialPortManager::GetLocation(const std::u16string &port) {
  MutexLock lock(mutex_.get());
  const Entry *e = Find(port);
  // An unknown port and a stored location of 0 give the same answer.
  return e != nullptr && e->hasLocation ? e->location : 0;
}

bool SerialPortManager::IsPresent(const std::u16string &port) {
  MutexLock lock(mutex_.get());
  return std::find(present_.begin(), present_.end(), port) != present_.end();
}

}  // namespace VantorSolvane

namespace vsl::serial {
namespace {

using VantorSolvane::SerialPortManager;

// Process-wide, never destroyed at exit (the manager's thread may still run
// then); tests end it with ResetForTests.
struct State {
  // Must stay re-entrant for the owning thread: Initialize holds it while calling Manager, which
  // takes it again.
  vsl::common::CriticalSection lock;  // the manager's making and the initialisation
  SerialPortManager *manager = nullptr;
  bool initialized = false;
  vsl::common::CriticalSection pendingLock;
  std::vector<std::u16string> flatDetached, flatAttached, flatLocation;
  std::vector<std::u16string> javaDetached, javaAttached;
};

State &TheState() {
  static State *state = new State;
  return *state;
}

constexpr DWORD kSettleMs = 500;

// A 32-bit value, or none: a key that did not open, a missing value and one
// of another type or size all count as absent.
std::optional<DWORD> ReadNumber(const vsl::common::RegKey &key, const WCHAR *name) {
  if (!key.IsOpen()) return std::nullopt;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key.Handle(), name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return std::nullopt;
  return value;
}

// An absent value gives no result while an empty one gives an empty text, and callers treat the
// two differently. The first query only checks the type.
std::optional<std::u16string> ReadText(const vsl::common::RegKey &key, const WCHAR *name, DWORD capacityChars) {
  if (!key.IsOpen()) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.Handle(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return std::nullopt;
  std::vector<WCHAR> buffer(capacityChars, u'\0');
  if (!key.ReadString(name, buffer.data(), capacityChars)) return std::nullopt;
  // Built up to the first terminator, so the buffer's zero padding does not become part of the
  // text.
  return std::u16string(buffer.data());
}

using PortTable = std::vector<std::u16string>;  // kPortCount entries, empty or a key's path

// Files each port key's path under its index. A later key with the same index, in this root or the
// next, replaces the earlier one.
void WalkRoot(const WCHAR *root, PortTable &table) {
  vsl::common::RegKey rootKey;
  if (!rootKey.Open(HKEY_LOCAL_MACHINE, root, 0)) return;
  DWORD subKeys = 0;
  if (RegQueryInfoKeyW(rootKey.Handle(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  for (DWORD i = 0; i < subKeys; ++i) {
    WCHAR name[260] = {};
    // Set anew on each pass, because RegEnumKeyExW overwrites it with the length of the name it
    // returned.
    DWORD length = 260;
    const LONG r = RegEnumKeyExW(rootKey.Handle(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    const std::u16string path = std::u16string(root) + u"\\" + std::u16string(name, std::min<DWORD>(length, 259));
    vsl::common::RegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, path.c_str(), 0)) continue;
    const std::optional<std::u16string> prefix = ReadText(key, ports::kValuePrefix, 260);
    if (!prefix) continue;
    bool port = false;
    for (const WCHAR *p : ports::kPortPrefixes) port = port || *prefix == p;
    if (!port) continue;
    const std::optional<DWORD> index = ReadNumber(key, ports::kValueIndex);
    if (!index) continue;
    // The index comes from the registry, so it is checked before it is used as a table position.
    if (*index < ports::kPortCount && path.size() <= 259) table[*index] = path;
  }
}

SerialPortManager &Manager() {
  State &s = TheState();
  vsl::common::ScopedLock lock(s.lock);
  // If construction throws, the pointer stays null and the next call tries again.
  if (s.manager == nullptr) s.manager = new SerialPortManager();
  return *s.manager;
}

template <typename List>
std::optional<std::u16string> TakeFirst(List &list) {
  if (list.empty()) return std::nullopt;
  std::u16string name = std::move(list.front());
  list.erase(list.begin());
  return name;
}

}  // namespace

// Low indexes get the short form and higher ones the device namespace: 3 gives "COM3:", 12 gives
// "\$device\COM12:".
std::u16string PortName(DWORD index) {
  std::u16string name = index <= ports::kMaxLegacyIndex ? u"COM" : std::u16string(ports::kDeviceNamespace) + u"COM";
  return name + VantorSolvane::Decimal(index) + u":";
}

bool IsDeviceName(const std::u16string &name) {
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  // Exactly three ASCII letters, one digit and a colon: "COM3:" passes, "COM12:" does not and must
  // use the namespace form.
  if (name.size() == 5 && letter(name[0]) && letter(name[1]) && letter(name[2]) && name[3] >= u'0' && name[3] <= u'9' &&
      name[4] == u':')
    return true;
  std::u16string_view rest = name;
  if (!rest.empty() && rest[0] == u'\\') rest.remove_prefix(1);
  // The eight characters are "$device\"; the leading backslash removed above is optional.
  return rest.substr(0, 8) == u"$device\\";
}

void Initialize() {
  State &s = TheState();
  vsl::common::ScopedLock lock(s.lock);  // a second first caller waits here
  // The flag is set at the very end, so an initialisation cut short by an exception is run again
  // in full. The lock is held through the wait below; the arrival and removal callbacks take only
  // the manager's mutex and are not blocked by it.
  if (s.initialized) return;
  SerialPortManager &m = Manager();
  PortTable table(ports::kPortCount);
  for (const WCHAR *root : ports::kDriverRoots) WalkRoot(root, table);

  for (DWORD i = 0; i < ports::kPortCount; ++i) {
    if (table[i].empty()) continue;
    vsl::common::RegKey key;
    key.Open(HKEY_LOCAL_MACHINE, table[i].c_str(), 0);
    const std::optional<DWORD> listed = ReadNumber(key, ports::kValueSdkList);
    // Only an explicit 0 hides a port; a missing value leaves it listed. Clearing the slot keeps
    // the second loop from announcing the port itself, and Ignore has to come before listening
    // starts.
    if (listed.has_value() && *listed == 0) {
      m.Notifications().Ignore(PortName(i));
      table[i].clear();
    }
  }
  m.Notifications().StartListening(nullptr, true);
  // The existing ports' arrivals are queued now: wait for the thread to take
  // them (at most 500 ms), rather than for a fixed time that a busy machine
  // may overrun, which reported them twice.
  if (auto *impl = dynamic_cast<DeviceNotificationManagerImpl *>(&m.Notifications()))
    impl->Settle(kSettleMs);
  else
    Sleep(kSettleMs);
  // Must precede the loop, which copies this text to ports without a friendly name.
  m.SetDescription(u"default", u"Standard serial port");
  for (DWORD i = 0; i < ports::kPortCount; ++i) {
    if (table[i].empty()) continue;
    const std::u16string name = PortName(i);
    // Covers ports that the registry names but no notification reported: they are announced by
    // hand if they can be opened. A real arrival at the same moment does no harm, since names are
    // added once.
    if (!m.IsPresent(name) && IsValidPort(name.c_str()))
      m.OnInterfaceArrival(VantorSolvane::DeviceInterfaceInfo{name, GUID{}});
    vsl::common::RegKey key;
    key.Open(HKEY_LOCAL_MACHINE, table[i].c_str(), 0);
    m.SetLocation(name, ReadNumber(key, ports::kValueLocation).value_or(ports::kDefaultLocation));
    const std::optional<std::u16string> text = ReadText(key, ports::kValueFriendlyName, 200);
    m.SetDescription(name, text.has_value() ? *text : m.GetDescription(u"default"));
  }
  s.initialized = true;
}

SerialPortManager &InitializedManager() {
  Initialize();
  return Manager();
}

// Hands out one pending event per call and collects only when all its lists are empty. The call
// that collects still returns -1: after COM3: is attached, one call gathers it and the next
// reports it.
int NextFlatEvent(std::u16string &port) {
  State &s = TheState();
  {
    vsl::common::ScopedLock lock(s.pendingLock);
    if (auto name = TakeFirst(s.flatDetached)) return port = *name, SERIAL_PORT_EVENT_DETACHED;
    if (auto name = TakeFirst(s.flatAttached)) return port = *name, SERIAL_PORT_EVENT_ATTACHED;
    if (auto name = TakeFirst(s.flatLocation)) return port = *name, SERIAL_PORT_EVENT_LOCATION;
  }
  std::vector<std::u16string> attached, detached;
  // Runs without the pending lock, so other threads can use the lists during the wait of up to two
  // seconds.
  if (Manager().CollectEvents(attached, detached, 2000)) {
    vsl::common::ScopedLock lock(s.pendingLock);
    for (const auto &name : attached) s.flatAttached.push_back(name);
    for (const auto &name : detached) s.flatDetached.push_back(name);
  }
  return -1;
}

bool NextJavaEvent(JavaEvent &out, DWORD timeoutMs) {
  State &s = TheState();
  // Loops so that a collected event is returned by the same call. Each round waits the full
  // timeoutMs again, so a wake-up that brought no names prolongs the total wait.
  for (;;) {
    {
      vsl::common::ScopedLock lock(s.pendingLock);
      if (auto name = TakeFirst(s.javaDetached)) return out = {false, *name}, true;
      if (auto name = TakeFirst(s.javaAttached)) return out = {true, *name}, true;
    }
    std::vector<std::u16string> attached, detached;
    if (!Manager().CollectEvents(attached, detached, timeoutMs)) return false;
    vsl::common::ScopedLock lock(s.pendingLock);
    for (const auto &name : attached) s.javaAttached.push_back(name);
    for (const auto &name : detached) s.javaDetached.push_back(name);
  }
}

void ResetForTests() {
  State &s = TheState();
  SerialPortManager *manager = nullptr;
  {
    vsl::common::ScopedLock lock(s.lock);
    manager = s.manager;
    s.manager = nullptr;
    s.initialized = false;
  }
  // Deleted outside the lock because destruction waits for the notification thread. References
  // obtained earlier from Manager are invalid from here on.
  delete manager;
  vsl::common::ScopedLock lock(s.pendingLock);
  s.flatDetached.clear();
  s.flatAttached.clear();
  s.flatLocation.clear();
  s.javaDetached.clear();
  s.javaAttached.clear();
}

}  // namespace vsl::serial

// Does not initialise: before Initialize has run, the manager returned has no registry data and is
// not yet listening.
VantorSolvane::SerialPortManager &VantorSolvane::SerialPortManager::GetInstance() { return vsl::serial::Manager(); }
