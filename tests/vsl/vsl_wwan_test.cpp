// vsl wwan and vsl sms as a user runs them: PINs come from standard input and
// never appear in any output, the emulated modem's state is shown without
// them, and what the modem keeps is private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json_reader.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using vsltest::RunResult;

// Each Vsl call starts a new process, so state passes from one call to the next through the folder
// named by VSL_TERMINAL. A fresh temporary root per test keeps one test's modem state out of
// another's.
class VslWwan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslwwan-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so root_ is copied after this call and not
    // before it.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  RunResult Vsl(std::vector<std::string> args, const std::string &input = {}) {
    // args is a by-value copy, so putting the program path in front leaves the caller's vector
    // unchanged.
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}}, input);
  }
  std::string root_, terminal_;
};

TEST_F(VslWwan, APinIsReadFromStandardInputAndNeverShown) {
  EXPECT_EQ(Vsl({"wwan", "pin", "9876"}).exit, 2);  // not an argument
  RunResult r = Vsl({"wwan", "pin"}, "9876\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("access flag"), std::string::npos) << r.err;
  // The same wrong PIN fails for two reasons in turn: first the missing access flag, then, with
  // the flag set to 1, the PIN itself.
  ASSERT_EQ(Vsl({"wwan", "flags", "1"}).exit, 0);
  r = Vsl({"wwan", "pin"}, "9876\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("password/PIN is incorrect"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("9876"), std::string::npos);
  EXPECT_EQ(r.err.find("9876"), std::string::npos);
  // The change reads two lines, the current PIN and then the new one. The next process accepts
  // 5858, so the new PIN outlives the process that set it.
  r = Vsl({"wwan", "pin", "change"}, "1234\n5858\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  r = Vsl({"wwan", "pin"}, "5858\n");
  EXPECT_EQ(r.exit, 0) << r.err;

  for (const auto &args : std::vector<std::vector<std::string>>{
           {"wwan", "modem"}, {"--json", "wwan", "modem"}, {"wwan", "sim", "state"}, {"--json", "wwan", "state"}}) {
    r = Vsl(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.find("5858"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("9876"), std::string::npos) << r.out;
  }
  r = Vsl({"--json", "wwan", "sim", "state"});
  EXPECT_NE(r.out.find("\"pinAttempts\":3"), std::string::npos) << r.out;  // the right PIN reset the count
  struct stat st {};
  ASSERT_EQ(::stat((terminal_ + "/wwan-state.txt").c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VslWwan, HardwareControlPlaysTheModem) {
  EXPECT_EQ(Vsl({"sms", "deliver", "+4915100", "Hello"}).exit, 0);
  EXPECT_EQ(Vsl({"wwan", "signal", "40"}).exit, 2);
  EXPECT_EQ(Vsl({"wwan", "signal", "12"}).exit, 0);
  EXPECT_EQ(Vsl({"wwan", "network", "drop"}).exit, 0);
  RunResult r = Vsl({"--json", "wwan", "modem"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"messages\":1"), std::string::npos) << r.out;  // the store is kept
  r = Vsl({"wwan", "networks"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("Telekom.de"), std::string::npos);  // a fresh run: the network is back
}

TEST_F(VslWwan, AnotherShellRingsAndHangsUpAgainstAWatchingVsl) {
  ASSERT_EQ(Vsl({"wwan", "flags", "1"}).exit, 0);
  // The count of 3 matches the three records below: incoming, gone, incoming. After the third one
  // the watcher exits by itself.
  vsltest::Child watch({VSL_BINARY, "--json", "call", "watch", "--count", "3", "--seconds", "20"},
                       {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}});
  watch.Write("1234\n");  // the SIM asks for its PIN
  // This line shows that the watcher is ready; a ring sent earlier could come before it listens.
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"calls\"}") << watch.Errors();
  RunResult r = Vsl({"call", "ring", "+4940999"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(watch.ReadLine(), "{\"call\":1,\"state\":\"incoming\",\"number\":\"+4940999\"}");
  r = Vsl({"call", "list"});
  // Listing is refused with exit 3 while the watcher runs, yet ring and remote still reach the
  // same terminal.
  EXPECT_EQ(r.exit, 3) << "the watcher owns the terminal: " << r.err;
  EXPECT_EQ(Vsl({"call", "remote", "shout"}).exit, 2);
  r = Vsl({"call", "remote", "hangup"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"call\":1,\"state\":\"gone\",\"number\":\"+4940999\"}");
  ASSERT_EQ(Vsl({"call", "ring", "+4940998"}).exit, 0);
  // The first call is gone, so its id 1 is used again for the second.
  EXPECT_EQ(watch.ReadLine(), "{\"call\":1,\"state\":\"incoming\",\"number\":\"+4940998\"}");
  // The watcher must have ended before the dial below, which needs the terminal for itself.
  EXPECT_EQ(watch.Wait(), 0);
  EXPECT_EQ(watch.Errors().find("1234"), std::string::npos);

  // On its own, vsl dials and follows the call until it is gone.
  r = Vsl({"--json", "call", "dial", "+4930123", "--hold", "0.5"}, "1234\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("{\"id\":1}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"state\":\"alerting\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("1234"), std::string::npos);
  EXPECT_EQ(r.err.find("1234"), std::string::npos);
  EXPECT_EQ(Vsl({"call", "dial", "12;34"}).exit, 2);
  r = Vsl({"call", "volume", "70"});
  // 70 is accepted as an argument, so this is exit 1 and not 2: the dialled call has already
  // ended.
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("during a call"), std::string::npos) << r.err;
}

}  // namespace
