// Pieces the keyboard's flat functions, classes and Java natives share.
#pragma once

#include "VslSdkCommon/keyboard.h"
#include "common/platform.h"
#include "vslproto/keyboard.h"

namespace vsl::keyboard {

// 0xE7030000 | n, a driver's proprietary code.
inline SdkErrorCode Proprietary(DWORD n) { return VSL_MAKE_ERROR(FACILITY_WINCE_PROPRIETARY, n); }
// 0xE7010000 | n, a Win32 number reported by the library.
inline SdkErrorCode Common(DWORD n) { return VSL_MAKE_ERROR(FACILITY_SDK_COMMON, n); }

// KEYBOARD.DLL loaded for one call and freed after it, as the driver module
// is used: nothing of it is kept between calls.
class DriverModule {
 public:
  DriverModule() : module_(LoadDriver(vsl::proto::keyboard::kModuleName)) {}
  ~DriverModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DriverModule(const DriverModule &) = delete;
  DriverModule &operator=(const DriverModule &) = delete;

  explicit operator bool() const { return module_ != nullptr; }
  // The entry point, or null when the module or the entry is missing.
  template <typename Fn>
  Fn Entry(const WCHAR *name) const {
    if (module_ == nullptr) return nullptr;
    // Through void (*)(): the platform hands every entry point out as one
    // function type, and the caller knows the real one.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddressW(module_, name)));
  }

 private:
  HMODULE module_;
};

// Tells the driver that its tables changed: its two semaphores, or a pulse
// of its event spaced from the last pulse of this process. FALSE with the
// last error when nobody listens.
BOOL NotifyKeyboardParametersChanged();

// Table index of a modifier id (0, 0x71, 0x66), or -1.
int TableOfModifier(DWORD modifierId);

// How long a confirmed command waits for the driver (5000 ms); tests shorten it.
void SetCompletionTimeout(DWORD milliseconds);
// Closes the kept write end of the keyboard's queue, so that the next command
// opens it again (tests, between terminals).
void CloseCommandQueue();

}  // namespace vsl::keyboard
