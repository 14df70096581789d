// vsl scanner ...: the scan control service through the library's flat API;
// vsl scan plays a bar code on the emulated scanner.
#include <iostream>
#include <memory>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/scanner.h"
#include "vsl.h"
#include "vslhost/platform.h"
#include "vslhost/windows.h"
#include "vslproto/scan_control.h"

namespace vsl {

// Drives the scan-control service and prints what it reports, as text or as JSON. A command that
// uses the service first asks Supported, then holds an Instance so that the service's process-wide
// instance is ended on return, and passes error codes through CheckCode, which prints the details
// and sets the exit code. Watching registers a hidden window and runs a message loop, with the
// window procedure printing and counting events. Commands that play the emulated hardware only
// send words through ctx.RunControl.
bool CheckCode(Context &ctx, const char *what, uint32_t code) {
  if (code == 0) return true;
  char details[260] = {0};
  vslsdkerrors_getErrorDetails(code, details);
  std::cerr << "vsl: " << what << ": " << Hex(code, 8) << " " << details << "\n";
  ctx.exitCode = kFailed;
  return false;
}

namespace {

// Ends the process-wide scan-control instance on every path.
struct Instance {
  ~Instance() { Scanner_SCS_EndInstance(); }
};

// Each of the two refusals leaves its message or result with the caller's context, so callers
// simply return. The terminal is checked first, because the service is asked for in this process.
bool Supported(Context &ctx, const char *what) {
  if (!ctx.NeedLocalTerminal(std::string("vsl scanner ") + what)) return false;
  if (!Scanner_SCS_Supported()) {
    std::cerr << "vsl: this terminal has no scan-control service (SCS0:)\n";
    ctx.exitCode = kFailed;
    return false;
  }
  return true;
}

// "Unknown" is also a signal: Symbologies skips the codes that come back with this name.
std::string SymbologyName(DWORD code) {
  WCHAR name[260] = {0};
  if (Scanner_SCS_GetSymbologyName(code, name, 260) != 0) return "Unknown";
  return Utf16ToUtf8(name);
}

void Settings(Context &ctx) {
  if (!Supported(ctx, "settings")) return;
  Instance inst;
  DWORD count = 0;
  if (!CheckCode(ctx, "Scanner_SCS_GetSettingCount", Scanner_SCS_GetSettingCount(&count))) return;
  if (ctx.json) std::cout << "[";
  // The service numbers its settings but stores values by key, so each index is first turned into
  // a key and the key into a value.
  for (DWORD i = 0; i < count; ++i) {
    WCHAR key[260] = {0};
    if (!CheckCode(ctx, "Scanner_SCS_GetSettingKey", Scanner_SCS_GetSettingKey(i, key, 260))) return;
    DWORD value = 0;
    if (!CheckCode(ctx, "Scanner_SCS_GetSettingValue", Scanner_SCS_GetSettingValue(key, &value))) return;
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"key\":" << JsonString(Utf16ToUtf8(key)) << ",\"value\":" << value << "}";
    else
      std::cout << Shown(Utf16ToUtf8(key)) << "\t" << value << "\n";
  }
  if (ctx.json) std::cout << "]\n";
}

void Get(Context &ctx, const std::string &key) {
  if (!Supported(ctx, "get")) return;
  Instance inst;
  DWORD value = 0;
  auto k = Utf8ToUtf16(key);
  if (!CheckCode(ctx, "Scanner_SCS_GetSettingValue", Scanner_SCS_GetSettingValue(k.c_str(), &value))) return;
  if (ctx.json) std::cout << "{\"key\":" << JsonString(key) << ",\"value\":" << value << "}\n";
  else std::cout << value << "\n";
}

void Set(Context &ctx, const std::string &key, const std::string &text, bool reload) {
  uint32_t value = 0;
  // Checked before the service is touched, so a mistyped value is a usage error even where there
  // is no scanner.
  if (!ParseCode(text, &value)) {
    std::cerr << "vsl: '" << text << "' is not a 32-bit value\n";
    ctx.exitCode = kUsage;
    return;
  }
  if (!Supported(ctx, "set")) return;
  Instance inst;
  auto k = Utf8ToUtf16(key);
  if (!CheckCode(ctx, "Scanner_SCS_SetSettingValue", Scanner_SCS_SetSettingValue(k.c_str(), value))) return;
  // Storing a value does not change the running scanner; the reload does. It runs only after the
  // value was stored, and a failure here still sets the exit code.
  if (reload) CheckCode(ctx, "Scanner_SCS_ReloadSettings", Scanner_SCS_ReloadSettings());
}

void Status(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl scanner status")) return;
  // Supported() is not used here, because a missing service is an answer for status to print and
  // not a failure.
  bool supported = Scanner_SCS_Supported();
  bool enabled = false;
  // Without the service this call is skipped and the scanner is shown as not enabled.
  if (supported) Scanner_SCS_IsEnabled(&enabled);
  // Ended by hand at this point, since the calls that follow do not go through the Scanner_SCS
  // functions.
  Scanner_SCS_EndInstance();
  std::string internal = Utf16ToUtf8(scanDetect_GetInternalScannerType());
  std::string external = Utf16ToUtf8(scanDetect_GetExternalScannerType());
  bool present = isScannerPresent() != FALSE;
  // Zeroed so that it reads as an empty list if nothing is written to it. The text output then
  // shows "(none)", while the JSON carries an empty string.
  WCHAR devices[260] = {0};
  GetImageCaptureDevices(devices, 260);
  if (ctx.json) {
    std::cout << "{\"supported\":" << (supported ? "true" : "false") << ",\"enabled\":" << (enabled ? "true" : "false")
              << ",\"present\":" << (present ? "true" : "false") << ",\"internal\":" << JsonString(internal)
              << ",\"external\":" << JsonString(external) << ",\"imagers\":" << JsonString(Utf16ToUtf8(devices)) << "}\n";
    return;
  }
  std::cout << "scan control   " << (supported ? "SCS0: present" : "absent") << "\n"
            << "enabled        " << (enabled ? "yes" : "no") << "\n"
            << "scanner        " << (present ? "present" : "absent") << "\n"
            << "internal type  " << internal << "\n"
            << "external type  " << external << "\n"
            << "imagers        " << (devices[0] != 0 ? Utf16ToUtf8(devices) : std::string("(none)")) << "\n";
}

void Symbologies(Context &ctx) {
  if (!Supported(ctx, "symbologies")) return;
  Instance inst;
  if (ctx.json) std::cout << "[";
  // The comma depends on what has been printed and not on the code, because codes without a name
  // are skipped and the first one printed need not be 1.
  bool first = true;
  for (DWORD code = 1; code <= proto::scanner::kMaxSymbologyCode; ++code) {
    std::string name = SymbologyName(code);
    if (name == "Unknown") continue;
    DWORD imager = 0;
    // A symbology without an imager code is not an error: the JSON shows null and the text leaves
    // the column out.
    bool mapped = Scanner_KORVAtoImagerBarcodeSymbology(code, &imager) == 0;
    if (ctx.json) {
      std::cout << (first ? "" : ",") << "{\"code\":" << code << ",\"name\":" << JsonString(name)
                << ",\"imager\":" << (mapped ? std::to_string(imager) : std::string("null")) << "}";
    } else {
      std::cout << code << "\t" << name << (mapped ? "\t(imager " + std::to_string(imager) + ")" : std::string()) << "\n";
    }
    first = false;
  }
  if (ctx.json) std::cout << "]\n";
}

struct WatchState {
  Context *ctx = nullptr;
  int seen = 0;
};
// Gives WatchProc and Print access to the state inside Watch, which a window procedure cannot be
// handed directly. It is set only while Watch runs.
WatchState *g_watch = nullptr;

// Takes both forms of an event, writes the one asked for and counts it towards --count. It reads
// g_watch without a test, so it may be called only during a watch. The flush lets a script see
// each event at once.
void Print(const std::string &text, const std::string &json) {
  std::cout << (g_watch->ctx->json ? json : text) << std::endl;
  ++g_watch->seen;
}

LRESULT WatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COPYDATA: {
      const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lp);
      // The text is UTF-16, so an odd number of bytes cannot be right, and a null pointer is
      // accepted only with a length of zero. Returning 0 tells the sender that the message was not
      // taken.
      if (cds == nullptr || (cds->cbData % 2) != 0 || (cds->cbData > 0 && cds->lpData == nullptr)) return 0;
      // The length comes from the byte count and not from a terminator: 26 bytes give 13
      // characters, and a zero inside the data is kept. The copy is needed because the sender's
      // memory is valid only during this message.
      std::u16string text(static_cast<const char16_t *>(cds->lpData), cds->cbData / 2);
      // Only the low byte is taken as the symbology, so 0x0105 is looked up as 5.
      std::string name = SymbologyName(static_cast<DWORD>(cds->dwData & 0xFF));
      Print("barcode  " + name + "  " + Shown(Utf16ToUtf8(text)),
            "{\"event\":\"barcode\",\"symbology\":" + JsonString(name) + ",\"data\":" + JsonString(Utf16ToUtf8(text)) + "}");
      return 1;
    }
    case proto::scanner::SCS_MSG_SCAN_FAILED:
      Print("scan failed  reason " + std::to_string(wp), "{\"event\":\"scanFailed\",\"reason\":" + std::to_string(wp) + "}");
      return 1;
    case proto::scanner::SCS_MSG_TRIGGER_ACTIVE:
    case proto::scanner::SCS_MSG_TRIGGER_INACTIVE: {
      // Both messages share this branch, and the message number alone tells which state it is.
      int state = msg == proto::scanner::SCS_MSG_TRIGGER_ACTIVE ? 1 : 0;
      Print(std::string("trigger  ") + (state ? "active" : "inactive"), "{\"event\":\"trigger\",\"state\":" + std::to_string(state) + "}");
      return 1;
    }
    case proto::scanner::SCS_MSG_SINGLE_CLICK:
      Print("single click", "{\"event\":\"singleClick\"}");
      return 1;
    case proto::scanner::SCS_MSG_DOUBLE_CLICK: {
      // The low 16 bits are one UTF-16 unit, so 0x41 becomes "A".
      std::string ch = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(wp & 0xFFFF)));
      Print("double click  " + Shown(ch), "{\"event\":\"doubleClick\",\"char\":" + JsonString(ch) + "}");
      return 1;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void Watch(Context &ctx, int count, double seconds) {
  if (!Supported(ctx, "watch")) return;
  // Declared before the window is made, so it is destroyed after the window has been deregistered
  // and the service is still there for that call.
  Instance inst;
  WatchState state;
  state.ctx = &ctx;
  // Must come before CreateWindowExW, which already calls WatchProc, and must be cleared before
  // the local state goes away.
  g_watch = &state;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WatchProc;
  wc.lpszClassName = u"VslScannerWatch";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"VslScannerWatch", u"vsl scanner watch", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Events come only after the window is registered, so the line announcing the watch is printed
  // after this succeeds.
  if (window != nullptr && CheckCode(ctx, "Scanner_SCS_Register", Scanner_SCS_Register(window))) {
    std::cout << (ctx.json ? std::string("{\"watching\":\"scanner\"}") : std::string("watching the scanner")) << std::endl;
    std::cerr << "vsl: scan (vsl scan EAN13 4006381333931 from another shell); Ctrl-C stops\n";
    const DWORD start = GetTickCount();
    // A count of 0, the default here, means no limit.
    while (count <= 0 || state.seen < count) {
      DWORD wait = INFINITE;
      if (seconds > 0) {
        // The rest of the time is worked out on each pass: for 1.5 seconds the limit is 1500, and
        // after 400 ms the wait is 1100. Without --timeout the wait has no end.
        DWORD limit = static_cast<DWORD>(seconds * 1000.0), elapsed = GetTickCount() - start;
        if (elapsed >= limit) break;
        wait = limit - elapsed;
      }
      MSG msg;
      // Takes waiting messages one by one before sleeping, since the wait below does not wake for
      // those an earlier peek has already seen.
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        continue;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
    // The service must let go of the window while it still exists.
    Scanner_SCS_DeRegister(window);
  }
  // The window is destroyed before its class is unregistered, which fails while a window of the
  // class is left.
  if (window != nullptr) DestroyWindow(window);
  UnregisterClassW(u"VslScannerWatch", nullptr);
  g_watch = nullptr;
}

}  // namespace

