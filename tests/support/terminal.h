// An emulated terminal for one test: a fresh temporary terminal folder and a
// terminal made from the chosen profile installed into the current host on
// it; uninstalled, and the folder removed, by Uninstall or on destruction.
#pragma once

#include <string>

#include "support/test_support.h"
#include "vslemu/terminal.h"

namespace vsltest {

class EmulatedTerminal {
 public:
  EmulatedTerminal() = default;
  ~EmulatedTerminal() { Uninstall(); }
  EmulatedTerminal(const EmulatedTerminal &) = delete;
  EmulatedTerminal &operator=(const EmulatedTerminal &) = delete;

  // The built-in profile.
  [[nodiscard]] bool Install(std::string *error = nullptr);
  // A profile from its text (the terminal profile format); a text that does
  // not parse installs nothing and says why in `error`.
  [[nodiscard]] bool Install(const std::string &profileText, std::string *error = nullptr);
  // Idempotent; also safe after a host reset took the drivers down.
  void Uninstall();

  const std::string &folder() const { return folder_.path(); }
  vslemu::Terminal *terminal() const { return vslemu::CurrentTerminal(); }

 private:
  bool InstallProfile(const vslemu::Profile &profile, std::string *error);
  TempDir folder_;
  bool installed_ = false;
};

// A fresh bare host per test, with `terminal` to install an emulated one;
// whatever terminal the test installed is gone again before the host is
// reset (VslHostReset stops only terminals the host loaded itself).
class TerminalTest : public HostTest {
 protected:
  void TearDown() override {
    terminal.Uninstall();
    HostTest::TearDown();
  }
  EmulatedTerminal terminal;
};

}  // namespace vsltest
