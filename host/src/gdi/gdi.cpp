// Display services over the display driver the terminal installed: screen
// contexts, capabilities, escapes, metrics and rotation.
//
// The driver's functions run outside every lock. Replacing or removing the
// driver waits for the calls still inside its functions (as the OEM handler
// does), so whoever installed it may free its context as soon as the call
// returns.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "internal.h"
#include "kernel/object.h"
#include "vslhost/gdi.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace vslhost::gdi {
namespace {

constexpr char16_t kRotationKey[] = u"System\\GDI\\Rotation";
constexpr char16_t kAngleValue[] = u"Angle";

class DeviceContext : public Object {
 public:
  DeviceContext() : Object(ObjectType::Other) {}
};

struct Screen {
  std::mutex mu;
  std::condition_variable idle;
  bool present = false;
  VslDisplayDriver driver{};
  DWORD orientation = DMDO_0;
  int inFlight = 0;
};

Screen &State() {
  static auto *s = new Screen;
  return *s;
}

// A driver function that installs another driver must not wait for itself.
thread_local int t_inDriver = 0;

bool IsOrientation(DWORD o) { return o == DMDO_0 || o == DMDO_90 || o == DMDO_180 || o == DMDO_270; }
bool Supported(DWORD mask, DWORD o) { return o == DMDO_0 || (IsOrientation(o) && (mask & o) != 0); }
bool Sideways(DWORD o) { return o == DMDO_90 || o == DMDO_270; }

DWORD ToDegrees(DWORD o) {
  switch (o) {
    case DMDO_90: return 90;
    case DMDO_180: return 180;
    case DMDO_270: return 270;
    default: return 0;
  }
}

DWORD FromDegrees(DWORD degrees) {
  switch (degrees) {
    case 90: return DMDO_90;
    case 180: return DMDO_180;
    case 270: return DMDO_270;
    default: return DMDO_0;
  }
}

DWORD KeptOrientation() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRotationKey, 0, 0, &key) != ERROR_SUCCESS) return DMDO_0;
  DWORD degrees = 0;
  DWORD size = sizeof degrees;
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(key, kAngleValue, nullptr, &type, reinterpret_cast<BYTE *>(&degrees), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof degrees) return DMDO_0;
  return FromDegrees(degrees);
}

bool KeepOrientation(DWORD orientation) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRotationKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return false;
  const DWORD degrees = ToDegrees(orientation);
  const LONG rc =
      RegSetValueExW(key, kAngleValue, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&degrees), sizeof degrees);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

struct Snapshot {
  bool present = false;
  VslDisplayDriver driver{};
  DWORD orientation = DMDO_0;
};

Snapshot Current() {
  Screen &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  return {s.present, s.driver, s.orientation};
}

// Holds the driver for one call into it.
class DriverCall {
 public:
  DriverCall() {
    Screen &s = State();
    std::lock_guard<std::mutex> lk(s.mu);
    present_ = s.present;
    driver_ = s.driver;
    if (present_) ++s.inFlight;
    ++t_inDriver;
  }
  ~DriverCall() {
    --t_inDriver;
    Screen &s = State();
    {
      std::lock_guard<std::mutex> lk(s.mu);
      if (present_) --s.inFlight;
    }
    s.idle.notify_all();
  }
  DriverCall(const DriverCall &) = delete;
  DriverCall &operator=(const DriverCall &) = delete;
  bool present() const { return present_; }
  const VslDisplayDriver &driver() const { return driver_; }

 private:
  bool present_ = false;
  VslDisplayDriver driver_{};
};

// The driver's part of a rotation; false when it refuses (or has gone).
bool Rotate(DWORD orientation) {
  DriverCall call;
  if (!call.present()) return false;
  return call.driver().rotate == nullptr || call.driver().rotate(call.driver().context, orientation);
}

// The screen's part: its orientation, the one it replaces in *previous.
bool Orient(DWORD orientation, DWORD *previous) {
  Screen &s = State();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.present) return false;
  *previous = s.orientation;
  s.orientation = orientation;
  return true;
}

void Install(const VslDisplayDriver *driver, DWORD orientation) {
  Screen &s = State();
  std::unique_lock<std::mutex> lk(s.mu);
  s.present = driver != nullptr;
  s.driver = driver != nullptr ? *driver : VslDisplayDriver{};
  s.orientation = orientation;
  s.idle.wait(lk, [&] { return s.inFlight <= t_inDriver; });
}

bool IsContext(HDC dc) {
  return std::dynamic_pointer_cast<DeviceContext>(LookupHandle(reinterpret_cast<HANDLE>(dc))) != nullptr;
}

// How far a device mode must reach for the fields read here.
constexpr std::size_t kModeNeeded = offsetof(DEVMODEW, dmDisplayOrientation) + sizeof(DWORD);

}  // namespace

void Reset() { Install(nullptr, DMDO_0); }

}  // namespace vslhost::gdi

using namespace vslhost;
using namespace vslhost::gdi;

extern "C" VSLHOST_API BOOL VslHostSetDisplayDriver(const VslDisplayDriver *driver) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (driver != nullptr && (driver->width == 0 || driver->height == 0 || driver->bitsPerPixel == 0 ||
                              driver->bitsPerPixel > 32)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    DWORD orientation = DMDO_0;
    if (driver != nullptr) {
      const DWORD kept = KeptOrientation();
      if (Supported(driver->orientations, kept)) orientation = kept;
    }
    Install(driver, orientation);
    return TRUE;
  });
}

