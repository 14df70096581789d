// The backlight settings: the driver "BKL1:" first, the control panel's
// registry values when the driver cannot serve a setting.
#include <cstring>

#include "VslSdkCommon/display.h"
#include "VslSdkCommon/platform_type.h"
#include "common/critical_section.h"
#include "common/driver_request.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/reg_key.h"
#include "display/backlight_internal.h"
#include "vslproto/backlight.h"
#include "vslproto/driver_parameter.h"

namespace bkl = vsl::proto::backlight;
namespace param = vsl::proto::driver_parameter;
using vsl::common::DriverRequest;
using vsl::common::KernelHandle;
using vsl::common::RegKey;
using vsl::common::ScopedLock;

namespace vsl::display {
namespace {

// Recursive, as the platform's critical sections are: a fallback slot holds
// it across the value slots it calls.
vsl::common::CriticalSection &Lock() {
  // The section is allocated and never deleted, so code that still runs during shutdown can take
  // the lock without finding it destroyed.
  static auto *section = new vsl::common::CriticalSection;
  return *section;
}
// Calling Lock() from a namespace-scope initializer builds the section while the module loads, so
// later callers find it ready.
[[maybe_unused]] vsl::common::CriticalSection &g_lockMadeAtLoad = Lock();

// Driver traffic of this file passes through here, sets included, and uses the same stream name
// and GENERIC_READ.
SdkErrorCode Request(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
  return DriverRequest::Issue(bkl::kStreamName, GENERIC_READ, code, in, inSize, out, outSize, returned);
}

// Writes *value only after a successful and complete answer. Setting() relies on that: its local
// keeps its starting 0 when the read fails.
SdkErrorCode GetParameter(DWORD id, DWORD *value) {
  param::DriverParameterValue answer{};
  DWORD returned = 0;
  SdkErrorCode rc = Request(param::IOCTL_GET_PARAMETER, &id, sizeof id, &answer, sizeof answer, &returned);
  if (rc != VSL_SUCCESS) return rc;
  // A driver can report success and still return too few bytes; the value field could then be just
  // the zero it was initialised with.
  if (returned < sizeof answer) return VSL_E_INVALID_DATA;
  *value = answer.value;
  return VSL_SUCCESS;
}

// The driver sends nothing back for a set, so the output buffer and the returned count are null.
SdkErrorCode SetParameter(DWORD id, DWORD value) {
  param::DriverParameterWrite write{id, param::kTypeInteger, param::kIntegerSize, value};
  return Request(param::IOCTL_SET_PARAMETER, &write, sizeof write, nullptr, 0, nullptr);
}

// The raw bounds of a ranged parameter; equal bounds cannot be converted.
SdkErrorCode ParameterRange(DWORD id, uint32_t *b0, uint32_t *b100) {
  BYTE answer[param::kRangeAnswerSize] = {};
  DWORD returned = 0;
  ScopedLock lock(Lock());
  // Whatever code the driver fails with is replaced by VSL_E_NOT_SUPPORTED, so callers learn only
  // that there is no usable range.
  if (Request(param::IOCTL_GET_PARAMETER_RANGE, &id, sizeof id, answer, sizeof answer, &returned) != VSL_SUCCESS)
    return VSL_E_NOT_SUPPORTED;
  // Both bounds lie within the first 20 bytes; a shorter answer has none.
  if (returned < param::kRangeLowOffset + sizeof(DWORD)) return VSL_E_NOT_SUPPORTED;
  // The answer is a plain byte array with no alignment promise for a 32-bit read, so the bounds
  // are copied out bytewise.
  std::memcpy(b0, answer + param::kRangeLowOffset, sizeof *b0);
  std::memcpy(b100, answer + param::kRangeHighOffset, sizeof *b100);
  // The bounds are already written when this refuses them, so callers must go by the return code
  // and not by the outputs.
  if (*b0 == *b100) return VSL_E_NOT_SUPPORTED;
  return VSL_SUCCESS;
}

// Used by the registry fallback: the registry holds the raw level, but the scale to turn it into
// percent still comes from the driver. Equal bounds are let through here, and both conversions
// cope with them.
SdkErrorCode IntensityRange(bool display, uint32_t *b0, uint32_t *b100) {
  bkl::BKL_INTENSITY_RANGE range{};
  DWORD returned = 0;
  ScopedLock lock(Lock());
  SdkErrorCode rc = Request(display ? bkl::IOCTL_BKL_GET_DISPLAY_INTENSITY_RANGE
                                    : bkl::IOCTL_BKL_GET_KEYBOARD_INTENSITY_RANGE,
                            nullptr, 0, &range, sizeof range, &returned);
  if (rc != VSL_SUCCESS) return rc;
  if (returned < sizeof range) return VSL_E_INVALID_DATA;
  *b0 = range.low;
  *b100 = range.high;
  return VSL_SUCCESS;
}

// Serves two callers: the threshold fallback takes its scale from it, and backlight_hasLightSensor
// takes its success as the sign that a sensor exists.
SdkErrorCode SensorRange(bool display, uint32_t *b0, uint32_t *b100) {
  bkl::BKL_SENSOR_RANGE range{};
  DWORD returned = 0;
  ScopedLock lock(Lock());
  SdkErrorCode rc = Request(display ? bkl::IOCTL_BKL_GET_DISPLAY_SENSOR_RANGE
                                    : bkl::IOCTL_BKL_GET_KEYBOARD_SENSOR_RANGE,
                            nullptr, 0, &range, sizeof range, &returned);
  if (rc != VSL_SUCCESS) return rc;
  if (returned < sizeof range) return VSL_E_INVALID_DATA;
  *b0 = range.low;
  *b100 = range.high;
  return VSL_SUCCESS;
}

// One DWORD of the control panel's key.
SdkErrorCode ReadValue(const WCHAR *name, LONG *value) {
  // Once the key opens the result is VSL_SUCCESS, with 0 handed to ReadDword as the default.
  // *value is untouched when the key cannot be opened.
  ScopedLock lock(Lock());
  RegKey key;
  if (!key.Open(HKEY_CURRENT_USER, bkl::kSettingsKey, KEY_READ)) return VSL_E_REG_OPEN;
  *value = static_cast<LONG>(key.ReadDword(name, 0));
  return VSL_SUCCESS;
}

// Opening and writing fail with different codes, so a caller can tell a missing or closed key from
// a refused value.
SdkErrorCode WriteValue(const WCHAR *name, LONG value) {
  ScopedLock lock(Lock());
  RegKey key;
  if (!key.Open(HKEY_CURRENT_USER, bkl::kSettingsKey, KEY_WRITE)) return VSL_E_REG_OPEN;
  if (!key.WriteDword(name, static_cast<DWORD>(value))) return VSL_E_REG_WRITE;
  return VSL_SUCCESS;
}

// The event is manual-reset and starts unsignalled. A pulse releases the threads waiting at that
// moment and leaves the event unsignalled, so a listener must already be waiting. Nothing is
// reported back, hence NotifyChange() succeeds even when no event could be made.
void PulseNamedEvent(const WCHAR *name) {
  KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, name));
  if (event.valid()) PulseEvent(event.get());
}

