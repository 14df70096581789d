// vsl led ...: the LEDs, lit through the library; their state is the
// emulated driver's. The library's operations are control commands of this
// program, so a vsl that owns the terminal (a `vsl led watch`) runs them for
// a vsl in another shell.
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/led.h"
#include "vsl.h"
#include "vslemu/led.h"

namespace vsl {
namespace {

using vslemu::control::Result;

Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }

constexpr const char *kColourNames[] = {"none", "unlit", "red", "green", "yellow", "orange", "blue"};

bool ParseColour(const std::string &text, int *colour) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (int i = 0; i < static_cast<int>(std::size(kColourNames)); ++i) {
    if (lower == kColourNames[i]) {
      *colour = i;
      return true;
    }
  }
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return false;
  *colour = static_cast<int>(v);
  return true;
}

// led-set N COLOUR
Result Set(const std::vector<std::string> &args, bool json) {
  if (args.size() != 3) return Usage("usage: led set N COLOUR");
  const std::string &n = args[1];
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
    return Usage("'" + n + "' is not an LED number");
  int colour = 0;
  if (!ParseColour(args[2], &colour))
    return Usage("'" + args[2] + "' is not a colour (none, unlit, red, green, yellow, orange, blue, or a number)");
  const int index = std::atoi(n.c_str());
  const SdkErrorCode r = LED_Set(index, colour);
  if (r != 0) {
    char details[260] = {0};
    vslsdkerrors_getErrorDetails(r, details);
    return {kFailed, "", "vsl: LED_Set: " + Hex(r, 8) + " " + details + "\n"};
  }
  if (json) return {kOk, "{\"led\":" + std::to_string(index) + ",\"colour\":" + std::to_string(colour) + "}\n", ""};
  return {kOk, "", ""};
}

Result Colours(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: led colours");
  std::string out = json ? "[" : "";
  for (int c = 0; c < static_cast<int>(std::size(kColourNames)); ++c) {
    WCHAR name[260] = {0};
    const bool named = LED_GetColourName(c, name, 260) == 0;
    const std::string text = named ? Utf16ToUtf8(name) : "";
    if (json)
      out += std::string(c ? "," : "") + "{\"colour\":" + std::to_string(c) + ",\"name\":" + JsonString(text) + "}";
    else
      out += std::to_string(c) + "  " + Shown(text) + "\n";
  }
  if (json) out += "]\n";
  return {kOk, out, ""};
}

const bool g_registered =
    vslemu::control::AddCommand("led-set", &Set) && vslemu::control::AddCommand("led-colours", &Colours);

void Watch(Context &ctx, int count, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl led watch")) return;
  vslemu::LedHardware *hw = vslemu::LedHardware::Installed();
  if (hw == nullptr) {
    std::cerr << "vsl: this terminal has no LEDs (no [[led]] in its profile)\n";
    ctx.exitCode = kFailed;
    return;
  }
  std::cout << (ctx.json ? "{\"watching\":\"leds\"}" : "watching the LEDs") << std::endl;
  std::cerr << "vsl: vsl led set N COLOUR from another shell; Ctrl-C stops\n";
  auto leds = hw->Leds();
  uint64_t seen = hw->Changes();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int shown = 0;
  while (count <= 0 || shown < count) {
    auto wait = std::chrono::milliseconds(24 * 3600 * 1000);
    if (seconds > 0) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
    }
    if (!hw->WaitForChange(seen, wait)) continue;
    seen = hw->Changes();
    const auto now = hw->Leds();
    for (std::size_t i = 0; i < now.size() && i < leds.size(); ++i) {
      if (now[i].current == leds[i].current) continue;
      const std::string colour = vslemu::LedColourName(now[i].current);
      const std::string shownColour = colour.empty() ? std::to_string(now[i].current) : colour;
      if (ctx.json)
        std::cout << "{\"led\":" << i << ",\"name\":" << JsonString(Utf16ToUtf8(now[i].name))
                  << ",\"colour\":" << JsonString(shownColour) << "}" << std::endl;
      else
        std::cout << "led " << i << "  " << Shown(Utf16ToUtf8(now[i].name)) << "  " << shownColour << std::endl;
      ++shown;
    }
    leds = now;
  }
  LED_Dispose();
}

}  // namespace

void AddLedCommands(CLI::App &app, Context &ctx) {
  auto *led = app.add_subcommand("led", "The LEDs: their colours and current colour; light one; watch them");
  struct Args {
    std::string n, colour;
    int count = 0;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();
  led->callback([&ctx, led] {
    if (led->get_subcommands().empty()) ctx.RunControl({"led-state"});
  });
  auto *set = led->add_subcommand("set", "Light LED N in COLOUR (through the library)");
  set->add_option("N", a->n, "LED number, from 0")->required();
  set->add_option("COLOUR", a->colour, "none, unlit, red, green, yellow, orange, blue, or a number")->required();
  set->callback([&ctx, a] { ctx.RunControl({"led-set", a->n, a->colour}); });
  led->add_subcommand("colours", "The colour numbers and their names")->callback([&ctx] { ctx.RunControl({"led-colours"}); });
  auto *watch = led->add_subcommand("watch", "Print each change of an LED's colour");
  watch->add_option("--count", a->count, "Stop after this many changes");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
}

}  // namespace vsl
