// vsl's power and battery commands as a user runs them, in one shell and
// from another shell against a vsl that owns the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "json_reader.h"
#include "process.h"
#include "vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::JsonReader;
using vsltest::RunResult;

// Checks power settings, refusals and events through separate vsl processes. Settings made by one
// run are read back by the next, which shows that they are stored with the terminal. In the other
// two tests a child vsl owns the terminal while short commands play the hardware, and the child's
// output lines show what reached it. Its first line has to be read before anything else is sent.
class VslPower : public vsltest::TerminalFolderTest {};

TEST_F(VslPower, SettingsKeepAcrossRunsAndBadInputIsUsage) {
  EXPECT_EQ(Vsl({"power", "timeout", "suspend", "battery", "240"}).exit, 0);
  RunResult r = Vsl({"--json", "power", "timeouts"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto json = JsonReader::Parse(r.out);
  ASSERT_TRUE(json) << r.out;
  // Stops here if the member is absent, because the next line dereferences the pointer.
  ASSERT_NE(json->Member("battery"), nullptr);
  EXPECT_EQ(json->Member("battery")->Member("suspend")->number, 240);
  // The run above changed only the suspend time on battery; this one, on external power, still has
  // its own value.
  EXPECT_EQ(json->Member("ac")->Member("user-idle")->number, 60);
  EXPECT_EQ(Vsl({"power", "wakeup", "0x20", "on"}).exit, 0);
  EXPECT_EQ(Vsl({"power", "wakeup", "0x20"}).out, "0x20\twakes the terminal\n");
  EXPECT_EQ(Vsl({"power", "threshold", "10"}).exit, 0);
  EXPECT_EQ(Vsl({"power", "threshold"}).out, "10%\n");
  // A well-formed number that the terminal refuses exits with 1 and an error code, while the
  // malformed commands below exit with 2.
  r = Vsl({"power", "threshold", "21"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("0xE701000D"), std::string::npos) << r.err;
  // Each list needs at least three words, since the failure message prints args[1] and args[2].
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"power", "timeout", "suspend", "mains"}, {"power", "timeout", "nap", "ac"},
        {"power", "wakeup", "256"}, {"power", "reset-key", "0", "maybe"}, {"power", "ac", "sideways"}})
    EXPECT_EQ(Vsl(args).exit, 2) << args[1] << " " << args[2];
  r = Vsl({"--json", "battery"});
  ASSERT_EQ(r.exit, 0) << r.err;
  const auto battery = JsonReader::Parse(r.out);
  ASSERT_TRUE(battery) << r.out;
  EXPECT_EQ(battery->Member("status")->Member("percent")->number, 85);
  EXPECT_EQ(battery->Member("properties")->Member("Main Battery Chemistry")->text, "Lithium Ion");
}

TEST_F(VslPower, AnotherShellPlaysThePowerAWatchingVslOwns) {
  Child watch({VSL_BINARY, "--json", "power", "watch", "--count", "2", "--timeout", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"power\"}") << watch.Errors();
  RunResult r = Vsl({"power", "ac", "on"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // One change of power gives two events. The lines are joined so that the searches pass in
  // whichever order they come, and together they fill the watch's count of 2.
  std::string seen = watch.ReadLine() + watch.ReadLine();
  EXPECT_NE(seen.find("{\"event\":\"status\",\"ac\":true}"), std::string::npos) << seen;
  EXPECT_NE(seen.find("{\"event\":\"info\",\"ac\":1,"), std::string::npos) << seen;
  EXPECT_EQ(watch.Wait(), 0) << watch.Errors();
}

TEST_F(VslPower, ASuspendEndsWhenAnotherShellResumes) {
  Child suspend({VSL_BINARY, "power", "suspend"}, env_);
  // It owns the terminal once it says so; the state then comes from it.
  ASSERT_EQ(suspend.ReadLine(), "suspending") << suspend.Errors();
  RunResult r;
  // "suspending" is printed before the state changes, so the state is polled: 500 tries with 20 ms
  // between them wait at least 10 s before the assertion below fails.
  for (int i = 0; i < 500; ++i) {  // until the suspend is under way
    r = Vsl({"--json", "power", "state"});
    if (r.out.find("\"suspended\":true") != std::string::npos) break;
    usleep(20000);
  }
  ASSERT_NE(r.out.find("\"suspended\":true"), std::string::npos) << r.out << r.err;
  // The key press is what ends the suspend, so it is sent only once the state shows one to end.
  EXPECT_EQ(Vsl({"power", "key", "0x0D"}).exit, 0);
  EXPECT_EQ(suspend.ReadLine(), "resumed");
  EXPECT_EQ(suspend.Wait(), 0) << suspend.Errors();
}

}  // namespace
