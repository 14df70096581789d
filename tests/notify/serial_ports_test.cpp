// The serial port manager over the emulated ports and their driver keys.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/serial.h"
#include "notify/device_notification_manager.h"
#include "serial/serial_port_manager.h"
#include "support/terminal.h"
#include "vslemu/docking.h"
#include "vslemu/serial.h"
#include "vslhost/platform.h"

namespace {

// Exercises the flat serial port functions over ports and driver registry keys built from this
// profile. The fixture installs the profile and then adds keys by hand, so a test starts with a
// doubled COM3: and some keys that make no port. Changes to the emulated hardware reach the
// manager on its own thread, so tests call Settle() before they collect events. The manager is a
// single instance and is reset after a test, or its ports would carry over into the next one.
const char *kProfile = R"toml(
[terminal]
model = "VT6400"

[docking]
docked = false

[[port]]
name = "COM1:"
description = "Serial Port"

[[port]]
name = "COM3:"
root = "Drivers\\VantorSolvane"
description = "Shadowed"
location = 7

[[port]]
name = "COM5:"
attached = "dock"
location = 3

[[port]]
prefix = "COM"
index = 12
root = "Drivers\\USB\\ClientDrivers\\VantorSolvaneUsbSerial"
description = "USB Serial Adapter"
attached = "manual"

[[port]]
name = "COM7:"
listed = false
)toml";

// Writes a REG_SZ value, creating the key if needed. The size is in bytes and includes the ending
// null: "COM" gives (3 + 1) * 2 = 8. A failed ASSERT leaves only this helper, not the test that
// called it.
void SetString(const char16_t *path, const char16_t *name, const std::u16string &text) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), 0);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
}

// An Index that is meant to count has to be written here as REG_DWORD; the same digit stored as
// text makes no port.
void SetNumber(const char16_t *path, const char16_t *name, DWORD value) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), 0);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(key);
}

class SerialPortsTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(kProfile, &error)) << error;
    // COM3 under Drivers\BuiltIn as well: the later root wins.
    SetString(u"Drivers\\BuiltIn\\Other3", u"Prefix", u"COM");
    SetNumber(u"Drivers\\BuiltIn\\Other3", u"Index", 3);
    // The profile's key for COM3: has another description and location 7, while this one sets no
    // location, so both queries tell which key was used.
    SetString(u"Drivers\\BuiltIn\\Other3", u"SDKFriendlyName", u"Winner");
    // Not ports: a lower-case prefix, an index of the wrong type, no prefix.
    SetString(u"Drivers\\BuiltIn\\Lower", u"Prefix", u"com");
    // The three keys that are not ports share the index 8, so one query for COM8: covers them
    // together.
    SetNumber(u"Drivers\\BuiltIn\\Lower", u"Index", 8);
    SetString(u"Drivers\\BuiltIn\\Typed", u"Prefix", u"COM");
    SetString(u"Drivers\\BuiltIn\\Typed", u"Index", u"8");
    SetNumber(u"Drivers\\BuiltIn\\Bare", u"Index", 8);
  }
  void TearDown() override {
    vsl::serial::ResetForTests();
    vsltest::TerminalTest::TearDown();
  }
  vslemu::SerialPortHardware &Port(const char16_t *name) {
    vslemu::SerialPortHardware *p = vslemu::SerialPortHardware::Find(*terminal.terminal(), name);
    EXPECT_NE(p, nullptr);
    return *p;
  }
  // Until the manager's thread has taken the changes announced so far.
  static void Settle() {
    // Settle belongs to the implementation class, hence the cast. Without this wait a collecting
    // call could run before the manager's thread has seen the change just made.
    auto *m = dynamic_cast<DeviceNotificationManagerImpl *>(&VantorSolvane::SerialPortManager::GetInstance().Notifications());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->Settle(5000));
  }
  static std::u16string Tabbed() {
    WCHAR buffer[256];
    GetPortListTabbed(buffer, 256);
    return buffer;
  }
  // The next n flat events (a call that gives none waits for changes, so
  // the tests ask for as many as they expect and no more).
  static std::vector<std::pair<int, std::u16string>> Events(std::size_t n) {
    std::vector<std::pair<int, std::u16string>> out;
    WCHAR name[SERIAL_PORT_NAME_CHARS];
    int type = -1;
    // Stops at the first call that does not return 1, so a missing event shows as a shorter
    // vector.
    for (std::size_t i = 0; i < n && GetSerialPortEvent(name, &type) == 1; ++i) out.emplace_back(type, name);
    return out;
  }
};

