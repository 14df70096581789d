// Boot and reset of the host: terminal folder, registry file, driver modules.
#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/control.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/text.h"

namespace vslhost {
namespace {

enum class BootState { NotBooted, Booted };

struct LoadedModule {
  void *dl = nullptr;
  VslDriverModuleDeinitFn deinit = nullptr;
};

std::recursive_mutex &BootMutex() {
  static auto *m = new std::recursive_mutex;
  return *m;
}
std::atomic<BootState> g_state{BootState::NotBooted};
// Threads that need the boot another thread is doing wait here for its end,
// not on BootMutex: that thread may go on to hold BootMutex (a reset) while
// it waits for them (a driver module joining its threads).
std::mutex &StateMutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::condition_variable &StateChanged() {
  static auto *cv = new std::condition_variable;
  return *cv;
}
void SetBooted() {
  g_state.store(BootState::Booted, std::memory_order_release);
  { std::lock_guard<std::mutex> lk(StateMutex()); }
  StateChanged().notify_all();
}
thread_local bool t_booting = false;
std::string g_folder;  // guarded by BootMutex
std::vector<LoadedModule> g_modules;
bool g_tookOwnership = false;  // guarded by BootMutex
// Set when the boot found the folder owned by another process; the line that
// says so, printed once on the first platform call that needed the terminal.
std::atomic<bool> g_refused{false};
std::atomic<bool> g_refusalShown{false};
std::string g_refusal;  // guarded by BootMutex; written before g_refused is set

void Debug(const std::string &line) {
  // Paths and loader messages are UTF-8.
  std::u16string w(line.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, w.data(), static_cast<int>(w.size()));
  OutputDebugStringW(n > 0 ? w.c_str() : u"VslHost: (unprintable message)");
}

std::string DefaultTerminalFolder() {
  const char *data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && *data == '/') {
    base = data;
  } else {
    const char *home = std::getenv("HOME");
    base = std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share";
  }
  return base + "/vsl/terminal";
}

std::string HostLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&VslHostBoot), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string p = info.dli_fname;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::vector<std::string> DriverModulePaths() {
  std::vector<std::string> out;
  const char *env = std::getenv("VSL_DRIVER_MODULES");
  if (env != nullptr) {
    std::string s = env;
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  out.push_back(HostLibraryFolder() + "/libVslEmulator.so");
  return out;
}

bool LoadDriverModule(const std::string &path, const char *folder) {
  void *dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *err = ::dlerror();
    Debug("VslHost: cannot load driver module " + path + ": " + (err != nullptr ? err : "unknown error"));
    return false;
  }
  auto init = reinterpret_cast<VslDriverModuleInitFn>(::dlsym(dl, "VslDriverModuleInit"));
  auto deinit = reinterpret_cast<VslDriverModuleDeinitFn>(::dlsym(dl, "VslDriverModuleDeinit"));
  if (init == nullptr) {
    Debug("VslHost: driver module " + path + " has no VslDriverModuleInit");
    ::dlclose(dl);
    return false;
  }
  if (!init(folder)) {
    Debug("VslHost: driver module " + path + " refused to start");
    ::dlclose(dl);
    return false;
  }
  g_modules.push_back({dl, deinit});
  return true;
}

struct ResetHook {
  VslResetHook hook;
  void *context;
};
// The hooks, in the order they were added; guarded by HooksMutex.
std::mutex &HooksMutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::vector<ResetHook> &Hooks() {
  static auto *hooks = new std::vector<ResetHook>;
  return *hooks;
}
// Held while a reset runs the hooks, so that a removal waits for a run on
// another thread; recursive, so that a hook may remove one.
std::recursive_mutex &HookRunMutex() {
  static auto *m = new std::recursive_mutex;
  return *m;
}
thread_local bool t_runningHooks = false;

bool Added(const ResetHook &h) {
  for (const ResetHook &added : Hooks())
    if (added.hook == h.hook && added.context == h.context) return true;
  return false;
}

// Before BootMutex: a hook waits for threads (a window thread inside a
// callback) that may need the boot's lock, or any other, meanwhile.
void RunResetHooks() {
  if (t_runningHooks) return;
  std::lock_guard<std::recursive_mutex> run(HookRunMutex());
  std::vector<ResetHook> hooks;
  {
    std::lock_guard<std::mutex> lk(HooksMutex());
    hooks = Hooks();
  }
  t_runningHooks = true;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    bool still;
    {
      std::lock_guard<std::mutex> lk(HooksMutex());
      still = Added(*it);  // an earlier hook may have removed it
    }
    if (!still) continue;
    try {
      it->hook(it->context);
    } catch (...) {
      // A C hook has no exception to give; one that does is cut off here.
      Debug("VslHost: a reset hook failed");
    }
  }
  t_runningHooks = false;
}

void ResetLocked() {
  // Driver modules first: they stop their threads and deregister their drivers
  // while the rest of the host still works.
  for (auto it = g_modules.rbegin(); it != g_modules.rend(); ++it) {
    if (it->deinit != nullptr) it->deinit();
  }
  // Modules stay mapped: code of theirs may still be referenced by function
  // pointers the host is about to drop, and the loader counts references anyway.
  g_modules.clear();
  // Wave callbacks reach the library's events and windows: before those go.
  sound::Reset();
  // Dialling threads post to windows and read the registry.
  ras::Reset();
  // Before the devices: the power manager's thread asks the battery driver.
  power::Reset();
  devices::Reset();
  msgqueue::Reset();
  modules::Reset();
  system::Reset();
  gdi::Reset();
  files::Reset();
  windows::Reset();
  ClearHandles();
  registry::Reset();
  if (g_tookOwnership) folder::ReleaseOwnership();
  g_tookOwnership = false;
  g_folder.clear();
  g_refused.store(false);
  g_refusalShown.store(false);
  g_refusal.clear();
}

