// The [docking] section of a terminal profile.
#pragma once

#include <string>

#include "profile/profile_toml.h"

namespace vslemu {

struct DockingConfig {
  bool docked = false;
  std::u16string stationType = u"Desktop Cradle";
  bool tethered = false;
  std::u16string tetherType = u"USB Tether Cable";
};

// Reads the section into config; false (problems in diag) when it is malformed.
bool ParseDocking(const toml::table &section, ProfileDiagnostics &diag, DockingConfig *config);

}  // namespace vslemu
