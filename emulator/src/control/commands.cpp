// The control-command dispatcher and the owner query every terminal answers.
#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "control/dispatch.h"
#include "control/wire.h"
#include "util/debug.h"
#include "vslemu/changes.h"
#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslhost/control.h"

namespace vslemu::control {
namespace {

struct Command {
  Handler handler = nullptr;
  std::size_t secretArg = 0;
};

std::mutex &TableLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, Command> &Table() {
  static auto *t = new std::map<std::string, Command>;
  return *t;
}

Command Find(const std::string &name) {
  std::lock_guard<std::mutex> lk(TableLock());
  auto it = Table().find(name);
  return it != Table().end() ? it->second : Command{};
}

// Set while this thread runs a command for a client of the control socket.
thread_local bool t_forClient = false;

// vsl's library operations are control commands of a library of the tool's
// (LED, sound, profiles, dial-up, security, system, peripherals), which vsl
// links. An owner that is not a vsl loads it here, on the control server's
// thread, the first time a client asks for a command nobody registered: an
// application that never gets one pays nothing. It is looked for only
// beside this library (never on a path from the environment, the terminal
// folder or a request), is never unloaded (its handlers stay in the table),
// and its loading registers its commands through AddCommand, which takes
// the table's lock, so a lookup on another thread meanwhile is safe.
constexpr const char *kToolCommandsLibrary = "libVslToolCommands.so";

void LoadToolCommands() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&LoadToolCommands), &info) == 0 || info.dli_fname == nullptr) {
      DebugLine(std::string("vslemu: cannot load ") + kToolCommandsLibrary + ": this library's folder is unknown");
      return;
    }
    const std::string self = info.dli_fname;
    const auto slash = self.rfind('/');
    const std::string path = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" +
                             kToolCommandsLibrary;
    if (::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      const char *why = ::dlerror();
      DebugLine("vslemu: cannot load " + path + ": " + (why != nullptr ? why : "unknown error") +
                "; vsl's library operations are unknown here");
    }
  });
}

Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {kFailed, "", "vsl: " + text + "\n"}; }

Result Owner(const std::vector<std::string> &, bool json) {
  const char *folder = VslHostTerminalFolder();
  std::string f = folder != nullptr ? folder : "";
  if (json) return {kOk, "{\"pid\":" + std::to_string(::getpid()) + ",\"terminal\":" + JsonString(f) + "}\n", ""};
  return {kOk, "pid " + std::to_string(::getpid()) + ", terminal " + (f.empty() ? "(bare host)" : f) + "\n", ""};
}

// batch N1 ARG... N2 ARG... : runs several commands in one request (a page
// reading every area's state at once), answering a JSON list of
// {"exit","out","err"} in order. Each command runs as it would alone; a
// batch holds no batch.
Result Batch(const std::vector<std::string> &args, bool json) {
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 1; i < args.size();) {
    const std::string &n = args[i];
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
      return Usage("batch: each command starts with its word count (batch 2 dock state 1 led-state)");
    const size_t count = std::stoul(n);
    if (count == 0 || count > args.size() - i - 1) return Usage("batch: a command's word count runs past the end");
    commands.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(i + 1),
                          args.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
    if (commands.back()[0] == "batch") return Usage("batch: a batch holds no batch");
    i += 1 + count;
  }
  if (commands.empty()) return Usage("usage: batch N1 ARG... [N2 ARG...]...");
  std::string out = "[";
  for (size_t i = 0; i < commands.size(); ++i) {
    Result r = Execute(commands[i], json);
    wire::WipeArgs(commands[i]);  // the copy of a password a command carried
    out += (i ? "," : "") + std::string("{\"exit\":") + std::to_string(r.exit) + ",\"out\":" + JsonString(r.out) +
           ",\"err\":" + JsonString(r.err) + "}";
  }
  return {kOk, out + "]\n", ""};
}

void AddBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    Table().emplace("owner", Command{&Owner});
    Table().emplace("batch", Command{&Batch});
  });
}

// A KEY=VALUE argument whose key names a secret (the radio environment's
// keys and pass phrases, a login's password) is noted with its value masked.
std::string Masked(const std::string &arg) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return arg;
  const std::string key = arg.substr(0, eq);
  const bool secret = key == "passphrase" || key == "psk" || key == "password" || key == "pin" || key == "puk" ||
                      (key.size() == 8 && key.compare(0, 7, "wep_key") == 0);
  return secret ? key + "=***" : arg;
}

}  // namespace

bool AddCommand(const std::string &name, Handler handler, std::size_t secretArg) {
  AddBuiltins();
  std::lock_guard<std::mutex> lk(TableLock());
  return Table().emplace(name, Command{handler, secretArg}).second;
}

Result ExecuteForClient(const std::vector<std::string> &args, bool json) {
  struct ForClient {
    bool outer = t_forClient;
    ForClient() { t_forClient = true; }
    ~ForClient() { t_forClient = outer; }
  } forClient;
  return Execute(args, json);
}

Result Execute(const std::vector<std::string> &args, bool json) {
  AddBuiltins();
  if (args.empty()) return Usage("no command");
  Command c = Find(args[0]);
  if (c.handler == nullptr && t_forClient) {
    LoadToolCommands();
    c = Find(args[0]);
  }
  if (c.handler == nullptr) return Usage("unknown command '" + args[0] + "'");
  // The feed's own readers change nothing and would only echo themselves; a
  // batch is noted as the commands it runs.
  const bool noted = args[0] != "changes" && args[0] != "changes-wait" && args[0] != "batch";
  std::string text;
  for (size_t i = 0; i < args.size() && text.size() < changes::kMaxText; ++i) {
    if (!text.empty()) text += ' ';
    text += c.secretArg != 0 && i == c.secretArg ? std::string("***") : Masked(args[i]);
  }
  // What the command makes drivers do is noted as its doing.
  std::string outer = noted ? changes::SetCause(text) : std::string();
  Result r;
  try {
    r = c.handler(args, json);
  } catch (const std::exception &e) {
    r = Failed(e.what());
  }
  // Noted once it ran, so a watcher woken by it reads the state after it.
  if (noted) {
    changes::Note("control", text);
    changes::SetCause(std::move(outer));
  }
  return r;
}

}  // namespace vslemu::control
