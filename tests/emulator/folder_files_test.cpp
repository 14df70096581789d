// The emulated terminal's own files in its folder (the profile, the scanner's
// stored settings) when something hostile stands where they go.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/hostile_files.h"
#include "scanner_driver_fixture.h"
#include "vslemu/terminal.h"

namespace emutest::scanner {
namespace {

class HostileTerminalFile : public ScannerTest, public ::testing::WithParamInterface<hostile::Case> {
 protected:
  void Plant(const std::string &name) {
    outside_ = elsewhere_.path() + "/outside";
    emutest::WriteAll(outside_, "[terminal]\nplatform = \"Outside\"\n");
    if (std::string why = hostile::Make(GetParam().thing, dir_.path() + "/" + name, outside_); !why.empty())
      GTEST_SKIP() << "cannot make the fixture: " << why;
  }
  vsltest::TempDir dir_, elsewhere_;
  std::string outside_;
};

// A FIFO would hang the start, /dev/zero fill memory, a link read or write
// another file: each is refused with the file's name, and left as it is.
TEST_P(HostileTerminalFile, AsTheProfileRefusesToStartWithoutReadingIt) {
  Plant("terminal.toml");
  vslemu::Profile p;
  std::string error;
  EXPECT_FALSE(vslemu::LoadTerminalFolderProfile(dir_.path(), p, error));
  EXPECT_NE(error.find(dir_.path() + "/terminal.toml"), std::string::npos) << error;
  EXPECT_EQ(hostile::TypeAt(dir_.path() + "/terminal.toml"), hostile::TypeOf(GetParam().thing));
  EXPECT_EQ(emutest::ReadAll(outside_), "[terminal]\nplatform = \"Outside\"\n");
}

TEST_P(HostileTerminalFile, AsTheScannerSettingsIsReportedAndNeverWrittenThrough) {
  Plant("scanner-settings.txt");
  vsltest::DebugCapture debug;
  Install("[scanner]\n", dir_.path());
  EXPECT_TRUE(debug.Contains(dir_.path() + "/scanner-settings.txt")) << "the refusal names the file";
  Device scs(u"SCS0:");
  Io io = SetSetting(scs, u"ScanTimeout", 42);
  if (GetParam().thing != hostile::Thing::HugeFile) {
    EXPECT_FALSE(io.ok) << "only a regular file is replaced";
    EXPECT_EQ(hostile::TypeAt(dir_.path() + "/scanner-settings.txt"), hostile::TypeOf(GetParam().thing));
  }
  EXPECT_EQ(emutest::ReadAll(outside_), "[terminal]\nplatform = \"Outside\"\n");
}

INSTANTIATE_TEST_SUITE_P(All, HostileTerminalFile, ::testing::ValuesIn(hostile::AllCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

}  // namespace
}  // namespace emutest::scanner
