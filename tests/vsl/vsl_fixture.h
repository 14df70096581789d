// A terminal folder of its own for each test, removed after it, and vsl run
// on it as a shell would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process.h"

namespace vsltest {

class TerminalFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vsltest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  RunResult Vsl(std::vector<std::string> args, const std::string &input = {}) {
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, env_, input);
  }
  const Env &env() const { return env_; }

  std::string root_, terminal_;
  Env env_;
};

}  // namespace vsltest
