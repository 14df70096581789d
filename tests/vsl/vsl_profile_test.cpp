// vsl profile as a user runs it, one process per command: profiles are files
// of the terminal and outlive each run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vsl/process.h"
#include "vsl/vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Backs up, lists, activates and restores profiles, using one registry value as the witness. The
// value is 3 when the profile is made and 4 afterwards, so reading 3 again proves that the profile
// was applied. The first test does this with a process per command and no owner, the second
// through a child vsl that owns the terminal, and both expect the same output and error code.
class VslProfile : public vsltest::TerminalFolderTest {};

TEST_F(VslProfile, BackUpListActivateAndColdBoot) {
  const std::string key = "HKLM\\Software\\Acme";
  ASSERT_EQ(Vsl({"registry", "set", key, "Level", "dword", "3"}).exit, 0);
  RunResult r = Vsl({"profile", "backup", "Daily", "--type", "1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Vsl({"--json", "profile", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The name Daily became a path under \Profiles with the extension .pfl. JSON doubles each
  // backslash and the C++ literal doubles it again, hence four in the source for one in the path.
  EXPECT_EQ(r.out, "[{\"path\":\"\\\\Profiles\\\\Daily.pfl\",\"type\":1,\"content\":6}]\n");
  EXPECT_EQ(Vsl({"profile", "backup", "Daily"}).exit, 1);  // never overwritten
  // The boot below takes no path: it applies the profile made active here.
  ASSERT_EQ(Vsl({"profile", "active", "\\Profiles\\Daily.pfl"}).exit, 0);
  ASSERT_EQ(Vsl({"registry", "set", key, "Level", "dword", "4"}).exit, 0);
  r = Vsl({"profile", "boot"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Vsl({"registry", "get", key, "Level"}).out, "0x00000003 (3)\n");
  r = Vsl({"profile", "restore", "\\Profiles\\Other.pfl"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("0xE70B0000"), std::string::npos) << r.err;
  // Only works out the path a sibling called Weekly would have. No such file is made, as the list
  // is empty once Daily is removed.
  r = Vsl({"profile", "name", "\\Profiles\\Daily.pfl", "Weekly", "--full"});
  EXPECT_EQ(r.out, "\\Profiles\\Weekly.pfl\n");
  ASSERT_EQ(Vsl({"profile", "remove", "\\Profiles\\Daily.pfl"}).exit, 0);
  EXPECT_EQ(Vsl({"--json", "profile", "list"}).out, "[]\n");
}

// While another vsl owns the terminal (here one watching the RFID reader's
// trigger), the profile commands of a second shell run in the owner.
TEST_F(VslProfile, AnotherShellBacksUpListsAndRestoresThroughTheOwner) {
  Child owner({VSL_BINARY, "--json", "rfid", "watch", "RFD1:", "--timeout", "30"}, env());
  ASSERT_EQ(owner.ReadLine(), "{\"watching\":\"RFD1:\"}") << owner.Errors();
  const std::string key = "HKLM\\Software\\Acme";
  ASSERT_EQ(Vsl({"registry", "set", key, "Level", "dword", "3"}).exit, 0);
  RunResult r = Vsl({"profile", "backup", "Shared", "--type", "1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Vsl({"--json", "profile", "list"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "[{\"path\":\"\\\\Profiles\\\\Shared.pfl\",\"type\":1,\"content\":6}]\n");
  ASSERT_EQ(Vsl({"registry", "set", key, "Level", "dword", "4"}).exit, 0);
  r = Vsl({"profile", "restore", "\\Profiles\\Shared.pfl"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(Vsl({"registry", "get", key, "Level"}).out, "0x00000003 (3)\n");
  r = Vsl({"profile", "restore", "\\Profiles\\Missing.pfl"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("0xE70B0000"), std::string::npos) << r.err;
  // The watch was given no count, so it would run on until its timeout. Its exit status is not
  // compared because a signal ended it.
  owner.Kill(SIGTERM);
  owner.Wait();
}

}  // namespace
