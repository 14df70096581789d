// vsl security ...: the security level through the library (status, set,
// the dialogs, watching changes), the emulated service's hardware control
// (ready, unready, level, dialog answer|cancel, state) and the stored form
// of a password for the profile. Passwords are read from standard input, or
// from a prompt that does not echo, never from the command line, and are
// never printed.
//
// status and set are commands of libVslToolCommands (security-status,
// security-set), so whatever program owns the terminal (an application, a
// `vsl security watch`) runs them for another shell; the dialogs and the
// watch wait in this process and so need the terminal itself.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "VslSdkCommon/security.h"
#include "vsl.h"
#include "vslemu/security.h"
#include "vslhost/kernel.h"

namespace vsl {
namespace {

// The level text is checked before any password is asked for, so a wrong level ends with kUsage
// and no prompt. The text itself, not the parsed number, is what goes into the command.
void SetLevel(Context &ctx, const std::string &levelText) {
  uint32_t level = 0;
  if (!commands::ParseSecurityLevel(levelText, &level)) {
    std::cerr << "vsl: a level is 1, 2 or 4\n";
    ctx.exitCode = kUsage;
    return;
  }
  // The third element starts empty and the password is read straight into it, so this function
  // holds no second copy that would also need wiping.
  std::vector<std::string> args = {"security-set", levelText, {}};
  // A failed read does not stop the command: the element is emptied, so part of a line can't be
  // sent, and security-set runs with an empty password.
  if (!ReadSecret("password for level " + levelText, &args[2])) args[2].clear();
  ctx.RunControl(args);
  // The wipe has to follow RunControl, which still needs the password.
  Wipe(args[2]);
}

// Two kinds of request share this function. answer and cancel are short control commands sent to
// whichever program has the dialog open. config and change open a dialog here and block until it
// closes, so the reply has to come from a second shell.
void Dialog(Context &ctx, const std::string &which, const std::string &levelText) {
  if (which == "answer" || which == "cancel") {
    if (which == "answer" && levelText.empty()) {
      std::cerr << "vsl: usage: vsl security dialog answer LEVEL\n";
      ctx.exitCode = kUsage;
      return;
    }
    // Only answer carries a level, giving for example security dialog answer 2; for cancel,
    // levelText is left out of the command.
    std::vector<std::string> args = {"security", "dialog", which};
    if (which == "answer") args.push_back(levelText);
    ctx.RunControl(args);
    return;
  }
  // A level after config or change is refused too, because only the answer chooses one.
  if ((which != "config" && which != "change") || !levelText.empty()) {
    std::cerr << "vsl: usage: vsl security dialog config|change|answer LEVEL|cancel\n";
    ctx.exitCode = kUsage;
    return;
  }
  if (!ctx.NeedLocalTerminal("vsl security dialog " + which)) return;
  // This goes out with endl before the blocking call below, so a script reading the output knows
  // when it can send its answer.
  std::cout << (ctx.json ? "{\"open\":\"" + which + "\"}" : "the " + which + " dialog is open") << std::endl;
  std::cerr << "vsl: vsl security dialog answer LEVEL|cancel from another shell\n";
  const DWORD r = which == "config" ? SolSecurity_ShowConfigDialog() : SolSecurity_ShowChangeDialog();
  if (r != SOLSECURITY_OK) {
    std::cerr << "vsl: the " << which << " dialog: " << r << " (" << commands::SecurityResultName(r) << ")\n";
    ctx.exitCode = kFailed;
    return;
  }
  DWORD level = 0;
  SolSecurity_GetLevel(&level);
  std::cout << (ctx.json ? "{\"dialog\":\"" + which + "\",\"level\":" + std::to_string(level) + "}"
                         : "closed; level " + std::to_string(level))
            << std::endl;
}

// Prints the level at each change, from an event registered with the service.
void Watch(Context &ctx, int count, double seconds) {
  // Setup runs as a chain through r: service ready, event created, event registered. Each step
  // runs only if the one before it worked, and a single error branch reports the first failure.
  if (!ctx.NeedLocalTerminal("vsl security watch")) return;
  DWORD r = SolSecurity_ApiIsReady(FALSE);
  // The service is given the event by name. The process id in it keeps two watches running at once
  // from sharing one event, where a signal would wake only one of them.
  const std::u16string name = u"vsl-security-watch-" + Utf8ToUtf16(std::to_string(getpid()));
  // The event is auto-reset and starts unsignalled. Changes that arrive before the loop waits
  // again merge into one signal, so two quick changes may print a single line with the later
  // level.
  HANDLE event = r == SOLSECURITY_OK ? CreateEventW(nullptr, FALSE, FALSE, name.c_str()) : nullptr;
  if (r == SOLSECURITY_OK) r = event != nullptr ? SolSecurity_RegisterNotificationHandlerEvent(name.c_str()) : SOLSECURITY_FAILED;
  if (r != SOLSECURITY_OK) {
    std::cerr << "vsl: cannot watch the security level: " << r << " (" << commands::SecurityResultName(r) << ")\n";
    // The event exists here only when registration was the step that failed.
    if (event != nullptr) CloseHandle(event);
    ctx.exitCode = kFailed;
    return;
  }
  std::cout << (ctx.json ? "{\"watching\":\"security\"}" : "watching the security level") << std::endl;
  std::cerr << "vsl: vsl security level N or vsl security set LEVEL from another shell; Ctrl-C stops\n";
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int shown = 0;
  // A count of 0, the default, or below means no limit.
  while (count <= 0 || shown < count) {
    DWORD wait = INFINITE;
    if (seconds > 0) {
      // The time left is computed afresh on each pass, so level changes don't extend the timeout.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // The cast above drops fractions of a millisecond, and the added one makes up for it: with
      // 1500.7 ms left the wait is 1501 ms, which ends past the deadline, not just short of it.
      wait = static_cast<DWORD>(left.count()) + 1;
    }
    // A wait that timed out comes back to the deadline check above, which ends the loop.
    if (WaitForSingleObject(event, wait) != WAIT_OBJECT_0) continue;
    DWORD level = 0;
    // A signal whose level can't be read prints nothing and does not count towards --count.
    if (SolSecurity_GetLevel(&level) != SOLSECURITY_OK) continue;
    std::cout << (ctx.json ? "{\"level\":" + std::to_string(level) + "}" : "level " + std::to_string(level)) << std::endl;
    ++shown;
  }
  // The registration is withdrawn while the event still exists; only then is the handle closed.
  SolSecurity_DeRegisterNotificationHandlerEvent(name.c_str());
  CloseHandle(event);
}

// The stored form of a password, for [security.passwords] of a profile.
void Hash(Context &ctx, uint32_t iterations) {
  // The value is unsigned, so the lower bound excludes exactly 0.
  if (iterations < 1 || iterations > vslemu::kSecurityMaxIterations) {
    std::cerr << "vsl: --iterations is 1 to " << vslemu::kSecurityMaxIterations << "\n";
    ctx.exitCode = kUsage;
    return;
  }
  std::string secret;
  // The result is kept, not tested at once, so that the wipe of secret below also runs after a
  // failed read.
  const bool read = ReadSecret("password", &secret);
  std::u16string wide = Utf8ToUtf16(secret);
  Wipe(secret);
  // The limit counts UTF-16 units, so a character outside the basic plane, such as an emoji, uses
  // two of them. Both ways out of this check wipe wide.
  if (!read || wide.size() > vslemu::kSecurityMaxPasswordChars) {
    Wipe(wide);
    std::cerr << "vsl: no usable password was given (1 line on standard input, at most "
              << vslemu::kSecurityMaxPasswordChars << " characters)\n";
    ctx.exitCode = kUsage;
    return;
  }
  const std::string stored = vslemu::HashSecurityPassword(wide, iterations);
  Wipe(wide);
  std::cout << (ctx.json ? "{\"stored\":" + JsonString(stored) + "}" : stored) << "\n";
}

}  // namespace

void AddSecurityCommands(CLI::App &app, Context &ctx) {
  auto *security = app.add_subcommand("security", "Security levels: the level, its dialogs and changes; the emulated service");
  // The parser writes option values into this struct, and the callbacks run after this function
  // has returned. Each callback that needs it holds a copy of the shared pointer, which keeps it
  // alive; ctx is held by reference and must outlive the parsing.
  struct Args {
    std::string level, which, dialogLevel;
    int count = 0;
    double seconds = 0;
    uint32_t iterations = vslemu::kSecurityHashIterations;
  };
  auto a = std::make_shared<Args>();
  // Exactly one subcommand runs per call, which is why set and level can both store their argument
  // in a->level.
  security->require_subcommand(1);
  security->add_subcommand("status", "The service's readiness and the level (through the library)")
      ->callback([&ctx] { ctx.RunControl({"security-status"}); });
  auto *set = security->add_subcommand("set", "Change the level; the password comes from standard input or a prompt");
  set->add_option("LEVEL", a->level, "1, 2 or 4")->required();
  set->callback([&ctx, a] { SetLevel(ctx, a->level); });
  auto *dialog = security->add_subcommand(
      "dialog", "Open the config or change dialog (it waits until answered), or answer or cancel the open one");
  dialog->add_option("WHICH", a->which, "config, change, answer or cancel")->required();
  // This stays optional for the parser because only answer needs it; Dialog checks the
  // combination.
  dialog->add_option("LEVEL", a->dialogLevel, "answer: the level the user chose (1, 2 or 4)");
  dialog->callback([&ctx, a] { Dialog(ctx, a->which, a->dialogLevel); });
  auto *watch = security->add_subcommand("watch", "Print the level at each change");
  watch->add_option("--count", a->count, "Stop after this many changes");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->count, a->seconds); });
  security->add_subcommand("ready", "The emulated service signals readiness")
      ->callback([&ctx] { ctx.RunControl({"security", "ready"}); });
  security->add_subcommand("unready", "The emulated service is not ready")
      ->callback([&ctx] { ctx.RunControl({"security", "unready"}); });
  auto *level = security->add_subcommand("level", "The emulated service's level changes, as if typed on the terminal");
  level->add_option("N", a->level, "1, 2 or 4")->required();
  level->callback([&ctx, a] { ctx.RunControl({"security", "level", a->level}); });
  security->add_subcommand("state", "The emulated service: readiness, level, open dialog, registrations")
      ->callback([&ctx] { ctx.RunControl({"security", "state"}); });
  auto *hash = security->add_subcommand("hash", "The stored form of a password, for [security.passwords] of a profile");
  hash->add_option("--iterations", a->iterations, "PBKDF2 rounds");
  hash->callback([&ctx, a] { Hash(ctx, a->iterations); });
}

}  // namespace vsl
