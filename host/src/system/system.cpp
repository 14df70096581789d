// System services: KernelIoControl, answered by the terminal's OEM adaptation
// layer handler, the system parameters that go through it, and the version
// the terminal reports.
//
// The handler is called outside the lock. Replacing or removing it waits for
// the calls still running in the old one, so whoever installed it may free its
// context as soon as VslHostSetOalHandler returns.
#include <condition_variable>
#include <mutex>

#include "internal.h"
#include "system/system_internal.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslhost::system {
namespace {

struct Oal {
  std::mutex mu;
  std::condition_variable idle;
  VslOalHandler handler = nullptr;
  void *context = nullptr;
  int inFlight = 0;
};

Oal &State() {
  static auto *s = new Oal;
  return *s;
}

// A handler that replaces itself must not wait for its own call to end.
thread_local int t_inHandler = 0;

void Install(VslOalHandler handler, void *context) {
  Oal &s = State();
  std::unique_lock<std::mutex> lk(s.mu);
  s.handler = handler;
  s.context = handler != nullptr ? context : nullptr;
  s.idle.wait(lk, [&] { return s.inFlight <= t_inHandler; });
}

constexpr VslSystemInfo kDefaultInfo{1400, VER_PLATFORM_WIN32_CE, 0x0409};

struct Info {
  std::mutex mu;
  VslSystemInfo info = kDefaultInfo;
};

Info &InfoState() {
  static auto *i = new Info;
  return *i;
}

}  // namespace

VslSystemInfo CurrentInfo() {
  std::lock_guard<std::mutex> lk(InfoState().mu);
  return InfoState().info;
}

void Reset() {
  Install(nullptr, nullptr);
  std::lock_guard<std::mutex> lk(InfoState().mu);
  InfoState().info = kDefaultInfo;
}

}  // namespace vslhost::system

using namespace vslhost;
using namespace vslhost::system;

extern "C" VSLHOST_API void VslHostSetOalHandler(VslOalHandler handler, void *context) { Install(handler, context); }

extern "C" VSLHOST_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  EnsureBooted();
  Oal &s = State();
  VslOalHandler handler = nullptr;
  void *context = nullptr;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    handler = s.handler;
    context = s.context;
    if (handler != nullptr) ++s.inFlight;
  }
  if (handler == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ++t_inHandler;
  SetLastError(ERROR_SUCCESS);
  BOOL ok = handler(context, code, in, inSize, out, outSize, returned);
  // A failure always carries a reason.
  if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
  --t_inHandler;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    --s.inFlight;
  }
  // Every call that ends may be the last one a replacement waits for (the
  // replacing thread may itself be inside a handler).
  s.idle.notify_all();
  return ok;
}

extern "C" VSLHOST_API BOOL VslHostSetSystemInfo(const VslSystemInfo *info) {
  if (info != nullptr && !KnownLocale(info->localeId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(InfoState().mu);
  InfoState().info = info != nullptr ? *info : kDefaultInfo;
  return TRUE;
}

extern "C" VSLHOST_API BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pvParam, UINT winIni) {
  (void)winIni;  // nothing here is stored in a user profile
  if (action != SPI_GETPLATFORMTYPE && action != SPI_GETOEMINFO) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pvParam == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The texts are the OEM layer's, as the platform's own SystemParametersInfo
  // asks for them.
  DWORD spi = action;
  DWORD returned = 0;
  return KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &spi, sizeof spi, pvParam, uiParam, &returned);
}

extern "C" VSLHOST_API BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  EnsureBooted();
  const VslSystemInfo current = CurrentInfo();
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = current.buildNumber;
  info->dwPlatformId = current.platformId;
  info->szCSDVersion[0] = 0;
  return TRUE;
}
