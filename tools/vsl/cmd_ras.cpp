// vsl ras ...: the dial-up phonebook, dialling and connections through the
// platform's remote-access service (ras-*: commands of libVslToolCommands,
// so whatever program owns the terminal runs them for another shell), and
// the emulated line's far end. A dial's password is read here (standard
// input, or a prompt without echo) and never printed.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "vsl.h"

namespace vsl {

// Builds the dial-up subcommands, whose callbacks turn the parsed options into a command word and
// its arguments for ctx.RunControl. Most of them only forward; dialling does more. It first
// obtains a password, sends it as one of the words, wipes its own copies and can then keep the
// process alive until the connection is hung up or a time runs out. The callbacks share one Args
// through a shared pointer, which keeps the fields bound to the options alive until parsing is
// over.
void AddRasCommands(CLI::App &app, Context &ctx) {
  auto *ras = app.add_subcommand("ras", "Dial-up: the phonebook, dialling, connections and the line's far end");
  ras->require_subcommand(1);
  struct Args {
    std::string entry, phone, area, country, device, deviceType, user, domain, answer;
    // The timeout is in milliseconds and the hold in seconds. A hold of 0 means the process ends
    // as soon as the dial does.
    unsigned timeout = 30000, delay = 0, hold = 0;
    bool noPassword = false;
  };
  auto a = std::make_shared<Args>();
  ras->add_subcommand("entries", "List the phonebook's entries")->callback([&ctx] { ctx.RunControl({"ras-entries"}); });
  ras->add_subcommand("devices", "List the dial-up devices")->callback([&ctx] { ctx.RunControl({"ras-devices"}); });
  auto *show = ras->add_subcommand("show", "Show an entry's properties (never its password)");
  show->add_option("ENTRY", a->entry, "Entry name")->required();
  show->callback([&ctx, a] { ctx.RunControl({"ras-show", a->entry}); });
  for (const char *verb : {"add", "set"}) {
    // The callback below captures this string by value, so each of the two subcommands keeps its
    // own verb and sends ras-add or ras-set.
    const std::string name = verb;
    auto *cmd = ras->add_subcommand(name, name == "add" ? "Add a phonebook entry" : "Change a phonebook entry");
    cmd->add_option("ENTRY", a->entry, "Entry name (at most 20 characters)")->required();
    cmd->add_option("--phone", a->phone, "Local phone number");
    cmd->add_option("--area", a->area, "Area code");
    cmd->add_option("--country", a->country, "Country code");
    cmd->add_option("--device", a->device, "Dial-up device name (see vsl ras devices)");
    cmd->add_option("--device-type", a->deviceType, "Dial-up device type");
    cmd->callback([&ctx, a, name] {
      std::vector<std::string> args{"ras-" + name, a->entry};
      // Filled when the callback runs, after parsing, so the pointers see the final values. A new
      // option needs a line here as well as its add_option, or it is parsed and never sent.
      const std::pair<const char *, std::string *> options[] = {{"--phone", &a->phone},   {"--area", &a->area},
                                                                {"--country", &a->country}, {"--device", &a->device},
                                                                {"--device-type", &a->deviceType}};
      // Only options with text are sent: "set Office --phone 5551234" becomes ras-set, Office,
      // --phone, 5551234. An option given as an empty string is dropped like one left out.
      for (const auto &o : options)
        if (!o.second->empty()) {
          args.push_back(o.first);
          args.push_back(*o.second);
        }
      ctx.RunControl(args);
    });
  }
  auto *remove = ras->add_subcommand("remove", "Hang up and remove a phonebook entry");
  remove->add_option("ENTRY", a->entry, "Entry name")->required();
  remove->callback([&ctx, a] { ctx.RunControl({"ras-remove", a->entry}); });
  auto *dial = ras->add_subcommand("dial", "Dial an entry and print the progress its window receives");
  dial->add_option("ENTRY", a->entry, "Entry name")->required();
  dial->add_option("--user", a->user, "User name");
  dial->add_option("--domain", a->domain, "Domain");
  dial->add_flag("--no-password", a->noPassword, "Dial without a password (none is read)");
  dial->add_option("--timeout", a->timeout, "How long to wait for the dial to end, in milliseconds (default 30000)");
  dial->add_option("--hold", a->hold, "Keep this process and its connection up for SECONDS, or until another shell hangs up");
  dial->callback([&ctx, a] {
    std::string password;
    // With --no-password the test stops at its first half, so nothing is read and the password
    // stays empty. If reading fails, the callback returns before anything is dialled.
    if (!a->noPassword && !ReadSecret("password for " + Shown(a->entry), &password)) {
      std::cerr << "vsl: no password on standard input (use --no-password to dial without one)\n";
      ctx.exitCode = kUsage;
      return;
    }
    // The words go by position: user and domain are sent even when empty, so that the password
    // stays at index 4, where it is wiped below. Moving a word means changing that index too.
    std::vector<std::string> args{"ras-dial", a->entry, a->user, a->domain, password, std::to_string(a->timeout)};
    // From here the copy in args is the only one this function still needs. That one has to last
    // until RunControl returns and is wiped right after it.
    Wipe(password);
    // Read before dialling, so that a hang-up which comes during the dial, or just before the wait
    // begins, still shows as a change from this count.
    const unsigned before = commands::HangUps();
    ctx.RunControl(args);
    Wipe(args[4]);
    // Holding makes sense only after a successful dial made in this process. In a remote session
    // the connection belongs to the other program, and keeping this one alive would not hold it.
    if (a->hold == 0 || ctx.exitCode != kOk || ctx.session.remote()) return;
    // std::endl flushes, so a script reading through a pipe sees the line before the process
    // blocks. The hint goes to standard error, which keeps it out of the JSON.
    std::cout << (ctx.json ? "{\"holding\":true}" : "holding") << std::endl;
    std::cerr << "vsl: vsl ras hangup " << Shown(a->entry) << " from another shell ends it\n";
    commands::WaitForHangUp(before, std::chrono::seconds(a->hold));
  });
  auto *hangup = ras->add_subcommand("hangup", "Hang up an entry's connection");
  hangup->add_option("ENTRY", a->entry, "Entry name")->required();
  hangup->callback([&ctx, a] { ctx.RunControl({"ras-hangup", a->entry}); });
  auto *status = ras->add_subcommand("status", "The connections, their states and errors");
  status->add_option("ENTRY", a->entry, "Only this entry");
  status->callback([&ctx, a] {
    std::vector<std::string> args{"ras-status"};
    // Without ENTRY the word is left out, not sent empty, and the command stands alone.
    if (!a->entry.empty()) args.push_back(a->entry);
    ctx.RunControl(args);
  });
  auto *answer = ras->add_subcommand("answer", "How the emulated far end answers: connect, busy, no-answer, auth-fail");
  answer->add_option("ANSWER", a->answer, "connect|busy|no-answer|auth-fail")->required();
  answer->add_option("--delay", a->delay, "Pause before each state of a dial, in milliseconds");
  // The delay is sent each time, so a call without --delay sends 0.
  answer->callback([&ctx, a] { ctx.RunControl({"ras-answer", a->answer, "--delay", std::to_string(a->delay)}); });
  auto *drop = ras->add_subcommand("drop", "The emulated far end drops a connection (every one without ENTRY)");
  drop->add_option("ENTRY", a->entry, "Entry name");
  drop->callback([&ctx, a] {
    std::vector<std::string> args{"ras-drop"};
    // A lone ras-drop asks for every connection to be dropped, so the name must go along whenever
    // one was typed.
    if (!a->entry.empty()) args.push_back(a->entry);
    ctx.RunControl(args);
  });
  ras->add_subcommand("state", "The emulated line: its far end, devices and connections")->callback([&ctx] {
    ctx.RunControl({"ras-state"});
  });
}

}  // namespace vsl
