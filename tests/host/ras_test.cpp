// Dial-up networking: the phonebook's names, records and sizing, dial
// parameters kept with the password masked, dialling with and without a
// notifier window against a line the test plays, drops and resets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslhost/ras.h"
#include "vslhost/registry.h"
#include "vslproto/record.h"

// The terminal's 32-bit layouts.
VSL_RECORD_SIZE_ALL(RASENTRYNAMEW, 48);
VSL_RECORD_SIZE_ALL(RASDEVINFOW, 296);
// The device type takes the 34 bytes between dwSize and offset 38, 17 UTF-16 units. The name takes
// the remaining 258 bytes, 129 units.
VSL_RECORD_OFFSET_ALL(RASDEVINFOW, szDeviceName, 38);
VSL_RECORD_SIZE_ALL(RASDIALPARAMSW, 1464);
VSL_RECORD_OFFSET_ALL(RASDIALPARAMSW, szUserName, 402);
// User name and password are 514 bytes apart, as are password and domain: 257 UTF-16 units each.
VSL_RECORD_OFFSET_ALL(RASDIALPARAMSW, szPassword, 916);
VSL_RECORD_OFFSET_ALL(RASDIALPARAMSW, szDomain, 1430);
// RasGetEntryProperties reports this same size when it is asked how large a buffer it needs.
VSL_RECORD_SIZE_ALL(RASENTRYW, 3472);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwCountryCode, 12);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szAreaCode, 16);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szLocalPhoneNumber, 38);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwAlternateOffset, 296);
VSL_RECORD_OFFSET_ALL(RASENTRYW, ipaddr, 300);
// Five addresses of four bytes run from 300 to 320, where dwFrameSize follows.
VSL_RECORD_OFFSET_ALL(RASENTRYW, ipaddrWinsAlt, 316);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwFrameSize, 320);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwfNetProtocols, 324);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szScript, 332);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szAutodialDll, 852);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szAutodialFunc, 1372);
// Device type and name have the same widths as in RASDEVINFOW, 34 and 258 bytes.
VSL_RECORD_OFFSET_ALL(RASENTRYW, szDeviceType, 1892);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szDeviceName, 1926);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szX25PadType, 2184);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szX25Address, 2250);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szX25Facilities, 2652);
VSL_RECORD_OFFSET_ALL(RASENTRYW, szX25UserData, 3054);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwChannels, 3456);
VSL_RECORD_OFFSET_ALL(RASENTRYW, dwCustomAuthKey, 3468);
// This record carries a connection handle, a pointer type, so its size depends on the pointer
// width of the build.
VSL_RECORD_SIZE(RASCONNW, 52);

namespace {

using namespace std::chrono_literals;

// The far end of the line, played by the test. The host calls Answer with this object as context,
// possibly from a dialling thread, hence the atomics. The values are read afresh at each call, so
// a test can change them between dials.
struct Line {
  std::atomic<DWORD> result{0};
  std::atomic<DWORD> delay{0};
  static VslRasAnswer Answer(void *context, LPCWSTR, LPCWSTR) {
    auto *self = static_cast<Line *>(context);
    return VslRasAnswer{self->result.load(), self->delay.load()};
  }
};

// Dial events a window received.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<DWORD, DWORD>> seen;  // state, error

  // Searches the whole history and removes nothing, so an event that arrived before the call is
  // found too. Returns false when the limit passes first.
  bool WaitFor(DWORD state, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, limit, [&] {
      for (auto &e : seen)
        if (e.first == state) return true;
      return false;
    });
  }
};
// A window procedure gets no context argument, so the running test's events are reached through
// this pointer.
Events *g_events = nullptr;

