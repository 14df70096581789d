// The emulator's driver-module entry points: the host calls them at boot and
// reset.
#include <exception>
#include <string>

#include "util/utf.h"
#include "vslemu/control.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"

namespace {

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
  if (!vslemu::control::StartOwnership(folder, &error)) {
    ReportLines("vslemu: ", error);
    return false;
  }
  vslemu::Profile profile;
  if (!vslemu::LoadTerminalFolderProfile(folder, profile, error)) {
    ReportLines("vslemu: terminal refuses to start: ", error);
    vslemu::control::StopOwnership();
    return false;
  }
  if (!vslemu::InstallTerminal(profile, folder, &error)) {
    ReportLines("vslemu: terminal refuses to start: ", error);
    vslemu::control::StopOwnership();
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
    vslemu::UninstallTerminal();
    vslemu::control::StopOwnership();
  } catch (...) {
    vslemu::DebugLine("vslemu: terminal stop failed");
  }
}
