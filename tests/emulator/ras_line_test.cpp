// The emulated dial-up line: its devices from the profile (or the default
// modem), the far end's answers as its commands set them, drops, and its
// state, which names no password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/terminal.h"
#include "vslemu/control.h"
#include "vslemu/ras.h"
#include "vslhost/ras.h"

namespace {

// Holds the dial parameters and the connection handle that the calls share. Dialable() has to run
// before Dial(), because params starts out zeroed and names no entry.
class RasLineTest : public vsltest::TerminalTest {
 protected:
  // Creates the phone-book entry first and fills params only if that worked. A failed ASSERT
  // leaves just this helper, so the test would go on with empty parameters.
  void Dialable() {
    RASENTRYW e{};
    e.dwSize = sizeof e;
    ASSERT_EQ(RasSetEntryProperties(nullptr, u"Office", &e, sizeof e, nullptr, 0), 0u);
    RASDIALPARAMSW p{};
    p.dwSize = sizeof p;
    // The byte counts include the terminator: "Office" is 6 characters plus 1, at 2 bytes each 14,
    // and the password is 9 plus 1, so 20.
    std::memcpy(p.szEntryName, u"Office", 14);
    std::memcpy(p.szPassword, u"topsecret", 20);
    params = p;
  }
  // With no notifier RasDial runs synchronously, so the return value is the final outcome of the
  // call and not just its start.
  DWORD Dial() { return RasDial(nullptr, nullptr, &params, 0, nullptr, &connection); }
  RASDIALPARAMSW params{};
  HRASCONN connection = nullptr;
};

TEST_F(RasLineTest, DevicesComeFromTheProfileOrTheDefaultModem) {
  struct Case {
    std::string profile;
    std::u16string firstName;
    DWORD count;
  } cases[] = {
      {"[terminal]\nmodel = \"T\"\n[ras]\n", u"Modem on COM1:", 1},
      {"[terminal]\nmodel = \"T\"\n[[ras.device]]\nname = \"GSM Modem\"\ntype = \"modem\"\n[[ras.device]]\nname = \"Direct on COM2:\"\ntype = \"direct\"\n",
       u"GSM Modem", 2},
  };
  for (const Case &c : cases) {
    std::string error;
    ASSERT_TRUE(terminal.Install(c.profile, &error)) << error;
    // RasEnumDevices reads the record size from the first element alone, and size carries the room
    // for all four in bytes.
    RASDEVINFOW devices[4] = {};
    devices[0].dwSize = sizeof devices[0];
    DWORD size = sizeof devices;
    DWORD count = 0;
    ASSERT_EQ(RasEnumDevices(devices, &size, &count), 0u);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::u16string(devices[0].szDeviceName), c.firstName);
    terminal.Uninstall();
    // Zero bytes of room and still a success means that there is nothing to list; one remaining
    // device would ask for a larger buffer.
    size = 0;
    EXPECT_EQ(RasEnumDevices(nullptr, &size, &count), 0u) << "the line goes with the terminal";
    EXPECT_EQ(count, 0u);
  }
  std::string error;
  // A device with a type but no name stops the install, and the error has to mention the missing
  // key.
  EXPECT_FALSE(terminal.Install("[terminal]\nmodel = \"T\"\n[[ras.device]]\ntype = \"modem\"\n", &error));
  EXPECT_NE(error.find("name"), std::string::npos) << error;
}

TEST_F(RasLineTest, TheFarEndAnswersAsItsCommandsSay) {
  ASSERT_TRUE(terminal.Install());
  Dialable();
  struct Case {
    const char *answer;
    DWORD result;
  } cases[] = {{"busy", 676}, {"no-answer", 678}, {"auth-fail", 691}, {"connect", 0}};
  // "connect" stands last on purpose: its connection stays up for the state and drop checks below.
  // A refused dial still leaves a handle, which is hung up before the next one overwrites it.
  for (const Case &c : cases) {
    EXPECT_EQ(vslemu::control::Execute({"ras-answer", c.answer}, false).exit, 0);
    EXPECT_EQ(Dial(), c.result) << c.answer;
    if (c.result != 0) {
      EXPECT_EQ(RasHangUp(connection), 0u);
    }
  }
  const auto state = vslemu::control::Execute({"ras-state"}, true);
  ASSERT_EQ(state.exit, 0) << state.err;
  // 8192 is 0x2000, the value of RASCS_Connected.
  EXPECT_NE(state.out.find("\"entry\":\"Office\",\"state\":8192"), std::string::npos) << state.out;
  EXPECT_EQ(state.out.find("topsecret"), std::string::npos);
  EXPECT_EQ(vslemu::control::Execute({"ras-drop", "Office"}, false).exit, 0);
  RASCONNSTATUSW status{};
  status.dwSize = sizeof status;
  // The dropped connection keeps its handle, so the application can still read why it ended (629);
  // the handle goes with RasHangUp at the end.
  ASSERT_EQ(RasGetConnectStatus(connection, &status), 0u);
  EXPECT_EQ(static_cast<DWORD>(status.rasconnstate), static_cast<DWORD>(RASCS_Disconnected));
  EXPECT_EQ(status.dwError, 629u);
  EXPECT_NE(vslemu::control::Execute({"ras-drop", "Office"}, false).exit, 0) << "nothing left to drop";
  EXPECT_EQ(RasHangUp(connection), 0u);

  // Missing, unknown, non-numeric and surplus arguments all end as usage errors, apart from the
  // failure of a well-formed command.
  for (const auto &bad : std::vector<std::vector<std::string>>{
           {"ras-answer"}, {"ras-answer", "maybe"}, {"ras-answer", "busy", "--delay", "x"}, {"ras-state", "x"}})
    EXPECT_EQ(vslemu::control::Execute(bad, false).exit, vslemu::control::kUsage) << bad.back();
}

}  // namespace
