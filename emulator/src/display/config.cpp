// The [display], [backlight] and [touch] sections.
#include <limits>

#include "display/display_internal.h"
#include "terminal/drivers.h"
#include "util/debug.h"

namespace vslemu {
namespace display {
namespace {

// Kept as a signed 64-bit value to match the int64_t that Integer yields; 4294967295 fits in it
// without turning negative.
constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// An absent key leaves the default already in *into. The cast checks nothing, so each Integer call
// must pass bounds that lie within 0..4294967295.
void Take(std::optional<int64_t> v, uint32_t *into) {
  if (v) *into = static_cast<uint32_t>(*v);
}
void Take(std::optional<bool> v, bool *into) {
  if (v) *into = *v;
}

// A return of 0 is both "transmissive" and the fallback for an unknown name; *ok is what separates
// them.
uint8_t PanelType(const std::string &name, bool *ok) {
  *ok = true;
  if (name == "transmissive") return 0;
  if (name == "reflective") return 1;
  if (name == "transreflective") return 2;
  *ok = false;
  return 0;
}

// Runs one section reader over the profile and turns its diagnostics into a bool and a text.
// *config is assigned even when there are errors, so callers must not use it after a false return.
// Warnings go to the debug log and do not fail the read.
template <class Config, class Read>
bool ConfigOf(const Profile &profile, const char *name, Config *config, std::string *error, Read &&read) {
  ProfileDiagnostics diag;
  diag.file = profile.source();
  *config = read(ProfileDocument(profile).get_as<toml::table>(name), diag);
  for (const auto &w : diag.warnings) DebugLine(w);
  if (diag.errors.empty()) return true;
  if (error != nullptr) {
    error->clear();
    // The separator is added once the text is non-empty, so errors "a" and "b" give "a\nb" with no
    // stray newline at either end.
    for (const auto &e : diag.errors) *error += (error->empty() ? "" : "\n") + e;
  }
  return false;
}

}  // namespace

// A null section gives the struct's defaults. Errors are collected in diag and reading goes on, so
// one pass can report several bad keys.
DisplayConfig ReadDisplay(const toml::table *section, ProfileDiagnostics &diag) {
  DisplayConfig c;
  if (section == nullptr) return c;
  SectionReader r(*section, "[display]", diag);
  Take(r.Integer("width", 1, 8192), &c.width);
  Take(r.Integer("height", 1, 8192), &c.height);
  Take(r.Integer("width_mm", 0, 10000), &c.widthMm);
  Take(r.Integer("height_mm", 0, 10000), &c.heightMm);
  Take(r.Integer("bits_per_pixel", 1, 32), &c.bitsPerPixel);
  Take(r.Bool("colour"), &c.colour);
  if (auto panel = r.String("panel")) {
    bool ok = false;
    c.panelType = PanelType(*panel, &ok);
    if (!ok)
      diag.Error(section->get("panel")->source(),
                 "panel in [display] must be \"transmissive\", \"reflective\" or \"transreflective\"");
  }
  if (const toml::array *list = r.Array("orientations")) {
    // A given list replaces the default mask instead of adding to it; an empty list therefore
    // leaves no rotated orientation.
    c.orientations = 0;
    for (const toml::node &n : *list) {
      const auto *v = n.as_integer();
      // An entry that is not an integer becomes -1, which matches no angle and so gets the same
      // error as 45 would.
      const int64_t degrees = v != nullptr ? v->get() : -1;
      // Upright has no bit in the mask, so 0 is accepted and adds nothing.
      if (degrees == 0) continue;
      // Each angle sets its own bit: [0, 90, 270] gives 1 | 4 = 5. Repeated angles change nothing.
      if (degrees == 90) c.orientations |= 1;
      else if (degrees == 180) c.orientations |= 2;
      else if (degrees == 270) c.orientations |= 4;
      else diag.Error(n.source(), "orientations in [display] are degrees: 0, 90, 180 or 270");
    }
  }
  Take(r.Bool("colour_escape"), &c.colourEscape);
  Take(r.Bool("panel_escape"), &c.panelEscape);
  r.WarnUnknown();
  return c;
}

BacklightConfig ReadBacklight(const toml::table *section, ProfileDiagnostics &diag) {
  BacklightConfig c;
  if (section == nullptr) return c;
  SectionReader r(*section, "[backlight]", diag);
  Take(r.Bool("keyboard"), &c.keyboard);
  Take(r.Bool("display_sensor"), &c.displaySensor);
  Take(r.Bool("keyboard_sensor"), &c.keyboardSensor);
  Take(r.Integer("intensity_low", 0, 255), &c.intensityLow);
  Take(r.Integer("intensity_high", 0, 255), &c.intensityHigh);
  Take(r.Integer("sensor_low", 0, kMaxU32), &c.sensorLow);
  Take(r.Integer("sensor_high", 0, kMaxU32), &c.sensorHigh);
  Take(r.Integer("ambient", 0, 100), &c.ambient);
  // Tested after the reads, on the final values, so setting one key to the other's default is
  // caught too. Low may be greater than high; just equality is refused.
  if (c.intensityLow == c.intensityHigh)
    diag.Error(section->source(), "intensity_low and intensity_high in [backlight] must differ");
  if (c.sensorLow == c.sensorHigh)
    diag.Error(section->source(), "sensor_low and sensor_high in [backlight] must differ");
  r.WarnUnknown();
  return c;
}

TouchConfig ReadTouch(const toml::table *section, ProfileDiagnostics &diag) {
  TouchConfig c;
  if (section == nullptr) return c;
  SectionReader r(*section, "[touch]", diag);
  Take(r.Bool("installed"), &c.installed);
  Take(r.Bool("enabled"), &c.enabled);
  Take(r.Bool("module"), &c.module);
  Take(r.Bool("caps_entry"), &c.capsEntry);
  Take(r.Bool("enable_entry"), &c.enableEntry);
  r.WarnUnknown();
  return c;
}

bool DisplayConfigOf(const Profile &profile, DisplayConfig *config, std::string *error) {
  return ConfigOf(profile, "display", config, error, &ReadDisplay);
}

// pocketPc comes from the profile's platform and not from the section, so it is filled in here,
// once the section has been read without errors.
bool BacklightConfigOf(const Profile &profile, BacklightConfig *config, std::string *error) {
  if (!ConfigOf(profile, "backlight", config, error, &ReadBacklight)) return false;
  std::string platform;
  // Upper-cases ASCII letters by hand, independent of locale: 'o' (111) becomes 'O' (79), so
  // "PocketPC" and "pocketpc" both match.
  for (char ch : profile.platform()) platform.push_back(static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
  config->pocketPc = platform == "POCKETPC";
  return true;
}

bool TouchConfigOf(const Profile &profile, TouchConfig *config, std::string *error) {
  return ConfigOf(profile, "touch", config, error, &ReadTouch);
}

// An empty result covers a missing key, a missing value and a value that is not four bytes long;
// callers cannot tell these apart.
std::optional<uint32_t> ReadDword(HKEY root, const char16_t *key, const char16_t *name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD v = 0;
  DWORD size = sizeof v;
  DWORD type = 0;
  const LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size);
  // Closed before the result is judged, so the handle is released on both outcomes.
  RegCloseKey(k);
  // The query succeeds for data shorter than the buffer too and reports its length in size;
  // without this test a two-byte value would pass as a full one.
  if (rc != ERROR_SUCCESS || size != sizeof v) return std::nullopt;
  return v;
}

bool WriteDword(HKEY root, const char16_t *key, const char16_t *name, uint32_t value) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  // Opens the key if it exists and creates it otherwise, so callers need not prepare it.
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) != ERROR_SUCCESS)
    return false;
  const DWORD v = value;
  const LONG rc = RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

}  // namespace display

// Checked while the profile is parsed, so a bad section refuses the profile;
// the drivers read it again at install.
void ReadDisplaySection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  // The returned config is dropped; the call is made for the errors and warnings it leaves in
  // diag.
  display::ReadDisplay(&section, diag);
}
void ReadBacklightSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  display::ReadBacklight(&section, diag);
}
void ReadTouchSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  display::ReadTouch(&section, diag);
}

}  // namespace vslemu
