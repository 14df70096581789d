// The control-command dispatcher and the owner query every terminal answers.
#include <unistd.h>

#include <map>
#include <mutex>

#include "vslemu/changes.h"
#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslhost/control.h"

namespace vslemu::control {
namespace {

std::mutex &TableLock() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, Handler> &Table() {
  static auto *t = new std::map<std::string, Handler>;
  return *t;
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
    out += (i ? "," : "") + std::string("{\"exit\":") + std::to_string(r.exit) + ",\"out\":" + JsonString(r.out) +
           ",\"err\":" + JsonString(r.err) + "}";
  }
  return {kOk, out + "]\n", ""};
}

void AddBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    Table().emplace("owner", &Owner);
    Table().emplace("batch", &Batch);
  });
}

}  // namespace

bool AddCommand(const std::string &name, Handler handler) {
  AddBuiltins();
  std::lock_guard<std::mutex> lk(TableLock());
  return Table().emplace(name, handler).second;
}

Result Execute(const std::vector<std::string> &args, bool json) {
  AddBuiltins();
  if (args.empty()) return Usage("no command");
  Handler h = nullptr;
  {
    std::lock_guard<std::mutex> lk(TableLock());
    auto it = Table().find(args[0]);
    if (it != Table().end()) h = it->second;
  }
  if (h == nullptr) return Usage("unknown command '" + args[0] + "'");
  // The feed's own readers change nothing and would only echo themselves; a
  // batch is noted as the commands it runs.
  const bool noted = args[0] != "changes" && args[0] != "changes-wait" && args[0] != "batch";
  std::string text;
  for (const auto &a : args) {
    if (text.size() >= changes::kMaxText) break;
    if (!text.empty()) text += ' ';
    text += a;
  }
  // What the command makes drivers do is noted as its doing.
  std::string outer = noted ? changes::SetCause(text) : std::string();
  Result r;
  try {
    r = h(args, json);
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
