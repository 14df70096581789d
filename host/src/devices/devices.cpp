// Device manager: stream drivers activated in process under their stream
// names, and the file functions that dispatch to them.
//
// A driver is called on the caller's thread with no host lock held (drivers
// call back into the host). Each call into a driver is counted on its device;
// DeactivateDevice marks the device gone, so no new call starts, waits until
// the calls under way have left the driver, closes the contexts still open and
// only then calls Deinit. A handle opened on a device that has gone stays a
// valid handle whose calls fail with ERROR_DEV_NOT_EXIST until it is closed.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "devices/devices_internal.h"
#include "internal.h"
#include "vslhost/kernel.h"

namespace vslhost::devices {
namespace {

enum class State { Starting, Active, Gone };

struct Device {
  std::u16string name;
  std::u16string key;  // folded name
  VslStreamDriver driver{};
  uint64_t sequence = 0;  // activation order, for an orderly reset
  // Guarded by Mu():
  DWORD_PTR context = 0;
  State state = State::Starting;
  int inFlight = 0;
  std::condition_variable idle;
  std::map<uint64_t, DWORD_PTR> opens;  // open id -> the driver's open context
  uint64_t nextOpen = 1;
};

std::mutex &Mu() {
  static auto *m = new std::mutex;
  return *m;
}

struct Table {
  std::unordered_map<std::u16string, std::shared_ptr<Device>> byName;
  uint64_t nextSequence = 1;
};

Table &Devices() {  // guarded by Mu()
  static auto *t = new Table;
  return *t;
}

// Devices whose driver this thread is running in: a driver that deactivated
// its own device from inside one of its calls would wait for itself forever.
thread_local std::vector<const Device *> t_inside;

bool Inside(const Device &d) { return std::find(t_inside.begin(), t_inside.end(), &d) != t_inside.end(); }

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The call is counted already (inFlight). Leaves the driver and wakes a
// waiting deactivation when it was the last call.
void LeaveLocked(Device &d) {
  if (!t_inside.empty()) t_inside.pop_back();
  if (--d.inFlight == 0) d.idle.notify_all();
}

void Leave(Device &d) {
  std::lock_guard<std::mutex> lk(Mu());
  LeaveLocked(d);
}

// A driver that fails must say why; one that fails silently gets a generic
// reason so a failure is never reported with error 0.
void KeepDriverError() {
  if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
}

bool Deactivate(const std::shared_ptr<Device> &d) {
  std::vector<DWORD_PTR> toClose;
  DWORD_PTR context = 0;
  {
    std::unique_lock<std::mutex> lk(Mu());
    if (d->state != State::Active) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    d->state = State::Gone;
    context = d->context;
    if (d->driver.PreDeinit != nullptr) {
      lk.unlock();
      d->driver.PreDeinit(context);
      lk.lock();
    }
    d->idle.wait(lk, [&] { return d->inFlight == 0; });
    for (const auto &kv : d->opens) toClose.push_back(kv.second);
    d->opens.clear();
  }
  // Nothing else reaches the driver now: the name stays taken until Deinit
  // has run, so a new instance cannot start under it while the old one ends.
  const DWORD error = GetLastError();
  if (d->driver.Close != nullptr)
    for (DWORD_PTR open : toClose) d->driver.Close(open);
  if (d->driver.Deinit != nullptr) d->driver.Deinit(context);
  SetLastError(error);
  std::lock_guard<std::mutex> lk(Mu());
  auto &t = Devices().byName;
  auto it = t.find(d->key);
  if (it != t.end() && it->second == d) t.erase(it);
  return true;
}

// What ActivateDeviceEx hands out: the handle DeactivateDevice takes.
class DeviceHandle : public Object {
 public:
  explicit DeviceHandle(std::shared_ptr<Device> d) : Object(ObjectType::Device), device(std::move(d)) {}
  std::shared_ptr<Device> device;
};

// One CreateFileW of a stream device.
class OpenDevice : public FileObject {
 public:
  OpenDevice(std::shared_ptr<Device> d, uint64_t id) : device_(std::move(d)), id_(id) {}
  ~OpenDevice() override { CloseOpen(); }

