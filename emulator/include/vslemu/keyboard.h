// The emulated keyboard: its layout of scan codes to key functions, the remap
// tables it loads from the registry, and the driver module KEYBOARD.DLL.
//
// The keyboard installs "mappingTableSize" under HARDWARE\DEVICEMAP\KEYBD,
// owns the change-notification objects the library signals after editing a
// remap table (two semaphores, or an event when the profile says so), and
// reloads its tables at start and on each notification. This header is what
// a test, `vsl` or the demo uses to look inside it.
//
// The keyboard of the installed terminal:
//   auto *keyboard = vslemu::KeyboardHardware::Installed();
// It exists when the terminal's profile has a [keyboard] section.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/keyboard.h"

namespace vslemu {

class Terminal;

// The keyboard joins the terminal's drivers under this name; it answers no
// I/O-control request (the library reaches it through the registry, named
// objects, its module and its queue).
inline constexpr WCHAR kKeyboardStreamName[] = u"KBD1:";

// How the keyboard hears that its tables changed.
enum class KeyboardNotify : uint8_t {
  Semaphores,  // it owns both semaphores (the driver's way)
  Event,       // it owns only the event "KeyboardEventParametersChanged"
  None,        // it owns neither: notifications fail
};

// One key of the layout: what its scan code does without a remap.
struct KeyboardKey {
  uint16_t scanCode = 0;
  std::string name;      // "1", "F1", "Orange", "Enter" (UTF-8)
  uint8_t function = 0;  // a key function code
  uint16_t data = 0;     // its argument (a virtual key, a macro number, a source id)
};

// One remap entry as the keyboard loaded it.
struct KeyboardRemap {
  int table = 0;  // 0 Normal, 1 Orange, 2 Blue
  uint16_t scanCode = 0;
  uint16_t data = 0;
  uint8_t function = 0;
};

// What a key does now.
struct KeyboardAction {
  uint8_t function = 0;
  uint16_t data = 0;
  bool remapped = false;  // from a remap table rather than the layout
};

// Names of key functions (the driver's vocabulary); null above 29.
VSLEMU_API const char *KeyFunctionName(uint32_t function);
// Code of a function name (case-blind); false when unknown.
VSLEMU_API bool ParseKeyFunction(std::string_view name, uint8_t *function);

class VSLEMU_API KeyboardHardware : public EmulatedDriver {
 public:
  ~KeyboardHardware() override;

  static KeyboardHardware *Of(const Terminal &terminal);
  static KeyboardHardware *Installed();

  // The profile's layout, by scan code.
  virtual std::vector<KeyboardKey> Layout() const = 0;
  // The scan code of a layout key by name (case-blind).
  virtual std::optional<uint16_t> FindKey(std::string_view name) const = 0;
  virtual uint32_t MappingTableSize() const = 0;
  virtual KeyboardNotify Notify() const = 0;

  // The remap tables as loaded at the last reload (Normal, Orange, Blue).
  virtual std::vector<KeyboardRemap> Remaps() const = 0;
  // Reloads since the keyboard started (the first one at start).
  virtual uint64_t Reloads() const = 0;
  virtual bool WaitForReloads(uint64_t count, std::chrono::milliseconds timeout) const = 0;
  // What the key does in a table (0 Normal, 1 Orange, 2 Blue): its remap in
  // that table, else its Normal remap, else the layout. Nothing for a scan
  // code the layout does not have and no table remaps.
  virtual std::optional<KeyboardAction> Resolve(uint16_t scanCode, int table) const = 0;

 protected:
  KeyboardHardware() : EmulatedDriver(kKeyboardStreamName) {}
};

}  // namespace vslemu
