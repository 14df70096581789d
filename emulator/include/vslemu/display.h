// The emulated display hardware: the backlight driver "BKL1:" with its two
// lights, the screen the host's graphics services report, and the touch
// panel's driver library "TOUCH.DLL".
//
// Each is there when the terminal's profile has its section ([backlight],
// [display], [touch]); reach them through the installed terminal:
//   auto *light = vslemu::BacklightHardware::Installed();
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslemu/terminal.h"
#include "vslproto/backlight.h"

namespace vslemu {

inline constexpr auto &kBacklightStreamName = vsl::proto::backlight::kStreamName;

enum class LightState : uint8_t { On, Dimmed, Off };
VSLEMU_API const char *LightStateName(LightState state);

struct LightInfo {
  bool present = false;
  LightState state = LightState::On;
  uint32_t intensity = 0;      // raw, within the intensity range
  uint32_t timeoutMs = 0;      // of the current power source; 0 = never off
  uint32_t dimTimeoutMs = 0;   // 0 = never dimmed
  bool alwaysOn = false;
  bool sensor = false;         // a light sensor is fitted
  uint32_t thresholdPercent = 0;
};

struct BacklightInfo {
  LightInfo display;
  LightInfo keyboard;
  bool ac = true;               // the power source the timeouts are taken from
  uint32_t ambientPercent = 0;  // what the sensors read
  uint64_t reloads = 0;         // change events that made the driver read its settings again
};

class VSLEMU_API BacklightHardware : public EmulatedDriver {
 public:
  ~BacklightHardware() override;

  static BacklightHardware *Of(const Terminal &terminal);
  static BacklightHardware *Installed();

  // A key press or touch: both lights on, their timers started again.
  virtual void Activity() = 0;
  // What the light sensors read; above a light's threshold the light is not
  // needed and stays off. False above 100.
  virtual bool SetAmbient(uint32_t percent) = 0;
  // The power source whose timeouts apply.
  virtual void SetAcPower(bool ac) = 0;
  virtual BacklightInfo State() const = 0;
  // Waits until the display light (display true) or the keyboard light is in `state`.
  virtual bool WaitForState(bool display, LightState state, std::chrono::milliseconds timeout) const = 0;
  // Waits until the driver has read its settings again `count` times in all.
  virtual bool WaitForReloads(uint64_t count, std::chrono::milliseconds timeout) const = 0;

 protected:
  explicit BacklightHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

// The screen behind the host's GetDC/GetDeviceCaps/ExtEscape/ChangeDisplaySettingsEx.
class VSLEMU_API DisplayHardware : public TerminalPart {
 public:
  static DisplayHardware *Of(const Terminal &terminal);
  static DisplayHardware *Installed();

  // The escapes the display driver answers (the profile says which it has).
  virtual void SetEscapes(bool colourInfo, bool panelInfo) = 0;
  // Every rotation refused by the driver from now on (DISP_CHANGE_FAILED), or not.
  virtual void FailRotations(bool fail) = 0;
  virtual uint64_t Rotations() const = 0;  // rotations the driver accepted
};

struct TouchInfo {
  bool installed = false;
  bool enabled = false;
  bool module = false;        // "TOUCH.DLL" is loadable
  bool capsEntry = false;     // it exports TouchPanelGetDeviceCaps
  bool enableEntry = false;   // it exports SOLTouchPanelEnable
  bool capsFails = false;     // TouchPanelGetDeviceCaps answers FALSE
  uint32_t enableAnswer = 0;  // what SOLTouchPanelEnable answers (0 = it switches)
  uint64_t registryReloads = 0;  // "TouchSettingsChanged" seen and "Disable" read again
};

class VSLEMU_API TouchHardware : public TerminalPart {
 public:
  static TouchHardware *Of(const Terminal &terminal);
  static TouchHardware *Installed();

  virtual TouchInfo State() const = 0;
  // Switches that break the driver library for tests.
  virtual bool SetModule(bool present) = 0;
  virtual void SetCapsEntry(bool present) = 0;
  virtual void SetEnableEntry(bool present) = 0;
  virtual void SetCapsFails(bool fails) = 0;
  virtual void SetEnableAnswer(uint32_t answer) = 0;
  virtual bool WaitForRegistryReloads(uint64_t count, std::chrono::milliseconds timeout) const = 0;
};

}  // namespace vslemu
