#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "vsl.h"
#include "vslhost/control.h"

namespace vsl {

std::string Session::ResolveFolder(const std::string &option) {
  if (!option.empty()) return option;
  const char *env = std::getenv("VSL_TERMINAL");
  if (env != nullptr && *env != '\0') return env;
  const char *data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && *data == '/') return std::string(data) + "/vsl/terminal";
  const char *home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/tmp") + "/.local/share/vsl/terminal";
}

namespace {

// What the platform reports while the terminal boots (a refused profile, a
// damaged registry file) is what the user needs to read; vsl shows it.
struct BootReport {
  std::mutex mu;
  std::vector<std::string> lines;
  static void Sink(void *self, LPCWSTR text) {
    auto *me = static_cast<BootReport *>(self);
    std::lock_guard<std::mutex> lk(me->mu);
    me->lines.push_back(Utf16ToUtf8(text != nullptr ? std::u16string(text) : std::u16string()));
  }
};

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// How long vsl waits for a terminal whose owner is starting or stopping
// (another vsl run, most often) before it gives up.
constexpr auto kOwnerWait = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// What ExecuteRemote answers when the request never reached a live owner.
bool Unreached(const vslemu::control::Result &r) {
  static const std::string kPrefix = "vsl: cannot reach the terminal's owner";
  return r.exit == kTerminal && r.out.empty() && r.err.compare(0, kPrefix.size(), kPrefix) == 0;
}

}  // namespace

int Session::Attach(const std::string &folder, std::string *error) {
  folder_ = folder;
  if (folder == "none") {
    AttachBare();
    return kOk;
  }
  if (deadline_ == Clock::time_point{}) deadline_ = Clock::now() + kOwnerWait;
  for (;;) {
    remote_ = false;
    if (vslemu::control::FindOwner(folder, &owner_)) {
      if (owner_.pid > 0 && !owner_.socketPath.empty()) {
        remote_ = true;
        return kOk;
      }
      // An owner that has the lock but no control socket yet (or any more).
      if (Clock::now() >= deadline_) {
        *error = "the terminal " + folder + " is owned by process " + std::to_string(owner_.pid) + " (" + owner_.program +
                 "), which does not answer";
        return kTerminal;
      }
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    BootReport report;
    VslHostSetDebugSink(&BootReport::Sink, &report);
    bool booted = VslHostBoot(folder.c_str()) != FALSE;
    VslHostSetDebugSink(nullptr, nullptr);
    if (!booted && VslHostOwnedElsewhere() && Clock::now() < deadline_) {
      // Another process took the folder between the look and the boot.
      VslHostReset();
      continue;
    }
    for (const auto &line : report.lines) {
      std::string l = line;
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      std::cerr << "vsl: terminal: " << l << "\n";
    }
    if (!booted) {
      *error = "cannot start the terminal in " + folder;
      return kTerminal;
    }
    local_ = true;
    registryDamaged_ = VslHostRegistryDamaged() != FALSE;
    return kOk;
  }
}

void Session::AttachBare() {
  folder_ = "none";
  VslHostBoot(nullptr);
}

void Session::Detach() {
  // Stops the terminal in order: a command another shell sent while we
  // owned it gets its answer before the control socket closes.
  if (local_) VslHostReset();
  local_ = false;
}

vslemu::control::Result Session::Control(const std::vector<std::string> &args, bool json) {
  if (!remote_) return vslemu::control::Execute(args, json);
  for (;;) {
    auto r = vslemu::control::ExecuteRemote(owner_, args, json);
    // An owner that is ending (a vsl run in another shell) has not run the
    // command: find the next owner, or become it.
    if (!Unreached(r) || Clock::now() >= deadline_) return r;
    std::this_thread::sleep_for(kRetryPause);
    std::string error;
    if (Attach(folder_, &error) != kOk) return {kTerminal, "", "vsl: " + error + "\n"};
    if (!remote_) return vslemu::control::Execute(args, json);
  }
}

bool Context::NeedTerminal() {
  if (attached_) return exitCode == kOk;
  attached_ = true;
  std::string error;
  int rc = session.Attach(Session::ResolveFolder(terminalOption), &error);
  if (rc != kOk) {
    std::cerr << "vsl: " << error << "\n";
    exitCode = rc;
    return false;
  }
  return true;
}

bool Context::NeedLocalTerminal(const std::string &what) {
  if (!NeedTerminal()) return false;
  if (session.remote()) {
    std::cerr << "vsl: " << what << " needs the terminal itself, but it is owned by process " << session.owner().pid
              << " (" << session.owner().program << "); stop that process or use another --terminal\n";
    exitCode = kTerminal;
    return false;
  }
  return true;
}

int Context::RunControl(const std::vector<std::string> &args) {
  if (!NeedTerminal()) return exitCode;
  auto r = session.Control(args, json);
  std::cout << r.out;
  std::cerr << r.err;
  exitCode = r.exit;
  return r.exit;
}

}  // namespace vsl
