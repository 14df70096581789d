// Fixtures shared by the project's tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vslhost/control.h"

namespace vsltest {

// Every test starts and ends on a fresh, bare host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Collects the host's debug output while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture &) = delete;
  DebugCapture &operator=(const DebugCapture &) = delete;
  std::vector<std::string> Lines() const;  // UTF-8
  bool Contains(const std::string &fragment) const;

 private:
  static void Sink(void *self, LPCWSTR text);
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

std::string ToUtf8(const std::u16string &s);
std::u16string ToUtf16(const std::string &s);

}  // namespace vsltest