// The kind decides which driver parameter Setting() uses, whether the value is a percent, and
// which fallback slot takes over.
enum class Kind { AlwaysOn, DimTimeout, Intensity, Timeout, Threshold, Unknown };

// Setting ids come in blocks of four per kind: 9 falls in 8 to 11 and is Intensity, while -1 and
// 20 are Unknown. IsDisplay() and IsAc() then read the position inside the block from the low two
// bits.
Kind KindOf(int setting) {
  if (setting >= 0 && setting <= 3) return Kind::AlwaysOn;
  if (setting >= 4 && setting <= 7) return Kind::DimTimeout;
  if (setting >= 8 && setting <= 11) return Kind::Intensity;
  if (setting >= 12 && setting <= 15) return Kind::Timeout;
  if (setting >= 16 && setting <= 19) return Kind::Threshold;
  return Kind::Unknown;
}

// Both tests pick the first two ids of a block as display and the last two as keyboard. For 13, 13
// & 2 is 0, so display; for 14 it is 2, so keyboard; for 10, 10 & 3 is 2, so keyboard.
bool IsDisplay(int setting) {
  switch (KindOf(setting)) {
    case Kind::AlwaysOn:
    case Kind::Timeout: return (setting & 2) == 0;
    case Kind::DimTimeout:
    case Kind::Intensity:
    case Kind::Threshold: return (setting & 3) < 2;
    case Kind::Unknown: break;
  }
  return false;
}

