// The touch panel and its driver library "TOUCH.DLL": the panel's state, the
// registry values its driver writes at start, and "Disable" read again
// whenever "TouchSettingsChanged" is set.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "display/display_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslhost/kernel.h"
#include "vslhost/modules.h"
#include "vslproto/touch.h"

namespace vslemu {
namespace {

namespace tch = vsl::proto::touch;

// Emulates a terminal's touch panel through registry values, a named change event and a library
// registered with the host. Installing the part reads the profile, publishes the panel in a global
// pointer and starts a thread that reloads the disable value when the event is set. The library's
// exported functions find the panel through that pointer and share its state with the setters.
// Where locks nest, g_panelMu or moduleMu_ is taken first and mu_ last.
class Panel;

// The library's entry points are plain functions; they reach the one panel
// of the installed terminal through here.
std::mutex g_panelMu;
// Not an owner: ~Panel clears it under the same lock, so an entry point holding g_panelMu keeps
// the panel alive until it returns.
Panel *g_panel = nullptr;  // guarded by g_panelMu

class Panel final : public TouchHardware {
 public:
  explicit Panel(const display::TouchConfig &c) : config_(c) {
    info_.installed = c.installed;
    info_.enabled = c.enabled;
    // Starts false whatever the profile says; SetModule sets it from the actual registration
    // result.
    info_.module = false;
    info_.capsEntry = c.capsEntry;
    info_.enableEntry = c.enableEntry;
  }

  // Also cleans up after a failed Start, hence the null and joinable checks. The watcher is joined
  // before the handles close, because it waits on both.
  ~Panel() override {
    SetModule(false);
    {
      std::lock_guard<std::mutex> lk(g_panelMu);
      if (g_panel == this) g_panel = nullptr;
    }
    if (stop_ != nullptr) SetEvent(stop_);
    if (watcher_.joinable()) watcher_.join();
    if (stop_ != nullptr) CloseHandle(stop_);
    if (changed_ != nullptr) CloseHandle(changed_);
  }

  bool Start(std::string *error) {
    // The panel's driver states the hardware at start, as the real one does;
    // a user's "Disable" from an earlier run stays.
    display::WriteDword(HKEY_LOCAL_MACHINE, tch::kRegistryKey, tch::kNotInstalledValue, config_.installed ? 0 : 1);
    // A stored value wins over the profile: "Disable" = 1 with enabled = true starts the panel
    // disabled. Only a missing value is written from the profile.
    if (auto disable = display::ReadDword(HKEY_LOCAL_MACHINE, tch::kRegistryKey, tch::kDisableValue)) {
      std::lock_guard<std::mutex> lk(mu_);
      info_.enabled = *disable == 0;
    } else {
      display::WriteDword(HKEY_LOCAL_MACHINE, tch::kRegistryKey, tch::kDisableValue, config_.enabled ? 0 : 1);
    }
    // Auto-reset, so several sets before the watcher wakes merge into one reload.
    changed_ = CreateEventW(nullptr, FALSE, FALSE, tch::kSettingsChangedEvent);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changed_ == nullptr || stop_ == nullptr) {
      if (error != nullptr) *error = "touch panel: cannot create its events";
      return false;
    }
    {
      std::lock_guard<std::mutex> lk(g_panelMu);
      g_panel = this;
    }
    watcher_ = std::thread([this] { Watch(); });
    if (config_.module && !SetModule(true)) {
      if (error != nullptr) *error = "touch panel: TOUCH.DLL cannot be registered";
      return false;
    }
    return true;
  }

  TouchInfo State() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return info_;
  }

  // Unregisters first in either case, so calling it with true on a registered library rebuilds its
  // exports. The result says whether the requested state was reached; removal returns true.
  bool SetModule(bool present) override {
    std::lock_guard<std::mutex> lk(moduleMu_);
    if (registered_) {
      VslUnregisterModule(tch::kModuleName);
      registered_ = false;
    }
    if (present) {
      std::size_t n = 0;
      if (State().capsEntry) exports_[n++] = {tch::kGetDeviceCapsEntry, reinterpret_cast<void *>(&Caps)};
      if (State().enableEntry) exports_[n++] = {tch::kEnableEntry, reinterpret_cast<void *>(&Enable)};
      // With both entries present n is 2 and this terminator fills the last of the three slots;
      // another export needs a larger array.
      exports_[n] = {nullptr, nullptr};
      descriptor_ = {exports_, strings_};
      registered_ = VslRegisterModule(tch::kModuleName, &descriptor_) != FALSE;
    }
    {
      std::lock_guard<std::mutex> state(mu_);
      info_.module = registered_;
    }
    return registered_ == present;
  }