LRESULT NotifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RASDIALEVENT && g_events != nullptr) {
    std::lock_guard<std::mutex> lk(g_events->mu);
    // The state travels in wParam and the error in lParam. The window's thread writes here while
    // the test thread waits, so the lock is needed.
    g_events->seen.emplace_back(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    g_events->cv.notify_all();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Starts from zeros so that unused fields and padding compare equal byte for byte after a round
// trip. The number must fit its field of 129 units, terminator included.
RASENTRYW Entry(const std::u16string &phone) {
  RASENTRYW e{};
  e.dwSize = sizeof e;
  e.dwCountryCode = 44;
  std::memcpy(e.szLocalPhoneNumber, phone.c_str(), (phone.size() + 1) * 2);
  e.ipaddrDns = RASIPADDR{10, 0, 0, 53};
  e.dwfNetProtocols = RASNP_Ip;
  return e;
}

// The copies take the terminator along: "alice" is (5 + 1) * 2 = 12 bytes. Each string must fit
// its field, as nothing is cut off here.
RASDIALPARAMSW Params(const std::u16string &entry, const std::u16string &user, const std::u16string &password) {
  RASDIALPARAMSW p{};
  p.dwSize = sizeof p;
  std::memcpy(p.szEntryName, entry.c_str(), (entry.size() + 1) * 2);
  std::memcpy(p.szUserName, user.c_str(), (user.size() + 1) * 2);
  std::memcpy(p.szPassword, password.c_str(), (password.size() + 1) * 2);
  return p;
}

class RasTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    vsltest::HostTest::SetUp();
    RASDEVINFOW device{};
    device.dwSize = sizeof device;
    // Byte counts include the terminator: 6 units make 12 bytes for "modem", and 15 units make 30
    // for the device name.
    std::memcpy(device.szDeviceType, u"modem", 12);
    std::memcpy(device.szDeviceName, u"Modem on COM1:", 30);
    // The host keeps the address of `line` as context, so the fixture has to outlive any dial that
    // may still ask for an answer.
    VslRasLine l{&line, &Line::Answer};
    VslHostRasSetLine(&device, 1, &l);
    g_events = &events;
  }
  void TearDown() override {
    // The base class tears down first, while the pointer still leads to live events. It is cleared
    // before the members are destroyed.
    vsltest::HostTest::TearDown();
    g_events = nullptr;
  }
  // An ASSERT in here leaves this helper only; the test that called it goes on with a recorded
  // failure.
  void Add(const std::u16string &name) {
    RASENTRYW e = Entry(u"5551234");
    ASSERT_EQ(RasSetEntryProperties(nullptr, name.c_str(), &e, sizeof e, nullptr, 0), 0u);
  }
  RASCONNSTATUSW Status(HRASCONN c) {
    RASCONNSTATUSW s{};
    s.dwSize = sizeof s;
    EXPECT_EQ(RasGetConnectStatus(c, &s), 0u);
    return s;
  }

  // The fixture is built anew for each test, so each starts with a line that answers 0 without
  // delay and with an empty event history.
  Line line;
  Events events;
};

TEST_F(RasTest, EntryNamesAreCheckedAndFound) {
  Add(u"Office");
  struct Case {
    // Result 0 means well formed and still free, 183 already taken in whatever letter case, and
    // 123 malformed. Twenty characters is the longest name accepted, and checking a name does not
    // store it.
    std::u16string name;
    DWORD result;
  } cases[] = {
      {u"Home", 0},
      {u"Office", 183},
      {u"OFFICE", 183},
      {u"", 123},
      {std::u16string(21, u'x'), 123},
      {std::u16string(20, u'x'), 0},
      {u"a\\b", 123},
      {u"a/b", 123},
      {u"tab\t", 123},
      {u"what?", 123},
  };
  for (const Case &c : cases) EXPECT_EQ(RasValidateEntryName(nullptr, c.name.c_str()), c.result) << vsltest::ToUtf8(c.name);
  // An invalid name never reaches the registry as a path.
  RASENTRYW e = Entry(u"1");
  // Storing applies the same name check as validation, so the backslash is refused here as well.
  EXPECT_EQ(RasSetEntryProperties(nullptr, u"..\\Evil", &e, sizeof e, nullptr, 0), 123u);
}