extern "C" VSLHOST_API HDC GetDC(HWND window) {
  return Guarded<HDC>(nullptr, [&]() -> HDC {
    EnsureBooted();
    if (window != nullptr && !IsWindow(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (!Current().present) {
      SetLastError(ERROR_DC_NOT_FOUND);
      return nullptr;
    }
    HANDLE h = InsertHandle(std::make_shared<DeviceContext>());
    return reinterpret_cast<HDC>(h);
  });
}

extern "C" VSLHOST_API int ReleaseDC(HWND window, HDC dc) {
  (void)window;  // every context is the screen's, whichever window it was asked for
  return Guarded<int>(0, [&]() -> int {
    if (!IsContext(dc)) return 0;
    std::shared_ptr<Object> gone = RemoveHandle(reinterpret_cast<HANDLE>(dc));
    return gone != nullptr ? 1 : 0;
  });
}

extern "C" VSLHOST_API int GetDeviceCaps(HDC dc, int index) {
  return Guarded<int>(0, [&]() -> int {
    if (!IsContext(dc)) return 0;
    const Snapshot s = Current();
    if (!s.present) return 0;
    const bool swap = Sideways(s.orientation);
    const VslDisplayDriver &d = s.driver;
    switch (index) {
      case HORZRES: return static_cast<int>(swap ? d.height : d.width);
      case VERTRES: return static_cast<int>(swap ? d.width : d.height);
      case HORZSIZE: return static_cast<int>(swap ? d.heightMm : d.widthMm);
      case VERTSIZE: return static_cast<int>(swap ? d.widthMm : d.heightMm);
      case BITSPIXEL: return static_cast<int>(d.bitsPerPixel);
      case PLANES: return 1;
      case NUMCOLORS: return d.bitsPerPixel > 8 ? -1 : 1 << d.bitsPerPixel;
      default: return 0;
    }
  });
}

extern "C" VSLHOST_API int GetSystemMetrics(int index) {
  return Guarded<int>(0, [&]() -> int {
    EnsureBooted();
    const Snapshot s = Current();
    if (!s.present) return 0;
    const bool swap = Sideways(s.orientation);
    switch (index) {
      case SM_CXSCREEN: return static_cast<int>(swap ? s.driver.height : s.driver.width);
      case SM_CYSCREEN: return static_cast<int>(swap ? s.driver.width : s.driver.height);
      default: return 0;
    }
  });
}

extern "C" VSLHOST_API int ExtEscape(HDC dc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out) {
  return Guarded<int>(-1, [&]() -> int {
    if (!IsContext(dc)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return -1;
    }
    if (inSize < 0 || outSize < 0 || (inSize > 0 && in == nullptr) || (outSize > 0 && out == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    DriverCall call;
    if (!call.present() || call.driver().escape == nullptr) return 0;
    return call.driver().escape(call.driver().context, escape, inSize, in, outSize, out);
  });
}

extern "C" VSLHOST_API LONG ChangeDisplaySettingsEx(LPCWSTR deviceName, LPDEVMODEW mode, HWND window, DWORD flags,
                                                    LPVOID param) {
  (void)window;
  (void)param;
  return Guarded<LONG>(DISP_CHANGE_FAILED, [&]() -> LONG {
    EnsureBooted();
    if (deviceName != nullptr || mode == nullptr || mode->dmSize < kModeNeeded) return DISP_CHANGE_BADPARAM;
    const bool query = (mode->dmFields & DM_DISPLAYQUERYORIENTATION) != 0;
    const bool orient = (mode->dmFields & DM_DISPLAYORIENTATION) != 0;
    if (!query && !orient) return DISP_CHANGE_BADPARAM;
    if ((flags & ~(CDS_TEST | CDS_RESET | CDS_UPDATEREGISTRY)) != 0) return DISP_CHANGE_BADFLAGS;
    const Snapshot s = Current();
    if (!s.present) return DISP_CHANGE_FAILED;
    if ((flags & CDS_TEST) != 0) {
      mode->dmDisplayOrientation = query ? s.driver.orientations : s.orientation;
      return DISP_CHANGE_SUCCESSFUL;
    }
    if (!orient) return DISP_CHANGE_BADPARAM;
    const DWORD wanted = mode->dmDisplayOrientation;
    if (!IsOrientation(wanted)) return DISP_CHANGE_BADPARAM;
    if (!Supported(s.driver.orientations, wanted)) return DISP_CHANGE_BADMODE;
    if (!Rotate(wanted)) return DISP_CHANGE_FAILED;
    DWORD previous = DMDO_0;
    if (!Orient(wanted, &previous)) return DISP_CHANGE_FAILED;
    // Announced first and kept after: windows learn of the rotation without
    // waiting for the disk, and the caller hears of success only once the
    // angle is written and synced, so an acknowledged rotation survives a
    // crash (one before that starts the screen at the old angle).
    PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
    if (KeepOrientation(wanted)) return DISP_CHANGE_SUCCESSFUL;
    // Not kept: undone and announced again, so that a failure leaves the
    // screen where the next start finds it.
    Rotate(previous);
    DWORD undone = DMDO_0;
    Orient(previous, &undone);
    PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
    return DISP_CHANGE_FAILED;
  });
}
