/*
 * Both Install overloads end in InstallProfile, which puts the terminal on the fixture's folder
 * and records success in installed_, the flag that decides whether Uninstall has work to do.
 */
#include "support/terminal.h"

namespace vsltest {

bool EmulatedTerminal::Install(std::string *error) { return InstallProfile(vslemu::Profile(), error); }

bool EmulatedTerminal::Install(const std::string &profileText, std::string *error) {
  vslemu::Profile profile;
  std::string why;
  if (!vslemu::Profile::Parse(profileText, "test.toml", profile, why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  return InstallProfile(profile, error);
}

bool EmulatedTerminal::InstallProfile(const vslemu::Profile &profile, std::string *error) {
  installed_ = vslemu::InstallTerminal(profile, folder_.path(), error);
  return installed_;
}

void EmulatedTerminal::Uninstall() {
  // Keeps the destructor from uninstalling again after an explicit call.
  if (!installed_) return;
  vslemu::UninstallTerminal();
  installed_ = false;
}

}  // namespace vsltest