// Ids of the always-on and timeout settings alternate AC and battery.
bool IsAc(int setting) { return (setting & 1) == 0; }

}  // namespace

// Linear interpolation from b0 to b100, with percents outside 0 to 100 clamped to the nearer
// bound. Signed 64-bit arithmetic lets a falling range give a negative difference and keeps the
// product from overflowing. The division drops the fraction, which moves the result towards b0: 50
// % of 0..255 is 127, and 50 % of 255..0 is 255 - 127 = 128.
uint32_t PercentToRaw(int64_t percent, uint32_t b0, uint32_t b100) {
  if (percent < 0) return b0;
  if (percent > 100) return b100;
  if (b0 == b100) return b0;
  const int64_t lo = b0;
  const int64_t hi = b100;
  return static_cast<uint32_t>(lo + (hi - lo) * percent / 100);
}

// The inverse of PercentToRaw(). Raw values beyond either bound are clamped first, with the
// comparisons turned round for a falling range.
int32_t RawToPercent(uint32_t raw, uint32_t b0, uint32_t b100) {
  // Equal bounds would make the span 0 and the division below impossible.
  if (b0 == b100) return 0;
  if (b0 < b100) {
    if (raw < b0) return 0;
    if (raw > b100) return 100;
  } else {
    if (raw > b0) return 0;
    if (raw < b100) return 100;
  }
  const int64_t lo = b0;
  const int64_t span = static_cast<int64_t>(b100) - lo;
  // The sign of the span, needed so that adding span - s rounds up for rising and falling ranges
  // alike.
  const int64_t s = b0 < b100 ? 1 : -1;
  // Rounds up because PercentToRaw() rounds towards b0; together they give back the same percent
  // whenever the bounds are at least 100 apart. Raw 127 in 0..255 gives (12700 + 254) / 255 = 50,
  // and raw 128 in 255..0 gives (-12700 - 254) / -255 = 50. Plain truncation would give 49 in both
  // cases.
  return static_cast<int32_t>((100 * (static_cast<int64_t>(raw) - lo) + span - s) / span);
}

}  // namespace vsl::display

