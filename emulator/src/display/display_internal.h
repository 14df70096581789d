// The display area's pieces inside the emulator: what the [display],
// [backlight] and [touch] sections say, the small registry helper the three
// share, and their factories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile_toml.h"
#include "vslemu/display.h"
#include "vslhost/registry.h"

namespace vslemu::display {

struct DisplayConfig {
  uint32_t width = 240;
  uint32_t height = 320;
  uint32_t widthMm = 43;
  uint32_t heightMm = 58;
  uint32_t bitsPerPixel = 16;
  bool colour = true;
  uint8_t panelType = 2;        // transreflective
  uint32_t orientations = 0x7;  // DMDO_90 | DMDO_180 | DMDO_270
  bool colourEscape = true;
  bool panelEscape = true;
};

struct BacklightConfig {
  bool keyboard = true;           // a keyboard light is fitted
  bool displaySensor = true;
  bool keyboardSensor = false;
  uint32_t intensityLow = 10;     // raw intensity for 0 % and 100 %, both lights
  uint32_t intensityHigh = 200;
  uint32_t sensorLow = 0;         // raw sensor reading for 0 % and 100 %
  uint32_t sensorHigh = 4095;
  uint32_t ambient = 50;          // percent
  bool pocketPc = false;          // the terminal's platform keeps Pocket PC settings
};

struct TouchConfig {
  bool installed = true;
  bool enabled = true;
  bool module = true;
  bool capsEntry = true;
  bool enableEntry = true;
};

// Each reads its section (absent: the defaults above); problems go to diag.
DisplayConfig ReadDisplay(const toml::table *section, ProfileDiagnostics &diag);
BacklightConfig ReadBacklight(const toml::table *section, ProfileDiagnostics &diag);
TouchConfig ReadTouch(const toml::table *section, ProfileDiagnostics &diag);

// The same at install, from the terminal's profile; false with the problems in error.
bool DisplayConfigOf(const Profile &profile, DisplayConfig *config, std::string *error);
bool BacklightConfigOf(const Profile &profile, BacklightConfig *config, std::string *error);
bool TouchConfigOf(const Profile &profile, TouchConfig *config, std::string *error);

// DWORD values of one key.
std::optional<uint32_t> ReadDword(HKEY root, const char16_t *key, const char16_t *name);
bool WriteDword(HKEY root, const char16_t *key, const char16_t *name, uint32_t value);

}  // namespace vslemu::display
