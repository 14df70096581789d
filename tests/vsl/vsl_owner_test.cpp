// One owner per terminal: vsl drives a running application's terminal through
// its control socket, and a second owner is refused with the owner's name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "support/control_client.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Puts several processes on one terminal folder and checks which of them does the work. StartApp()
// launches the test application and waits for its ready line; from then on a vsl command is either
// carried out in that owner or refused with exit code 3 and the owner's process id. To tell these
// apart, the tests ask the application over its stdin what it sees, besides reading vsl's output.
// In the scanner and keyboard tests a watching vsl runs in the application's place. Waiting for a
// child's line before sending the next command keeps the order of events fixed without sleeps.
class VslOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslowner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    // Kept as a member because long-running children and single vsl runs must get the same
    // environment to meet on one terminal.
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  RunResult Vsl(std::vector<std::string> args) {
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, env_);
  }
  // Starts the application and waits until it owns the terminal.
  std::unique_ptr<Child> StartApp() {
    auto app = std::make_unique<Child>(std::vector<std::string>{VSL_TEST_APP}, env_);
    std::string line = app->ReadLine();
    // EXPECT rather than ASSERT, which can only be used in a function returning void. After a
    // failed start the test therefore goes on with a child that is not ready.
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line << app->Errors();
    return app;
  }
  // One request line, one answer line. An earlier line left unread would be taken for the answer,
  // so callers must have consumed the application's output first. The key is given without its
  // HKLM root.
  std::string AppGet(Child &app, const std::string &key, const std::string &name) {
    app.Write("get " + key + " " + name + "\n");
    return app.ReadLine();
  }
  std::string root_, terminal_;
  vsltest::Env env_;
};

