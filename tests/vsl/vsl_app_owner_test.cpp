// vsl's library operations from another shell while an application (not a
// vsl) owns the terminal: the owner loads vsl's commands when the first one
// arrives and runs each in its own process, against its own library state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/control_client.h"
#include "vsl/process.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

constexpr const char *kPassword = "Pa55word-xyz";

class VslAppOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslappowner-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The owner's change feed, read through its control socket as a page would.
  std::string Feed() {
    vsltest::RawClient client(terminal_ + "/control.sock");
    EXPECT_TRUE(client.Send(vsltest::Request({"changes"})));
    return client.ReadToEnd(std::chrono::seconds(5)).value_or("");
  }
  std::string root_, terminal_;
  vsltest::Env env_;
};

// One step: a vsl run in another shell (or, with `app`, a line to the
// application, whose answer is `expect`).
struct Step {
  std::vector<std::string> args = {};
  int exit = 0;
  std::string expect = {};  // a fragment of the output (stdout, then stderr)
  std::string input = {};
  std::string app = {};
};

struct Group {
  const char *name;
  std::vector<Step> steps;
};

TEST_F(VslAppOwner, EveryLibraryOperationRunsInTheApplication) {
  const std::string key = "HKLM\\Software\\Acme";
  const Group groups[] = {
      {"profile",
       {{{"registry", "set", key, "Level", "dword", "3"}},
        {{"profile", "backup", "Shared", "--type", "1"}},
        {{"--json", "profile", "list"}, 0, "[{\"path\":\"\\\\Profiles\\\\Shared.pfl\",\"type\":1,\"content\":6}]"},
        {{"registry", "set", key, "Level", "dword", "4"}},
        {{"profile", "restore", "\\Profiles\\Shared.pfl"}},
        {{}, 0, "3", {}, "get Software\\Acme Level"},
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

  Child app({VSL_TEST_APP}, env_);
  const std::string ready = app.ReadLine();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready << app.Errors();
  for (const Group &g : groups) {
    for (const Step &s : g.steps) {
      std::string what, out;
      if (!s.app.empty()) {
        what = s.app;
        app.Write(s.app + "\n");
        out = app.ReadLine();
        EXPECT_EQ(out, s.expect) << g.name << ": " << what;
        continue;
      }
      std::vector<std::string> argv{VSL_BINARY};
      argv.insert(argv.end(), s.args.begin(), s.args.end());
      for (const auto &a : s.args) what += a + " ";
      const RunResult r = vsltest::Run(argv, env_, s.input);
      EXPECT_EQ(r.exit, s.exit) << g.name << ": " << what << "\n" << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(s.expect), std::string::npos) << g.name << ": " << what << "\n" << r.out << r.err;
      EXPECT_EQ(r.err.find("owned by process"), std::string::npos) << g.name << ": ran in the owner, not refused";
    }
  }

  // The commands were the application's: its change feed noted them, the
  // dial's password masked.
  const std::string feed = Feed();
  EXPECT_NE(feed.find("led-set 0 red"), std::string::npos) << feed;
  EXPECT_NE(feed.find("ras-dial Office alice  *** 30000"), std::string::npos) << feed;
  EXPECT_EQ(feed.find(kPassword), std::string::npos) << feed;
  app.Write("quit\n");
  EXPECT_EQ(app.Wait(), 0) << app.Errors();
  EXPECT_EQ(app.Errors().find("cannot load"), std::string::npos) << app.Errors();
}

}  // namespace
