// vsl peripheral, bluetooth and net as a user runs them: in one shell, and
// from another shell against the application that owns the terminal.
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

// Runs the vsl binary as separate processes and judges it by exit code and output. In the first
// test no process outlives its command, so a pairing has to reach the next run through a file in
// the terminal folder. In the second a long-running net watch owns the terminal, and the commands
// of other processes change and read its state. That watch must have printed its opening line
// before they start, and it ends after the two adapter events they cause.
class VslPeripherals : public vsltest::TerminalFolderTest {};

TEST_F(VslPeripherals, PairingTakesThePasskeyFromStandardInputAndKeepsNone) {
  RunResult r = Vsl({"bluetooth", "pair", "00:80:25:4A:10:01", "Printer"}, "9999\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("0xE70D000C"), std::string::npos) << r.err;
  // The same pairing succeeds after the refusal above, so a wrong passkey does not block another
  // try.
  r = Vsl({"bluetooth", "pair", "00:80:25:4A:10:01", "Printer"}, "0000\n");
  EXPECT_EQ(r.exit, 0) << r.err;
  r = Vsl({"--json", "bluetooth", "devices"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"paired\":[{\"address\":\"00:80:25:4A:10:01\",\"name\":\"Printer\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("0000"), std::string::npos) << "no passkey shown";
  std::ostringstream file;
  file << std::ifstream(terminal_ + "/bluetooth-pairings.txt").rdbuf();
  // Comparing the whole file, not searching it, also proves that no passkey was stored beside the
  // address, service and name.
  EXPECT_EQ(file.str(), "00:80:25:4A:10:01 serial Printer\n");
  r = Vsl({"bluetooth", "unpair", "00:80:25:4A:10:01"});
  EXPECT_EQ(r.exit, 0) << r.err;
  r = Vsl({"bluetooth", "unpair", "00:80:25:4A:10:01"});
  EXPECT_EQ(r.exit, 1) << "not paired";
  // Without a line on standard input the command is a usage error (2), not a refused pairing (1).
  r = Vsl({"bluetooth", "pair", "00:80:25:4A:10:01", "Printer"});
  EXPECT_EQ(r.exit, 2) << "no passkey given";
}

TEST_F(VslPeripherals, AnotherShellDrivesTheOwnersSlotsAndAdapters) {
  // vsl itself owns the terminal: the library's operations are its commands.
  Child watch({VSL_BINARY, "--json", "net", "watch", "--count", "2", "--timeout", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"adapters\"}") << watch.Errors();

  RunResult r = Vsl({"peripheral", "power", "SD-MMC", "off"});
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Vsl({"peripheral", "power", "SD-MMC"});
  EXPECT_EQ(r.out, "off\n") << "the owner's slot keeps its power";
  // This relies on the runs since "off" taking less than a second together. The state read below
  // still shows the slot without power, so the refused change had no effect.
  r = Vsl({"peripheral", "power", "SD-MMC", "on"});
  EXPECT_EQ(r.exit, 1) << "a second change within a second";
  EXPECT_NE(r.err.find("0xE7010015"), std::string::npos) << r.err;
  r = Vsl({"peripheral", "gsm", "42"});
  EXPECT_EQ(r.exit, 0) << r.err;
  r = Vsl({"--json", "peripheral", "state"});
  EXPECT_NE(r.out.find("\"slotPower\":false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"gsmSetting\":42"), std::string::npos) << r.out;
  r = Vsl({"peripheral", "type", "SD-MMC Card"});
  EXPECT_EQ(r.out, "5\n");
  r = Vsl({"peripheral", "power", "Modem"});
  EXPECT_EQ(r.exit, 1);

  r = Vsl({"bluetooth", "pair", "00:80:25:4A:10:01", "Printer"}, "0000\n");
  EXPECT_NE(r.exit, 0) << "a pairing runs in its own shell only, and the owner has the terminal";

  // The unbind and the bind below give one event each, which makes up the watch's count of 2.
  // Between them the adapter list is empty.
  r = Vsl({"net", "unbind", "WLAN1"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"adapter\":\"WLAN1\",\"event\":\"Adapter Unbind Received\"}");
  r = Vsl({"--json", "net", "list"});
  EXPECT_EQ(r.out, "[]\n");
  r = Vsl({"net", "bind", "WLAN1"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"adapter\":\"WLAN1\",\"event\":\"Adapter Bind Received\"}");
  r = Vsl({"net", "set", "WLAN1", "rssi", "-40"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // The value must be a number: -40 is taken, a word is a usage error.
  r = Vsl({"net", "set", "WLAN1", "rssi", "loud"});
  EXPECT_EQ(r.exit, 2);
  r = Vsl({"--json", "net", "show", "WLAN1"});
  EXPECT_NE(r.out.find("\"Local MAC address\":\"00:1b:2c:00:00:01\""), std::string::npos) << r.out;

  EXPECT_EQ(watch.Wait(), 0) << watch.Errors();
}

}  // namespace
