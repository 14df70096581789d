// vsl's system commands as a user runs them: the information, permanent data
// across restarts, and the shell's lock held by one vsl while another shell
// taps the task bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "process.h"
#include "vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

class VslSystem : public vsltest::TerminalFolderTest {};

// Exit codes carry the verdict here: 1 for a well-formed request that fails, such as the unknown
// name "Nothing", and 2 for an argument out of range, such as ratio 101.
TEST_F(VslSystem, InformationAndPermanentDataAcrossRestarts) {
  RunResult r = Vsl({"system", "info"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out.rfind("OS: Windows CE 5.0 (Build Code=1400)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nKeypad: Numeric\n"), std::string::npos) << r.out;
  r = Vsl({"system", "get", "Machine Unique Identifier"});
  EXPECT_EQ(r.out, "VT6400-000001\n");
  EXPECT_EQ(Vsl({"system", "get", "Nothing"}).exit, 1);
  EXPECT_EQ(Vsl({"system", "ratio", "101"}).exit, 2);

  {
    // The inner block closes the stream, so the four bytes are on disk before another process
    // reads them. There is no newline in the file; the one after "kept" below comes from the read
    // command.
    std::ofstream(root_ + "/data.bin") << "kept";
  }
  r = Vsl({"system", "pdata", "write", root_ + "/data.bin"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Vsl({"--json", "system", "pdata", "status"});
  EXPECT_EQ(r.out, "{\"capacity\":252,\"storedLength\":4,\"locked\":false}\n");
  r = Vsl({"system", "pdata", "read"});
  EXPECT_EQ(r.out, "kept\n");
  ASSERT_EQ(Vsl({"system", "pdata", "lock"}).exit, 0);
  r = Vsl({"system", "pdata", "write", root_ + "/data.bin"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("E7010005"), std::string::npos) << r.err;
}

TEST_F(VslSystem, ALockHeldInOneShellKeepsTapsFromTheTaskBarOfAnother) {
  // The holder stays alive as a child process. Reading its line first proves the lock is taken
  // before the taps start.
  Child lock({VSL_BINARY, "--json", "system", "shell", "lock", "--timeout", "20"}, env_);
  ASSERT_EQ(lock.ReadLine(), "{\"locked\":true}") << lock.Errors();
  // With the lock held, position 100 is blocked while 140 still gets through; 100 is tried again
  // after the unlock.
  RunResult r = Vsl({"--json", "system", "shell", "tap", "100"});
  EXPECT_EQ(r.out, "{\"reached\":false}\n") << r.err;
  r = Vsl({"--json", "system", "shell", "tap", "140"});
  EXPECT_EQ(r.out, "{\"reached\":true}\n") << r.err;
  r = Vsl({"--json", "system", "shell", "tap", "3", "--child"});
  EXPECT_EQ(r.out, "{\"reached\":false}\n") << r.err;
  ASSERT_EQ(Vsl({"system", "shell", "unlock"}).exit, 0);
  // An unlock from another process ends the holder with exit 0.
  EXPECT_EQ(lock.Wait(), 0) << lock.Errors();
  r = Vsl({"--json", "system", "shell", "tap", "100"});
  EXPECT_EQ(r.out, "{\"reached\":true}\n") << r.err;
}

}  // namespace
