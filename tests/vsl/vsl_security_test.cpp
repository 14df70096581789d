// vsl's security commands as a user runs them: the password from standard
// input, and a second shell changing the level and answering the dialog of
// a vsl that owns the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.h"
#include "vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Tests changes of the security level, by password, by a direct command and through a dialog. The
// first test puts a password hash made by vsl into the terminal's profile and then sets the level
// with right and wrong passwords from standard input. The others keep a child vsl running as the
// owner and act on it from further processes, reading the child's lines to see each change arrive.
class VslSecurity : public vsltest::TerminalFolderTest {};

TEST_F(VslSecurity, PasswordFromStandardInputAndTheStoredFormInTheProfile) {
  RunResult hash = Vsl({"security", "hash", "--iterations", "64"}, "let me in\n");
  ASSERT_EQ(hash.exit, 0) << hash.err;
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // The 64 in it is the iteration count asked for.
  EXPECT_EQ(hash.out.rfind("pbkdf2-sha1$64$", 0), 0u) << hash.out;
  EXPECT_EQ(hash.out.find("let me in"), std::string::npos);
  // Creates the terminal.toml that the block below reads and extends.
  ASSERT_EQ(Vsl({"terminal", "init"}).exit, 0);
  {
    std::ifstream in(terminal_ + "/terminal.toml");
    std::stringstream text;
    // The whole file has to be in memory before the next statement, because opening it for writing
    // empties it.
    text << in.rdbuf();
    // Leaves out the last character of the output, its newline, which would otherwise land inside
    // the quoted TOML string.
    std::ofstream(terminal_ + "/terminal.toml") << text.str() << "\n[security.passwords]\n\"4\" = \"" << hash.out.substr(0, hash.out.size() - 1) << "\"\n";
  }
  RunResult r = Vsl({"security", "set", "4"}, "let me out\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err.find("let me"), std::string::npos) << "no password is ever shown";
  r = Vsl({"security", "set", "4"}, "let me in\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  // Read by a new process, so the level reached above was kept after the command that set it had
  // ended.
  EXPECT_EQ(Vsl({"--json", "security", "status"}).out, "{\"ready\":true,\"result\":0,\"level\":4}\n");
  EXPECT_EQ(Vsl({"security", "set", "3"}, "\n").exit, 2);
}

TEST_F(VslSecurity, AnotherShellChangesTheLevelAWatchingVslOwns) {
  Child watch({VSL_BINARY, "--json", "security", "watch", "--count", "2", "--timeout", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"security\"}") << watch.Errors();
  RunResult r = Vsl({"security", "level", "2"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"level\":2}");
  // This terminal's profile was given no password, and an empty line is accepted for level 4.
  r = Vsl({"security", "set", "4"}, "\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"level\":4}");
  EXPECT_EQ(watch.Wait(), 0) << watch.Errors();
}

TEST_F(VslSecurity, AnotherShellAnswersTheDialogAVslHoldsOpen) {
  Child dialog({VSL_BINARY, "--json", "security", "dialog", "change"}, env_);
  ASSERT_EQ(dialog.ReadLine(), "{\"open\":\"change\"}") << dialog.Errors();
  // The owner's request is on its way to the service: wait until it is there.
  RunResult state;
  // Tries up to 200 times with 10 ms between tries, so a dialog that never appears fails the
  // assertion after at least 2 s.
  for (int i = 0; i < 200; ++i) {
    state = Vsl({"--json", "security", "state"});
    if (state.out.find("\"dialog\":\"change\"") != std::string::npos) break;
    ::usleep(10 * 1000);
  }
  ASSERT_NE(state.out.find("\"dialog\":\"change\""), std::string::npos) << state.out << state.err;
  // Not ready any more: the owner's service answers nothing until ready again.
  EXPECT_EQ(Vsl({"security", "unready"}).exit, 0);
  EXPECT_EQ(Vsl({"--json", "security", "status"}).out, "{\"ready\":true,\"result\":1}\n")
      << "the kept channel stays open, its requests fail";
  EXPECT_EQ(Vsl({"security", "ready"}).exit, 0);
  // Level 3 is refused and the dialog stays open, as the next answer, 2, is still accepted and
  // ends it.
  EXPECT_EQ(Vsl({"security", "dialog", "answer", "3"}).exit, 1);
  EXPECT_EQ(Vsl({"security", "dialog", "answer", "2"}).exit, 0);
  EXPECT_EQ(dialog.ReadLine(), "{\"dialog\":\"change\",\"level\":2}");
  EXPECT_EQ(dialog.Wait(), 0) << dialog.Errors();
  EXPECT_EQ(Vsl({"security", "dialog", "cancel"}).exit, 1) << "no dialog is open any more";
}

}  // namespace
