// The emulated keyboard driver: its layout, the remap tables it loads from
// the registry at start and whenever the library announces a change, and the
// driver module KEYBOARD.DLL through which the library queries it.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "keyboard/keyboard_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"
#include "vslhost/modules.h"
#include "vslhost/registry.h"

namespace vslemu {

namespace kproto = vsl::proto::keyboard;

KeyboardHardware::~KeyboardHardware() = default;

KeyboardHardware *KeyboardHardware::Of(const Terminal &terminal) {
  return terminal.Driver<KeyboardHardware>(kKeyboardStreamName);
}

KeyboardHardware *KeyboardHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace keyboard {

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }
  void Reset(HANDLE h) {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  RegistryKey(const RegistryKey &) = delete;
  RegistryKey &operator=(const RegistryKey &) = delete;
  bool Open(HKEY root, const WCHAR *path) { return RegOpenKeyExW(root, path, 0, KEY_READ, &h_) == ERROR_SUCCESS; }
  bool Create(HKEY root, const WCHAR *path) {
    DWORD disposition = 0;
    return RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, &disposition) == ERROR_SUCCESS;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The entries of one table key as the driver reads them: values it cannot
// use are passed over, as a driver ignores what it does not understand.
std::vector<KeyboardRemap> LoadTable(HKEY keybd, int table) {
  std::vector<KeyboardRemap> out;
  RegistryKey key;
  if (!key.Open(keybd, kproto::kTableKeys[table])) return out;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD nameChars = 256;
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof data;
    const LONG rc = RegEnumValueW(key.get(), index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE *>(&data),
                                  &bytes);
    if (rc == ERROR_MORE_DATA) continue;  // a value too long to be an entry
    if (rc != ERROR_SUCCESS) break;        // the end, or the key went meanwhile
    if (type != REG_DWORD || bytes != sizeof data) continue;
    if (nameChars != kproto::kEntryNameChars || name[0] != u'0' || name[1] != u'x') continue;
    uint32_t scan = 0;
    bool ok = true;
    for (int i = 2; i < 6 && ok; ++i) {
      const int d = HexDigit(name[i]);
      ok = d >= 0;
      scan = scan << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok) continue;
    out.push_back({table, static_cast<uint16_t>(scan), kproto::EntryData(data), kproto::EntryFunction(data)});
  }
  return out;
}

// --- the driver module -------------------------------------------------------------

// What the module's entry points reach: the keyboard that registered it, for
// as long as it is installed.
}  // namespace

class KeyboardDriver;
namespace {
std::mutex gModuleMutex;
KeyboardDriver *gModuleOwner = nullptr;
}  // namespace

class KeyboardDriver final : public KeyboardHardware {
 public:
  explicit KeyboardDriver(KeyboardConfig config) : config_(std::move(config)) {}
  ~KeyboardDriver() override { Stop(); }

  bool Start(std::string *error) {
    {
      RegistryKey keybd;
      if (!keybd.Create(HKEY_LOCAL_MACHINE, kproto::kKeybdKey)) {
        if (error != nullptr) *error = "keyboard: cannot create HKLM\\HARDWARE\\DEVICEMAP\\KEYBD";
        return false;
      }
      const DWORD size = config_.mappingTableSize;
      RegSetValueExW(keybd.get(), kproto::kMappingTableSizeValue, 0, REG_DWORD,
                     reinterpret_cast<const BYTE *>(&size), sizeof size);
    }
    stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (config_.notify == KeyboardNotify::Semaphores) {
      changed_[0].Reset(CreateSemaphoreW(nullptr, 0, 1, kproto::kParametersChangedName));
      changed_[1].Reset(CreateSemaphoreW(nullptr, 0, 1, kproto::kUnicodeParametersChangedName));
    } else if (config_.notify == KeyboardNotify::Event) {
      changed_[0].Reset(CreateEventW(nullptr, FALSE, FALSE, kproto::kParametersChangedName));
    }
    const bool missing = config_.notify == KeyboardNotify::Semaphores
                             ? changed_[0].get() == nullptr || changed_[1].get() == nullptr
                             : config_.notify == KeyboardNotify::Event && changed_[0].get() == nullptr;
    if (stop_.get() == nullptr || missing) {
      if (error != nullptr) *error = "keyboard: cannot create its change notification objects";
      return false;
    }
    Reload();
    watcher_ = std::thread([this] { WatchChanges(); });
    if (config_.module && !RegisterModule(error)) return false;
    return true;
  }