  void SetCapsEntry(bool present) override { Entries([&](TouchInfo &i) { i.capsEntry = present; }); }
  void SetEnableEntry(bool present) override { Entries([&](TouchInfo &i) { i.enableEntry = present; }); }
  void SetCapsFails(bool fails) override {
    std::lock_guard<std::mutex> lk(mu_);
    info_.capsFails = fails;
  }
  void SetEnableAnswer(uint32_t answer) override {
    std::lock_guard<std::mutex> lk(mu_);
    info_.enableAnswer = answer;
  }

  // Counts reloads since the panel was made, not since this call: to await the next one, pass the
  // current registryReloads plus one.
  bool WaitForRegistryReloads(uint64_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return info_.registryReloads >= count; });
  }

 private:
  // SetModule locks mu_ again through State(), and std::mutex is not recursive, so the change is
  // finished and the lock released first.
  template <class F>
  void Entries(F &&change) {
    bool module = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      change(info_);
      module = info_.module;
    }
    if (module) SetModule(true);  // registered again with the new exports
  }

  // The call carries no buffer size, so the caller must supply room for a whole TOUCH_CAPS_STATUS.
  static BOOL Caps(INT index, LPVOID output) {
    std::lock_guard<std::mutex> g(g_panelMu);
    if (g_panel == nullptr || output == nullptr || index != tch::kCapsStatusIndex) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> lk(g_panel->mu_);
    if (g_panel->info_.capsFails) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    tch::TOUCH_CAPS_STATUS caps{g_panel->info_.installed ? 1u : 0u, g_panel->info_.enabled ? 1u : 0u};
    std::memcpy(output, &caps, sizeof caps);
    return TRUE;
  }

  // A nonzero enableAnswer is returned as it is, leaving both the state and the registry
  // untouched.
  static DWORD Enable(BOOL enable) {
    std::lock_guard<std::mutex> g(g_panelMu);
    if (g_panel == nullptr) return ERROR_GEN_FAILURE;
    {
      std::lock_guard<std::mutex> lk(g_panel->mu_);
      if (g_panel->info_.enableAnswer != 0) return g_panel->info_.enableAnswer;
      g_panel->info_.enabled = enable != FALSE;
    }
    // What the driver switched is what its registry says from now on.
    display::WriteDword(HKEY_LOCAL_MACHINE, tch::kRegistryKey, tch::kDisableValue, enable != FALSE ? 0 : 1);
    return ERROR_SUCCESS;
  }

  void Watch() {
    const HANDLE events[2] = {stop_, changed_};
    for (;;) {
      const DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      // stop_ comes first in the array, so it wins when both events are set. A failed wait also
      // ends the thread.
      if (w != WAIT_OBJECT_0 + 1) return;
      const auto disable = display::ReadDword(HKEY_LOCAL_MACHINE, tch::kRegistryKey, tch::kDisableValue);
      std::lock_guard<std::mutex> lk(mu_);
      // A missing value means enabled here, whereas Start falls back to the profile. The reload is
      // counted even if nothing changed.
      info_.enabled = disable.value_or(0) == 0;
      ++info_.registryReloads;
      cv_.notify_all();
    }
  }

  const display::TouchConfig config_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TouchInfo info_;
  std::mutex moduleMu_;
  bool registered_ = false;  // guarded by moduleMu_
  VslModuleExport exports_[3] = {};
  VslModuleString strings_[1] = {{0, nullptr}};
  VslModuleDescriptor descriptor_{};
  HANDLE changed_ = nullptr;
  HANDLE stop_ = nullptr;
  std::thread watcher_;
};

}  // namespace

TouchHardware *TouchHardware::Of(const Terminal &terminal) { return terminal.Part<TouchHardware>(); }

TouchHardware *TouchHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

// A profile without the section succeeds with no panel. If Start fails, destroying the panel stops
// whatever it had begun.
bool MakeTouchHardware(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("touch")) return true;
  display::TouchConfig config;
  if (!display::TouchConfigOf(terminal.profile(), &config, error)) return false;
  auto panel = std::make_unique<Panel>(config);
  if (!panel->Start(error)) return false;
  terminal.AddPart(std::move(panel));
  return true;
}

}  // namespace vslemu
