// vsl display / touch / backlight: the display's properties and orientation,
// the touch screen and the backlight settings through the library's flat API;
// rotation and the lights' hardware through the terminal's control commands.
#include <iostream>
#include <memory>
#include <string>

#include "VslSdkCommon/display.h"
#include "VslSdkCommon/platform_type.h"
#include "vsl.h"
#include "vslhost/platform.h"
#include "vslproto/backlight.h"
#include "vslproto/driver_parameter.h"

namespace vsl {
namespace {

namespace bkl = vsl::proto::backlight;
namespace param = vsl::proto::driver_parameter;

// Implements three command groups that read and change the display, the touch screen and the
// backlight. AddDisplayCommands builds the command tree and binds option values to one shared Args
// object; the chosen callback then hands them to a function here or to RunControl. Queries and
// setting changes use the library's flat API after checking for a local terminal, while rotation
// and the emulated hardware go through control commands. Most queries print either tab-separated
// or aligned text, or JSON when ctx.json is set. Watching the orientation is the one long-running
// command, with its own window and message loop.
const char *B(bool v) { return v ? "true" : "false"; }

// --- display ---------------------------------------------------------------------

// The current orientation in degrees, or -1 when the screen does not say.
int Degrees() {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  // With CDS_TEST and only the orientation field selected, the call changes nothing and fills in
  // the current orientation. Without the flag it would request a switch to orientation 0.
  if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL) return -1;
  switch (mode.dmDisplayOrientation) {
    case DMDO_0: return 0;
    case DMDO_90: return 90;
    case DMDO_180: return 180;
    case DMDO_270: return 270;
    default: return -1;
  }
}

void Show(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl display")) return;
  const auto props = VantorSolvane::DisplayManager::GetDisplayProperties();
  bool enabled = false;
  bool installed = false;
  const SdkErrorCode touch = system_TouchscreenStatus(&enabled, &installed);
  const int degrees = Degrees();
  if (ctx.json) {
    std::cout << "{\"properties\":{";
    for (std::size_t i = 0; i < props.size(); ++i)
      std::cout << (i ? "," : "") << JsonString(Utf16ToUtf8(props[i].first)) << ":"
                << JsonString(Utf16ToUtf8(props[i].second));
    // The touch result code appears only in JSON. An orientation of -1 becomes null here and
    // "unknown" in the text form, so a reader never sees -1 as an angle.
    std::cout << "},\"touch\":{\"installed\":" << B(installed) << ",\"enabled\":" << B(enabled)
              << ",\"result\":" << touch << "},\"orientation\":"
              << (degrees < 0 ? std::string("null") : std::to_string(degrees)) << "}\n";
    return;
  }
  for (const auto &[name, value] : props) std::cout << Utf16ToUtf8(name) << "\t" << Utf16ToUtf8(value) << "\n";
  std::cout << "Touch Screen Enabled\t" << (enabled ? "True" : "False") << "\n"
            << "Orientation\t" << (degrees < 0 ? std::string("unknown") : std::to_string(degrees)) << "\n";
}

// State shared between the message loop and WatchProc. It lives on WatchOrientation's stack and is
// reachable through g_watch only while that function runs.
struct Watch {
  Context *ctx = nullptr;
  int seen = 0;
};
Watch *g_watch = nullptr;

LRESULT WatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_SETTINGCHANGE is broadcast for many settings; other values of wp go to default handling and
  // are not counted. The message carries no angle here, so it is queried afresh.
  if (msg == WM_SETTINGCHANGE && wp == SETTINGCHANGE_RESET && g_watch != nullptr) {
    const int d = Degrees();
    std::cout << (g_watch->ctx->json ? "{\"event\":\"orientation\",\"degrees\":" + std::to_string(d) + "}"
                                     : "orientation  " + std::to_string(d))
              << std::endl;
    // WatchOrientation compares this count with its limit after each dispatched message.
    ++g_watch->seen;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Prints orientation changes until the count is reached or the time is up; zero or less for either
// means no such limit. Running out of time is a normal end and leaves the exit code alone.
void WatchOrientation(Context &ctx, int count, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl display watch")) return;
  Watch state;
  state.ctx = &ctx;
  // Set before the window exists, because WatchProc can be called while CreateWindowExW is still
  // running.
  g_watch = &state;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WatchProc;
  wc.lpszClassName = u"VslDisplayWatch";
  RegisterClassW(&wc);
  // A top-level window is needed, since broadcast messages do not reach message-only windows. It
  // has zero size and is never shown.
  HWND window = CreateWindowExW(0, u"VslDisplayWatch", u"vsl display watch", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  if (window != nullptr) {
    // Flushed at once, so a program reading this through a pipe knows the watch has begun before
    // it causes a rotation.
    std::cout << (ctx.json ? std::string("{\"watching\":\"orientation\"}") : std::string("watching the orientation"))
              << std::endl;
    std::cerr << "vsl: rotate (vsl display rotate 90 from another shell); Ctrl-C stops\n";
    const DWORD start = GetTickCount();
    while (count <= 0 || state.seen < count) {
      DWORD wait = INFINITE;
      if (seconds > 0) {
        const DWORD limit = static_cast<DWORD>(seconds * 1000.0);
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFF00 and
        // a current tick of 0x100 give 512 ms.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limit) break;
        // Only the remaining time is waited for. With 2.5 seconds the limit is 2500; after 1000 ms
        // the wait is 1500, so earlier messages do not extend the deadline.
        wait = limit - elapsed;
      }
      MSG msg;
      // The queue is emptied before waiting, because MsgWaitForMultipleObjects does not wake for
      // messages already seen there. Going back to the loop's top rechecks the count and the
      // deadline after each one.
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        continue;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
    DestroyWindow(window);
  } else {
    std::cerr << "vsl: cannot create the watching window\n";
    ctx.exitCode = kFailed;
  }
  // The class can be unregistered only once its window is destroyed. g_watch is cleared last,
  // before the state it points to goes out of scope.
  UnregisterClassW(u"VslDisplayWatch", nullptr);
  g_watch = nullptr;
}

// --- backlight -------------------------------------------------------------------

const char *SettingName(int id) {
  // Indexed by setting id. Even and odd neighbours form a pair, and where both have the same
  // label, as with ids 4 and 5, the listing tells them apart by id alone.
  static const char *const kNames[BACKLIGHT_SETTING_COUNT] = {
      "display always on (AC)",   "display always on (battery)",  "keyboard always on (AC)",
      "keyboard always on (battery)", "display dim timeout",       "display dim timeout",
      "keyboard dim timeout",     "keyboard dim timeout",         "display intensity %",
      "display intensity %",      "keyboard intensity %",         "keyboard intensity %",
      "display timeout (AC)",     "display timeout (battery)",    "keyboard timeout (AC)",
      "keyboard timeout (battery)", "display sensor threshold %", "display sensor threshold %",
      "keyboard sensor threshold %", "keyboard sensor threshold %",
  };
  return id >= 0 && id < BACKLIGHT_SETTING_COUNT ? kNames[id] : "unknown";
}

// Whether BKL1: itself answers the setting (the request the library makes
// first), or the library falls back to the control panel's registry values.
bool DriverAnswers(int id) {
  // The platform decides how ids map to driver parameters. On a Pocket PC, ids 0 and 2 share the
  // AC always-on parameter, so power source matters and the light does not. Elsewhere ids 0 and 1
  // share the display's parameter, so the light matters and the power source does not.
  const bool ppc = GetPlatformType() == VSL_PLATFORM_TYPE_POCKETPC;
  DWORD parameter = 0;
  // Intensities and thresholds are marked as ranged. For these the driver must answer both the
  // range request and the plain value request to count as the source.
  bool ranged = false;
  switch (id) {
    case 0: case 1: parameter = ppc ? (id == 0 ? bkl::kParamAcAlwaysOn : bkl::kParamBatteryAlwaysOn) : bkl::kParamDisplayAlwaysOn; break;
    case 2: case 3: parameter = ppc ? (id == 2 ? bkl::kParamAcAlwaysOn : bkl::kParamBatteryAlwaysOn) : bkl::kParamKeyboardAlwaysOn; break;
    case 4: case 5: parameter = bkl::kParamDisplayDimTimeout; break;
    case 6: case 7: parameter = bkl::kParamKeyboardDimTimeout; break;
    case 8: case 9: parameter = bkl::kParamDisplayIntensity; ranged = true; break;
    case 10: case 11: parameter = bkl::kParamKeyboardIntensity; ranged = true; break;
    // Ids 12 and 14 are grouped because a Pocket PC has one AC timeout parameter for both lights.
    // On other platforms 12 picks the display's timeout and 14 the keyboard's.
    case 12: case 14: parameter = ppc ? bkl::kParamAcTimeout : (id == 12 ? bkl::kParamDisplayTimeout : bkl::kParamKeyboardTimeout); break;
    case 13: case 15: parameter = ppc ? bkl::kParamBatteryTimeout : (id == 13 ? bkl::kParamDisplayTimeout : bkl::kParamKeyboardTimeout); break;
    case 16: case 17: parameter = bkl::kParamDisplayThreshold; ranged = true; break;
    // Takes ids 18 and 19, and would also take an id out of range, so callers must pass a valid
    // one. ListSettings does so by its loop bounds.
    default: parameter = bkl::kParamKeyboardThreshold; ranged = true; break;
  }
  HANDLE h = CreateFileW(bkl::kStreamName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // If the stream cannot be opened, the driver cannot have answered, and ListSettings reports the
  // registry as the source.
  if (h == INVALID_HANDLE_VALUE) return false;
  // Sized for the range answer and reused for the plain value. The contents are not examined; only
  // the success of the requests counts.
  BYTE answer[param::kRangeAnswerSize] = {};
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, ranged ? param::IOCTL_GET_PARAMETER_RANGE : param::IOCTL_GET_PARAMETER, &parameter,
                            sizeof parameter, answer, ranged ? param::kRangeAnswerSize : sizeof(param::DriverParameterValue),
                            &returned, nullptr);
  if (ok && ranged) ok = DeviceIoControl(h, param::IOCTL_GET_PARAMETER, &parameter, sizeof parameter, answer,
                                         sizeof(param::DriverParameterValue), &returned, nullptr);
  CloseHandle(h);
  return ok != FALSE;
}

void ListSettings(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl backlight")) return;
  if (ctx.json) std::cout << "[";
  for (int id = 0; id < BACKLIGHT_SETTING_COUNT; ++id) {
    LONG value = 0;
    // A first argument of 1 reads into value, while SetSetting passes 0 to write it. A failed read
    // does not stop the list: its row shows the code and the source "none", and the driver is not
    // asked.
    const SdkErrorCode rc = backlight_Setting(1, id, &value);
    const char *source = rc != 0 ? "none" : DriverAnswers(id) ? "driver" : "registry";
    if (ctx.json) {
      std::cout << (id ? "," : "") << "{\"id\":" << id << ",\"name\":" << JsonString(SettingName(id))
                << ",\"value\":" << (rc == 0 ? std::to_string(value) : std::string("null"))
                << ",\"source\":" << JsonString(source) << ",\"result\":" << rc << "}";
    } else {
      std::cout << id << "\t" << SettingName(id) << "\t" << (rc == 0 ? std::to_string(value) : Hex(rc, 8)) << "\t"
                << source << "\n";
    }
  }
  if (ctx.json) std::cout << "]\n";
}

// Turns the text into an id and leaves *id untouched on failure. The parsed value is unsigned, so
// one upper bound is enough: 19 passes and 20 is refused with a usage error.
bool ParseId(Context &ctx, const std::string &text, int *id) {
  uint32_t v = 0;
  if (!ParseCode(text, &v) || v >= BACKLIGHT_SETTING_COUNT) {
    std::cerr << "vsl: '" << text << "' is not a backlight setting id (0..19; vsl backlight lists them)\n";
    ctx.exitCode = kUsage;
    return false;
  }
  *id = static_cast<int>(v);
  return true;
}

void GetSetting(Context &ctx, const std::string &idText) {
  int id = 0;
  // The id is checked first, so a mistyped one gives a usage error even where no local terminal is
  // available.
  if (!ParseId(ctx, idText, &id) || !ctx.NeedLocalTerminal("vsl backlight get")) return;
  LONG value = 0;
  if (!CheckCode(ctx, "backlight_Setting", backlight_Setting(1, id, &value))) return;
  if (ctx.json) std::cout << "{\"id\":" << id << ",\"value\":" << value << "}\n";
  else std::cout << value << "\n";
}

void SetSetting(Context &ctx, const std::string &idText, const std::string &valueText) {
  int id = 0;
  uint32_t v = 0;
  if (!ParseId(ctx, idText, &id)) return;
  // The setting is passed as a signed 32-bit LONG. 2147483647 is the largest value that fits;
  // 2147483648 would turn negative in the cast below.
  if (!ParseCode(valueText, &v) || v > 0x7FFFFFFFu) {
    std::cerr << "vsl: '" << valueText << "' is not a value 0..2147483647\n";
    ctx.exitCode = kUsage;
    return;
  }
  if (!ctx.NeedLocalTerminal("vsl backlight set")) return;
  LONG value = static_cast<LONG>(v);
  CheckCode(ctx, "backlight_Setting", backlight_Setting(0, id, &value));
}

void Sensors(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl backlight sensors")) return;
  BOOL display = FALSE;
  BOOL keyboard = FALSE;
  // The first argument picks the light: 1 for the display, 0 for the keyboard. Both outputs start
  // as FALSE, so a call that leaves its output alone reads as no sensor.
  backlight_hasLightSensor(1, &display);
  backlight_hasLightSensor(0, &keyboard);
  if (ctx.json) std::cout << "{\"display\":" << B(display) << ",\"keyboard\":" << B(keyboard) << "}\n";
  else std::cout << "display   " << (display ? "sensor" : "none") << "\nkeyboard  " << (keyboard ? "sensor" : "none") << "\n";
}

// Prints constant tables from the protocol header, so unlike its neighbours it needs no local
// terminal.
void Times(Context &ctx) {
  // Taking the array by reference to exactly eight entries makes the compiler reject a table of
  // another length, which the fixed loop below relies on. The last flag drops the comma after the
  // final JSON member.
  auto list = [&](const char *name, const DWORD (&times)[8], bool last) {
    if (ctx.json) {
      std::cout << JsonString(name) << ":[";
      for (int i = 0; i < 8; ++i) std::cout << (i ? "," : "") << times[i];
      std::cout << "]" << (last ? "" : ",");
      return;
    }
    std::cout << name;
    // The always-on marker is spelled out as "always" in text only; JSON keeps the raw number so
    // that the arrays hold a single type.
    for (DWORD t : times) std::cout << "  " << (t == bkl::kAlwaysOnTime ? std::string("always") : std::to_string(t));
    std::cout << "\n";
  };
  if (ctx.json) std::cout << "{";
  list("displayDim", bkl::kValidDisplayDimTimes, false);
  list("displayOn", bkl::kValidDisplayOnTimes, false);
  list("keyboardOn", bkl::kValidKeyboardOnTimes, true);
  if (ctx.json) std::cout << "}\n";
}

}  // namespace

void AddDisplayCommands(CLI::App &app, Context &ctx) {
  struct Args {
    std::string degrees, id, value, percent, source;
    int count = 0;
    double seconds = 0;
  };
  // The options store into these fields during parsing, after this function has returned. The
  // callbacks hold copies of the shared pointer, which keeps the fields alive until then.
  auto a = std::make_shared<Args>();

  auto *disp = app.add_subcommand("display", "The display's properties, touch screen and orientation");
  disp->require_subcommand(0, 1);
  auto *rotate = disp->add_subcommand("rotate", "Rotate the screen through the platform's display change");
  // The membership check refuses anything else, such as 45, while parsing, so the callback only
  // ever passes on one of the four angles.
  rotate->add_option("DEGREES", a->degrees, "0, 90, 180 or 270")->required()->check(CLI::IsMember({"0", "90", "180", "270"}));
  rotate->callback([&ctx, a] { ctx.RunControl({"display-rotate", a->degrees}); });
  auto *watch = disp->add_subcommand("watch", "Print every orientation change");
  watch->add_option("--count", a->count, "Stop after this many changes");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { WatchOrientation(ctx, a->count, a->seconds); });
  // The parent's callback also runs when a subcommand was given. Without the empty check, "display
  // rotate 90" would print the properties as well.
  disp->callback([&ctx, disp] {
    if (disp->get_subcommands().empty()) Show(ctx);
  });

  auto *touch = app.add_subcommand("touch", "The touch screen: on, off, status");
  touch->require_subcommand(1);
  // One loop builds both commands. Each callback must capture on by value, because the loop
  // variable is gone by the time it runs.
  for (bool on : {true, false}) {
    touch->add_subcommand(on ? "on" : "off", on ? "Enable the touch screen" : "Disable the touch screen")
        ->callback([&ctx, on] {
          if (!ctx.NeedLocalTerminal(on ? "vsl touch on" : "vsl touch off")) return;
          CheckCode(ctx, "system_EnableTouchscreen", system_EnableTouchscreen(on ? 1 : 0));
        });
  }
  touch->add_subcommand("status", "Whether a touch screen is installed and enabled")->callback([&ctx] {
    if (!ctx.NeedLocalTerminal("vsl touch status")) return;
    bool enabled = false;
    bool installed = false;
    const SdkErrorCode rc = system_TouchscreenStatus(&enabled, &installed);
    if (ctx.json)
      std::cout << "{\"installed\":" << B(installed) << ",\"enabled\":" << B(enabled) << ",\"result\":" << rc << "}\n";
    else
      std::cout << "installed  " << (installed ? "yes" : "no") << "\nenabled    " << (enabled ? "yes" : "no") << "\n";
    // Checked after printing, so the status line appears even when the query failed, and the
    // failure is then reported separately.
    CheckCode(ctx, "system_TouchscreenStatus", rc);
  });
  touch->add_subcommand("panel", "The emulated touch panel's own view (hardware control)")->callback([&ctx] {
    ctx.RunControl({"touch-state"});
  });

  auto *light = app.add_subcommand("backlight", "Backlight settings, sensors and the emulated lights");
  light->require_subcommand(0, 1);
  auto *get = light->add_subcommand("get", "Print one setting (vsl backlight lists the ids)");
  // get and set both bind to the same id field. That works because at most one backlight
  // subcommand is accepted per run.
  get->add_option("ID", a->id, "Setting id 0..19")->required();
  get->callback([&ctx, a] { GetSetting(ctx, a->id); });
  auto *set = light->add_subcommand("set", "Change one setting");
  set->add_option("ID", a->id, "Setting id 0..19")->required();
  set->add_option("VALUE", a->value, "Milliseconds, percent, or 0/1")->required();
  set->callback([&ctx, a] { SetSetting(ctx, a->id, a->value); });
  light->add_subcommand("sensors", "Which lights have a light sensor")->callback([&ctx] { Sensors(ctx); });
  light->add_subcommand("times", "The valid dim and on times")->callback([&ctx] { Times(ctx); });
  light->add_subcommand("activity", "A key press or touch on the emulated terminal (hardware control)")
      ->callback([&ctx] { ctx.RunControl({"backlight-activity"}); });
  auto *ambient = light->add_subcommand("ambient", "What the emulated light sensors read (hardware control)");
  ambient->add_option("PERCENT", a->percent, "0..100")->required();
  ambient->callback([&ctx, a] { ctx.RunControl({"backlight-ambient", a->percent}); });
  auto *power = light->add_subcommand("power", "The power source whose timeouts the lights follow (hardware control)");
  power->add_option("SOURCE", a->source, "ac or battery")->required()->check(CLI::IsMember({"ac", "battery"}));
  power->callback([&ctx, a] { ctx.RunControl({"backlight-power", a->source}); });
  light->add_subcommand("state", "Each emulated light's state and settings (hardware control)")
      ->callback([&ctx] { ctx.RunControl({"backlight-state"}); });
  // As with display, the parent lists the settings only when no subcommand was chosen.
  light->callback([&ctx, light] {
    if (light->get_subcommands().empty()) ListSettings(ctx);
  });
}

}  // namespace vsl
