// The emulated backup service "VLT0:" (Vaultra) and the profiles it keeps.
//
// The driver writes real profile files (".pfl") into its profile directories
// in the terminal's file system, restores them (files back, registry values
// imported), removes them and keeps the active auto-restore profile. Two
// generations exist, chosen by the profile's [vault] generation: the basic
// one refuses the probe and the full-form backup and leaves listing to the
// library; the extended one answers everything.
//
//   auto *vault = vslemu::VaultHardware::Installed();
#pragma once

#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslproto/vault.h"

namespace vslemu {

class Terminal;

inline constexpr auto &kVaultStreamName = vsl::proto::vault::kVaultStreamName;

struct VaultProfileInfo {
  std::u16string path;
  uint32_t profileType = 0;
  uint32_t content = 0;
  std::vector<std::u16string> files;
};

struct VaultState {
  bool extended = false;
  std::vector<std::u16string> directories;
  std::u16string active;  // empty: none
  std::vector<VaultProfileInfo> profiles;  // profile files readable as profiles
};

class VSLEMU_API VaultHardware : public EmulatedDriver {
 public:
  ~VaultHardware() override;

  static VaultHardware *Of(const Terminal &terminal);
  static VaultHardware *Installed();

  // A cold boot: the active auto-restore profile (of type 1 or 2) is
  // applied. False with the reason when there is none or it cannot be.
  virtual bool ColdBoot(std::string *error) = 0;
  virtual VaultState State() const = 0;

 protected:
  explicit VaultHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