  BOOL Read(LPVOID buffer, DWORD toRead, LPDWORD read) override {
    if (read != nullptr) *read = 0;
    if (device_->driver.Read == nullptr) return Fail(ERROR_NOT_SUPPORTED);
    DWORD n = 0;
    if (!Call([&](DWORD_PTR open) { n = device_->driver.Read(open, buffer, toRead); })) return FALSE;
    if (n == static_cast<DWORD>(-1)) {
      KeepDriverError();
      return FALSE;
    }
    if (read != nullptr) *read = n;
    return TRUE;
  }

  BOOL Write(LPCVOID buffer, DWORD toWrite, LPDWORD written) override {
    if (written != nullptr) *written = 0;
    if (device_->driver.Write == nullptr) return Fail(ERROR_NOT_SUPPORTED);
    DWORD n = 0;
    if (!Call([&](DWORD_PTR open) { n = device_->driver.Write(open, buffer, toWrite); })) return FALSE;
    if (n == static_cast<DWORD>(-1)) {
      KeepDriverError();
      return FALSE;
    }
    if (written != nullptr) *written = n;
    return TRUE;
  }

  DWORD Seek(LONG distance, LONG *distanceHigh, DWORD method) override {
    if (device_->driver.Seek == nullptr) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return INVALID_SET_FILE_POINTER;
    }
    // A stream driver seeks by 32 bits; a 64-bit distance it cannot take is
    // refused rather than cut short.
    if (distanceHigh != nullptr && *distanceHigh != (distance < 0 ? -1 : 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    DWORD pos = 0;
    if (!Call([&](DWORD_PTR open) { pos = device_->driver.Seek(open, distance, method); })) return INVALID_SET_FILE_POINTER;
    if (pos == INVALID_SET_FILE_POINTER) {
      KeepDriverError();
      return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr) *distanceHigh = 0;
    return pos;
  }

  BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) override {
    if (device_->driver.IOControl == nullptr) return Fail(ERROR_NOT_SUPPORTED);
    // Drivers write the count through the pointer without checking it.
    DWORD local = 0;
    DWORD *count = returned != nullptr ? returned : &local;
    *count = 0;
    BOOL ok = FALSE;
    if (!Call([&](DWORD_PTR open) {
          ok = device_->driver.IOControl(open, code, static_cast<BYTE *>(in), inSize, static_cast<BYTE *>(out), outSize, count);
        }))
      return FALSE;
    if (!ok) {
      KeepDriverError();
      return FALSE;
    }
    return TRUE;
  }

 private:
  // Runs body inside the driver with this open's context. False (last error
  // ERROR_DEV_NOT_EXIST) when the device has gone.
  template <class F>
  bool Call(F &&body) {
    DWORD_PTR open = 0;
    {
      std::lock_guard<std::mutex> lk(Mu());
      auto it = device_->opens.find(id_);
      if (device_->state != State::Active || it == device_->opens.end()) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return false;
      }
      open = it->second;
      ++device_->inFlight;
      t_inside.push_back(device_.get());
    }
    SetLastError(ERROR_SUCCESS);
    try {
      body(open);
    } catch (...) {
      // A driver written in C++ that lets an exception out has failed the
      // call; it must not leave its device counted busy for ever.
      Leave(*device_);
      SetLastError(ERROR_GEN_FAILURE);
      return false;
    }
    Leave(*device_);
    return true;
  }

  void CloseOpen() {
    DWORD_PTR open = 0;
    {
      std::lock_guard<std::mutex> lk(Mu());
      // A device that is going closes its opens itself once its calls are over.
      if (device_->state != State::Active) return;
      auto it = device_->opens.find(id_);
      if (it == device_->opens.end()) return;
      open = it->second;
      device_->opens.erase(it);
      ++device_->inFlight;
      t_inside.push_back(device_.get());
    }
    const DWORD error = GetLastError();
    if (device_->driver.Close != nullptr) device_->driver.Close(open);
    SetLastError(error);
    Leave(*device_);
  }