namespace VantorSolvane {

using namespace vsl::display;

// In the plain variant AC and battery share one driver parameter, while display and keyboard have
// their own. Setting() reads these fields, so a variant changes its driver ids by storing others
// here, without code of its own.
BacklightManager::BacklightManager()
    : displayAlwaysOnAc_(bkl::kParamDisplayAlwaysOn),
      displayAlwaysOnBattery_(bkl::kParamDisplayAlwaysOn),
      keyboardAlwaysOnAc_(bkl::kParamKeyboardAlwaysOn),
      keyboardAlwaysOnBattery_(bkl::kParamKeyboardAlwaysOn),
      displayTimeoutAc_(bkl::kParamDisplayTimeout),
      displayTimeoutBattery_(bkl::kParamDisplayTimeout),
      keyboardTimeoutAc_(bkl::kParamKeyboardTimeout),
      keyboardTimeoutBattery_(bkl::kParamKeyboardTimeout) {}

BacklightManager::~BacklightManager() = default;

BacklightManager *BacklightManager::GetInstance() {
  static BacklightManager *instance = nullptr;
  // Held across the test and the creation, so two first callers cannot each make a manager. The
  // platform type is asked once, and the variant stays fixed for the life of the process.
  ScopedLock lock(Lock());
  if (instance == nullptr) {
    if (GetPlatformType() == VSL_PLATFORM_TYPE_POCKETPC)
      instance = new BacklightManagerPPC;
    else
      instance = new BacklightManager;
  }
  return instance;
}

bool BacklightManager::IsSupported() { return true; }

// Tries the driver parameter first. Success or an invalid-parameter answer is final; other
// failures go on to the fallback slot of the setting's kind, which works on the registry. For a
// get, *value is the output; for a set, it is the input.
DWORD BacklightManager::Setting(bool get, int setting, LONG *value) {
  if (value == nullptr) return VSL_E_INVALID_ARG;
  const Kind kind = KindOf(setting);
  if (kind == Kind::Unknown) return VSL_E_NOT_SUPPORTED;
  const bool display = IsDisplay(setting);
  // Worked out for every kind, but dim timeout, intensity and threshold have one driver id for
  // both power sources: ids 8 and 9 reach the same parameter.
  const bool ac = IsAc(setting);

  SdkErrorCode rc = VSL_E_NOT_SUPPORTED;
  // These two kinds are percents outside and raw levels in the driver, so the range must be known
  // before anything is read or written. Without a range rc is a failure and the fallback gets its
  // turn.
  if (kind == Kind::Intensity || kind == Kind::Threshold) {
    const DWORD id = kind == Kind::Intensity ? (display ? bkl::kParamDisplayIntensity : bkl::kParamKeyboardIntensity)
                                             : (display ? bkl::kParamDisplayThreshold : bkl::kParamKeyboardThreshold);
    uint32_t b0 = 0;
    uint32_t b100 = 0;
    rc = ParameterRange(id, &b0, &b100);
    if (rc == VSL_SUCCESS) {
      if (get) {
        // Defined even when the read fails: the percent of the low bound's 0.
        DWORD raw = 0;
        // rc keeps the outcome of the read although *value is set either way; after a failed read
        // the fallback may still replace it.
        rc = GetParameter(id, &raw);
        *value = RawToPercent(raw, b0, b100);
      } else if (*value > 100) {
        // Stored rather than returned, so the common check below decides what follows;
        // PercentSlot() refuses a percent above 100 as well. Negative percents are not refused
        // here: PercentToRaw() turns them into the low bound.
        rc = VSL_E_INVALID_ARG;
      } else {
        rc = SetParameter(id, PercentToRaw(*value, b0, b100));
      }
      if (rc == VSL_SUCCESS && kind == Kind::Intensity) NotifyChange(display);
    }
  } else {
    DWORD id = 0;
    switch (kind) {
      case Kind::AlwaysOn:
        id = display ? (ac ? displayAlwaysOnAc_ : displayAlwaysOnBattery_)
                     : (ac ? keyboardAlwaysOnAc_ : keyboardAlwaysOnBattery_);
        break;
      case Kind::DimTimeout: id = display ? bkl::kParamDisplayDimTimeout : bkl::kParamKeyboardDimTimeout; break;
      // Only Timeout can arrive here: Unknown has returned already, and the two percent kinds took
      // the other branch.
      default:
        id = display ? (ac ? displayTimeoutAc_ : displayTimeoutBattery_)
                     : (ac ? keyboardTimeoutAc_ : keyboardTimeoutBattery_);
        break;
    }
    if (get) {
      // Read into a local so that the caller's value survives a failed read and the fallback
      // starts from it unchanged.
      DWORD v = 0;
      rc = GetParameter(id, &v);
      if (rc == VSL_SUCCESS) *value = static_cast<LONG>(v);
    } else if (*value < 0) {
      // Ends the call before the cast below, which would turn -1 into 4294967295, and before any
      // fallback could store the negative number.
      return VSL_E_INVALID_ARG;
    } else {
      rc = SetParameter(id, static_cast<DWORD>(*value));
    }
  }
  // Only the low 16 bits are compared, so ERROR_INVALID_PARAMETER is recognised whatever the upper
  // bits carry. A value the driver has rejected is thus not written to the registry behind its
  // back.
  if (rc == VSL_SUCCESS || (rc & 0xFFFFu) == ERROR_INVALID_PARAMETER) return rc;

  switch (kind) {
    case Kind::AlwaysOn: return AlwaysOnSetting(get, display, ac, value);
    case Kind::DimTimeout: return DimTimeoutSetting(get, display, ac, value);
    case Kind::Intensity: return IntensitySetting(get, display, ac, value);
    case Kind::Timeout: return TimeoutSetting(get, display, ac, value);
    case Kind::Threshold: return ThresholdSetting(get, display, ac, value);
    case Kind::Unknown: break;
  }
  return VSL_E_NOT_SUPPORTED;
}

DWORD BacklightManager::NotifyChange(bool display) {
  ScopedLock lock(Lock());
  PulseNamedEvent(display ? bkl::kDisplayChangeEvent : bkl::kKeyboardChangeEvent);
  return VSL_SUCCESS;
}

namespace {

// One registry value: read it, or write it and announce the change with the
// variant's own notification.
template <class Notify>
DWORD ValueSlot(bool get, const WCHAR *name, LONG *value, Notify &&notify) {
  // Held over the write and its announcement, so another thread's write through this lock cannot
  // slip in between.
  ScopedLock lock(Lock());
  if (get) return ReadValue(name, value);
  const SdkErrorCode rc = WriteValue(name, *value);
  if (rc != VSL_SUCCESS) return rc;
  // Reached only after a successful write; a failed one is not announced. The notification's
  // result becomes the result of the slot.
  return notify();
}

// Converts between percent and a raw registry value over a range.
template <class Range, class Slot>
DWORD PercentSlot(bool get, LONG *value, Range &&range, Slot &&slot) {
  ScopedLock lock(Lock());
  uint32_t b0 = 0;
  uint32_t b100 = 0;
  // Both directions need the range, so it is fetched first: without it even a plain read of the
  // registry value fails, because the raw number has no meaning as a percent.
  const SdkErrorCode rc = range(&b0, &b100);
  if (rc != VSL_SUCCESS) return rc;
  if (get) {
    LONG raw = 0;
    // raw stays 0 if the read fails. The caller then gets the percent for 0 together with the
    // error, so the return code has to be checked.
    const SdkErrorCode read = slot(true, &raw);
    *value = RawToPercent(static_cast<uint32_t>(raw), b0, b100);
    return read;
  }
  if (*value > 100) return VSL_E_INVALID_ARG;
  // The slot stores the raw level, not the percent: with bounds 0 and 255, a value of 50 is
  // written as 127.
  LONG raw = static_cast<LONG>(PercentToRaw(*value, b0, b100));
  return slot(false, &raw);
}

}  // namespace

// The plain variant keeps one registry value for both power sources, so the AC and the battery id
// of a light read and change the same number. The four value slots that follow ignore ac likewise.
DWORD BacklightManager::AlwaysOnValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  return ValueSlot(get, display ? bkl::kDisplayAlwaysOnValue : bkl::kKeyboardAlwaysOnValue, value,
                   [&] { return NotifyChange(display); });
}

