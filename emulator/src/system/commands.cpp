// Control commands of the terminal's system pieces:
//   system state            the division, the shell and the about-device library
//   system shell tap X [--child]   a tap on the task bar at x (or its first child)
//   system shell state      what reached the task bar
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/system.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

// Serves one command, whose words from args[1] on choose between a report of memory and shell, a
// report of the shell alone, and a tap. Each branch checks its own argument count and falls back
// to the same usage text. A tap is judged by its effect: the shell's counters are read before and
// after it, and a change in the matching one means it arrived.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }

constexpr const char *kUsageText = "usage: system state | system shell tap X [--child] | system shell state";

// The text has no line end in either form, because System nests the JSON form inside a larger
// object and adds the line end itself.
std::string ShellText(const ShellState &s, bool json) {
  if (json)
    return "{\"running\":" + std::string(s.running ? "true" : "false") + ",\"barTaps\":" + std::to_string(s.barTaps) +
           ",\"childTaps\":" + std::to_string(s.childTaps) + ",\"keys\":" + std::to_string(s.keys) + "}";
  return std::string("task bar  ") + (s.running ? "running" : "not running") + "  taps on the bar " +
         std::to_string(s.barTaps) + ", on its child " + std::to_string(s.childTaps) + ", keys " + std::to_string(s.keys);
}

Result System(const std::vector<std::string> &args, bool json) {
  SystemHardware *system = SystemHardware::Installed();
  // Tested before the null check, so a bare "system" gives the usage text even where there is no
  // system hardware.
  if (args.size() < 2) return Usage(kUsageText);
  if (system == nullptr) return Failed("this terminal has no [system] in its profile (or a bare host)");
  if (args[1] == "state" && args.size() == 2) {
    const MemoryDivision d = system->Division();
    const ShellState s = system->Shell();
    if (json)
      return {control::kOk,
              "{\"storePages\":" + std::to_string(d.storePages) + ",\"ramPages\":" + std::to_string(d.ramPages) +
                  ",\"pageSize\":" + std::to_string(d.pageSize) + ",\"pendingStorePages\":" +
                  std::to_string(d.pendingStorePages) + ",\"shell\":" + ShellText(s, true) + "}\n",
              ""};
    std::string out = "division  store " + std::to_string(d.storePages) + " pages, program " + std::to_string(d.ramPages) +
                      " pages of " + std::to_string(d.pageSize) + " bytes";
    // Zero means no change is waiting. The text then leaves it out, while the JSON form has the
    // field in both cases.
    if (d.pendingStorePages != 0) out += "; store " + std::to_string(d.pendingStorePages) + " pages at the next boot";
    return {control::kOk, out + "\n" + ShellText(s, false) + "\n", ""};
  }
  if (args[1] != "shell" || args.size() < 3) return Usage(kUsageText);
  if (args[2] == "state" && args.size() == 3) return {control::kOk, ShellText(system->Shell(), json) + "\n", ""};
  if (args[2] != "tap" || args.size() < 4 || args.size() > 5) return Usage(kUsageText);
  const std::string &x = args[3];
  // At most five digits keep stoul from throwing, and the last test makes the cast to uint16_t
  // below exact: "65535" passes, "65536" does not.
  if (x.empty() || x.size() > 5 || x.find_first_not_of("0123456789") != std::string::npos || std::stoul(x) > 0xFFFF)
    return Usage("x is 0..65535, not '" + Shown(x) + "'");
  bool child = false;
  if (args.size() == 5) {
    if (args[4] != "--child") return Usage(kUsageText);
    child = true;
  }
  // Must be read before the tap, as the counters are running totals and only their difference
  // tells about this one.
  const ShellState before = system->Shell();
  if (!system->Tap(child, static_cast<uint16_t>(std::stoul(x)))) return Failed("the task bar is not running");
  const ShellState after = system->Shell();
  // Bar and child have separate counters, so a tap meant for the child that lands on the bar does
  // not count as reached.
  const bool reached = child ? after.childTaps != before.childTaps : after.barTaps != before.barTaps;
  // A tap that did not arrive is still a successful command; only the answer tells the two apart.
  if (json) return {control::kOk, std::string("{\"reached\":") + (reached ? "true" : "false") + "}\n", ""};
  return {control::kOk, reached ? "the tap reached the task bar\n" : "the tap did not reach the task bar\n", ""};
}

const bool g_registered = control::AddCommand("system", &System);

}  // namespace
}  // namespace vslemu