  std::shared_ptr<Device> device_;
  uint64_t id_;
};

HANDLE OpenStreamDevice(const DeviceName &name, DWORD access, DWORD shareMode) {
  std::shared_ptr<Device> d;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto &t = Devices().byName;
    auto it = t.find(name.Key());
    if (it == t.end() || it->second->state != State::Active) return FailHandle(ERROR_DEV_NOT_EXIST);
    d = it->second;
    id = d->nextOpen++;
  }
  // Allocated before the driver opens, so nothing can fail between its Open
  // and the registration that makes its Close certain.
  auto object = std::make_shared<OpenDevice>(d, id);
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (d->state != State::Active) return FailHandle(ERROR_DEV_NOT_EXIST);
    ++d->inFlight;
    t_inside.push_back(d.get());
  }
  SetLastError(ERROR_SUCCESS);
  DWORD_PTR open = d->driver.Open(d->context, access, shareMode);
  {
    std::lock_guard<std::mutex> lk(Mu());
    // Registered before the call is over: a deactivation waiting for this
    // call then finds the context and closes it.
    if (open != 0) d->opens.emplace(id, open);
    LeaveLocked(*d);
  }
  if (open == 0) {
    KeepDriverError();
    return INVALID_HANDLE_VALUE;
  }
  return InsertHandle(std::move(object));
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) { return LookupHandleAs<FileObject>(h, ObjectType::File); }

}  // namespace

BOOL FileObject::Read(LPVOID, DWORD, LPDWORD read) {
  if (read != nullptr) *read = 0;
  return Fail(ERROR_NOT_SUPPORTED);
}

BOOL FileObject::Write(LPCVOID, DWORD, LPDWORD written) {
  if (written != nullptr) *written = 0;
  return Fail(ERROR_NOT_SUPPORTED);
}

DWORD FileObject::Seek(LONG, LONG *, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_SET_FILE_POINTER;
}

BOOL FileObject::IoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned) {
  if (returned != nullptr) *returned = 0;
  return Fail(ERROR_NOT_SUPPORTED);
}

namespace {

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// "PPPn" with an index of 0..kMaxDeviceIndex written without leading zeros.
std::optional<DeviceName> ParsePrefixIndex(std::u16string_view text) {
  if (text.size() < 4 || text.size() > 6) return std::nullopt;
  if (!IsLetter(text[0]) || !IsLetter(text[1]) || !IsLetter(text[2])) return std::nullopt;
  std::u16string_view digits = text.substr(3);
  if (digits.size() > 1 && digits[0] == u'0') return std::nullopt;
  DWORD index = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    index = index * 10 + static_cast<DWORD>(c - u'0');
  }
  if (index > kMaxDeviceIndex) return std::nullopt;
  return DeviceName{std::u16string(text.substr(0, 3)), index};
}

bool StartsFolded(std::u16string_view text, std::u16string_view head) {
  return text.size() >= head.size() && FoldName(text.substr(0, head.size())) == FoldName(head);
}

}  // namespace

std::u16string DeviceName::Key() const {
  std::u16string key = FoldName(prefix);
  for (char c : std::to_string(index)) key.push_back(static_cast<char16_t>(c));
  return key;
}

bool IsStreamName(std::u16string_view name) {
  return name.size() == 5 && IsLetter(name[0]) && IsLetter(name[1]) && IsLetter(name[2]) && name[3] >= u'0' &&
         name[3] <= u'9' && name[4] == u':';
}

std::optional<DeviceName> ParseDriverName(std::u16string_view name) {
  if (name.empty() || name.back() != u':') return std::nullopt;
  return ParsePrefixIndex(name.substr(0, name.size() - 1));
}

std::optional<DeviceName> ParseDeviceNamespace(std::u16string_view name) {
  if (!name.empty() && name[0] == u'\\') name.remove_prefix(1);
  constexpr std::u16string_view kSpace = u"$device\\";
  if (!StartsFolded(name, kSpace)) return std::nullopt;
  name.remove_prefix(kSpace.size());
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  return ParsePrefixIndex(name);
}

bool IsDeviceNamespace(std::u16string_view name) {
  if (!name.empty() && name[0] == u'\\') name.remove_prefix(1);
  return StartsFolded(name, u"$device\\");
}

void Reset() {
  std::vector<std::shared_ptr<Device>> active;
  {
    std::lock_guard<std::mutex> lk(Mu());
    for (const auto &kv : Devices().byName)
      if (kv.second->state == State::Active) active.push_back(kv.second);
  }
  // Last activated first: later drivers may depend on earlier ones.
  std::sort(active.begin(), active.end(), [](const auto &a, const auto &b) { return a->sequence > b->sequence; });
  for (const auto &d : active) Deactivate(d);
  {
    std::lock_guard<std::mutex> lk(Mu());
    Devices().byName.clear();
  }
  ResetNotifications();
}

}  // namespace vslhost::devices

using namespace vslhost;
using namespace vslhost::devices;