DWORD BacklightManager::DimTimeoutValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  return ValueSlot(get, display ? bkl::kDisplayDimTimeoutValue : bkl::kKeyboardDimTimeoutValue, value,
                   [&] { return NotifyChange(display); });
}

// Raw level in and out; the conversion from and to percent happens one layer up, in
// IntensitySetting().
DWORD BacklightManager::IntensityValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  return ValueSlot(get, display ? bkl::kDisplayIntensityValue : bkl::kKeyboardIntensityValue, value,
                   [&] { return NotifyChange(display); });
}

DWORD BacklightManager::TimeoutValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  return ValueSlot(get, display ? bkl::kDisplayTimeoutValue : bkl::kKeyboardTimeoutValue, value,
                   [&] { return NotifyChange(display); });
}

DWORD BacklightManager::ThresholdValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  return ValueSlot(get, display ? bkl::kDisplayThresholdValue : bkl::kKeyboardThresholdValue, value,
                   [&] { return NotifyChange(display); });
}

// Here the setting and its registry value are the same number. The Pocket PC variant needs more,
// because its always-on flag and timeout depend on each other.
DWORD BacklightManager::AlwaysOnSetting(bool get, bool display, bool ac, LONG *value) {
  return AlwaysOnValue(get, display, ac, value);
}

DWORD BacklightManager::DimTimeoutSetting(bool get, bool display, bool ac, LONG *value) {
  // The keyboard's dim timeout, ids 6 and 7, is served by the driver or not at all.
  if (!display) return VSL_E_NOT_SUPPORTED;
  return DimTimeoutValue(get, display, ac, value);
}

