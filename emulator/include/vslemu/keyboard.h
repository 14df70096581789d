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

// Modifier states as the keyboard keeps and reports them.
inline constexpr uint32_t kModifierOff = 0;
inline constexpr uint32_t kModifierOneShot = 1;  // until the next other key is released
inline constexpr uint32_t kModifierLocked = 2;

// Modifier cycles: the states a modifier key steps through, press by press.
inline constexpr uint32_t kCycleOneShotLockOff = 0;  // off, one-shot, locked, off (the default)
inline constexpr uint32_t kCycleOneShotOff = 1;      // off, one-shot, off
inline constexpr uint32_t kCycleLockOff = 2;         // off, locked, off
inline constexpr uint32_t kCycleCount = 3;

// The modifier keys by index 1..5 of the keyboard's broadcasts.
VSLEMU_API const char *ModifierName(uint32_t index);  // "Orange", "Blue", "Shift", "Alpha", "Control"; null otherwise
VSLEMU_API uint32_t ModifierIndexByName(std::string_view name);  // case-blind; 0 when unknown

struct KeyboardCounters {
  uint64_t keys = 0;         // key presses handled
  uint64_t commands = 0;     // queue messages performed
  uint64_t badMessages = 0;  // queue messages dropped: wrong size, header, name or command
  uint64_t confirmed = 0;    // completion events signalled
  uint64_t unemulated = 0;   // functions with nothing to act on here (Contrast, Volume, ScannerOn, ...)
  uint64_t broadcasts = 0;   // modifier and letter messages broadcast
  uint64_t triggers = 0;     // presses and releases handed to the trigger driver
};

// A virtual key the keyboard sent, in order.
struct SentKey {
  uint16_t virtualKey = 0;
  bool down = true;
  uint16_t scanCode = 0;  // the key's, 0 for a command or a composed letter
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

  // --- playing the keys --------------------------------------------------------------
  // A key goes down or up. The action is resolved at the press, in the table
  // of the modifier in effect (Orange before Blue), and the release undoes
  // that action. False for a scan code that does nothing.
  virtual bool Press(uint16_t scanCode) = 0;
  virtual bool Release(uint16_t scanCode) = 0;
  // A key function performed as a key of that function would be, pressed
  // and released (the keyboard queue's commands). False for a code >= 31.
  virtual bool Perform(uint32_t function, uint32_t data) = 0;

  // --- modifiers and letters ----------------------------------------------------------
  virtual uint32_t ModifierState(uint32_t index) const = 0;  // 0 for an unknown index
  virtual bool SetModifierState(uint32_t index, uint32_t state) = 0;
  virtual uint32_t ModifierCycle(uint32_t index) const = 0;
  // The letter proposed by multi-tap composition (alpha mode), 0 when none.
  virtual char16_t Letter() const = 0;

  virtual KeyboardCounters Counters() const = 0;
  // The last 256 virtual keys sent.
  virtual std::vector<SentKey> SentKeys() const = 0;
  // Waits until the queue reader has handled `count` messages in all.
  virtual bool WaitForCommands(uint64_t count, std::chrono::milliseconds timeout) const = 0;

 protected:
  KeyboardHardware() : EmulatedDriver(kKeyboardStreamName) {}
};

}  // namespace vslemu
