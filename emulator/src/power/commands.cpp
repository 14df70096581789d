// Control commands of the power hardware and the power manager:
//   power ac on|off        power resume        power activity
//   power key KEY          power state
//   battery set LEVEL | drain N | charge N | rate R | chemistry C |
//               temperature T | calibrate MAH | remove | insert   [--backup]
//   battery state           both batteries, the AC line, the rate and the threshold
// Numbers are decimal, or hexadecimal after 0x (key codes).
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "power/power_internal.h"
#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"

namespace vslemu {
namespace {

using control::Result;

// The two message strings of a Result are kept apart: the second field is the command's output,
// the third its error text. Usage marks a badly written command, Failed a well-formed one the
// terminal could not carry out.
Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }
// Plain text mode prints nothing on success; only the JSON form gets a confirmation.
Result Ok(bool json, const std::string &what) { return {control::kOk, json ? "{\"done\":" + JsonString(what) + "}\n" : "", ""}; }

// The sign is taken off before the prefix is looked at, so "-0x10" gives -16. On failure *out
// keeps its old value.
bool ParseNumber(const std::string &s, int64_t min, int64_t max, int64_t *out) {
  const bool negative = !s.empty() && s[0] == '-';
  const std::string body = negative ? s.substr(1) : s;
  // A bare "0x" has no digits after the prefix, so it is treated as decimal and refused at the
  // 'x'.
  const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  const std::string digits = hex ? body.substr(2) : body;
  // Ten digits at most, even in hexadecimal (0xFFFFFFFFFF), fit easily in int64_t, so neither
  // strtoull nor the sign change can overflow. Leading zeros count too: an eleven-digit
  // "00000000005" is refused.
  if (digits.empty() || digits.size() > 10) return false;
  // Checked here because strtoull alone would skip blanks, take a second sign and stop quietly at
  // the first bad character, reading "12a" as 12.
  for (char c : digits)
    if (hex ? std::isxdigit(static_cast<unsigned char>(c)) == 0 : (c < '0' || c > '9')) return false;
  const int64_t v = static_cast<int64_t>(std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10)) * (negative ? -1 : 1);
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

std::string Never(DWORD ms) { return ms == VSL_POWER_NEVER ? "never" : std::to_string(ms) + " ms"; }
// A timer that is not running becomes null, so a reader of the JSON cannot take the marker value
// for a real duration.
std::string JsonMs(DWORD ms) { return ms == VSL_POWER_NEVER ? "null" : std::to_string(ms); }

Result State(bool json) {
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  VslHostPowerTransition history[32];
  // Only the first n entries are filled in; both forms below stop there.
  const DWORD n = VslHostPowerHistory(history, 32);
  const std::string state = Utf16ToUtf8(info.state);
  if (json) {
    std::string s = "{\"state\":" + JsonString(state) + ",\"flags\":" + std::to_string(info.stateFlags) +
                    ",\"suspended\":" + (info.suspended ? "true" : "false") + ",\"ac\":" + (info.onAc ? "true" : "false") +
                    ",\"timeouts\":[" + std::to_string(info.timeouts[0]) + "," + std::to_string(info.timeouts[1]) + "," +
                    std::to_string(info.timeouts[2]) + "],\"timers\":{\"user_idle_ms\":" + JsonMs(info.msToUserIdle) +
                    ",\"system_idle_ms\":" + JsonMs(info.msToSystemIdle) + ",\"suspend_ms\":" + JsonMs(info.msToSuspend) +
                    "},\"suspends\":" + std::to_string(info.suspends) + ",\"resumes\":" + std::to_string(info.resumes) +
                    ",\"reboots\":" + std::to_string(info.reboots) + ",\"cold_reboots\":" + std::to_string(info.coldReboots) +
                    ",\"lost_notifications\":" + std::to_string(info.lostNotifications) + ",\"history\":[";
    // The comma goes before each entry but the first, so an empty history still closes as a valid
    // "[]".
    for (DWORD i = 0; i < n; ++i)
      s += std::string(i == 0 ? "" : ",") + "{\"state\":" + JsonString(Utf16ToUtf8(history[i].state)) +
           ",\"tick\":" + std::to_string(history[i].tick) + "}";
    return {control::kOk, s + "]}\n", ""};
  }
  std::string s = "state: " + state + (info.suspended ? " (suspended)" : "") + "\n" +
                  "power: " + (info.onAc ? "AC" : "battery") + "\n" + "timeouts (s): user idle " +
                  std::to_string(info.timeouts[0]) + ", system idle " + std::to_string(info.timeouts[1]) + ", suspend " +
                  std::to_string(info.timeouts[2]) + " (0 = never)\n" + "timers: user idle in " + Never(info.msToUserIdle) +
                  ", system idle in " + Never(info.msToSystemIdle) + ", suspend in " + Never(info.msToSuspend) + "\n" +
                  "counts: " + std::to_string(info.suspends) + " suspends, " + std::to_string(info.resumes) + " resumes, " +
                  std::to_string(info.reboots) + " warm boots, " + std::to_string(info.coldReboots) + " cold boots, " +
                  std::to_string(info.lostNotifications) + " notifications lost\n" + "history:\n";
  // Read once, after the history was fetched, so the ages in the list share one reference point.
  // The JSON form gives the raw ticks instead.
  const DWORD now = GetTickCount();
  for (DWORD i = 0; i < n; ++i)
    s += "  " + Shown(Utf16ToUtf8(history[i].state)) + " (" + std::to_string(now - history[i].tick) + " ms ago)\n";
  return {control::kOk, s, ""};
}

// args[0] is the command's own name. Each verb checks its exact argument count, so "power state
// now" matches nothing and ends at the usage text.
Result Power(const std::vector<std::string> &args, bool json) {
  const std::string usage = "usage: power ac on|off | resume | activity | key KEY | state";
  if (args.size() < 2) return Usage(usage);
  const std::string &verb = args[1];
  if (verb == "state" && args.size() == 2) return State(json);
  if (verb == "activity" && args.size() == 2) {
    VslHostPowerUserActivity();
    return Ok(json, "activity");
  }
  if (verb == "resume" && args.size() == 2) {
    if (!VslHostPowerResume()) return Failed("the terminal is not suspended");
    return Ok(json, "resume");
  }
  if (verb == "ac" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
    BatteryHardware *b = BatteryHardware::Installed();
    if (b == nullptr) return Failed("this terminal has no battery driver (no [[battery]] in its profile, or a bare host)");
    // Besides storing the AC state, this wakes the rate thread, notifies the power manager, writes
    // the state file and passes the new power source to the backlight.
    b->SetAcOnline(args[2] == "on");
    return Ok(json, "ac " + args[2]);
  }
  if (verb == "key" && args.size() == 3) {
    int64_t key = 0;
    // The number is checked before the driver is looked up, so a bad key code is a usage error
    // even on a terminal without the driver.
    if (!ParseNumber(args[2], 0, 255, &key)) return Usage("'" + args[2] + "' is not a key code 0..255 (0x70 or 112)");
    PowerHardware *p = PowerHardware::Installed();
    if (p == nullptr) return Failed("this terminal has no power extension driver (no [power] in its profile, or a bare host)");
    const bool woke = p->PressKey(static_cast<uint32_t>(key));
    if (json) return {control::kOk, std::string("{\"woke\":") + (woke ? "true" : "false") + "}\n", ""};
    return {control::kOk, woke ? "the terminal resumed\n" : "", ""};
  }
  return Usage(usage);
}

Result BatteryState(const BatteryHardware &b, bool json) {
  const auto status = b.Status();
  const auto threshold = b.Threshold();
  // Tested as a bit, not by equality, because the driver may add the charging bit: a critical
  // battery on AC carries both. The flag describes the main battery only.
  const bool critical = (status.BatteryFlag & BATTERY_FLAG_CRITICAL) != 0;
  std::ostringstream out;
  // The JSON form keeps the level of a removed battery beside "present":false, and its temperature
  // stays in tenths of a degree; the text form shows "absent" in place of the level.
  auto one = [&](const char *name, const BatteryInfo &i) {
    if (json)
      out << "{\"name\":" << JsonString(name) << ",\"present\":" << (i.present ? "true" : "false")
          << ",\"level\":" << i.level << ",\"capacityMah\":" << i.capacityMah
          << ",\"chemistry\":" << JsonString(power::ChemistryName(i.chemistry)) << ",\"temperature\":" << i.temperature
          << ",\"cycles\":" << i.cycleCount << "}";
    else
      out << name << "  " << (i.present ? std::to_string(i.level) + " %" : std::string("absent")) << "  "
          << power::ChemistryName(i.chemistry) << "  " << i.temperature / 10 << "." << std::abs(i.temperature % 10)
          << " C  " << i.capacityMah << " mAh\n";
  };
  if (json) {
    out << "{\"ac\":" << (b.AcOnline() ? "true" : "false") << ",\"critical\":" << (critical ? "true" : "false")
        << ",\"rate\":" << b.Rate() << ",\"thresholdMah\":" << threshold.current << ",\"batteries\":[";
    one("main", b.Info(false));
    out << ",";
    one("backup", b.Info(true));
    out << "]}\n";
  } else {
    out << "AC " << (b.AcOnline() ? "online" : "offline") << (critical ? "  critical" : "") << "  rate " << b.Rate()
        << " %/min  threshold " << threshold.current << " mAh\n";
    // Padded to the length of "backup" so the columns line up.
    one("main  ", b.Info(false));
    one("backup", b.Info(true));
  }
  return {control::kOk, out.str(), ""};
}

Result Battery(const std::vector<std::string> &args, bool json) {
  const std::string usage =
      "usage: battery set LEVEL | drain N | charge N | rate R | chemistry C | temperature T | calibrate MAH | remove | "
      "insert  [--backup] | battery state";
  std::vector<std::string> a;
  bool backup = false;
  // The switch may stand anywhere; taking it out first lets the checks below count only the
  // remaining words, with a[0] as "state" or "set".
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--backup")
      backup = true;
    else
      a.push_back(args[i]);
  }
  BatteryHardware *b = BatteryHardware::Installed();
  // The report covers both batteries, so "state --backup" is not accepted and falls through to the
  // usage text.
  if (a.size() == 1 && a[0] == "state" && !backup) {
    if (b == nullptr) return Failed("this terminal has no battery driver (no [[battery]] in its profile, or a bare host)");
    return BatteryState(*b, json);
  }
  if (a.empty() || a[0] != "set" || a.size() < 2 || a.size() > 3) return Usage(usage);
  if (b == nullptr) return Failed("this terminal has no battery driver (no [[battery]] in its profile, or a bare host)");
  const std::string &what = a[1];
  const std::string value = a.size() == 3 ? a[2] : std::string();
  int64_t n = 0;
  bool ok = false;
  const char *which = backup ? "backup battery" : "main battery";
  // Must come before the level case, which also has two words and would reject "remove" as a
  // number.
  if (a.size() == 2 && (what == "remove" || what == "insert")) {
    ok = b->SetPresent(backup, what == "insert");
  } else if (a.size() == 2) {
    std::string digits = what;
    // "80%" and "80" mean the same; a lone "%" leaves an empty string, which ParseNumber refuses.
    if (!digits.empty() && digits.back() == '%') digits.pop_back();
    // substr(7) drops the leading "usage: ".
    if (!ParseNumber(digits, 0, 100, &n)) return Usage("'" + what + "' is not a level 0..100 (" + usage.substr(7) + ")");
    ok = b->SetLevel(backup, static_cast<uint32_t>(n));
  } else if (what == "drain" || what == "charge") {
    if (!ParseNumber(value, 0, 100, &n)) return Usage("'" + value + "' is not a percentage 0..100");
    // The driver stops at the ends: draining 30 from level 10 gives 0, charging 10 from 95 gives
    // 100. Reaching 100 from below also adds a cycle to the main battery.
    ok = what == "drain" ? b->Drain(backup, static_cast<uint32_t>(n)) : b->Charge(backup, static_cast<uint32_t>(n));
  } else if (what == "rate") {
    // The limit matches the driver's own cap. At 6000 the rate thread steps every 10 ms; 0 lets it
    // sleep until something changes.
    if (!ParseNumber(value, 0, 6000, &n)) return Usage("'" + value + "' is not a rate 0..6000 (percent per minute)");
    b->SetRate(static_cast<uint32_t>(n));
    // SetRate returns nothing and drives the main battery alone, so there is no missing battery to
    // report.
    ok = true;
  } else if (what == "chemistry") {
    const auto c = power::ChemistryByName(value);
    if (!c) return Usage("'" + value + "' is not one of Alkaline, NiCd, NiMH, LiIon, LiPoly");
    ok = b->SetChemistry(backup, *c);
  } else if (what == "temperature") {
    if (!ParseNumber(value, -400, 1000, &n)) return Usage("'" + value + "' is not a temperature -400..1000 (0.1 degree C)");
    ok = b->SetTemperature(backup, static_cast<int32_t>(n));
  } else if (what == "calibrate") {
    if (!ParseNumber(value, 0, 65535, &n)) return Usage("'" + value + "' is not a capacity 0..65535 mAh");
    // Also clamps the suspend threshold to 20 % of the new capacity: going from 1500 to 1000 mAh
    // cuts a threshold of 300 to 200. A later, larger capacity does not raise it again. Capacity 0
    // means uncalibrated, with critical then judged by level.
    b->Calibrate(static_cast<uint32_t>(n));
    ok = true;
  } else {
    return Usage(usage);
  }
  // The driver refuses these changes only for a battery that is not fitted. One taken out with
  // "remove" is still fitted, so its level can be set while it is out.
  if (!ok) return Failed(std::string("this terminal has no ") + which);
  return Ok(json, "battery " + what);
}

// The initializer registers both commands during static initialization; "battery" is added only if
// "power" was accepted.
const bool g_registered = control::AddCommand("power", &Power) && control::AddCommand("battery", &Battery);

}  // namespace
}  // namespace vslemu