TEST_F(RasTest, EntryPropertiesRoundTripWithTheirSizing) {
  RASENTRYW e = Entry(u"5551234");
  std::memcpy(e.szScript, u"script.txt", 22);
  e.dwChannels = 2;
  RASENTRYW wrong = e;
  // The size argument is right and just the record's own dwSize is wrong, which is enough for a
  // refusal.
  wrong.dwSize = 100;
  EXPECT_EQ(RasSetEntryProperties(nullptr, u"Office", &wrong, sizeof wrong, nullptr, 0), 632u);
  ASSERT_EQ(RasSetEntryProperties(nullptr, u"Office", &e, sizeof e, nullptr, 0), 0u);

  DWORD size = 0;
  // A call without a buffer fails with 603 but writes the needed size, which the next call passes
  // back in.
  EXPECT_EQ(RasGetEntryProperties(nullptr, u"Office", nullptr, &size, nullptr, nullptr), 603u);
  EXPECT_EQ(size, 3472u);
  RASENTRYW got{};
  got.dwSize = sizeof got;
  ASSERT_EQ(RasGetEntryProperties(nullptr, u"Office", &got, &size, nullptr, nullptr), 0u);
  // Compares the complete record, padding and unused fields included. That works because both
  // records began as zeros.
  EXPECT_EQ(std::memcmp(&got, &e, sizeof e), 0);
  EXPECT_EQ(RasGetEntryProperties(nullptr, u"Nobody", &got, &size, nullptr, nullptr), 623u);

  // A stored record that is not one: the phonebook is damaged.
  HKEY key = nullptr;
  DWORD disposition = 0;
  // Builds an entry key by hand with ten bytes where a full record belongs. The entry exists, so
  // the result is 621 and not the 623 of a missing one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Comm\\RasBook\\Broken", 0, nullptr, 0, 0, nullptr, &key, &disposition), 0);
  const BYTE junk[10] = {};
  RegSetValueExW(key, u"Entry", 0, REG_BINARY, junk, sizeof junk);
  RegCloseKey(key);
  EXPECT_EQ(RasGetEntryProperties(nullptr, u"Broken", &got, &size, nullptr, nullptr), 621u);

  EXPECT_EQ(RasDeleteEntry(nullptr, u"Office"), 0u);
  EXPECT_EQ(RasDeleteEntry(nullptr, u"Office"), 623u);
}

TEST_F(RasTest, ListsAreSizedByAFirstCall) {
  Add(u"A");
  Add(u"B");
  RASENTRYNAMEW one{};
  one.dwSize = sizeof one;
  DWORD size = sizeof one;
  DWORD count = 0;
  // One record of room for two entries: the call fails and asks for 2 * 48 = 96 bytes, which
  // `size` carries into the second attempt.
  EXPECT_EQ(RasEnumEntries(nullptr, nullptr, &one, &size, &count), 603u);
  EXPECT_EQ(size, 96u);
  RASENTRYNAMEW two[2] = {};
  two[0].dwSize = sizeof two[0];
  ASSERT_EQ(RasEnumEntries(nullptr, nullptr, two, &size, &count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(std::u16string(two[1].szEntryName), u"B");
  // A wrong dwSize in the first record is reported as 632, apart from the 603 of a short buffer.
  one.dwSize = 40;
  EXPECT_EQ(RasEnumEntries(nullptr, nullptr, &one, &size, &count), 632u);

  size = 0;
  // The fixture installed one device, so one record of 296 bytes is needed.
  EXPECT_EQ(RasEnumDevices(nullptr, &size, &count), 603u);
  EXPECT_EQ(size, 296u);
  RASDEVINFOW device{};
  device.dwSize = sizeof device;
  ASSERT_EQ(RasEnumDevices(&device, &size, &count), 0u);
  EXPECT_EQ(std::u16string(device.szDeviceType), u"modem");
}

TEST_F(RasTest, DialParametersAreKeptWithThePasswordMasked) {
  Add(u"Office");
  RASDIALPARAMSW p = Params(u"Office", u"alice", u"s3cret!");
  std::memcpy(p.szDomain, u"CORP", 10);
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &p, FALSE), 0u);
  RASDIALPARAMSW missing = Params(u"Nobody", u"x", u"y");
  EXPECT_EQ(RasSetEntryDialParams(nullptr, &missing, FALSE), 623u);

  // Not the password's own bytes in the registry.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Comm\\RasBook\\Office", 0, 0, &key), 0);
  BYTE stored[64] = {};
  DWORD size = sizeof stored;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Password", nullptr, &type, stored, &size), 0);
  RegCloseKey(key);
  // Masking keeps the length: seven characters make 14 bytes, stored without a terminator.
  EXPECT_EQ(size, 14u);
  EXPECT_NE(std::memcmp(stored, u"s3cret!", 14), 0);

  RASDIALPARAMSW got{};
  got.dwSize = sizeof got;
  // The entry name is the input that selects the record; the call fills in the rest.
  std::memcpy(got.szEntryName, u"Office", 14);
  BOOL withPassword = FALSE;
  ASSERT_EQ(RasGetEntryDialParams(nullptr, &got, &withPassword), 0u);
  EXPECT_TRUE(withPassword);
  EXPECT_EQ(std::u16string(got.szUserName), u"alice");
  EXPECT_EQ(std::u16string(got.szPassword), u"s3cret!");
  EXPECT_EQ(std::u16string(got.szDomain), u"CORP");

  // TRUE removes the stored password. `got` still holds the old one from the read above, so the
  // empty string below shows that the call clears the field.
  ASSERT_EQ(RasSetEntryDialParams(nullptr, &p, TRUE), 0u);
  ASSERT_EQ(RasGetEntryDialParams(nullptr, &got, &withPassword), 0u);
  EXPECT_FALSE(withPassword);
  EXPECT_EQ(std::u16string(got.szPassword), u"");
}