  // --- KeyboardHardware ------------------------------------------------------------

  std::vector<KeyboardKey> Layout() const override { return config_.layout; }
  std::optional<uint16_t> FindKey(std::string_view name) const override {
    for (const KeyboardKey &k : config_.layout)
      if (k.name.size() == name.size() &&
          std::equal(k.name.begin(), k.name.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return k.scanCode;
    return std::nullopt;
  }
  uint32_t MappingTableSize() const override { return config_.mappingTableSize; }
  KeyboardNotify Notify() const override { return config_.notify; }

  std::vector<KeyboardRemap> Remaps() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return remaps_;
  }
  uint64_t Reloads() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return reloads_;
  }
  bool WaitForReloads(uint64_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lock(mu_);
    return reloaded_.wait_for(lock, timeout, [&] { return reloads_ >= count; });
  }
  std::optional<KeyboardAction> Resolve(uint16_t scanCode, int table) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return ResolveLocked(scanCode, table);
  }

  // --- the module's entry points ------------------------------------------------------

  BOOL GetInfo(UINT info, void *output) const {
    if (output == nullptr) return FALSE;
    if (info == kproto::kInfoKeyboardType) {
      auto *text = static_cast<WCHAR *>(output);
      const std::size_t n = std::min(config_.type.size(), kproto::kKeyboardTypeChars - 1);
      std::copy_n(config_.type.data(), n, text);
      text[n] = u'\0';
      return TRUE;
    }
    if (info == kproto::kInfoRemapSupported) {
      *static_cast<BYTE *>(output) = config_.remapSupported ? 1 : 0;
      return TRUE;
    }
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  // The scan code of the first key that sends the virtual key, remaps of
  // the Normal table included.
  DWORD ScanCodeOf(DWORD virtualKey, WORD *scanCode) const {
    if (scanCode == nullptr) return 3;  // "Bad Parameter"
    std::lock_guard<std::mutex> lock(mu_);
    for (uint32_t scan = 0; scan < config_.mappingTableSize; ++scan) {
      const auto action = ResolveLocked(static_cast<uint16_t>(scan), kproto::kTableNormal);
      if (action && SendsKey(action->function) && action->data == virtualKey) {
        *scanCode = static_cast<WORD>(scan);
        return 0;
      }
    }
    return kproto::kScanCodeNone;
  }

  bool HasEntryPoint(const char16_t *name) const {
    return std::find(config_.entryPoints.begin(), config_.entryPoints.end(), name) != config_.entryPoints.end();
  }

 private:
  static bool SendsKey(uint8_t function) {
    switch (function) {
      case kproto::kSendUnshiftedCode:
      case kproto::kSendShiftedCode:
      case kproto::kSendCode:
      case kproto::kSendAltCode:
      case kproto::kSendControlCode:
      case kproto::kSendControlAltCode:
      case kproto::kSendDPadCode:
        return true;
      default:
        return false;
    }
  }

  std::optional<KeyboardAction> ResolveLocked(uint16_t scanCode, int table) const {
    auto find = [&](int t) -> const KeyboardRemap * {
      for (const KeyboardRemap &r : remaps_)
        if (r.table == t && r.scanCode == scanCode) return &r;
      return nullptr;
    };
    const KeyboardRemap *r = table != kproto::kTableNormal ? find(table) : nullptr;
    if (r == nullptr) r = find(kproto::kTableNormal);
    if (r != nullptr && scanCode < config_.mappingTableSize) return KeyboardAction{r->function, r->data, true};
    for (const KeyboardKey &k : config_.layout)
      if (k.scanCode == scanCode) return KeyboardAction{k.function, k.data, false};
    return std::nullopt;
  }

  void Reload() {
    std::vector<KeyboardRemap> loaded;
    {
      RegistryKey keybd;
      if (keybd.Open(HKEY_LOCAL_MACHINE, kproto::kKeybdKey))
        for (int t = 0; t < kproto::kTableCount; ++t) {
          auto table = LoadTable(keybd.get(), t);
          loaded.insert(loaded.end(), table.begin(), table.end());
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    remaps_ = std::move(loaded);
    ++reloads_;
    reloaded_.notify_all();
  }

  void WatchChanges() {
    HANDLE handles[3] = {stop_.get(), changed_[0].get(), changed_[1].get()};
    DWORD count = 1;
    while (count < 3 && handles[count] != nullptr) ++count;
    for (;;) {
      const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
      // Both semaphores announce one change: take the other one too.
      for (DWORD i = 1; i < count; ++i) WaitForSingleObject(handles[i], 0);
      Reload();
    }
  }

  bool RegisterModule(std::string *error);

  void Stop() {
    if (moduleRegistered_) {
      VslUnregisterModule(kproto::kModuleName);
      std::lock_guard<std::mutex> lock(gModuleMutex);
      if (gModuleOwner == this) gModuleOwner = nullptr;
      moduleRegistered_ = false;
    }
    if (watcher_.joinable()) {
      SetEvent(stop_.get());
      watcher_.join();
    }
    Deactivate();
  }

  const KeyboardConfig config_;
  Handle stop_;
  Handle changed_[2];
  std::thread watcher_;
  bool moduleRegistered_ = false;
  std::vector<VslModuleExport> exports_;

  mutable std::mutex mu_;
  mutable std::condition_variable reloaded_;
  std::vector<KeyboardRemap> remaps_;
  uint64_t reloads_ = 0;
};

namespace {

// The module's entry points: C functions over the registered keyboard, held
// under the module lock for the call (the keyboard's stop waits for it).
BOOL ModuleGetInfo(DWORD, UINT info, void *output) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  if (gModuleOwner == nullptr) return FALSE;
  return gModuleOwner->GetInfo(info, output);
}

DWORD ModuleGetScanCode(DWORD virtualKey, WORD *scanCode) {
  std::lock_guard<std::mutex> lock(gModuleMutex);
  if (gModuleOwner == nullptr) return 1;
  return gModuleOwner->ScanCodeOf(virtualKey, scanCode);
}

struct EntryPoint {
  const char16_t *name;
  void *address;
};

const EntryPoint kEntryPointAddresses[] = {
    {kproto::kGetInfoEntry, reinterpret_cast<void *>(&ModuleGetInfo)},
    {kproto::kGetScanCodeEntry, reinterpret_cast<void *>(&ModuleGetScanCode)},
};

VslModuleDescriptor gDescriptor{};

}  // namespace

bool KeyboardDriver::RegisterModule(std::string *error) {
  for (const EntryPoint &e : kEntryPointAddresses)
    if (HasEntryPoint(e.name)) exports_.push_back({e.name, e.address});
  exports_.push_back({nullptr, nullptr});
  {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    gModuleOwner = this;
  }
  static const VslModuleString kNoStrings[] = {{0, nullptr}};
  gDescriptor.exports = exports_.data();
  gDescriptor.strings = kNoStrings;
  if (!VslRegisterModule(kproto::kModuleName, &gDescriptor)) {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    gModuleOwner = nullptr;
    if (error != nullptr) *error = "keyboard: KEYBOARD.DLL is registered already";
    return false;
  }
  moduleRegistered_ = true;
  return true;
}

}  // namespace keyboard

bool MakeKeyboardDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("keyboard")) return true;  // a terminal without a keyboard driver
  keyboard::KeyboardConfig config;
  if (!keyboard::ReadKeyboardConfig(terminal.profile(), &config, error)) return false;
  auto driver = std::make_unique<keyboard::KeyboardDriver>(std::move(config));
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
