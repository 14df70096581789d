// What the keyboard's section reader, driver, module and commands share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "profile/profile_toml.h"
#include "vslemu/keyboard.h"

namespace vslemu::keyboard {

struct KeyboardConfig {
  std::u16string type = u"VT6400 Numeric";  // KeybdDriverGetInfo 1002
  uint32_t mappingTableSize = 0x80;
  KeyboardNotify notify = KeyboardNotify::Semaphores;
  bool remapSupported = true;  // KeybdDriverGetInfo 1003
  bool module = true;          // KEYBOARD.DLL is registered
  std::vector<std::u16string> entryPoints;  // the module's exports
  std::vector<KeyboardKey> layout;          // by scan code
  bool reader = true;       // reads "KbdMsgApiQueue"
  bool confirm = true;      // signals the completion events it is asked to
  bool broadcaster = true;  // "KeyboardBrodcastWindowClass" and the broadcasts
};

// The layout a [keyboard] section without keys gets: a numeric keypad with
// Orange, Blue, Alpha, F1-F4, Enter, arrows and a scan key.
std::vector<KeyboardKey> DefaultLayout();

// Reads a [keyboard] section; problems go to `diag`.
void ParseKeyboardSection(const toml::table &section, ProfileDiagnostics &diag, KeyboardConfig *config);
// The installed profile's section (which must exist); false with the
// problems in `error`.
bool ReadKeyboardConfig(const Profile &profile, KeyboardConfig *config, std::string *error);

}  // namespace vslemu::keyboard
