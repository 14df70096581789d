// Shared pieces of the emulator's tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "vslemu/terminal.h"

namespace emutest {

// A fresh bare host; whatever terminal a test installs is gone again before
// the host is reset (VslHostReset stops only terminals the host loaded).
class TerminalTest : public vsltest::HostTest {
 protected:
  void TearDown() override {
    vslemu::UninstallTerminal();
    vsltest::HostTest::TearDown();
  }
};

inline vslemu::Profile ParseOrDie(const std::string &text) {
  vslemu::Profile p;
  std::string error;
  EXPECT_TRUE(vslemu::Profile::Parse(text, "test.toml", p, error)) << error;
  return p;
}

inline std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace emutest