TEST_F(RasTest, SynchronousDialsEndWithTheFarEndsAnswer) {
  Add(u"Office");
  // The state tells how far a dial came: busy and no answer end at the device, a refused login at
  // authentication.
  struct Case {
    DWORD answer;
    DWORD result;
    DWORD state;
  } cases[] = {
      {0, 0, RASCS_Connected},
      {ERROR_LINE_BUSY, 676, RASCS_ConnectDevice},
      {ERROR_NO_ANSWER, 678, RASCS_ConnectDevice},
      {ERROR_AUTHENTICATION_FAILURE, 691, RASCS_Authenticate},
  };
  for (const Case &c : cases) {
    line.result = c.answer;
    RASDIALPARAMSW p = Params(u"Office", u"alice", u"pw");
    HRASCONN connection = nullptr;
    // With no notifier the call returns once the dial has ended. A failed dial still yields a
    // handle that keeps its state and error, so it must be hung up too.
    EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &connection), c.result);
    ASSERT_NE(connection, nullptr);
    const RASCONNSTATUSW s = Status(connection);
    EXPECT_EQ(static_cast<DWORD>(s.rasconnstate), c.state);
    EXPECT_EQ(s.dwError, c.result);
    EXPECT_EQ(RasHangUp(connection), 0u);
    EXPECT_EQ(RasHangUp(connection), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  RASDIALPARAMSW p = Params(u"Gone", u"alice", u"pw");
  HRASCONN connection = nullptr;
  // With no such entry the dial never starts, and the handle stays null.
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &connection), 623u);
  EXPECT_EQ(connection, nullptr);
}

