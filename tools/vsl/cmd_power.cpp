// vsl power / battery: timeouts, sources, wake-up and reset keys, keyguard,
// suspend threshold, power actions, the battery status and power events
// through the library's flat API; the AC line, resume, activity, keys and
// the batteries' charge through the terminal's control commands.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/power.h"
#include "vsl.h"
#include "vslhost/platform.h"
#include "vslproto/power.h"

namespace vsl {
namespace {

// The JSON words for a bool, which a stream would print as 1 or 0 by default.
const char *B(bool v) { return v ? "true" : "false"; }

// Indexed by the source number; Timeouts uses the first two.
constexpr const char *kSourceNames[] = {"Main Battery", "AC Power", "Unknown Power Source"};
// Must stay in the same order as kTimeoutFlats: Timeout finds a name's position here and calls the
// function at that position there. "suspend" is at 2, which selects power_SuspendTimeout.
constexpr const char *kKinds[] = {"user-idle", "system-idle", "suspend"};
using TimeoutFlat = SdkErrorCode (*)(BOOL, DWORD, int *);
// All three share one calling form: TRUE reads into the int, FALSE writes the int's value, for the
// given power source.
constexpr TimeoutFlat kTimeoutFlats[] = {&power_UserIdleTimeout, &power_SystemIdleTimeout, &power_SuspendTimeout};

// Returns false in every case, so that a parser can print the message, set the exit code and fail
// in a single return statement.
bool Usage(Context &ctx, const std::string &text) {
  std::cerr << "vsl: " << text << "\n";
  ctx.exitCode = kUsage;
  return false;
}

// Takes the word or its digit, in lower case only. On failure *index keeps its old value and the
// usage error has already been reported, so callers just return.
bool ParseSource(Context &ctx, const std::string &text, DWORD *index) {
  if (text == "battery" || text == "0") *index = POWER_SOURCE_MAIN_BATTERY;
  else if (text == "ac" || text == "1") *index = POWER_SOURCE_AC;
  else if (text == "unknown" || text == "2") *index = POWER_SOURCE_UNKNOWN;
  else return Usage(ctx, "'" + text + "' is not a power source (battery, ac or unknown)");
  return true;
}

// `what` completes the message, as in "'300' is not a key code 0..255 (0x0D or 13)". The range is
// tested after ParseCode has stored the number, so *out may hold a value above max when this
// returns false; callers must not use it then.
bool ParseNumber(Context &ctx, const std::string &text, uint32_t max, const char *what, uint32_t *out) {
  if (!ParseCode(text, out) || *out > max) return Usage(ctx, "'" + text + "' is not " + what);
  return true;
}

bool ParseOnOff(Context &ctx, const std::string &text, bool *on) {
  if (text != "on" && text != "off") return Usage(ctx, "'" + text + "' is neither on nor off");
  *on = text == "on";
  return true;
}

// Reads two sources times three kinds. A reading that fails does not stop the others: its place
// shows null in JSON, which keeps the object parseable, or the error code in text, and the exit
// code stays at kFailed even if later readings succeed.
void Timeouts(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl power timeouts")) return;
  if (ctx.json) std::cout << "{";
  // The unknown source is left out; the timeout command's help gives its values as AC's.
  for (DWORD source = 0; source < 2; ++source) {
    if (ctx.json) std::cout << (source ? "," : "") << JsonString(source == 0 ? "battery" : "ac") << ":{";
    else std::cout << kSourceNames[source] << "\n";
    for (int k = 0; k < 3; ++k) {
      int value = 0;
      const SdkErrorCode rc = kTimeoutFlats[k](TRUE, source, &value);
      if (ctx.json)
        std::cout << (k ? "," : "") << JsonString(kKinds[k]) << ":" << (rc == 0 ? std::to_string(value) : "null");
      else
        std::cout << "  " << kKinds[k] << "\t" << (rc == 0 ? std::to_string(value) + " s" : Hex(rc, 8)) << "\n";
      if (rc != 0) ctx.exitCode = kFailed;
    }
    if (ctx.json) std::cout << "}";
  }
  if (ctx.json) std::cout << "}\n";
  else std::cout << "(seconds; 0 = never)\n";
}

// An empty valueText reads and prints the timeout, any other sets it and prints nothing on
// success. The arguments are checked before the terminal is, so a mistyped kind or source is a
// usage error wherever the command runs.
void Timeout(Context &ctx, const std::string &kind, const std::string &sourceText, const std::string &valueText) {
  // Comparing with a std::string compares the characters; two char pointers would compare
  // addresses.
  const auto *k = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const char *n) { return kind == n; });
  if (k == std::end(kKinds)) {
    Usage(ctx, "'" + kind + "' is not a timeout (user-idle, system-idle or suspend)");
    return;
  }
  DWORD source = 0;
  uint32_t v = 0;
  if (!ParseSource(ctx, sourceText, &source)) return;
  // The limit is the largest int, because the library takes the seconds as one: 2147483647 passes,
  // while 2147483648 would turn negative in the cast below.
  if (!valueText.empty() && !ParseNumber(ctx, valueText, 0x7FFFFFFFu, "a number of seconds", &v)) return;
  if (!ctx.NeedLocalTerminal("vsl power timeout")) return;
  const TimeoutFlat flat = kTimeoutFlats[k - std::begin(kKinds)];
  int value = static_cast<int>(v);
  if (!valueText.empty()) {
    CheckCode(ctx, "power timeout", flat(FALSE, source, &value));
    return;
  }
  if (!CheckCode(ctx, "power timeout", flat(TRUE, source, &value))) return;
  if (ctx.json) std::cout << "{\"timeout\":" << JsonString(kind) << ",\"value\":" << value << "}\n";
  else std::cout << value << "\n";
}