TEST_F(VslOwner, VslRunsControlCommandsInTheOwner) {
  auto app = StartApp();
  auto r = Vsl({"registry", "set", "HKLM\\Software\\Live", "Level", "dword", "7"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The application itself sees the value: the edit happened in its registry.
  EXPECT_EQ(AppGet(*app, "Software\\Live", "Level"), "7");
  r = Vsl({"registry", "get", "HKLM\\Software\\Live", "Level"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "0x00000007 (7)\n");
  r = Vsl({"--json", "terminal", "show"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"model\""), std::string::npos);

  struct stat st{};
  ASSERT_EQ(::stat((terminal_ + "/control.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owning user may connect: on Linux, connecting to a Unix socket needs write permission
  // on it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  app->Write("quit\n");
  // The application must be gone before the next command, which then has to find the value in the
  // folder instead of asking the owner.
  EXPECT_EQ(app->Wait(), 0);
  // The registry outlives the application.
  r = Vsl({"registry", "get", "HKLM\\Software\\Live", "Level"});
  EXPECT_EQ(r.out, "0x00000007 (7)\n") << r.err;
}

TEST_F(VslOwner, CommandsThatNeedTheTerminalItselfNameTheOwner) {
  auto app = StartApp();
  auto r = Vsl({"demo"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("owned by process " + std::to_string(app->pid())), std::string::npos) << r.err;
  r = Vsl({"terminal", "reset"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find(std::to_string(app->pid())), std::string::npos) << r.err;
}

TEST_F(VslOwner, SecondOwnerIsRefusedNamingTheFirst) {
  auto app = StartApp();
  Child second({VSL_TEST_APP}, env_);
  // The second instance ends by itself, with the same exit code vsl uses when it is refused.
  EXPECT_EQ(second.Wait(), 3);
  EXPECT_NE(second.Errors().find("owned by process " + std::to_string(app->pid())), std::string::npos)
      << second.Errors();
}

TEST_F(VslOwner, StaleLockOfAKilledOwnerIsTakenOver) {
  auto app = StartApp();
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Stale", "V", "dword", "3"}).exit, 0);
  // SIGKILL leaves the application no chance to save or clean up, so the value read below must
  // already have been stored when the set returned 0.
  app->Kill(SIGKILL);
  // The signal only starts the end of the process; without this wait the next command could still
  // meet the old owner.
  app->Wait();
  auto r = Vsl({"registry", "get", "HKLM\\Software\\Stale", "V"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0x00000003 (3)\n");
  auto next = StartApp();  // and an application can own it again
  EXPECT_EQ(AppGet(*next, "Software\\Stale", "V"), "3");
}

}  // namespace

namespace {

TEST_F(VslOwner, PressFromAnotherShellReachesTheApplicationsWindow) {
  auto app = StartApp();
  app->Write("watch scanapp 0x1\n");
  // Pressing before this answer could send the event while nothing is listening yet.
  ASSERT_EQ(app->ReadLine(), "watching");
  auto r = Vsl({"press", "0x1"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(app->ReadLine(), "event 1 1");
  // The same source as 0x1, given in decimal. The last number of the event is 1 for a press and 0
  // for a release.
  ASSERT_EQ(Vsl({"release", "1"}).exit, 0);
  EXPECT_EQ(app->ReadLine(), "event 1 0");
  r = Vsl({"press", "0x99"});
  // 0x99 is a well-formed number, so this is a failed command (1) and not a usage error (2).
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("unknown trigger source"), std::string::npos) << r.err;
  app->Write("quit\n");
  EXPECT_EQ(app->Wait(), 0);
}

}  // namespace

namespace {

TEST_F(VslOwner, ScanFromAnotherShellReachesAWatchingVsl) {
  // The watcher ends after three events, here two scans and one failed scan; the timeout keeps a
  // missing event from blocking it for good.
  Child watch({VSL_BINARY, "scanner", "watch", "--count", "3", "--timeout", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "watching the scanner") << watch.Errors();
  auto r = Vsl({"scan", "EAN13", "4006381333931"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "barcode  EAN 13  4006381333931");
  // The symbology may be a number as well as a name: 28 is reported as QR Code. The text checks
  // that non-ASCII data arrives unchanged.
  ASSERT_EQ(Vsl({"scan", "28", "Grüße, QR"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "barcode  QR Code  Grüße, QR");
  ASSERT_EQ(Vsl({"scanner", "fail", "2"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "scan failed  reason 2");
  EXPECT_EQ(watch.Wait(), 0);
  // With the watcher gone, vsl owns the terminal itself; stored settings persist.
  EXPECT_EQ(Vsl({"scanner", "set", "Code39Enable", "0", "--reload"}).exit, 0);
  // A separate process from the one that set the value, so the 0 comes from what was stored.
  r = Vsl({"scanner", "get", "Code39Enable"});
  EXPECT_EQ(r.out, "0\n") << r.err;
  EXPECT_EQ(Vsl({"scanner", "get", "NoSuchSetting"}).exit, 1);
}

TEST_F(VslOwner, KeysFromAnotherShellReachAWatchingVsl) {
  // Four events end the watch: the two modifier changes and the proposals P and Q.
  Child watch({VSL_BINARY, "keyboard", "watch", "--count", "4", "--seconds", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "watching the keyboard") << watch.Errors();
  auto r = Vsl({"key", "tap", "Orange"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "modifier 0x71 state 1");
  ASSERT_EQ(Vsl({"key", "modifier", "alpha", "locked"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "modifier 0x6A state 2");
  // Repeated taps of one key step through its letters, which works because alpha was locked just
  // before. The watch is complete at Q.
  ASSERT_EQ(Vsl({"key", "tap", "7", "7", "7"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "letter proposed P");
  EXPECT_EQ(watch.ReadLine(), "letter proposed Q");
  EXPECT_EQ(watch.Wait(), 0);
  // Here --json follows the command, while other tests put it first; both places must work.
  r = Vsl({"key", "state", "--json"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"modifiers\""), std::string::npos) << r.out;
  // An unknown key name counts as a usage error (2), unlike the unknown trigger source and setting
  // above, which give 1.
  EXPECT_EQ(Vsl({"key", "tap", "NoSuchKey"}).exit, 2);
}

}  // namespace

namespace {

// vsl's library operations from another shell while an application (not a
// vsl) owns the terminal: the owner loads vsl's commands when the first one
// arrives and runs each in its own process, against its own library state.
constexpr const char *kPassword = "Pa55word-xyz";

// One step: a vsl run in another shell (or, with `app` = "KEY NAME", the
// application's own reading of a registry value, which is `expect`).
struct Step {
  std::vector<std::string> args = {};
  // The exit code a refused or failing step should have is given explicitly; steps that leave it
  // out must succeed.
  int exit = 0;
  std::string expect = {};  // a fragment of the output (stdout, then stderr)
  // Fed to the command's stdin. The dial step passes its password this way, so it does not appear
  // among the arguments.
  std::string input = {};
  // When this is set, args, exit and input are not used, and expect must equal the whole answer
  // instead of being a fragment.
  std::string app = {};
};

struct Group {
  const char *name;
  // Run in order, each building on the last: ras hangup succeeds once, and its repeat must fail
  // because the connection is gone.
  std::vector<Step> steps;
};

TEST_F(VslOwner, EveryLibraryOperationOfAnotherShellRunsInTheApplication) {
  const std::string key = "HKLM\\Software\\Acme";
  // In the profile group Level is 3 when backed up, then set to 4; after the restore the
  // application itself must read 3 again. The path in the expected JSON has four backslashes per
  // separator: C++ halves them, and the two left are JSON's escape for one.
  const Group groups[] = {
      {"profile",
       {{{"registry", "set", key, "Level", "dword", "3"}},
        {{"profile", "backup", "Shared", "--type", "1"}},
        {{"--json", "profile", "list"}, 0, "[{\"path\":\"\\\\Profiles\\\\Shared.pfl\",\"type\":1,\"content\":6}]"},
        {{"registry", "set", key, "Level", "dword", "4"}},
        {{"profile", "restore", "\\Profiles\\Shared.pfl"}},
        {{}, 0, "3", {}, "Software\\Acme Level"},
        {{"profile", "restore", "\\Profiles\\Missing.pfl"}, 1, "0xE70B0000"}}},
      {"ras",
       {{{"ras", "add", "Office", "--phone", "5551234"}},
        {{"ras", "dial", "Office", "--user", "alice"}, 0, "connected", std::string(kPassword) + "\n"},
        {{"--json", "ras", "status"}, 0, "\"state\":8192"},
        {{"ras", "hangup", "Office"}},
        {{"ras", "status", "Office"}, 0, "Office  disconnected"},
        {{"ras", "hangup", "Office"}, 1, "no connection"}}},
      {"led",
       {{{"led", "set", "0", "red"}},
        {{"led"}, 0, "0  Good Read  now red"},
        {{"led", "set", "0", "purple"}, 2, "is not a colour"}}},
      {"sound", {{{"sound", "tone", "880", "20"}, 0, "played by beeper"}}},
      {"security",
       {{{"security", "set", "4"}, 0, "", "\n"},
        {{"security", "status"}, 0, "level 4"}}},
      {"system",
       {{{"system", "get", "Language"}, 0, "English (US)"},
        {{"system", "info"}, 0, "Machine Type: "},
        {{"system", "shell", "unlock"}}}},
      {"peripheral", {{{"peripheral", "list"}, 0, "Bluetooth  type 1  on"}}},
      {"net", {{{"net", "list"}, 0, "WLAN1  wireless"}, {{"net", "show", "WLAN1"}, 0, "Local MAC address"}}},
  };

  // One application serves all groups, so state left by one group is still there for the next.
  auto owner = StartApp();
  Child &app = *owner;
  for (const Group &g : groups) {
    for (const Step &s : g.steps) {
      if (!s.app.empty()) {
        app.Write("get " + s.app + "\n");
        EXPECT_EQ(app.ReadLine(), s.expect) << g.name << ": " << s.app;
        continue;
      }
      std::string what;
      std::vector<std::string> argv{VSL_BINARY};
      argv.insert(argv.end(), s.args.begin(), s.args.end());
      for (const auto &a : s.args) what += a + " ";
      // Calls Run directly because the fixture's Vsl() has no parameter for input.
      const RunResult r = vsltest::Run(argv, env_, s.input);
      EXPECT_EQ(r.exit, s.exit) << g.name << ": " << what << "\n" << r.out << r.err;
      // An empty expect is found in any output, so such a step is judged by its exit code and the
      // check below.
      EXPECT_NE((r.out + r.err).find(s.expect), std::string::npos) << g.name << ": " << what << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.find("owned by process"), std::string::npos) << g.name << ": ran in the owner, not refused";
    }
  }

  // The commands were the application's: its change feed noted them, the
  // dial's password masked.
  vsltest::RawClient client(terminal_ + "/control.sock");
  ASSERT_TRUE(client.Send(vsltest::Request({"changes"})));
  // If nothing arrives within the limit, the feed is empty and the two searches for noted commands
  // fail. They are needed for the password check too, which an empty feed would pass.
  const std::string feed = client.ReadToEnd(std::chrono::seconds(5)).value_or("");
  EXPECT_NE(feed.find("led-set 0 red"), std::string::npos) << feed;
  EXPECT_NE(feed.find("ras-dial Office alice  *** 30000"), std::string::npos) << feed;
  EXPECT_EQ(feed.find(kPassword), std::string::npos) << feed;
  app.Write("quit\n");
  EXPECT_EQ(app.Wait(), 0) << app.Errors();
  // Looked at after the application has ended, so that its messages up to the exit are covered.
  EXPECT_EQ(app.Errors().find("cannot load"), std::string::npos) << app.Errors();
}

}  // namespace
