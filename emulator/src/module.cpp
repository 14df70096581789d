// The emulator's driver-module entry points: the host calls them at boot and
// reset.
#include <exception>
#include <string>

#include "util/debug.h"
#include "vslemu/text.h"
#include "vslemu/control.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"

namespace {

bool g_tookOwnership = false;  // the host calls Init and Deinit under its boot lock

void ReleaseOwnership() {
  if (g_tookOwnership) vslemu::control::StopOwnership();
  g_tookOwnership = false;
}

void ReportLines(const std::string &prefix, const std::string &text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) vslemu::DebugLine(prefix + text.substr(start, end - start));
    start = end + 1;
  }
}

bool Start(const char *terminalFolder) {
  // No folder: the host was booted bare (VSL_TERMINAL=none) and must stay
  // that way; tests install what they need themselves.
  if (terminalFolder == nullptr || *terminalFolder == '\0') return true;
  const std::string folder = terminalFolder;
  std::string error;
  // A tool may have taken the folder before booting; then the ownership is
  // the tool's to end, not ours.
  if (!vslemu::control::OwnsTerminal(folder)) {
    if (!vslemu::control::StartOwnership(folder, &error)) {
      ReportLines("vslemu: terminal refuses to start: ", error);
      return false;
    }
    g_tookOwnership = true;
  }
  vslemu::Profile profile;
  if (!vslemu::LoadTerminalFolderProfile(folder, profile, error) || !vslemu::InstallTerminal(profile, folder, &error)) {
    ReportLines("vslemu: terminal refuses to start: ", error);
    ReleaseOwnership();
    return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL VslDriverModuleInit(const char *terminalFolder) {
  try {
    return Start(terminalFolder) ? TRUE : FALSE;
  } catch (const std::exception &e) {
    vslemu::DebugLine(std::string("vslemu: terminal refuses to start: ") + e.what());
  } catch (...) {
    vslemu::DebugLine("vslemu: terminal refuses to start");
  }
  return FALSE;
}

extern "C" __attribute__((visibility("default"))) void VslDriverModuleDeinit(void) {
  try {
    // The control socket first: a command from another shell that is
    // running finishes, and no new one reaches drivers being taken down.
    ReleaseOwnership();
    vslemu::UninstallTerminal();
  } catch (...) {
    vslemu::DebugLine("vslemu: terminal stop failed");
  }
}
