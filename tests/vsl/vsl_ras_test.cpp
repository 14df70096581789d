// vsl's dial-up commands as a user runs them: the phonebook in one shell, and
// a dial held by one vsl that another shell watches, drops and hangs up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "process.h"
#include "vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Covers the phonebook, a held connection and the handling of a password. Entries added by one vsl
// process are found by the next, so each test that dials first adds its own. For the held
// connection a child vsl dials and stays up, and other processes read its state, play the far end
// hanging up and then hang up themselves. They may start only after the child has printed
// "holding".
class VslRas : public vsltest::TerminalFolderTest {};

TEST_F(VslRas, ThePhonebookInOneShell) {
  EXPECT_EQ(Vsl({"ras", "add", "Office", "--phone", "5551234", "--country", "44"}).exit, 0);
  RunResult r = Vsl({"ras", "add", "Office"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos) << r.err;
  // This name has 21 letters and is refused as invalid. The list below holds just Office, so
  // neither this nor the duplicate left an entry behind.
  r = Vsl({"ras", "add", "abcdefghijklmnopqrstu"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("invalid"), std::string::npos) << r.err;
  r = Vsl({"--json", "ras", "entries"});
  EXPECT_EQ(r.out, "[\"Office\"]\n") << r.err;
  // Changes the phone number alone: the country code 44 given at the start is still shown below.
  EXPECT_EQ(Vsl({"ras", "set", "Office", "--phone", "5550000"}).exit, 0);
  r = Vsl({"--json", "ras", "show", "Office"});
  EXPECT_NE(r.out.find("\"phone\":\"5550000\""), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("\"countryCode\":\"44\""), std::string::npos) << r.out;
  r = Vsl({"--json", "ras", "devices"});
  EXPECT_NE(r.out.find("Modem on COM1:"), std::string::npos) << r.out;
  EXPECT_EQ(Vsl({"ras", "remove", "Office"}).exit, 0);
  EXPECT_EQ(Vsl({"ras", "remove", "Office"}).exit, 1);
}

TEST_F(VslRas, AnotherShellWatchesDropsAndHangsUpAHeldDial) {
  ASSERT_EQ(Vsl({"ras", "add", "Office", "--phone", "5551234"}).exit, 0);
  Child dial({VSL_BINARY, "ras", "dial", "Office", "--user", "alice", "--no-password", "--hold", "20"}, env_);
  std::string line;
  // Takes the progress lines up to "holding". An empty line stops the loop too, so a dial that
  // never gets that far fails at the assertion instead of looping.
  std::vector<std::string> progress;
  while ((line = dial.ReadLine()) != "holding" && !line.empty()) progress.push_back(line);
  ASSERT_EQ(line, "holding") << dial.Errors();
  // Guards front() and back(), which are undefined on an empty vector.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "open-port");
  EXPECT_EQ(progress.back(), "connected");

  RunResult r = Vsl({"--json", "ras", "status"});
  // 8192 (0x2000) is the state reported while the connection is up.
  EXPECT_NE(r.out.find("\"state\":8192"), std::string::npos) << r.out << r.err;
  // Plays the far end hanging up. The connection is still listed afterwards, now with error 629,
  // until the hangup below ends it from this side.
  EXPECT_EQ(Vsl({"ras", "drop", "Office"}).exit, 0);
  r = Vsl({"ras", "status", "Office"});
  EXPECT_NE(r.out.find("disconnected  the far end hung up (629)"), std::string::npos) << r.out << r.err;
  r = Vsl({"--json", "ras", "state"});
  EXPECT_NE(r.out.find("\"error\":629"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(Vsl({"ras", "hangup", "Office"}).exit, 0);
  EXPECT_EQ(dial.Wait(), 0) << dial.Errors();
}

TEST_F(VslRas, APasswordFromStandardInputIsNeverShownOrStoredAsItself) {
  ASSERT_EQ(Vsl({"ras", "add", "Office", "--phone", "5551234"}).exit, 0);
  std::vector<std::string> args{VSL_BINARY, "--json", "ras", "dial", "Office", "--user", "alice"};
  RunResult r = vsltest::Run(args, env_, "Pa55word-xyz\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"connected\":true"), std::string::npos) << r.out;
  r = Vsl({"--json", "ras", "show", "Office"});
  // The entry tells only that a password is kept, not what it is.
  EXPECT_NE(r.out.find("\"password\":true"), std::string::npos) << r.out;
  std::string wide;  // as UTF-16 in a binary value
  // Puts a zero byte after each character, so "Pa" becomes 50 00 61 00 and the 12 characters
  // become 24 bytes. A search for the plain text would miss this form.
  for (char c : std::string("Pa55word-xyz")) wide += std::string{c, '\0'};
  // Walks everything below the test's root, so a copy in a file the test does not know by name is
  // found as well. Files are read in binary to keep their bytes unchanged.
  for (const auto &entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Pa55word-xyz"), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(wide), std::string::npos) << entry.path();
  }
  EXPECT_EQ(r.out.find("Pa55word"), std::string::npos);
  EXPECT_EQ(r.err.find("Pa55word"), std::string::npos);
}

}  // namespace