// Combines two sources: the driver supplies the bounds and the registry the level. PercentSlot()
// calls the second lambda with its own raw value, never with the caller's percent.
DWORD BacklightManager::IntensitySetting(bool get, bool display, bool ac, LONG *value) {
  return PercentSlot(
      get, value, [&](uint32_t *b0, uint32_t *b100) { return IntensityRange(display, b0, b100); },
      [&](bool g, LONG *v) { return IntensityValue(g, display, ac, v); });
}

DWORD BacklightManager::TimeoutSetting(bool get, bool display, bool ac, LONG *value) {
  ScopedLock lock(Lock());
  LONG current = 0;
  // The stored value is read for a set too, to compare it with the wanted one. A set therefore
  // also fails when this read does.
  const SdkErrorCode rc = TimeoutValue(true, display, ac, &current);
  if (rc != VSL_SUCCESS || get) {
    if (get) *value = current;
    return rc;
  }
  // An unchanged timeout is neither written nor announced, so listeners are not woken for nothing.
  if (current == *value) return VSL_SUCCESS;
  return TimeoutValue(false, display, ac, value);
}

DWORD BacklightManager::ThresholdSetting(bool get, bool display, bool ac, LONG *value) {
  return PercentSlot(
      get, value, [&](uint32_t *b0, uint32_t *b100) { return SensorRange(display, b0, b100); },
      [&](bool g, LONG *v) { return ThresholdValue(g, display, ac, v); });
}

// --- the Pocket PC variant ---------------------------------------------------

namespace {

const WCHAR *PpcTimeoutName(bool ac) { return ac ? bkl::kPpcAcTimeoutValue : bkl::kPpcBatteryTimeoutValue; }
// This value does double duty: 0 means always-on is off, and any other number means it is on and
// is the timeout, in seconds, to bring back later.
const WCHAR *PpcUncheckedName(bool ac) { return ac ? bkl::kPpcAcUncheckedValue : bkl::kPpcBatteryUncheckedValue; }

// The millisecond figure that callers pass and receive for "always on", and also the ceiling of
// SecondsToMs().
constexpr LONG kAlwaysOn = static_cast<LONG>(bkl::kAlwaysOnTime);

// Seconds as the settings' milliseconds, saturating at "always on".
LONG SecondsToMs(LONG seconds) {
  if (seconds == kAlwaysOn) return kAlwaysOn;
  // Multiplied in 64 bits because the product can exceed a LONG: 3000000 seconds would be
  // 3000000000 ms, which the next test turns into kAlwaysOn.
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  if (ms > kAlwaysOn) return kAlwaysOn;
  if (ms < 0) return 0;
  return static_cast<LONG>(ms);
}

// Milliseconds as seconds: a timeout under a second is one second, not 0,
// which would mean "always on".
LONG MsToSeconds(LONG ms) {
  if (ms == kAlwaysOn) return 0;
  if (ms > 0 && ms < 1000) return 1;
  // Whole seconds, rounded down: 61500 becomes 61. A plain 0 stays 0 and so also means always on.
  return ms / 1000;
}

}  // namespace

// The base constructor has already filled these fields, so they are overwritten here. The split is
// the other way round from the plain variant: AC and battery differ, while display and keyboard
// share an id.
BacklightManagerPPC::BacklightManagerPPC() {
  displayAlwaysOnAc_ = bkl::kParamAcAlwaysOn;
  displayAlwaysOnBattery_ = bkl::kParamBatteryAlwaysOn;
  keyboardAlwaysOnAc_ = bkl::kParamAcAlwaysOn;
  keyboardAlwaysOnBattery_ = bkl::kParamBatteryAlwaysOn;
  displayTimeoutAc_ = bkl::kParamAcTimeout;
  displayTimeoutBattery_ = bkl::kParamBatteryTimeout;
  keyboardTimeoutAc_ = bkl::kParamAcTimeout;
  keyboardTimeoutBattery_ = bkl::kParamBatteryTimeout;
}

BacklightManagerPPC::~BacklightManagerPPC() = default;

// One event covers both lights, so a listener cannot tell from it which of them changed.
DWORD BacklightManagerPPC::NotifyChange(bool display) {
  (void)display;
  ScopedLock lock(Lock());
  PulseNamedEvent(bkl::kPpcChangeEvent);
  return VSL_SUCCESS;
}