TEST_F(RasTest, AWindowSeesEveryStateAndTheDrop) {
  Add(u"Office");
  vsltest::WindowThread notifier(vsltest::WindowOptions(u"RasNotifier", NotifierProc));
  ASSERT_NE(notifier.window(), nullptr);
  RASDIALPARAMSW p = Params(u"Office", u"alice", u"pw");
  HRASCONN connection = nullptr;
  ASSERT_EQ(RasDial(nullptr, nullptr, &p, RAS_NOTIFIER_WINDOW, notifier.window(), &connection), 0u);
  // With a notifier window RasDial returns before the dial has finished, so the test must wait for
  // the last state.
  ASSERT_TRUE(events.WaitFor(RASCS_Connected));
  {
    std::lock_guard<std::mutex> lk(events.mu);
    // The states in the order they must arrive, ending with 0x2000 for connected. The exact count
    // also rules out repeated events.
    const std::vector<DWORD> expected = {0, 1, 2, 3, 4, 5, 14, 0x2000};
    ASSERT_EQ(events.seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(events.seen[i].first, expected[i]);
      EXPECT_EQ(events.seen[i].second, 0u);
    }
  }
  // A second dial on the busy device is refused.
  HRASCONN second = nullptr;
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &second), 633u);

  RASCONNW one{};
  one.dwSize = sizeof one;
  DWORD size = sizeof one;
  DWORD count = 0;
  ASSERT_EQ(RasEnumConnections(&one, &size, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one.hrasconn, connection);

  // The name is matched without regard to case, and the result is the number of connections
  // dropped.
  EXPECT_EQ(VslHostRasDrop(u"office"), 1u);
  ASSERT_TRUE(events.WaitFor(RASCS_Disconnected));
  EXPECT_EQ(events.seen.back().second, 629u);
  // A dropped connection keeps its handle and its last state until RasHangUp releases it.
  EXPECT_EQ(static_cast<DWORD>(Status(connection).rasconnstate), static_cast<DWORD>(RASCS_Disconnected));
  EXPECT_EQ(RasHangUp(connection), 0u);
}

TEST_F(RasTest, ALineDroppingDuringAuthenticationEndsTheDial) {
  Add(u"Office");
  // Holds the answer back so that the drop can land while the dial is still authenticating.
  line.delay = 20;
  vsltest::WindowThread notifier(vsltest::WindowOptions(u"RasNotifier", NotifierProc));
  RASDIALPARAMSW p = Params(u"Office", u"alice", u"pw");
  HRASCONN connection = nullptr;
  ASSERT_EQ(RasDial(nullptr, nullptr, &p, RAS_NOTIFIER_WINDOW, notifier.window(), &connection), 0u);
  ASSERT_TRUE(events.WaitFor(RASCS_Authenticate));
  // A null name drops connections whatever entry they use.
  EXPECT_EQ(VslHostRasDrop(nullptr), 1u);
  ASSERT_TRUE(events.WaitFor(RASCS_Disconnected));
  // Sleeping 60 outlasts the answer's delay of 20, so a late answer would have shown up as a
  // connected event by now.
  std::this_thread::sleep_for(60ms);  // nothing follows the drop
  {
    std::lock_guard<std::mutex> lk(events.mu);
    EXPECT_EQ(events.seen.back(), (std::pair<DWORD, DWORD>(RASCS_Disconnected, 629)));
    for (auto &e : events.seen) EXPECT_NE(e.first, static_cast<DWORD>(RASCS_Connected));
  }
  EXPECT_EQ(RasHangUp(connection), 0u);
}

TEST_F(RasTest, AResetHangsUpAndJoinsADialInProgress) {
  Add(u"Office");
  // Far longer than the five seconds allowed below, so the test passes only if the reset cuts the
  // wait for the answer short.
  line.delay = 60000;
  vsltest::WindowThread notifier(vsltest::WindowOptions(u"RasNotifier", NotifierProc));
  RASDIALPARAMSW p = Params(u"Office", u"alice", u"pw");
  HRASCONN connection = nullptr;
  ASSERT_EQ(RasDial(nullptr, nullptr, &p, RAS_NOTIFIER_WINDOW, notifier.window(), &connection), 0u);
  const auto start = std::chrono::steady_clock::now();
  VslHostReset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  RASCONNSTATUSW s{};
  s.dwSize = sizeof s;
  EXPECT_EQ(RasGetConnectStatus(connection, &s), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // No line after a reset: nothing to dial on.
  Add(u"Office");
  // The entry has been added again, so 608 comes from the missing device and not from a missing
  // entry, which would give 623.
  EXPECT_EQ(RasDial(nullptr, nullptr, &p, 0, nullptr, &connection), 608u);
}

}  // namespace
