// vsl led ...: the LEDs, lit through the library (led-set and led-colours,
// commands of libVslToolCommands, so whatever program owns the terminal runs
// them for another shell); their state is the emulated driver's.
#include <chrono>
#include <iostream>
#include <memory>

#include "VslSdkCommon/led.h"
#include "vsl.h"
#include "vslemu/led.h"

namespace vsl {
namespace {

// Lets a user light LEDs and follow their colours. Setting, listing and showing state go through
// ctx.RunControl, while Watch reads the emulated LED hardware in this process. It keeps the last
// change counter and a snapshot of the LEDs, sleeps until the counter moves on, and prints the
// LEDs whose colour differs from the snapshot.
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
    // Without a time limit the wait is made in slices of a day; a slice that ends without a change
    // simply starts another.
    auto wait = std::chrono::milliseconds(24 * 3600 * 1000);
    if (seconds > 0) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      // The cast drops fractions of a millisecond, so one is added: 0.4 ms left would become a
      // wait of 0 and make the loop spin until the end time.
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
    }
    if (!hw->WaitForChange(seen, wait)) continue;
    // The counter is read before the colours. A change landing between the two reads is already in
    // the new snapshot and costs only one more wake-up that finds no difference.
    seen = hw->Changes();
    const auto now = hw->Leds();
    for (std::size_t i = 0; i < now.size() && i < leds.size(); ++i) {
      // Snapshots are compared, not single changes, so an LED that goes from red to green and back
      // between two looks prints nothing.
      if (now[i].current == leds[i].current) continue;
      const std::string colour = vslemu::LedColourName(now[i].current);
      // A colour without a name is shown as its number.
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
  // The parser runs this callback for led even when a subcommand was given, so the state is
  // requested only if there was none.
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