void Sources(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl power sources")) return;
  DWORD ids[32] = {};
  // Goes in as the room in ids and is used after the call as the number of entries to print, so it
  // must match the array's size.
  int count = 32;
  if (!CheckCode(ctx, "power_GetPowerSources", power_GetPowerSources(&count, ids))) return;
  if (ctx.json) std::cout << "[";
  for (int i = 0; i < count; ++i) {
    const std::string name = Utf16ToUtf8(VantorSolvane::PowerManagementManager::SourceName(ids[i]));
    if (ctx.json) std::cout << (i ? "," : "") << "{\"id\":" << ids[i] << ",\"name\":" << JsonString(name) << "}";
    else std::cout << ids[i] << "\t" << name << "\n";
  }
  if (ctx.json) std::cout << "]\n";
}

// Sets the key if a state was given, then reads it back in either case. The setter's own result is
// not used: a change that was not taken shows only in the difference between the state read and
// the state asked for.
void Wakeup(Context &ctx, const std::string &keyText, const std::string &state) {
  uint32_t key = 0;
  bool on = false;
  if (!ParseNumber(ctx, keyText, 255, "a key code 0..255 (0x0D or 13)", &key)) return;
  if (!state.empty() && !ParseOnOff(ctx, state, &on)) return;
  if (!ctx.NeedLocalTerminal("vsl power wakeup")) return;
  if (!state.empty()) power_SetWakeupKey(static_cast<int>(key), on);
  const bool wakes = power_GetWakeupKey(static_cast<int>(key));
  // The test for a given state is needed because `on` stays false on a plain read, where a key
  // that does wake the terminal would otherwise look like a refused change.
  if (!state.empty() && wakes != on) {
    std::cerr << "vsl: the power extension did not take the change (is there a \"PMX1:\"?)\n";
    ctx.exitCode = kFailed;
    return;
  }
  if (ctx.json) std::cout << "{\"key\":" << key << ",\"wakes\":" << B(wakes) << "}\n";
  else std::cout << Hex(key, 2) << "\t" << (wakes ? "wakes the terminal" : "does not wake the terminal") << "\n";
}

void ResetKey(Context &ctx, const std::string &indexText, const std::string &state) {
  uint32_t index = 0;
  bool on = false;
  // The maximum lets every 32-bit index through; whether the key exists is for the library to say,
  // through the code that CheckCode examines.
  if (!ParseNumber(ctx, indexText, 0xFFFFFFFFu, "a reset key index (0 warm, 1 cold)", &index)) return;
  if (!state.empty() && !ParseOnOff(ctx, state, &on)) return;
  if (!ctx.NeedLocalTerminal("vsl power reset-key")) return;
  const auto key = static_cast<PMDRV_ResetKeyIndex>(index);
  // `on` carries the value both ways: it holds the wanted state for the FALSE call and receives
  // the current one from the TRUE call.
  if (!state.empty()) {
    CheckCode(ctx, "power_ResetKeyEnable", power_ResetKeyEnable(FALSE, key, &on));
    return;
  }
  if (!CheckCode(ctx, "power_ResetKeyEnable", power_ResetKeyEnable(TRUE, key, &on))) return;
  if (ctx.json) std::cout << "{\"index\":" << index << ",\"enabled\":" << B(on) << "}\n";
  else std::cout << (on ? "enabled" : "disabled") << "\n";
}