TEST_F(SerialPortsTest, TheWalkListsRegisteredPortsWithTheirDescriptionsAndLocations) {
  InitializePortManagerSettings();
  // COM5: needs the dock, COM12: is attached by hand and COM7: is unlisted, which leaves two
  // names.
  EXPECT_EQ(Tabbed(), u"COM1:\tCOM3:");
  WCHAR text[64];
  GetPortDescription(u"COM3:", text, 64);
  EXPECT_EQ(std::u16string(text), u"Winner");
  GetPortDescription(u"COM1:", text, 64);
  EXPECT_EQ(std::u16string(text), u"Serial Port");
  GetPortDescription(u"COM9:", text, 64);
  EXPECT_EQ(std::u16string(text), u"Standard serial port");
  // A size of 4 holds three characters and the ending null, so "Serial Port" is cut to "Ser".
  GetPortDescription(u"COM1:", text, 4);
  EXPECT_EQ(std::u16string(text), u"Ser");
  // The shadowed key's 7 is not borrowed: the winning key replaces the other as a whole.
  EXPECT_EQ(GetPortLocation(u"COM3:"), 2);  // the winning key has none
  EXPECT_EQ(GetPortLocation(u"COM5:"), 3);  // registered, not attached
  EXPECT_EQ(GetPortLocation(u"COM8:"), 0);  // none of the keys for 8 is a port
  EXPECT_EQ(GetPortLocation(u"COM7:"), 0);  // hidden
  // The marker must survive both calls below, since a size of 0 and a null name write nothing.
  text[0] = u'x';
  GetPortListTabbed(text, 0);
  GetPortDescription(nullptr, text, 64);
  EXPECT_EQ(text[0], u'x');
}

TEST_F(SerialPortsTest, EventsReportPresentPortsThenChangesAndAHiddenPortNever) {
  InitializePortManagerSettings();
  WCHAR name[SERIAL_PORT_NAME_CHARS];
  int type = -1;
  // A call with no event in hand gathers the changes and returns 0. The calls after it return 1
  // and hand the events out one by one, with type 0 for attached and 1 for detached.
  EXPECT_EQ(GetSerialPortEvent(name, &type), 0);  // collects
  EXPECT_EQ(Events(2), (std::vector<std::pair<int, std::u16string>>{{0, u"COM1:"}, {0, u"COM3:"}}));
  ASSERT_TRUE(Port(u"COM12:").SetAttached(true));
  // Detaching the hidden port must give no event; only COM12: and COM5: are expected below.
  ASSERT_TRUE(Port(u"COM7:").SetAttached(false));
  ASSERT_TRUE(vslemu::DockingHardware::Installed()->Dock(true));
  Settle();
  EXPECT_EQ(GetSerialPortEvent(name, &type), 0);
  // Detached first, then attached, whatever the order they came in.
  auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(0, std::u16string(u"\\$device\\COM12:")));
  EXPECT_EQ(events[1], std::make_pair(0, std::u16string(u"COM5:")));
  // The new ports stand after the earlier ones and the list is not sorted by number, as COM12:
  // comes before COM5:.
  EXPECT_EQ(Tabbed(), u"COM1:\tCOM3:\t\\$device\\COM12:\tCOM5:");
  // Attached and detached again before anyone collected: it ends detached.
  ASSERT_TRUE(Port(u"COM12:").SetAttached(false));
  ASSERT_TRUE(Port(u"COM12:").SetAttached(true));
  ASSERT_TRUE(Port(u"COM12:").SetAttached(false));
  Settle();
  EXPECT_EQ(GetSerialPortEvent(name, &type), 0);
  EXPECT_EQ(Events(1), (std::vector<std::pair<int, std::u16string>>{{1, u"\\$device\\COM12:"}}));
  EXPECT_EQ(GetSerialPortEvent(nullptr, &type), 0);
  EXPECT_EQ(GetSerialPortEvent(name, &type), 0);  // nothing more within the 2000 ms
}

TEST_F(SerialPortsTest, IsValidPortOpensDeviceNamesOnly) {
  struct Case {
    const char16_t *name;
    BOOL valid;
  } cases[] = {
      {u"COM1:", TRUE},
      {u"\\$device\\COM1", TRUE},
      {u"COM5:", FALSE},  // not attached: not there
      {u"\\$device\\COM12:", FALSE},
      {u"BSP9:", TRUE},  // taken by name
      {u"\\Temp\\COM1:", FALSE},
      {u"COM1", FALSE},
      {u"COM99:", FALSE},
  };
  // The message copies the first three characters, so a name in the table needs at least that
  // many.
  for (const auto &c : cases) EXPECT_EQ(IsValidPort(c.name), c.valid) << std::string(c.name, c.name + 3);
  EXPECT_EQ(IsValidPort(nullptr), FALSE);
  ASSERT_TRUE(Port(u"COM12:").SetAttached(true));
  // The same name was refused while the port was detached, so the answer follows the port's
  // presence and not just the form of the name.
  EXPECT_EQ(IsValidPort(u"\\$device\\COM12:"), TRUE);
}

TEST_F(SerialPortsTest, ConcurrentFirstCallersInitialiseOnce) {
  std::thread other([] { InitializePortManagerSettings(); });
  // Either thread may come first. A second walk that added its ports again would show as repeated
  // names in the list, so the list is compared whole after the join, and again after one more
  // call.
  InitializePortManagerSettings();
  other.join();
  EXPECT_EQ(Tabbed(), u"COM1:\tCOM3:");
  InitializePortManagerSettings();
  EXPECT_EQ(Tabbed(), u"COM1:\tCOM3:");
}

}  // namespace
