// The backlight driver "BKL1:": the display and keyboard lights' parameters
// (through the driver parameter requests it shares with the power extension
// driver, vslproto/driver_parameter.h), the ranges of the light sensors and
// intensities, and the direct intensity requests. Also the control panel's
// registry values and change events that the driver, the control panel and
// the library share when the driver cannot serve a setting.
#pragma once

#include "vslhost/types.h"
#include "vslproto/driver_parameter.h"
#include "vslproto/record.h"

namespace vsl::proto::backlight {

inline constexpr char16_t kStreamName[] = u"BKL1:";

// Requests of the driver's own (no input; answers below).
inline constexpr DWORD IOCTL_BKL_GET_DISPLAY_SENSOR_RANGE = 0x80002003u;
inline constexpr DWORD IOCTL_BKL_GET_KEYBOARD_SENSOR_RANGE = 0x80003003u;
inline constexpr DWORD IOCTL_BKL_GET_DISPLAY_INTENSITY_RANGE = 0x80002007u;
inline constexpr DWORD IOCTL_BKL_GET_KEYBOARD_INTENSITY_RANGE = 0x80003007u;
// Input: one byte, the intensity in the driver's raw units.
inline constexpr DWORD IOCTL_BKL_SET_DISPLAY_INTENSITY = 0x80002033u;
inline constexpr DWORD IOCTL_BKL_SET_KEYBOARD_INTENSITY = 0x8000301Fu;

// The parameters the driver answers. Times are milliseconds (0 = never),
// always-on switches 0 or 1, intensities and thresholds raw values within
// their ranges (IOCTL_GET_PARAMETER_RANGE of the same id).
inline constexpr DWORD kParamDisplayThreshold = 0;      // ranged
inline constexpr DWORD kParamDisplayIntensity = 1;      // ranged
inline constexpr DWORD kParamDisplayTimeout = 3;
inline constexpr DWORD kParamDisplayDimTimeout = 4;
inline constexpr DWORD kParamDisplayAlwaysOn = 5;
inline constexpr DWORD kParamKeyboardThreshold = 6;     // ranged
inline constexpr DWORD kParamKeyboardIntensity = 7;     // ranged
inline constexpr DWORD kParamKeyboardTimeout = 8;
inline constexpr DWORD kParamKeyboardDimTimeout = 9;
inline constexpr DWORD kParamKeyboardAlwaysOn = 10;
// Pocket PC builds keep one timeout and always-on switch per power source for
// both lights.
inline constexpr DWORD kParamAcTimeout = 12;
inline constexpr DWORD kParamAcAlwaysOn = 13;
inline constexpr DWORD kParamBatteryTimeout = 15;
inline constexpr DWORD kParamBatteryAlwaysOn = 16;

// Answer of the sensor range requests: the raw readings for 0 % and 100 %.
struct BKL_SENSOR_RANGE {
    DWORD low;
    DWORD high;
};
// Answer of the intensity range requests: the raw intensities for 0 % and 100 %.
struct BKL_INTENSITY_RANGE {
    BYTE low;
    BYTE high;
};

VSL_RECORD_SIZE_ALL(BKL_SENSOR_RANGE, 8);
VSL_RECORD_OFFSET_ALL(BKL_SENSOR_RANGE, high, 4);
VSL_RECORD_SIZE_ALL(BKL_INTENSITY_RANGE, 2);
VSL_RECORD_OFFSET_ALL(BKL_INTENSITY_RANGE, high, 1);

// The control panel's settings (HKEY_CURRENT_USER, DWORD values). A change
// written here is announced by pulsing the change event; the driver then
// reads the key again.
inline constexpr char16_t kSettingsKey[] = u"ControlPanel\\Backlight";

inline constexpr char16_t kDisplayAlwaysOnValue[] = u"DisplayExtAlwaysOn";
inline constexpr char16_t kKeyboardAlwaysOnValue[] = u"KeybdExtAlwaysOn";
inline constexpr char16_t kDisplayDimTimeoutValue[] = u"DisplayDimTimeout";
inline constexpr char16_t kKeyboardDimTimeoutValue[] = u"KeybdDimTimeout";
inline constexpr char16_t kDisplayIntensityValue[] = u"DisplayIntensity";
inline constexpr char16_t kKeyboardIntensityValue[] = u"KeybdIntensity";
inline constexpr char16_t kDisplayTimeoutValue[] = u"DisplayTimeout";
inline constexpr char16_t kKeyboardTimeoutValue[] = u"KeybdTimeout";
inline constexpr char16_t kDisplayThresholdValue[] = u"DisplayThreshold";
inline constexpr char16_t kKeyboardThresholdValue[] = u"KeybdThreshold";

// Pocket PC builds: timeouts per power source in seconds, for both lights;
// the "Unchecked" values hold the timeout put aside while always-on is set
// (non-zero = always on).
inline constexpr char16_t kPpcAcTimeoutValue[] = u"ACTimeout";
inline constexpr char16_t kPpcBatteryTimeoutValue[] = u"BatteryTimeout";
inline constexpr char16_t kPpcAcUncheckedValue[] = u"ACTimeoutUnchecked";
inline constexpr char16_t kPpcBatteryUncheckedValue[] = u"BatteryTimeoutUnchecked";
inline constexpr char16_t kPpcDisplayIntensityValue[] = u"IntensityDisplay";
inline constexpr char16_t kPpcKeyboardIntensityValue[] = u"IntensityKeyboard";

// Named manual-reset events, pulsed after a change of the key.
inline constexpr char16_t kDisplayChangeEvent[] = u"DisplayBacklightChangeEvent";
inline constexpr char16_t kKeyboardChangeEvent[] = u"KeybdBacklightChangeEvent";
inline constexpr char16_t kPpcChangeEvent[] = u"BackLightChangeEvent";

// The timeout that means "always on" in the settings' millisecond values.
inline constexpr DWORD kAlwaysOnTime = 0x7FFFFFFFu;

// The times a control panel offers, in milliseconds (kAlwaysOnTime: never off).
inline constexpr DWORD kValidDisplayDimTimes[8] = {0, 5000, 10000, 15000, 30000, 60000, 120000, 300000};
inline constexpr DWORD kValidDisplayOnTimes[8] = {5000, 10000, 15000, 30000, 60000, 120000, 300000, kAlwaysOnTime};
inline constexpr DWORD kValidKeyboardOnTimes[8] = {5000, 10000, 15000, 30000, 60000, 120000, 300000, kAlwaysOnTime};

}  // namespace vsl::proto::backlight