void Keyguard(Context &ctx, const std::string &valueText) {
  uint32_t v = 0;
  // Limited to the largest int, since the setter takes one. The text is tested and not the number,
  // so that 0 switches the keyguard off and isn't taken for a read.
  if (!valueText.empty() && !ParseNumber(ctx, valueText, 0x7FFFFFFFu, "a keyguard value (0 off, 1 on)", &v)) return;
  if (!ctx.NeedLocalTerminal("vsl power keyguard")) return;
  if (!valueText.empty()) {
    CheckCode(ctx, "power_SetPowerOnKeyguard", power_SetPowerOnKeyguard(static_cast<int>(v)));
    return;
  }
  int value = 0;
  if (!CheckCode(ctx, "power_GetPowerOnKeyguard", power_GetPowerOnKeyguard(&value))) return;
  if (ctx.json) std::cout << "{\"keyguard\":" << value << "}\n";
  else std::cout << value << "\n";
}

// Taken by value because a trailing percent sign is cut off the copy: "15%" and "15" both give 15.
// The 0..20 range in the help is not tested here, so 25 goes on to the library, and its return
// code decides.
void Threshold(Context &ctx, std::string percentText) {
  uint32_t v = 0;
  if (!percentText.empty() && percentText.back() == '%') percentText.pop_back();
  if (!percentText.empty() && !ParseNumber(ctx, percentText, 0xFFFFFFFFu, "a percentage", &v)) return;
  if (!ctx.NeedLocalTerminal("vsl power threshold")) return;
  // The library call takes a DWORD pointer for both directions: the new threshold when setting,
  // the current one when reading.
  DWORD percent = v;
  if (!percentText.empty()) {
    CheckCode(ctx, "power_BatterySuspendThreshold", power_BatterySuspendThreshold(FALSE, &percent));
    return;
  }
  if (!CheckCode(ctx, "power_BatterySuspendThreshold", power_BatterySuspendThreshold(TRUE, &percent))) return;
  if (ctx.json) std::cout << "{\"threshold\":" << percent << "}\n";
  else std::cout << percent << "%\n";
}

