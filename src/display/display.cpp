// Display facts from the screen's device context and the display driver's
// escapes, and the touch screen through "TOUCH.DLL" with its registry key as
// the fallback.
#include <cstring>
#include <string>

#include "VslSdkCommon/display.h"
#include "common/critical_section.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/reg_key.h"
#include "common/driver_request.h"
#include "common/text_copy.h"
#include "display/display_internal.h"
#include "vslproto/display.h"
#include "vslproto/touch.h"

namespace tch = vsl::proto::touch;
namespace dsp = vsl::proto::display;
using vsl::common::KernelHandle;
using vsl::common::RegKey;
using vsl::common::ScopedLock;

namespace vsl::display {
namespace {

// The screen's context for one query, released on every path.
class ScreenContext {
 public:
  // A null window asks for the context of the whole screen. It can fail, so users test get() for
  // null before drawing on it for facts.
  ScreenContext() : dc_(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  // A copy would release the same context a second time; the same reason forbids copying
  // TouchModule below.
  ScreenContext(const ScreenContext &) = delete;
  ScreenContext &operator=(const ScreenContext &) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// "TOUCH.DLL" loaded for one call.
class TouchModule {
 public:
  TouchModule() : module_(LoadDriver(tch::kModuleName)) {}
  ~TouchModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  TouchModule(const TouchModule &) = delete;
  TouchModule &operator=(const TouchModule &) = delete;

  // Gives null both when the module did not load and when it lacks the entry, so callers need one
  // test. The pointer is good only while this object lives, because the destructor unloads the
  // code it points to.
  template <class Fn>
  Fn Entry(const WCHAR *name) const {
    if (module_ == nullptr) return nullptr;
    // Through void (*)(), the conversion the language allows between
    // function pointer types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddressW(module_, name)));
  }
  bool loaded() const { return module_ != nullptr; }

 private:
  HMODULE module_;
};

// The driver's answer: false when it has none (no module, no entry, a
// failed call).
bool DriverCaps(const TouchModule &module, tch::TOUCH_CAPS_STATUS *caps) {
  auto fn = module.Entry<tch::GetDeviceCapsFn>(tch::kGetDeviceCapsEntry);
  if (fn == nullptr) return false;
  *caps = {};
  // The structure was zeroed just before, so fields the driver leaves alone read as 0, meaning not
  // installed and not enabled.
  return fn(tch::kCapsStatusIndex, caps) != FALSE;
}

// Guards the registry write and the event in EnableTouchscreen(). It is never deleted, so it stays
// usable during shutdown.
vsl::common::CriticalSection &TouchLock() {
  static auto *section = new vsl::common::CriticalSection;
  return *section;
}
[[maybe_unused]] vsl::common::CriticalSection &g_touchLockMadeAtLoad = TouchLock();

std::u16string Decimal(int64_t v) {
  const bool negative = v < 0;
  // Negating as unsigned is defined even for the smallest int64_t, whose magnitude does not fit
  // the signed type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::u16string digits;
  // Runs at least once, so 0 gives "0" and not an empty text. Digits come lowest first and go in
  // at the front: -205 builds "5", "05", "205" and then gets its sign.
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

const char16_t *Flag(bool v) { return v ? u"True" : u"False"; }

const char16_t *PanelTypeName(BYTE type) {
  switch (type) {
    case dsp::kPanelTransmissive: return u"Transmissive";
    case dsp::kPanelReflective: return u"Reflective";
    case dsp::kPanelTransreflective: return u"Transreflective";
    default: return u"Unknown";
  }
}

}  // namespace

bool IsTouchScreen() {
  TouchModule module;
  // Without the module or its caps entry the answer is no, and the registry is not asked. The
  // registry counts only when the entry exists but its call fails; TouchscreenStatus() falls back
  // in all of these cases.
  if (!module.loaded() || module.Entry<tch::GetDeviceCapsFn>(tch::kGetDeviceCapsEntry) == nullptr) return false;
  tch::TOUCH_CAPS_STATUS caps{};
  if (DriverCaps(module, &caps)) return caps.installed != 0 && caps.enabled != 0;
  RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, tch::kRegistryKey, KEY_READ)) return false;
  // The defaults point opposite ways: with neither value present the screen counts as not
  // installed, though not as disabled.
  const bool installed = key.ReadDword(tch::kNotInstalledValue, 1) == 0;
  const bool enabled = key.ReadDword(tch::kDisableValue, 0) == 0;
  return installed && enabled;
}

// Either pointer may be null when the caller wants only one of the facts.
SdkErrorCode TouchscreenStatus(bool *enabled, bool *installed) {
  {
    // The inner block unloads the module before the registry is consulted.
    TouchModule module;
    tch::TOUCH_CAPS_STATUS caps{};
    if (DriverCaps(module, &caps)) {
      if (installed != nullptr) *installed = caps.installed != 0;
      if (enabled != nullptr) *enabled = caps.enabled != 0;
      return VSL_SUCCESS;
    }
  }
  // Set before the first step that can fail, so an error return still leaves both outputs defined.
  if (installed != nullptr) *installed = false;
  if (enabled != nullptr) *enabled = false;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, tch::kRegistryKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return vsl::common::WinceError(static_cast<DWORD>(rc));
  vsl::common::KeyHandle owned(key);
  // Stores its status in the outer rc, which the final return reports; the result of the last read
  // made therefore decides the function's result.
  auto read = [&](const WCHAR *name, DWORD *value) {
    DWORD size = sizeof *value;
    DWORD type = 0;
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    // A value that is not exactly four bytes long would leave the DWORD partly filled, so it
    // counts as an error.
    if (rc == ERROR_SUCCESS && size != sizeof *value) rc = ERROR_INVALID_DATA;
    return rc == ERROR_SUCCESS;
  };
  DWORD notInstalled = 1;
  const bool isInstalled = read(tch::kNotInstalledValue, &notInstalled) && notInstalled == 0;
  if (installed != nullptr) *installed = isInstalled;
  // The disable value is looked up only for an installed screen. One marked as not installed gives
  // VSL_SUCCESS with both outputs false.
  if (isInstalled) {
    DWORD disable = 1;
    // read() stands first so that it runs, and records its error, even when the caller passed no
    // enabled pointer.
    if (read(tch::kDisableValue, &disable) && enabled != nullptr) *enabled = disable == 0;
  }
  return rc == ERROR_SUCCESS ? VSL_SUCCESS : vsl::common::WinceError(static_cast<DWORD>(rc));
}

SdkErrorCode EnableTouchscreen(int enable) {
  {
    TouchModule module;
    if (auto fn = module.Entry<tch::EnableFn>(tch::kEnableEntry)) {
      const DWORD rc = fn(enable == 1 ? TRUE : FALSE);
      if (rc == ERROR_SUCCESS) return VSL_SUCCESS;
      // This one refusal is final. Other driver errors, like a missing entry, lead to the registry
      // route below.
      if (rc == tch::kEnableNotSupported) return VSL_MAKE_ERROR(FACILITY_WINCE, tch::kEnableNotSupported);
    }
  }
  ScopedLock lock(TouchLock());
  RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, tch::kRegistryKey, KEY_WRITE)) return VSL_E_REG_OPEN;
  // The registry keeps the opposite sense, a disable flag, so enabling writes 0. An enable other
  // than 1 disables.
  if (!key.WriteDword(tch::kDisableValue, enable == 1 ? 0u : 1u)) return VSL_E_REG_WRITE;
  // Created after the write, so a listener woken by it reads the new value. If this fails the
  // caller gets an error although the registry has already changed.
  KernelHandle changed(CreateEventW(nullptr, FALSE, FALSE, tch::kSettingsChangedEvent));
  if (!changed.valid()) return vsl::common::WinceError(GetLastError());
  // The event is auto-reset, so the signal stays until one waiting thread takes it.
  SetEvent(changed.get());
  return VSL_SUCCESS;
}

