#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "vsl.h"
#include "vslemu/profile.h"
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

int Session::Attach(const std::string &folder, std::string *error) {
  folder_ = folder;
  if (folder == "none") {
    AttachBare();
    return kOk;
  }
  if (vslemu::control::FindOwner(folder, &owner_)) {
    remote_ = true;
    return kOk;
  }
  // A profile that will be refused is reported here with its file and line.
  std::error_code ec;
  std::string profile = folder + "/terminal.toml";
  if (std::filesystem::exists(profile, ec)) {
    vslemu::Profile p;
    std::string why;
    if (!vslemu::Profile::Load(profile, p, why)) {
      while (!why.empty() && why.back() == '\n') why.pop_back();
      *error = "the terminal's profile is refused:\n" + why;
      return kTerminal;
    }
  }
  BootReport report;
  VslHostSetDebugSink(&BootReport::Sink, &report);
  bool booted = VslHostBoot(folder.c_str()) != FALSE;
  VslHostSetDebugSink(nullptr, nullptr);
  for (const auto &line : report.lines) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    std::cerr << "vsl: terminal: " << l << "\n";
  }
  if (!booted) {
    // Another process may have taken the folder between the look and the boot.
    if (vslemu::control::FindOwner(folder, &owner_)) {
      VslHostReset();
      remote_ = true;
      return kOk;
    }
    *error = "cannot start the terminal in " + folder;
    return kTerminal;
  }
  return kOk;
}

void Session::AttachBare() {
  folder_ = "none";
  VslHostBoot(nullptr);
}

vslemu::control::Result Session::Control(const std::vector<std::string> &args, bool json) const {
  if (remote_) return vslemu::control::ExecuteRemote(owner_, args, json);
  return vslemu::control::Execute(args, json);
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