// Runs one of three actions chosen by name. In JSON a suspend that succeeds prints two objects,
// one before and one after; in text the boots print nothing on success.
void Action(Context &ctx, const std::string &what) {
  if (!ctx.NeedLocalTerminal("vsl power " + what)) return;
  VantorSolvane::PowerManagementManager *m = VantorSolvane::PowerManagementManager::GetInstance();
  if (what == "suspend") {
    // Printed and flushed before the call, because Suspend returns only once the terminal has
    // resumed and a line still in the buffer would stay unseen until then.
    std::cout << (ctx.json ? "{\"suspending\":true}" : "suspending") << std::endl;
    std::cerr << "vsl: resume with vsl power resume or a wake-up key (vsl power key 0x0D) from another shell\n";
  }
  // Any name other than suspend and warmboot ends in a cold boot. The loop in AddPowerCommands
  // passes just the three known names; a new action needs its own case here first.
  const bool ok = what == "suspend" ? m->Suspend() : what == "warmboot" ? m->WarmBoot() : m->ColdBoot();
  if (!ok) {
    std::cerr << "vsl: the power manager refused " << what << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  if (ctx.json) std::cout << "{\"done\":" << JsonString(what) << "}\n";
  else if (what == "suspend") std::cout << "resumed\n";
}

// Prints each power notification until `count` of them or the time runs out.
void Watch(Context &ctx, int count, double seconds) {
  if (!ctx.NeedLocalTerminal("vsl power watch")) return;
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwMaxMessages = vsl::proto::power::kNotificationQueueMessages;
  // Matches the message buffer in the loop below; change the two together, or a larger message
  // will not fit the read.
  options.cbMaxMessage = 256;
  options.bReadAccess = TRUE;
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  // Stays null if the queue could not be created, so the one test below covers both failures.
  HANDLE request = queue != nullptr ? RequestPowerNotifications(queue, POWER_NOTIFY_ALL) : nullptr;
  if (request == nullptr) {
    // The error is read before CloseMsgQueue, which could replace it.
    std::cerr << "vsl: RequestPowerNotifications failed (" << GetLastError() << ")\n";
    if (queue != nullptr) CloseMsgQueue(queue);
    ctx.exitCode = kFailed;
    return;
  }
  std::cout << (ctx.json ? std::string("{\"watching\":\"power\"}") : std::string("watching power notifications"))
            << std::endl;
  std::cerr << "vsl: change the power (vsl power ac on, vsl battery set 3 from another shell); Ctrl-C stops\n";
  const DWORD start = GetTickCount();
  // The loop header does not advance seen; only a printed notification does, so messages skipped
  // with continue don't use up --count.
  for (int seen = 0; count <= 0 || seen < count;) {
    DWORD wait = INFINITE;
    if (seconds > 0) {
      const DWORD limit = static_cast<DWORD>(seconds * 1000.0);
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
      // 0x00000100 it gives 0x200, 512 ms. With a limit of 1500 ms and 400 elapsed, the next wait
      // is 1100 ms, so events don't prolong the total.
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= limit) break;
      wait = limit - elapsed;
    }
    if (WaitForSingleObject(queue, wait) != WAIT_OBJECT_0) break;
    BYTE message[256];
    DWORD bytes = 0;
    DWORD flags = 0;
    // The wait has already signalled a message, hence the read timeout of 0. Anything under 12
    // bytes lacks the full header and is dropped, which also keeps the subtraction of 12 below
    // from wrapping.
    if (!ReadMsgQueue(queue, message, sizeof message, &bytes, 0, &flags) || bytes < 12) continue;
    DWORD kind = 0;
    DWORD length = 0;
    // The kind is at offset 0, the payload's length at 8 and the payload itself at 12. memcpy is
    // used because a byte array need not be aligned for a DWORD.
    std::memcpy(&kind, message, 4);
    std::memcpy(&length, message + 8, 4);
    // The stated length is not relied on beyond what arrived: 20 bytes received with a length of
    // 100 give a payload of 8.
    const DWORD payload = std::min<DWORD>(length, bytes - 12);
    std::string text;
    std::string json;
    if (kind == PBT_TRANSITION) {
      std::u16string state;
      // Takes whole 16-bit units only, so a payload of 5 bytes yields at most two characters and
      // the odd byte is ignored. Ends at a zero, at the payload's end or at the longest state
      // name, whichever comes first; an empty payload gives an empty name.
      for (DWORD i = 0; i + 1 < payload && state.size() < MAX_POWER_STATE_NAME - 1; i += 2) {
        char16_t c;
        std::memcpy(&c, message + 12 + i, 2);
        if (c == 0) break;
        state.push_back(c);
      }
      text = "transition  " + Shown(Utf16ToUtf8(state));
      json = "{\"event\":\"transition\",\"state\":" + JsonString(Utf16ToUtf8(state)) + "}";
    } else if (kind == PBT_RESUME) {
      text = "resume";
      json = "{\"event\":\"resume\"}";
    } else if (kind == PBT_POWERSTATUSCHANGE) {
      // The line state is not taken from the message but asked for now, so it is the state at the
      // time of printing, which may be newer than the notification.
      SYSTEM_POWER_STATUS_EX2 s{};
      const bool ac = power_GetSystemPowerStatusEx2(&s) == 0 && s.ACLineStatus == AC_LINE_ONLINE;
      text = std::string("status change  ") + (ac ? "AC" : "battery");
      json = std::string("{\"event\":\"status\",\"ac\":") + B(ac) + "}";
    } else if (kind == PBT_POWERINFOCHANGE && payload >= 25) {
      // Starts out zeroed and receives no more than its own size, so fields that a shorter payload
      // doesn't reach read as 0 and a longer payload is cut off.
      POWER_BROADCAST_POWER_INFO info{};
      std::memcpy(&info, message + 12, std::min<DWORD>(payload, sizeof info));
      text = "power info  AC " + std::to_string(info.bACLineStatus) + ", main " +
             std::to_string(info.bBatteryLifePercent) + "% (flag " + Hex(info.bBatteryFlag, 2) + "), backup " +
             std::to_string(info.bBackupBatteryLifePercent) + "%";
      json = "{\"event\":\"info\",\"ac\":" + std::to_string(info.bACLineStatus) +
             ",\"percent\":" + std::to_string(info.bBatteryLifePercent) + ",\"flag\":" +
             std::to_string(info.bBatteryFlag) + ",\"backupPercent\":" + std::to_string(info.bBackupBatteryLifePercent) + "}";
    } else {
      // Other kinds, and a power info message with too short a payload, are passed over without
      // being counted.
      continue;
    }
    std::cout << (ctx.json ? json : text) << std::endl;
    ++seen;
  }
  // Both the count and the time limit lead here. Notifications are stopped before the queue they
  // are delivered to is closed.
  StopPowerNotifications(request);
  CloseMsgQueue(queue);
}