bool IsColourDisplay() {
  ScreenContext dc;
  if (dc.get() == nullptr) return false;
  dsp::DISPLAY_COLOUR_INFO info{};
  const int rc = ExtEscape(dc.get(), dsp::kEscapeColourInfo, 0, nullptr, sizeof info, reinterpret_cast<LPSTR>(&info));
  // ExtEscape gives a positive number only when the driver handled the escape. Without that the
  // zeroed info would pass for a colour display.
  return rc > 0 && info.monochrome == 0;
}

int MaximumColours() {
  ScreenContext dc;
  if (dc.get() == nullptr) return 0;
  // Handed on as it comes, including the -1 that GDI gives for devices with more than 8 bits per
  // pixel; DisplayProperties() then prints "-1".
  return GetDeviceCaps(dc.get(), NUMCOLORS);
}

Properties DisplayProperties() {
  dsp::DISPLAY_PANEL_INFO panel{};
  bool havePanel = false;
  int width = 0;
  int height = 0;
  {
    // Scoped so that the context is released before IsColourDisplay() and MaximumColours() each
    // get one of their own.
    ScreenContext dc;
    if (dc.get() != nullptr) {
      havePanel = ExtEscape(dc.get(), dsp::kEscapePanelInfo, 0, nullptr, sizeof panel,
                            reinterpret_cast<LPSTR>(&panel)) > 0;
      width = GetDeviceCaps(dc.get(), HORZRES);
      height = GetDeviceCaps(dc.get(), VERTRES);
    }
  }
  // A failed escape may have written part of the structure; clearing it makes the physical sizes
  // come out as "0".
  if (!havePanel) panel = {};
  bool touchInstalled = false;
  // The status can be ignored because the function sets the flag to false when it finds no answer.
  TouchscreenStatus(nullptr, &touchInstalled);
  Properties list;
  list.reserve(DISPLAY_PROPERTY_COUNT);
  // The order here is the order callers receive. The number of entries has to agree with
  // DISPLAY_PROPERTY_COUNT, which is what callers are told and what the flat function copies at
  // most.
  list.emplace_back(u"Display Type", havePanel ? PanelTypeName(panel.panelType) : u"Unknown");
  list.emplace_back(u"Physical Width", Decimal(panel.width));
  list.emplace_back(u"Physical Height", Decimal(panel.height));
  list.emplace_back(u"Colour Display", Flag(IsColourDisplay()));
  list.emplace_back(u"Touch Screen Installed", Flag(touchInstalled));
  list.emplace_back(u"Width in Pixels", Decimal(width));
  list.emplace_back(u"Height in Pixels", Decimal(height));
  list.emplace_back(u"Maximum Colours", Decimal(MaximumColours()));
  return list;
}

}  // namespace vsl::display

