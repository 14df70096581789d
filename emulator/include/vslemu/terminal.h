// The emulated terminal: one per boot, holding the profile and the emulated
// drivers, and answering the OEM adaptation layer's KernelIoControl requests.
//
// The host starts it as a driver module (VslDriverModuleInit with the terminal
// folder). Tests install one directly into a fresh host with InstallTerminal
// and remove it with UninstallTerminal: VslHostReset only stops terminals of
// modules the host loaded itself, so a test that installed one uninstalls it
// before resetting (UninstallTerminal is idempotent and also safe after a
// reset already took the drivers down).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"
#include "vslemu/driver.h"
#include "vslemu/profile.h"

namespace vslemu {

// Hardware of a terminal that is not a stream driver (a display the host's
// graphics services ask, a driver library applications load): kept for the
// terminal's life and destroyed newest first, after its drivers stopped.
class VSLEMU_API TerminalPart {
 public:
  TerminalPart() = default;
  virtual ~TerminalPart();
  TerminalPart(const TerminalPart &) = delete;
  TerminalPart &operator=(const TerminalPart &) = delete;
};

class VSLEMU_API Terminal {
 public:
  Terminal(Profile profile, std::string folder);
  // Deactivates and destroys its drivers, newest first.
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  const Profile &profile() const { return profile_; }
  // The terminal folder (UTF-8), empty when installed without one.
  const std::string &folder() const { return folder_; }

  // Activates the driver under its stream name and keeps it. On failure the
  // driver is dropped and `error` says why.
  bool AddDriver(std::unique_ptr<EmulatedDriver> driver, std::string *error);
  // The driver with that stream name ("TGR1:", case-blind), or null.
  EmulatedDriver *FindDriver(std::u16string_view streamName) const;
  template <class T>
  T *Driver(std::u16string_view streamName) const {
    return dynamic_cast<T *>(FindDriver(streamName));
  }
  // Deactivates and destroys one driver (a removed card, a test). False when
  // there is none by that name.
  bool RemoveDriver(std::u16string_view streamName);
  std::vector<std::u16string> DriverNames() const;

  void AddPart(std::unique_ptr<TerminalPart> part);
  // The first part of type T, or null.
  template <class T>
  T *Part() const {
    for (TerminalPart *p : Parts())
      if (auto *t = dynamic_cast<T *>(p)) return t;
    return nullptr;
  }
  std::vector<TerminalPart *> Parts() const;

 private:
  struct Drivers;
  Profile profile_;
  std::string folder_;
  std::unique_ptr<Drivers> drivers_;
};

// The terminal installed now, or null (bare host). Valid until the next
// InstallTerminal/UninstallTerminal or module stop; those are not to race
// with its use.
VSLEMU_API Terminal *CurrentTerminal();

// Installs a terminal made from `profile` into the current host, replacing
// one installed before: the OEM answers and every driver the profile has.
// On failure nothing stays installed and `error` (when not null) says why.
VSLEMU_API bool InstallTerminal(const Profile &profile, std::string *error);
// Same, on a terminal folder (state files of drivers live there).
VSLEMU_API bool InstallTerminal(const Profile &profile, const std::string &folder, std::string *error);
VSLEMU_API void UninstallTerminal();

// A developer's own emulated driver joins the terminal through a factory:
// called at each install, it reads its profile section and adds its drivers
// (or none when the profile has no such hardware). The emulator's own drivers
// come from its driver table and run first; registered factories follow in
// name order. A built-in driver's name ("trigger", "scanner") is taken.
using DriverFactory = bool (*)(Terminal &terminal, std::string *error);
VSLEMU_API bool RegisterDriverFactory(const std::string &name, DriverFactory factory);
VSLEMU_API bool UnregisterDriverFactory(const std::string &name);

// Reads "<folder>/terminal.toml", writing the built-in default there first
// when the file does not exist (a new file, then renamed into place).
VSLEMU_API bool LoadTerminalFolderProfile(const std::string &folder, Profile &out, std::string &error);

}  // namespace vslemu