// vsl battery: the status record and the properties list.
void BatteryStatus(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl battery")) return;
  SYSTEM_POWER_STATUS_EX2 s{};
  if (!CheckCode(ctx, "power_GetSystemPowerStatusEx2", power_GetSystemPowerStatusEx2(&s))) return;
  // Derived from the record just read, so the properties and the status fields describe the same
  // moment.
  const auto props = VantorSolvane::BatteryInformation::Properties(s);
  if (ctx.json) {
    // The casts are for the byte-sized fields, which a stream would print as characters: a level
    // of 65 would come out as A.
    std::cout << "{\"status\":{\"ac\":" << unsigned(s.ACLineStatus) << ",\"flag\":" << unsigned(s.BatteryFlag)
              << ",\"percent\":" << unsigned(s.BatteryLifePercent) << ",\"lifetime\":" << s.BatteryLifeTime
              << ",\"fullLifetime\":" << s.BatteryFullLifeTime << ",\"backupFlag\":" << unsigned(s.BackupBatteryFlag)
              << ",\"backupPercent\":" << unsigned(s.BackupBatteryLifePercent) << ",\"voltage\":" << s.BatteryVoltage
              << ",\"current\":" << s.BatteryCurrent << ",\"temperature\":" << s.BatteryTemperature
              << ",\"chemistry\":" << unsigned(s.BatteryChemistry) << "},\"properties\":{";
    for (std::size_t i = 0; i < props.size(); ++i)
      std::cout << (i ? "," : "") << JsonString(props[i].key) << ":" << JsonString(props[i].value);
    std::cout << "}}\n";
    return;
  }
  // Online and offline are each tested for, so any other value shows as unknown and not as one of
  // the two.
  std::cout << "AC line\t" << (s.ACLineStatus == AC_LINE_ONLINE ? "online" : s.ACLineStatus == AC_LINE_OFFLINE ? "offline" : "unknown")
            << "\n";
  for (const auto &p : props) std::cout << p.key << "\t" << p.value << "\n";
}

}  // namespace