namespace VantorSolvane {

bool DisplayManager::IsTouchScreen() { return vsl::display::IsTouchScreen(); }
bool DisplayManager::IsColourDisplay() { return vsl::display::IsColourDisplay(); }
int DisplayManager::GetMaximumDisplayColours() { return vsl::display::MaximumColours(); }
int DisplayManager::GetDisplayPropertiesCount() { return DISPLAY_PROPERTY_COUNT; }
std::vector<std::pair<std::u16string, std::u16string>> DisplayManager::GetDisplayProperties() {
  return vsl::display::DisplayProperties();
}

namespace Orientation {

OrientationListener::~OrientationListener() = default;

OrientationEvents &OrientationEvents::operator=(const OrientationEvents &other) {
  (void)other;  // nothing to copy: the events object carries no state of its own
  return *this;
}

}  // namespace Orientation

}  // namespace VantorSolvane

// --- flat functions ------------------------------------------------------------

namespace {

bool GuardedFlag(bool (*fn)()) {
  return vsl::common::GuardedBy(fn, [] { return false; }, [] { return false; });
}

}  // namespace

extern "C" VSL_API bool display_IsTouchScreen(void) { return GuardedFlag(&vsl::display::IsTouchScreen); }

extern "C" VSL_API bool display_IsColourDisplay(void) { return GuardedFlag(&vsl::display::IsColourDisplay); }

extern "C" VSL_API int display_GetMaximumDisplayColours(void) {
  // A failure gives 0, the same as when no screen context can be had.
  return vsl::common::GuardedBy(&vsl::display::MaximumColours, [] { return 0; }, [] { return 0; });
}

extern "C" VSL_API int display_GetDisplayPropertiesCount(void) { return DISPLAY_PROPERTY_COUNT; }

// The buffer must have room for DISPLAY_PROPERTY_COUNT records, since the whole of it is cleared
// whatever the list holds.
extern "C" VSL_API SdkErrorCode display_GetDisplayProperties(DISPLAY_PROPERTY *buffer) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    if (buffer == nullptr) return VSL_E_INVALID_ARG;
    // Collected before the buffer is touched, so an exception while building the list leaves the
    // caller's memory as it was.
    const auto list = vsl::display::DisplayProperties();
    std::memset(buffer, 0, sizeof(DISPLAY_PROPERTY) * DISPLAY_PROPERTY_COUNT);
    for (std::size_t i = 0; i < list.size() && i < DISPLAY_PROPERTY_COUNT; ++i) {
      // Names and values longer than DISPLAY_PROPERTY_CHARS - 1 are cut, and each field ends in a
      // NUL.
      vsl::common::CopyTerminated(list[i].first.data(), list[i].first.size(), buffer[i].name, DISPLAY_PROPERTY_CHARS);
      vsl::common::CopyTerminated(list[i].second.data(), list[i].second.size(), buffer[i].value,
                                  DISPLAY_PROPERTY_CHARS);
    }
    return VSL_SUCCESS;
  });
}

extern "C" VSL_API SdkErrorCode system_EnableTouchscreen(int enable) {
  return vsl::common::SdkGuarded([&] { return vsl::display::EnableTouchscreen(enable); });
}

extern "C" VSL_API SdkErrorCode system_TouchscreenStatus(bool *enabled, bool *installed) {
  return vsl::common::SdkGuarded([&] { return vsl::display::TouchscreenStatus(enabled, installed); });
}