// The owner lock is taken before any file of the folder is read, so a second
// process on the folder never reads or writes what the owner is changing.
// Returns false (nothing of the folder used) when the folder is refused or
// another process owns it.
bool TakeFolder(const std::string &dir, std::shared_ptr<folder::Dir> *out) {
  auto d = std::make_shared<folder::Dir>();
  folder::Error err;
  if (!folder::Dir::OpenTerminal(dir, true, d.get(), &err)) {
    Debug("VslHost: terminal folder refused: " + err.text);
    return false;
  }
  folder::OwnerInfo holder;
  switch (folder::TakeOwnership(*d, &holder, &err)) {
    case folder::TakeResult::Taken:
      g_tookOwnership = true;
      break;
    case folder::TakeResult::AlreadyOurs:  // a tool took it before booting
      break;
    case folder::TakeResult::HeldByOther:
      g_refusal = "VslHost: " + err.text + "; this process does not use the terminal (error " +
                  std::to_string(ERROR_SHARING_VIOLATION) + ")";
      g_refused.store(true);
      Debug(g_refusal);
      return false;
    case folder::TakeResult::Failed:
      Debug("VslHost: cannot take the terminal folder: " + err.text);
      return false;
  }
  *out = std::move(d);
  return true;
}

bool BootLocked(const char *folder) {
  t_booting = true;
  bool ok = true;
  std::string dir;
  if (folder != nullptr && std::strcmp(folder, "none") != 0 && *folder != '\0') dir = folder;
  std::shared_ptr<folder::Dir> opened;
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!TakeFolder(dir, &opened)) {
      ok = false;
      dir.clear();
    }
  }
  g_folder = dir;
  if (opened != nullptr && !registry::Attach(opened, "registry.reg")) ok = false;
  if (opened != nullptr) sound::Attach(opened);
  // Not the owner: no terminal at all in this process, not even a bare one.
  if (g_refused.load()) {
    SetBooted();
    t_booting = false;
    return false;
  }
  {
    // Drivers write their defaults as they start: one sync for all of them.
    registry::Batch batch;
    for (const auto &path : DriverModulePaths()) {
      if (!LoadDriverModule(path, dir.empty() ? nullptr : dir.c_str())) ok = false;
    }
  }
  SetBooted();
  t_booting = false;
  return ok;
}

}  // namespace

void EnsureBooted() {
  if (g_state.load(std::memory_order_acquire) != BootState::Booted && !t_booting) {
    std::unique_lock<std::recursive_mutex> lk(BootMutex(), std::try_to_lock);
    if (lk.owns_lock()) {
      if (g_state.load(std::memory_order_acquire) != BootState::Booted) {
        const char *env = std::getenv("VSL_TERMINAL");
        std::string dir = env != nullptr && *env != '\0' ? std::string(env) : DefaultTerminalFolder();
        BootLocked(dir.c_str());
      }
    } else {
      // Whoever holds BootMutex before the first boot is booting, and ends
      // with the host booted.
      std::unique_lock<std::mutex> wait(StateMutex());
      StateChanged().wait(wait, [] { return g_state.load(std::memory_order_acquire) == BootState::Booted; });
    }
  }
  if (g_refused.load(std::memory_order_acquire) && !g_refusalShown.exchange(true)) {
    std::lock_guard<std::recursive_mutex> lk(BootMutex());
    // Said on stderr whatever the debug output does: the application must
    // learn why the terminal is not there.
    if (!g_refusal.empty()) std::fprintf(stderr, "%s\n", g_refusal.c_str());
  }
}

bool NeedTerminal() {
  EnsureBooted();
  if (!g_refused.load(std::memory_order_acquire)) return true;
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

}  // namespace vslhost

using namespace vslhost;

extern "C" VSLHOST_API BOOL VslHostBoot(const char *terminalFolder) {
  RunResetHooks();
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  ResetLocked();
  return BootLocked(terminalFolder) ? TRUE : FALSE;
}

extern "C" VSLHOST_API void VslHostReset(void) {
  RunResetHooks();
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  ResetLocked();
  // A reset host is a booted, bare host: first use must not boot a terminal.
  SetBooted();
}

extern "C" VSLHOST_API const char *VslHostTerminalFolder(void) {
  EnsureBooted();
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  return g_folder.empty() ? nullptr : g_folder.c_str();
}

extern "C" VSLHOST_API BOOL VslHostOwnedElsewhere(void) { return g_refused.load() ? TRUE : FALSE; }

extern "C" VSLHOST_API DWORD VslHostLiveHandleCount(void) { return LiveHandleCount(); }

extern "C" VSLHOST_API BOOL VslHostAddResetHook(VslResetHook hook, void *context) {
  return Guarded<BOOL>(FALSE, [&] {
    if (hook == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> lk(HooksMutex());
    if (Added({hook, context})) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    Hooks().push_back({hook, context});
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL VslHostRemoveResetHook(VslResetHook hook, void *context) {
  return Guarded<BOOL>(FALSE, [&] {
    std::lock_guard<std::recursive_mutex> run(HookRunMutex());
    std::lock_guard<std::mutex> lk(HooksMutex());
    auto &hooks = Hooks();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
      if (it->hook == hook && it->context == context) {
        hooks.erase(it);
        return TRUE;
      }
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  });
}