void AddScannerCommands(CLI::App &app, Context &ctx) {
  auto *sc = app.add_subcommand("scanner", "The bar-code scanner: settings, state, soft scans, events");
  sc->require_subcommand(1);
  struct Args {
    std::string key, value, symbology, data, reason, onoff, kind, ch;
    bool reload = false, hex = false;
    int count = 0;
    double seconds = 0;
  };
  // Also used by the scan command further down, which hangs off app and not off scanner. The
  // callbacks keep it alive for the options bound to it.
  auto a = std::make_shared<Args>();

  sc->add_subcommand("settings", "List the scanner's named settings and their values")->callback([&ctx] { Settings(ctx); });
  auto *get = sc->add_subcommand("get", "Print one setting");
  get->add_option("KEY", a->key, "Setting name")->required();
  get->callback([&ctx, a] { Get(ctx, a->key); });
  auto *set = sc->add_subcommand("set", "Change a stored setting (the scanner takes it over on reload)");
  set->add_option("KEY", a->key, "Setting name")->required();
  set->add_option("VALUE", a->value, "New value")->required();
  set->add_flag("--reload", a->reload, "Reload the settings into the scanner afterwards");
  set->callback([&ctx, a] { Set(ctx, a->key, a->value, a->reload); });
  sc->add_subcommand("reload", "Make the scanner take over the stored settings")->callback([&ctx] {
    if (!Supported(ctx, "reload")) return;
    Instance inst;
    CheckCode(ctx, "Scanner_SCS_ReloadSettings", Scanner_SCS_ReloadSettings());
  });
  for (bool on : {true, false}) {
    // The flag is captured by value, so each of the two subcommands keeps its own setting after
    // the loop ends.
    sc->add_subcommand(on ? "enable" : "disable", on ? "Enable the scanner" : "Disable the scanner")->callback([&ctx, on] {
      if (!Supported(ctx, on ? "enable" : "disable")) return;
      Instance inst;
      CheckCode(ctx, "Scanner_SCS_SetEnabled", Scanner_SCS_SetEnabled(on));
    });
  }
  sc->add_subcommand("softscan", "Fire the scanner from software")->callback([&ctx] {
    if (!Supported(ctx, "softscan")) return;
    Instance inst;
    // Busy is an answer and not an error: it is printed and the exit code stays as it was.
    bool busy = false;
    if (!CheckCode(ctx, "Scanner_SCS_SoftScan", Scanner_SCS_SoftScan(&busy))) return;
    std::cout << (ctx.json ? std::string("{\"busy\":") + (busy ? "true" : "false") + "}" : busy ? "busy" : "fired") << "\n";
  });
  sc->add_subcommand("status", "Scanner presence, types, enabled state and image capture devices")->callback([&ctx] { Status(ctx); });
  sc->add_subcommand("symbologies", "Symbology codes with their names and imager codes")->callback([&ctx] { Symbologies(ctx); });
  auto *watch = sc->add_subcommand("watch", "Register a window with the scanner and print its events");
  watch->add_option("--count", a->count, "Stop after this many events");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
  sc->add_subcommand("state", "The emulated scanner's own view (hardware control)")->callback([&ctx] { ctx.RunControl({"scanner-state"}); });
  auto *fail = sc->add_subcommand("fail", "Make the emulated scanner report a failed scan");
  fail->add_option("REASON", a->reason, "Failure reason number");
  fail->callback([&ctx, a] {
    std::vector<std::string> args{"scan-fail"};
    // The reason is forwarded as text, and only when given, so the receiving command sees whether
    // there was one.
    if (!a->reason.empty()) args.push_back(a->reason);
    ctx.RunControl(args);
  });
  auto *trig = sc->add_subcommand("trigger", "Turn the emulated scanner's trigger on or off");
  trig->add_option("STATE", a->onoff, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  trig->callback([&ctx, a] { ctx.RunControl({"scanner-trigger", a->onoff}); });
  auto *click = sc->add_subcommand("click", "A single or double click of the emulated scanner's trigger");
  click->add_option("KIND", a->kind, "single or double")->required()->check(CLI::IsMember({"single", "double"}));
  click->add_option("CHAR", a->ch, "Character of a double click");
  click->callback([&ctx, a] {
    std::vector<std::string> args{"scanner-click", a->kind};
    // The character is passed on whenever it was typed, for either kind of click.
    if (!a->ch.empty()) args.push_back(a->ch);
    ctx.RunControl(args);
  });

  // Added to app itself, so it is called as "vsl scan" and the rule that scanner needs a
  // subcommand does not touch it.
  auto *scan = app.add_subcommand("scan", "Scan a bar code on the emulated terminal (hardware control)");
  scan->add_option("SYMBOLOGY", a->symbology, "EAN13, CODE128, QR, ... or a code 0..172")->required();
  scan->add_option("DATA", a->data, "The bar code's data (UTF-8 text, or hex bytes with --hex)")->required();
  scan->add_flag("--hex", a->hex, "DATA is hexadecimal bytes");
  scan->callback([&ctx, a] {
    // The data is not decoded here: "scan CODE128 414243 --hex" sends scan, CODE128, 414243 and
    // --hex, and the receiver turns the digits into bytes.
    std::vector<std::string> args{"scan", a->symbology, a->data};
    if (a->hex) args.push_back("--hex");
    ctx.RunControl(args);
  });
}

}  // namespace vsl
