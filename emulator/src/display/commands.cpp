// Control commands of the display hardware:
//   display-rotate 0|90|180|270     rotate the screen through the platform's
//                                   display change, as the control panel does
//   display-state                   the orientation and the screen's size in it
//   backlight-activity              a key press or touch: lights on, timers restarted
//   backlight-ambient PERCENT       what the light sensors read
//   backlight-power ac|battery      the power source whose timeouts apply
//   backlight-state                 each light's state and settings
//   touch-state                     the touch panel and its driver library
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/display.h"
#include "vslemu/text.h"
#include "vslhost/gdi.h"

namespace vslemu {
namespace {

using control::Result;

// Both helpers fill the message slot and leave the output slot empty; they add the prefix and the
// newline, so callers pass bare text.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

// Decimal 0..max, no sign or blanks.
bool ParseSmall(const std::string &s, uint32_t max, uint32_t *value) {
  // Ten digits are enough for the largest uint32_t, 4294967295, and keep v below 10^10, so the
  // 64-bit sum cannot overflow. Leading zeros count towards the limit, so an eleven-character
  // "00000000005" is refused.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Compared while still 64 bits wide: 4294967297 is refused here, where narrowing first would
  // have turned it into 1. On every failure *value keeps what the caller put there.
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Codes without a case share the default text; Rotate prints the number beside it, so they can
// still be told apart.
const char *ChangeText(LONG rc) {
  switch (rc) {
    case DISP_CHANGE_SUCCESSFUL: return "done";
    case DISP_CHANGE_BADMODE: return "the screen cannot take that orientation";
    case DISP_CHANGE_BADPARAM: return "not an orientation";
    case DISP_CHANGE_FAILED: return "the display driver refused the change (or there is no screen)";
    default: return "the display change failed";
  }
}

Result Rotate(const std::vector<std::string> &args, bool json) {
  // args[0] is the command's own name, so one operand makes a size of 2.
  if (args.size() != 2) return Usage("usage: display-rotate 0|90|180|270");
  DWORD orientation = 0;
  // The text must match exactly, so "090" and "+90" are refused. Past this chain args[1] is one of
  // four plain numbers, which is why the JSON reply can insert it without quoting or escaping.
  if (args[1] == "0") orientation = DMDO_0;
  else if (args[1] == "90") orientation = DMDO_90;
  else if (args[1] == "180") orientation = DMDO_180;
  else if (args[1] == "270") orientation = DMDO_270;
  else return Usage("'" + args[1] + "' is not 0, 90, 180 or 270");
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  // dmFields names the members that count. With just the orientation flagged, the zeros in the
  // size and depth members are not taken as a request for a 0x0 mode.
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = orientation;
  const LONG rc = ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
  if (rc != DISP_CHANGE_SUCCESSFUL)
    return Failed("rotation to " + args[1] + " degrees: " + ChangeText(rc) + " (" + std::to_string(rc) + ")");
  if (json) return {control::kOk, "{\"degrees\":" + args[1] + ",\"orientation\":" + std::to_string(orientation) + "}\n", ""};
  return {control::kOk, "", ""};
}

Result DisplayState(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: display-state");
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  // CDS_TEST makes this a query: nothing on the screen changes, and the current orientation is
  // read back from mode below. Passing 0 here, as Rotate does, would apply the zeroed orientation
  // instead.
  const LONG rc = ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr);
  if (rc != DISP_CHANGE_SUCCESSFUL) return Failed("this terminal has no screen (no [display] in its profile, or a bare host)");
  int degrees = 0;
  switch (mode.dmDisplayOrientation) {
    case DMDO_90: degrees = 90; break;
    case DMDO_180: degrees = 180; break;
    case DMDO_270: degrees = 270; break;
    // DMDO_0 lands here and keeps the initial 0 degrees, as does a value outside the four known
    // ones.
    default: break;
  }
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  if (json)
    return {control::kOk,
            "{\"degrees\":" + std::to_string(degrees) + ",\"width\":" + std::to_string(width) +
                ",\"height\":" + std::to_string(height) + "}\n",
            ""};
  return {control::kOk,
          std::to_string(degrees) + " degrees, " + std::to_string(width) + "x" + std::to_string(height) + "\n", ""};
}

// Returns null and fills *failure when there is no driver; otherwise *failure is untouched.
// Callers must test the pointer and return their Result before using it.
BacklightHardware *Light(Result *failure) {
  BacklightHardware *b = BacklightHardware::Installed();
  if (b == nullptr) *failure = Failed("this terminal has no backlight driver (no [backlight] in its profile, or a bare host)");
  return b;
}

// Writes one bare object with no newline, so the caller can nest it under "display" and
// "keyboard". Flags are spelled out because a stream would print a bool as 1 or 0. Timeouts stay
// numeric: a 0 here is what LightText shows as "never".
void LightJson(std::ostringstream &out, const LightInfo &l) {
  out << "{\"present\":" << (l.present ? "true" : "false") << ",\"state\":" << JsonString(LightStateName(l.state))
      << ",\"intensity\":" << l.intensity << ",\"timeoutMs\":" << l.timeoutMs << ",\"dimTimeoutMs\":" << l.dimTimeoutMs
      << ",\"alwaysOn\":" << (l.alwaysOn ? "true" : "false") << ",\"sensor\":" << (l.sensor ? "true" : "false")
      << ",\"thresholdPercent\":" << l.thresholdPercent << "}";
}

void LightText(std::ostringstream &out, const char *name, const LightInfo &l) {
  // The std::string wrappers give both branches of each conditional the same type. A timeout of
  // 30000 prints as "30000 ms" and 0 as "never"; the threshold is printed just for a light that
  // has a sensor.
  out << name << (l.present ? "" : "  (none)") << "  " << LightStateName(l.state) << "  intensity " << l.intensity
      << "  timeout " << (l.timeoutMs == 0 ? std::string("never") : std::to_string(l.timeoutMs) + " ms") << "  dim "
      << (l.dimTimeoutMs == 0 ? std::string("never") : std::to_string(l.dimTimeoutMs) + " ms")
      << (l.alwaysOn ? "  always on" : "")
      << (l.sensor ? "  sensor threshold " + std::to_string(l.thresholdPercent) + " %" : std::string()) << "\n";
}

// Serves the four backlight commands, telling them apart by args[0]. Each branch checks its
// arguments before looking for the driver, so a mistyped command gets the usage text even on a
// terminal without a backlight.
Result Backlight(const std::vector<std::string> &args, bool json) {
  Result failure;
  const std::string &verb = args[0];
  if (verb == "backlight-activity") {
    if (args.size() != 1) return Usage("usage: backlight-activity");
    BacklightHardware *b = Light(&failure);
    if (b == nullptr) return failure;
    b->Activity();
    return {control::kOk, json ? "{\"activity\":true}\n" : "", ""};
  }
  if (verb == "backlight-ambient") {
    uint32_t percent = 0;
    // The size test must come first, since it guards the read of args[1]. ParseSmall then holds
    // percent to 0..100, so SetAmbient gets no larger value.
    if (args.size() != 2 || !ParseSmall(args[1], 100, &percent)) return Usage("usage: backlight-ambient PERCENT (0..100)");
    BacklightHardware *b = Light(&failure);
    if (b == nullptr) return failure;
    b->SetAmbient(percent);
    return {control::kOk, json ? "{\"ambientPercent\":" + std::to_string(percent) + "}\n" : "", ""};
  }
  if (verb == "backlight-power") {
    if (args.size() != 2 || (args[1] != "ac" && args[1] != "battery")) return Usage("usage: backlight-power ac|battery");
    BacklightHardware *b = Light(&failure);
    if (b == nullptr) return failure;
    // args[1] is known to be "ac" or "battery" by now, so a single comparison decides both cases.
    b->SetAcPower(args[1] == "ac");
    return {control::kOk, json ? "{\"ac\":" + std::string(args[1] == "ac" ? "true" : "false") + "}\n" : "", ""};
  }
  // Any verb not matched above ends up here; with the names registered below, that is
  // backlight-state alone. A new backlight command needs its own branch before this line, or it
  // would answer with the state.
  if (args.size() != 1) return Usage("usage: backlight-state");
  BacklightHardware *b = Light(&failure);
  if (b == nullptr) return failure;
  // One State call feeds the whole reply, so both lights and the shared values come from the same
  // copy.
  const BacklightInfo s = b->State();
  std::ostringstream out;
  if (json) {
    out << "{\"display\":";
    LightJson(out, s.display);
    out << ",\"keyboard\":";
    LightJson(out, s.keyboard);
    out << ",\"ac\":" << (s.ac ? "true" : "false") << ",\"ambientPercent\":" << s.ambientPercent
        << ",\"reloads\":" << s.reloads << "}\n";
    return {control::kOk, out.str(), ""};
  }
  // The trailing blank pads the name to the eight letters of "keyboard", which keeps the two
  // lines' columns aligned.
  LightText(out, "display ", s.display);
  LightText(out, "keyboard", s.keyboard);
  out << "power     " << (s.ac ? "AC" : "battery") << "\nambient   " << s.ambientPercent << " %\n";
  return {control::kOk, out.str(), ""};
}

Result Touch(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: touch-state");
  TouchHardware *t = TouchHardware::Installed();
  if (t == nullptr) return Failed("this terminal has no touch panel (no [touch] in its profile, or a bare host)");
  const TouchInfo s = t->State();
  // Used for the JSON form, which carries every flag and the reload count; the text form says yes
  // or no and leaves out the two entry flags and the count.
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::ostringstream out;
  if (json) {
    out << "{\"installed\":" << b(s.installed) << ",\"enabled\":" << b(s.enabled) << ",\"module\":" << b(s.module)
        << ",\"capsEntry\":" << b(s.capsEntry) << ",\"enableEntry\":" << b(s.enableEntry)
        << ",\"registryReloads\":" << s.registryReloads << "}\n";
  } else {
    out << "installed  " << (s.installed ? "yes" : "no") << "\nenabled    " << (s.enabled ? "yes" : "no")
        << "\nTOUCH.DLL  " << (s.module ? "loadable" : "absent") << "\n";
  }
  return {control::kOk, out.str(), ""};
}

// The initialiser runs during static initialisation, so the commands are registered without an
// explicit call. The && chain stops at the first AddCommand that returns false, and the names
// after it are then not added.
const bool g_registered = control::AddCommand("display-rotate", &Rotate) &&
                          control::AddCommand("display-state", &DisplayState) &&
                          control::AddCommand("backlight-activity", &Backlight) &&
                          control::AddCommand("backlight-ambient", &Backlight) &&
                          control::AddCommand("backlight-power", &Backlight) &&
                          control::AddCommand("backlight-state", &Backlight) && control::AddCommand("touch-state", &Touch);

}  // namespace
}  // namespace vslemu
