// led-set, led-colours: the LEDs through the library.
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "VslSdkCommon/led.h"
#include "common.h"

namespace vsl::commands {
namespace {

// Turns led-set and led-colours into calls of LED_Set and LED_GetColourName. Both commands use
// this table, where a name's position is the number given to the library, so "red" is sent as 2
// and the order must stay. The commands are registered while the library's static objects are
// initialised, and keep nothing between calls.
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
  // A number needs no table entry: 12 goes through as 12. Ten digits can still exceed an int, so
  // 4294967295 passes here and is stopped by the INT32_MAX test.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return false;
  *colour = static_cast<int>(v);
  return true;
}

// led-set N COLOUR
Result Set(const Args &args, bool json) {
  if (args.size() != 3) return Usage("usage: led set N COLOUR");
  const std::string &n = args[1];
  // At most nine digits, so the largest index, 999999999, fits the int that atoi returns.
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
    return Usage("'" + n + "' is not an LED number");
  int colour = 0;
  if (!ParseColour(args[2], &colour))
    return Usage("'" + args[2] + "' is not a colour (none, unlit, red, green, yellow, orange, blue, or a number)");
  const int index = std::atoi(n.c_str());
  if (const SdkErrorCode r = LED_Set(index, colour)) return Failure("LED_Set", r);
  if (json) return {kOk, "{\"led\":" + std::to_string(index) + ",\"colour\":" + std::to_string(colour) + "}\n", ""};
  return {kOk, "", ""};
}

Result Colours(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: led colours");
  std::string out = json ? "[" : "";
  for (int c = 0; c < static_cast<int>(std::size(kColourNames)); ++c) {
    WCHAR name[260] = {0};
    const bool named = LED_GetColourName(c, name, 260) == 0;
    // A colour the library cannot name still gets its row, with an empty name.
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

}  // namespace
}  // namespace vsl::commands
