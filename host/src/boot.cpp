// Boot and reset of the host: terminal folder, registry file, driver modules.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/control.h"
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
thread_local bool t_booting = false;
std::string g_folder;  // guarded by BootMutex
std::vector<LoadedModule> g_modules;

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

bool MakeFolders(const std::string &path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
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

void ResetLocked() {
  // Driver modules first: they stop their threads and deregister their drivers
  // while the rest of the host still works.
  for (auto it = g_modules.rbegin(); it != g_modules.rend(); ++it) {
    if (it->deinit != nullptr) it->deinit();
  }
  // Modules stay mapped: code of theirs may still be referenced by function
  // pointers the host is about to drop, and the loader counts references anyway.
  g_modules.clear();
  devices::Reset();
  msgqueue::Reset();
  modules::Reset();
  system::Reset();
  files::Reset();
  windows::Reset();
  ClearHandles();
  registry::Reset();
  g_folder.clear();
}

bool BootLocked(const char *folder) {
  t_booting = true;
  bool ok = true;
  std::string dir;
  if (folder != nullptr && std::strcmp(folder, "none") != 0 && *folder != '\0') dir = folder;
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!MakeFolders(dir)) {
      Debug("VslHost: cannot create terminal folder " + dir + ": " + std::strerror(errno));
      ok = false;
      dir.clear();
    }
  }
  g_folder = dir;
  if (!dir.empty() && !registry::Attach(dir + "/registry.reg")) ok = false;
  for (const auto &path : DriverModulePaths()) {
    if (!LoadDriverModule(path, dir.empty() ? nullptr : dir.c_str())) ok = false;
  }
  g_state.store(BootState::Booted, std::memory_order_release);
  t_booting = false;
  return ok;
}

}  // namespace

void EnsureBooted() {
  if (g_state.load(std::memory_order_acquire) == BootState::Booted || t_booting) return;
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  if (g_state.load(std::memory_order_acquire) == BootState::Booted) return;
  const char *env = std::getenv("VSL_TERMINAL");
  std::string folder = env != nullptr && *env != '\0' ? std::string(env) : DefaultTerminalFolder();
  BootLocked(folder.c_str());
}

}  // namespace vslhost

using namespace vslhost;

extern "C" VSLHOST_API BOOL VslHostBoot(const char *terminalFolder) {
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  ResetLocked();
  return BootLocked(terminalFolder) ? TRUE : FALSE;
}

extern "C" VSLHOST_API void VslHostReset(void) {
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  ResetLocked();
  // A reset host is a booted, bare host: first use must not boot a terminal.
  g_state.store(BootState::Booted, std::memory_order_release);
}

extern "C" VSLHOST_API const char *VslHostTerminalFolder(void) {
  EnsureBooted();
  std::lock_guard<std::recursive_mutex> lk(BootMutex());
  return g_folder.empty() ? nullptr : g_folder.c_str();
}

extern "C" VSLHOST_API DWORD VslHostLiveHandleCount(void) { return LiveHandleCount(); }