// Passes the remembered timeout in seconds, not a yes or no; AlwaysOnSetting() does the
// translation.
DWORD BacklightManagerPPC::AlwaysOnValue(bool get, bool display, bool ac, LONG *value) {
  if (!display) return VSL_E_NOT_SUPPORTED;
  return ValueSlot(get, PpcUncheckedName(ac), value, [&] { return NotifyChange(display); });
}

DWORD BacklightManagerPPC::IntensityValue(bool get, bool display, bool ac, LONG *value) {
  (void)ac;
  const WCHAR *name = display ? bkl::kPpcDisplayIntensityValue : bkl::kPpcKeyboardIntensityValue;
  ScopedLock lock(Lock());
  // A write goes to the driver first, and the registry is changed and announced only after the
  // driver has accepted the level. The lock taken above keeps both steps together.
  if (!get) {
    const BYTE raw = static_cast<BYTE>(*value & 0xFF);
    const SdkErrorCode rc = Request(
        display ? bkl::IOCTL_BKL_SET_DISPLAY_INTENSITY : bkl::IOCTL_BKL_SET_KEYBOARD_INTENSITY, &raw, sizeof raw,
        nullptr, 0, nullptr);
    if (rc != VSL_SUCCESS) return rc;
  }
  return ValueSlot(get, name, value, [&] { return NotifyChange(display); });
}

// Holds seconds, with 0 for never off. Callers convert from and to milliseconds themselves.
DWORD BacklightManagerPPC::TimeoutValue(bool get, bool display, bool ac, LONG *value) {
  return ValueSlot(get, PpcTimeoutName(ac), value, [&] { return NotifyChange(display); });
}

// Makes the inherited ThresholdSetting() fail after it has fetched the range, so on this variant
// the threshold works through the driver only.
DWORD BacklightManagerPPC::ThresholdValue(bool, bool, bool, LONG *) { return VSL_E_NOT_SUPPORTED; }

DWORD BacklightManagerPPC::DimTimeoutSetting(bool, bool, bool, LONG *) { return VSL_E_NOT_SUPPORTED; }

DWORD BacklightManagerPPC::TimeoutSetting(bool get, bool display, bool ac, LONG *value) {
  if (!display) return VSL_E_NOT_SUPPORTED;
  ScopedLock lock(Lock());
  LONG seconds = 0;
  SdkErrorCode rc = TimeoutValue(true, display, ac, &seconds);
  if (rc != VSL_SUCCESS) return rc;
  if (get) {
    *value = SecondsToMs(seconds);
    return VSL_SUCCESS;
  }
  LONG wanted = MsToSeconds(*value);
  // Compared in stored seconds, so a request for 60400 ms against a stored 60 changes nothing.
  if (wanted == seconds) return VSL_SUCCESS;
  if (wanted == 0) {
    // Going always on: the timeout is put aside so it can come back.
    LONG remembered = seconds != 0 ? seconds : static_cast<LONG>(kPpcRememberedTimeout);
    // Done before the timeout is set to 0, so a failure here leaves the old timeout in force. With
    // 120 stored, going always on leaves 120 in the unchecked value and 0 in the timeout, and
    // AlwaysOnSetting() then reads 1.
    rc = AlwaysOnValue(false, display, ac, &remembered);
    if (rc != VSL_SUCCESS) return rc;
  }
  return TimeoutValue(false, display, ac, &wanted);
}