extern "C" VSLHOST_API HANDLE VslActivateStreamDriver(LPCWSTR streamName, const VslStreamDriver *driver, LPCWSTR activeKey) {
  EnsureBooted();
  std::shared_ptr<Device> d;
  std::shared_ptr<DeviceHandle> handleObject;
  try {
    if (streamName == nullptr || driver == nullptr || driver->Init == nullptr || driver->Open == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Measured only as far as a driver name can reach ("COM254:").
    size_t length = 0;
    while (length < 8 && streamName[length] != 0) ++length;
    std::u16string_view name(streamName, length);
    const std::optional<DeviceName> parsed = ParseDriverName(name);
    if (!parsed) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    d = std::make_shared<Device>();
    d->name = std::u16string(name);
    d->key = parsed->Key();
    d->driver = *driver;
    handleObject = std::make_shared<DeviceHandle>(d);
    std::lock_guard<std::mutex> lk(Mu());
    Table &t = Devices();
    if (t.byName.count(d->key) != 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
    d->sequence = t.nextSequence++;
    t.byName.emplace(d->key, d);  // reserved while Init runs
  } catch (const std::bad_alloc &) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  SetLastError(ERROR_SUCCESS);
  DWORD_PTR context = d->driver.Init(d->driver.driverContext, activeKey);
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (context == 0) {
      Devices().byName.erase(d->key);
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    d->context = context;
    d->state = State::Active;
  }
  try {
    HANDLE h = InsertHandle(std::move(handleObject));
    SetLastError(ERROR_SUCCESS);
    return h;
  } catch (const std::bad_alloc &) {
    Deactivate(d);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

extern "C" VSLHOST_API BOOL DeactivateDevice(HANDLE device) {
  EnsureBooted();
  auto h = LookupHandleAs<DeviceHandle>(device, ObjectType::Device);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  std::shared_ptr<Device> d = h->device;
  h.reset();
  if (Inside(*d)) return Fail(ERROR_BUSY);
  std::shared_ptr<Object> removed = RemoveHandle(device);
  if (!removed) return Fail(ERROR_INVALID_HANDLE);  // deactivated by another thread meanwhile
  removed.reset();
  return Deactivate(d) ? TRUE : FALSE;
}

extern "C" VSLHOST_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                                          DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)attributes;
  (void)templateFile;
  EnsureBooted();
  return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    if (name == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
    // Measured only as far as a device name can reach ("\$device\COM254:").
    size_t length = 0;
    while (length < 20 && name[length] != 0) ++length;
    std::u16string_view head(name, length);
    // Legacy device names have the colon: "TGR1" without it names a file, as
    // on the platform, whose legacy namespace is exactly "XXXn:" (indexes 0 to
    // 9). Every index is reached as "\$device\XXXn", with or without the
    // leading backslash or a trailing colon; nothing else there is a device.
    if (IsStreamName(head)) return OpenStreamDevice(*ParseDriverName(head), access, shareMode);
    if (IsDeviceNamespace(head)) {
      const std::optional<DeviceName> device = length < 20 ? ParseDeviceNamespace(head) : std::nullopt;
      if (!device) return FailHandle(ERROR_DEV_NOT_EXIST);
      return OpenStreamDevice(*device, access, shareMode);
    }
    return files::Open(name, access, shareMode, creation, flagsAndAttributes);
  });
}

extern "C" VSLHOST_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                            LPDWORD returned, LPOVERLAPPED overlapped) {
  (void)overlapped;  // not supported by the platform either; requests complete synchronously
  EnsureBooted();
  auto f = LookupFile(device);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  return f->IoControl(code, in, inSize, out, outSize, returned);
}

extern "C" VSLHOST_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  (void)overlapped;
  EnsureBooted();
  auto f = LookupFile(file);
  if (!f) {
    if (read != nullptr) *read = 0;
    return Fail(ERROR_INVALID_HANDLE);
  }
  return f->Read(buffer, toRead, read);
}

extern "C" VSLHOST_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  (void)overlapped;
  EnsureBooted();
  auto f = LookupFile(file);
  if (!f) {
    if (written != nullptr) *written = 0;
    return Fail(ERROR_INVALID_HANDLE);
  }
  return f->Write(buffer, toWrite, written);
}

extern "C" VSLHOST_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method) {
  EnsureBooted();
  auto f = LookupFile(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  return f->Seek(distance, distanceHigh, method);
}
