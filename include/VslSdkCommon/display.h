// Display and backlight: the display and keyboard lights' settings, the
// display's properties, the touch screen and the screen's orientation.
//
// Every flat function has C linkage and lets no exception out. A failed
// driver request is 0xE7020000 | the platform's last error; a registry key
// that cannot be opened is 0xE70403F3 and a value that cannot be written
// 0xE70403F5; a setting the terminal cannot serve is 0xE7010032 and a value
// out of range 0xE7010057. bool is one byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/sdk_types.h"

// Backlight setting ids (the two ids of each pair behave alike).
#define BACKLIGHT_DISPLAY_ALWAYS_ON_AC 0
#define BACKLIGHT_DISPLAY_ALWAYS_ON_BATTERY 1
#define BACKLIGHT_KEYBOARD_ALWAYS_ON_AC 2
#define BACKLIGHT_KEYBOARD_ALWAYS_ON_BATTERY 3
#define BACKLIGHT_DISPLAY_DIM_TIMEOUT 4
#define BACKLIGHT_KEYBOARD_DIM_TIMEOUT 6
#define BACKLIGHT_DISPLAY_INTENSITY 8
#define BACKLIGHT_KEYBOARD_INTENSITY 10
#define BACKLIGHT_DISPLAY_TIMEOUT_AC 12
#define BACKLIGHT_DISPLAY_TIMEOUT_BATTERY 13
#define BACKLIGHT_KEYBOARD_TIMEOUT_AC 14
#define BACKLIGHT_KEYBOARD_TIMEOUT_BATTERY 15
#define BACKLIGHT_DISPLAY_THRESHOLD 16
#define BACKLIGHT_KEYBOARD_THRESHOLD 18
#define BACKLIGHT_SETTING_COUNT 20

// The display property list: this many records of DISPLAY_PROPERTY_BYTES.
#define DISPLAY_PROPERTY_COUNT 8
#define DISPLAY_PROPERTY_CHARS 128  // name and value each, with the NUL

typedef struct DISPLAY_PROPERTY {
  WCHAR name[DISPLAY_PROPERTY_CHARS];
  WCHAR value[DISPLAY_PROPERTY_CHARS];
} DISPLAY_PROPERTY;
#define DISPLAY_PROPERTY_BYTES 512

#ifdef __cplusplus
extern "C" {
#endif

// --- backlight -------------------------------------------------------------
//
// The driver "BKL1:" first; when it cannot serve a setting, the control
// panel's values under HKEY_CURRENT_USER "ControlPanel\\Backlight" (and the
// change event is pulsed, so the driver and the control panel follow).

// Always true.
VSL_API bool backlight_Supported(void);
// mode 1 reads the setting into *value; any other mode writes *value.
// Times are milliseconds (2147483647: always on), intensities and thresholds
// percent. A null value, or a negative one written with mode 0, is 0xE7010057
// without any access.
VSL_API SdkErrorCode backlight_Setting(int mode, int setting, LONG *value);
// The same for the on/off settings: *value == 1 is written as 1, anything
// else as 0; afterwards *value is 1 or 0 for the value's truth.
VSL_API SdkErrorCode backlight_BoolSetting(int mode, int setting, DWORD *value);
// light 1 the display's, anything else the keyboard's: *has says whether the
// driver reports a light sensor's range; the result is that request's.
VSL_API SdkErrorCode backlight_hasLightSensor(int light, BOOL *has);

// --- display ---------------------------------------------------------------

VSL_API bool display_IsTouchScreen(void);
VSL_API bool display_IsColourDisplay(void);
// NUMCOLORS of the screen: -1 above 8 bits per pixel, 0 without a screen.
VSL_API int display_GetMaximumDisplayColours(void);
VSL_API int display_GetDisplayPropertiesCount(void);
// Fills DISPLAY_PROPERTY_COUNT records (8 x 512 bytes, zero-filled, each text
// cut to 127 characters). A null buffer is 0xE7010057.
VSL_API SdkErrorCode display_GetDisplayProperties(DISPLAY_PROPERTY *buffer);

// --- touch screen ----------------------------------------------------------
//
// "TOUCH.DLL" first, the registry key HKEY_LOCAL_MACHINE
// "HARDWARE\\DEVICEMAP\\TOUCH" when it cannot answer.

// enable 1 enables, anything else disables. 0xE7020032 when the touch driver
// reports that the panel cannot be switched.
VSL_API SdkErrorCode system_EnableTouchscreen(int enable);
// Either pointer may be null. From the registry, enabled is reported only for
// an installed panel, and the result is that of the last registry read
// (0xE7020000 | its error when a value is missing).
VSL_API SdkErrorCode system_TouchscreenStatus(bool *enabled, bool *installed);

#ifdef __cplusplus
}  // extern "C"
#endif

