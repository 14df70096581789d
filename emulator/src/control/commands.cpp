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

void AddBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    Table().emplace("owner", &Owner);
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
  Result r;
  try {
    r = h(args, json);
  } catch (const std::exception &e) {
    r = Failed(e.what());
  }
  // Noted once it ran, so a watcher woken by it reads the state after it.
  // Every command may have changed the terminal; the feed's own readers
  // change nothing and would only echo themselves.
  if (args[0] != "changes" && args[0] != "changes-wait") {
    std::string text;
    for (const auto &a : args) {
      if (!text.empty()) text += ' ';
      text += a;
      if (text.size() >= changes::kMaxText) break;
    }
    changes::Note("control", text);
  }
  return r;
}

}  // namespace vslemu::control