DWORD BacklightManagerPPC::AlwaysOnSetting(bool get, bool display, bool ac, LONG *value) {
  if (!display) return VSL_E_NOT_SUPPORTED;
  ScopedLock lock(Lock());
  LONG unchecked = 0;
  SdkErrorCode rc = AlwaysOnValue(true, display, ac, &unchecked);
  if (rc != VSL_SUCCESS) return rc;
  if (get) {
    *value = unchecked != 0 ? 1 : 0;
    return VSL_SUCCESS;
  }
  // Compares on and off only, so 5 against a remembered 120 counts as equal. Without this,
  // switching on twice would find the timeout at 0 and replace the remembered 120 with the
  // default.
  if ((*value == 0) == (unchecked == 0)) return VSL_SUCCESS;
  if (*value != 0) {
    LONG timeout = 0;
    rc = TimeoutValue(true, display, ac, &timeout);
    if (rc != VSL_SUCCESS) return rc;
    // A timeout of 0 is "never off" already; the flag still needs a non-zero
    // timeout to give back when always-on is switched off.
    LONG keep = timeout != 0 ? timeout : static_cast<LONG>(kPpcRememberedTimeout);
    // The timeout is saved before it is zeroed, so a failed write cannot lose it. With a timeout
    // of 300 the unchecked value becomes 300 and the timeout 0.
    rc = AlwaysOnValue(false, display, ac, &keep);
    if (rc != VSL_SUCCESS) return rc;
    LONG never = 0;
    return TimeoutValue(false, display, ac, &never);
  }
  // The reverse order for switching off: the remembered timeout is restored first and the flag
  // cleared last. If the restore fails, the flag still holds the number for another try.
  rc = TimeoutValue(false, display, ac, &unchecked);
  if (rc != VSL_SUCCESS) return rc;
  LONG cleared = 0;
  return AlwaysOnValue(false, display, ac, &cleared);
}

}  // namespace VantorSolvane

namespace vsl::display {

std::unique_ptr<VantorSolvane::BacklightManager, void (*)(VantorSolvane::BacklightManager *)> MakeBacklightManager(
    bool pocketPc) {
  // Structs derived here have public destructors, so they can be deleted even where a base class
  // keeps its own protected.
  struct Plain : VantorSolvane::BacklightManager {};
  struct Ppc : VantorSolvane::BacklightManagerPPC {};
  VantorSolvane::BacklightManager *m = nullptr;
  if (pocketPc)
    m = new Ppc;
  else
    m = new Plain;
  // A lambda without captures converts to the plain function pointer in the return type, but it
  // cannot remember pocketPc. The dynamic_cast finds out instead which type was made, so each
  // object is deleted as what it is.
  return {m, [](VantorSolvane::BacklightManager *p) {
            if (auto *ppc = dynamic_cast<Ppc *>(p)) delete ppc;
            else delete static_cast<Plain *>(p);
          }};
}

}  // namespace vsl::display

// --- flat functions ------------------------------------------------------------

using vsl::common::SdkGuarded;

extern "C" VSL_API bool backlight_Supported(void) {
  // Both handlers give false, so a caller cannot tell a failure from an unsupported backlight.
  return vsl::common::GuardedBy([] { return VantorSolvane::BacklightManager::GetInstance()->IsSupported(); },
                                [] { return false; }, [] { return false; });
}

extern "C" VSL_API SdkErrorCode backlight_Setting(int mode, int setting, LONG *value) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (value == nullptr) return VSL_E_INVALID_ARG;
    // Stops a negative value before the manager sees it; as a percent it would otherwise be taken
    // for the low bound. A get, mode 1, ignores what the variable held.
    if (mode == 0 && *value < 0) return VSL_E_INVALID_ARG;
    return VantorSolvane::BacklightManager::GetInstance()->Setting(mode == 1, setting, value);
  });
}

extern "C" VSL_API SdkErrorCode backlight_BoolSetting(int mode, int setting, DWORD *value) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (value == nullptr) return VSL_E_INVALID_ARG;
    // Only 1 counts as on, so a 2 is set as 0. The caller's variable is rewritten as 0 or 1
    // whatever rc says, so after a failure it must not be taken as an answer.
    LONG v = *value == 1 ? 1 : 0;
    const SdkErrorCode rc = VantorSolvane::BacklightManager::GetInstance()->Setting(mode == 1, setting, &v);
    *value = v != 0 ? 1u : 0u;
    return rc;
  });
}

extern "C" VSL_API SdkErrorCode backlight_hasLightSensor(int light, BOOL *has) {
  return SdkGuarded([&]() -> SdkErrorCode {
    if (has == nullptr) return VSL_E_INVALID_ARG;
    uint32_t b0 = 0;
    uint32_t b100 = 0;
    // A light of 1 asks for the display's sensor, other numbers for the keyboard's. When there is
    // no answer the caller gets FALSE and the error code as well.
    const SdkErrorCode rc = vsl::display::SensorRange(light == 1, &b0, &b100);
    *has = rc == VSL_SUCCESS ? TRUE : FALSE;
    return rc;
  });
}