void AddPowerCommands(CLI::App &app, Context &ctx) {
  // a, b and c are the positional arguments of whichever command was parsed: for timeout they are
  // kind, source and value, for wakeup a key and a state. The callbacks share ownership, because
  // parsing fills the fields after this function has returned.
  struct Args {
    std::string a, b, c;
    std::vector<std::string> words;
    bool backup = false;
    int count = 0;
    double seconds = 0;
  };
  auto x = std::make_shared<Args>();

  auto *power = app.add_subcommand("power", "Power timeouts, keys, threshold, actions and events; the AC line");
  power->require_subcommand(1);
  // The hardware and the power manager's own view, wherever the terminal runs.
  auto *ac = power->add_subcommand("ac", "Plug in or pull the charger (hardware control)");
  // Checked during parsing, so another word is refused before the callback runs and is not sent to
  // the terminal.
  ac->add_option("STATE", x->a, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  ac->callback([&ctx, x] { ctx.RunControl({"power", "ac", x->a}); });
  power->add_subcommand("resume", "Resume a suspended terminal (hardware control)")->callback([&ctx] {
    ctx.RunControl({"power", "resume"});
  });
  power->add_subcommand("activity", "A key press or touch: restart the idle timers (hardware control)")->callback([&ctx] {
    ctx.RunControl({"power", "activity"});
  });
  auto *key = power->add_subcommand("key", "Press a key the power extension sees (wakes a suspended terminal)");
  key->add_option("KEY", x->a, "Key code 0..255 (0x0D or 13)")->required();
  key->callback([&ctx, x] { ctx.RunControl({"power", "key", x->a}); });
  power->add_subcommand("state", "The power state, its history and the activity timers")->callback([&ctx] {
    ctx.RunControl({"power", "state"});
  });
  // The library's side, in this process.
  power->add_subcommand("timeouts", "The six activity timeouts (seconds)")->callback([&ctx] { Timeouts(ctx); });
  auto *timeout = power->add_subcommand("timeout", "Read or set one timeout");
  timeout->add_option("KIND", x->a, "user-idle, system-idle or suspend")->required();
  timeout->add_option("SOURCE", x->b, "battery, ac or unknown (unknown is AC's)")->required();
  timeout->add_option("VALUE", x->c, "Seconds (0 = never); omitted: print it");
  timeout->callback([&ctx, x] { Timeout(ctx, x->a, x->b, x->c); });
  power->add_subcommand("sources", "The power sources the power extension reports")->callback([&ctx] { Sources(ctx); });
  auto *wakeup = power->add_subcommand("wakeup", "Whether a key wakes the terminal from suspend; on/off changes it");
  wakeup->add_option("KEY", x->a, "Key code 0..255")->required();
  wakeup->add_option("STATE", x->b, "on or off");
  wakeup->callback([&ctx, x] { Wakeup(ctx, x->a, x->b); });
  auto *reset = power->add_subcommand("reset-key", "Whether a reset key is enabled; on/off changes it");
  reset->add_option("INDEX", x->a, "0 warm reset, 1 cold reset")->required();
  reset->add_option("STATE", x->b, "on or off");
  reset->callback([&ctx, x] { ResetKey(ctx, x->a, x->b); });
  auto *guard = power->add_subcommand("keyguard", "The power-on keyguard (0 off, 1 on); a value sets it");
  guard->add_option("VALUE", x->a, "0 or 1");
  guard->callback([&ctx, x] { Keyguard(ctx, x->a); });
  auto *threshold = power->add_subcommand("threshold", "The battery level (0..20 %) at which the terminal suspends");
  threshold->add_option("PERCENT", x->a, "0..20; omitted: print it");
  threshold->callback([&ctx, x] { Threshold(ctx, x->a); });
  // Each callback copies the pointer, which stays valid because it points to a string literal;
  // Action gets a std::string made from it when the command runs.
  for (const char *what : {"suspend", "warmboot", "coldboot"}) {
    power->add_subcommand(what, std::string(what) == "suspend" ? "Suspend the terminal until it resumes"
                                : std::string(what) == "warmboot" ? "Warm boot (announced and counted; the process goes on)"
                                                                 : "Cold boot (announced and counted; the process goes on)")
        ->callback([&ctx, what] { Action(ctx, what); });
  }
  auto *watch = power->add_subcommand("watch", "Print every power notification");
  watch->add_option("--count", x->count, "Stop after this many");
  watch->add_option("--timeout", x->seconds, "Stop after this many seconds");
  watch->callback([&ctx, x] { Watch(ctx, x->count, x->seconds); });

  auto *battery = app.add_subcommand("battery", "The batteries' status; set, drain, charge... play the hardware");
  // None is allowed as well, as plain "vsl battery" prints the status.
  battery->require_subcommand(0, 1);
  auto *set = battery->add_subcommand("set",
                                      "LEVEL | drain N | charge N | rate R | chemistry C | temperature T | calibrate MAH "
                                      "| remove | insert (hardware control)");
  set->add_option("WHAT", x->words, "What to change, and its value")->required()->expected(1, 2);
  set->add_flag("--backup", x->backup, "The backup battery");
  // Rebuilds the command as words: "battery set drain 5 --backup" sends battery, set, drain, 5,
  // --backup. The parser has taken the flag out of the words, so it is added again at the end.
  set->callback([&ctx, x] {
    std::vector<std::string> args = {"battery", "set"};
    args.insert(args.end(), x->words.begin(), x->words.end());
    if (x->backup) args.push_back("--backup");
    ctx.RunControl(args);
  });
  // The parser runs this callback for "battery set" too, so the status is printed only when no
  // subcommand was given.
  battery->callback([&ctx, battery] {
    if (battery->get_subcommands().empty()) BatteryStatus(ctx);
  });
}

}  // namespace vsl