namespace VantorSolvane {

// The process's backlight settings; GetInstance chooses the variant by the
// platform type (BacklightManagerPPC on Pocket PC builds).
class VSL_API BacklightManager {
 public:
  static BacklightManager *GetInstance();

  virtual DWORD Setting(bool get, int setting, LONG *value);
  virtual bool IsSupported();

 protected:
  BacklightManager();
  virtual ~BacklightManager();
  BacklightManager(const BacklightManager &) = delete;
  BacklightManager &operator=(const BacklightManager &) = delete;

  // Pulses the light's change event; 0.
  virtual DWORD NotifyChange(bool display);
  // One registry value each: read (get) or write *value, then announce.
  virtual DWORD AlwaysOnValue(bool get, bool display, bool ac, LONG *value);
  virtual DWORD DimTimeoutValue(bool get, bool display, bool ac, LONG *value);
  virtual DWORD IntensityValue(bool get, bool display, bool ac, LONG *value);
  virtual DWORD TimeoutValue(bool get, bool display, bool ac, LONG *value);
  virtual DWORD ThresholdValue(bool get, bool display, bool ac, LONG *value);
  // The registry form of a setting, when the driver cannot serve it.
  virtual DWORD AlwaysOnSetting(bool get, bool display, bool ac, LONG *value);
  virtual DWORD DimTimeoutSetting(bool get, bool display, bool ac, LONG *value);
  virtual DWORD IntensitySetting(bool get, bool display, bool ac, LONG *value);
  virtual DWORD TimeoutSetting(bool get, bool display, bool ac, LONG *value);
  virtual DWORD ThresholdSetting(bool get, bool display, bool ac, LONG *value);

  // Driver parameters of the always-on and timeout settings, by light and
  // power source.
  DWORD displayAlwaysOnAc_;
  DWORD displayAlwaysOnBattery_;
  DWORD keyboardAlwaysOnAc_;
  DWORD keyboardAlwaysOnBattery_;
  DWORD displayTimeoutAc_;
  DWORD displayTimeoutBattery_;
  DWORD keyboardTimeoutAc_;
  DWORD keyboardTimeoutBattery_;

  friend class BacklightManagerPPC;
};

// Pocket PC builds: timeouts per power source in seconds, for both lights,
// with always-on kept as the timeout put aside.
class VSL_API BacklightManagerPPC : public BacklightManager {
 protected:
  BacklightManagerPPC();
  ~BacklightManagerPPC() override;

  DWORD NotifyChange(bool display) override;
  DWORD AlwaysOnValue(bool get, bool display, bool ac, LONG *value) override;
  DWORD IntensityValue(bool get, bool display, bool ac, LONG *value) override;
  DWORD TimeoutValue(bool get, bool display, bool ac, LONG *value) override;
  DWORD ThresholdValue(bool get, bool display, bool ac, LONG *value) override;
  DWORD AlwaysOnSetting(bool get, bool display, bool ac, LONG *value) override;
  DWORD DimTimeoutSetting(bool get, bool display, bool ac, LONG *value) override;
  DWORD TimeoutSetting(bool get, bool display, bool ac, LONG *value) override;

  friend class BacklightManager;
};

class VSL_API DisplayManager {
 public:
  DisplayManager() = delete;

  static bool IsTouchScreen();
  static bool IsColourDisplay();
  static int GetMaximumDisplayColours();
  static int GetDisplayPropertiesCount();
  // {name, value} in the fixed order: "Display Type", "Physical Width",
  // "Physical Height", "Colour Display", "Touch Screen Installed", "Width in
  // Pixels", "Height in Pixels", "Maximum Colours". Numbers in decimal,
  // flags "True"/"False".
  static std::vector<std::pair<std::u16string, std::u16string>> GetDisplayProperties();
};

namespace Orientation {

// Implemented by the native class binding library.
class VSL_API OrientationListener {
 public:
  virtual ~OrientationListener();
  virtual void OrientationChanged(DWORD orientation) = 0;
};

class VSL_API OrientationEvents {
 public:
  OrientationEvents &operator=(const OrientationEvents &other);
};

}  // namespace Orientation

}  // namespace VantorSolvane
