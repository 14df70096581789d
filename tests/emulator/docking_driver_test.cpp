// The emulated docking driver "DTS0:" and serial ports, through the host.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "vslemu/docking.h"
#include "vslemu/serial.h"
#include "vslhost/platform.h"
#include "vslproto/docking.h"
#include "vslproto/serial.h"

namespace {

namespace dts = vsl::proto::docking;

// Sends raw I/O controls to the docking driver and compares its answers with the state of the
// emulated hardware behind it. SetUp installs a terminal from a default profile and then opens the
// handle that the first two tests send their requests through, so the install has to come first.
// The other two tests look at serial ports: one docks the terminal and watches a port become
// available, the other installs terminals from profile text and checks which port sections are
// accepted.
class DockingDriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(vslemu::Profile(), &error)) << error;
    // Access and share mode are both 0 because this handle carries only I/O controls, no reads or
    // writes.
    device_ = CreateFileW(dts::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the handle may never have been
    // opened. It is closed before the base class uninstalls the terminal.
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    emutest::TerminalTest::TearDown();
  }
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

// Most rows sit just beside a valid size: a status request takes 4 bytes in and 260 out, so 3 in
// or 259 out must fail. A registration needs room for 260 two-byte characters, so 519 bytes is one
// short.
TEST_F(DockingDriverTest, RequestsOfTheWrongSizeAreRefusedBeforeTheyAreServed) {
  struct Case {
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      {dts::IOCTL_DTS_GET_STATUS, 3, 260, ERROR_INVALID_PARAMETER},
      {dts::IOCTL_DTS_GET_STATUS, 8, 260, ERROR_INVALID_PARAMETER},
      {dts::IOCTL_DTS_GET_STATUS, 4, 259, ERROR_INSUFFICIENT_BUFFER},
      {dts::IOCTL_DTS_REGISTER_QUEUE, 0, 519, ERROR_INSUFFICIENT_BUFFER},
      {dts::IOCTL_DTS_UNREGISTER_QUEUE, 1, 0, ERROR_INVALID_PARAMETER},
      {dts::IOCTL_DTS_UNREGISTER_QUEUE, 520, 0, ERROR_INVALID_PARAMETER},  // longer than any name
      {0x80152404u, 4, 260, ERROR_NOT_SUPPORTED},
  };
  BYTE in[600] = {};
  BYTE out[600] = {};
  for (const auto &c : cases) {
    // The count starts at 7 so that the 0 expected below proves a refused request resets it.
    DWORD returned = 7;
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(device_, c.code, in, c.inSize, out, c.outSize, &returned, nullptr)) << std::hex << c.code;
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code << " in " << c.inSize << " out " << c.outSize;
    EXPECT_EQ(returned, 0u);
  }
  // Here the sizes are right and only the port value is bad. The queue count after it shows that
  // the refused registration left no queue behind.
  DWORD port = 2;  // neither port
  dts::DTS_STATUS status{};
  EXPECT_FALSE(DeviceIoControl(device_, dts::IOCTL_DTS_GET_STATUS, &port, 4, &status, sizeof status, nullptr, nullptr));
  EXPECT_EQ(vslemu::DockingHardware::Installed()->State().queues, 0u);
}

TEST_F(DockingDriverTest, EachRegistrationGetsAQueueOfItsOwnUntilUnregistered) {
  WCHAR a[260] = {};
  WCHAR b[260] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device_, dts::IOCTL_DTS_REGISTER_QUEUE, nullptr, 0, a, sizeof a, &returned, nullptr));
  // The count is in bytes and includes the terminator: a name of 10 characters gives 22.
  EXPECT_EQ(returned, (std::u16string(a).size() + 1) * 2);
  ASSERT_TRUE(DeviceIoControl(device_, dts::IOCTL_DTS_REGISTER_QUEUE, nullptr, 0, b, sizeof b, &returned, nullptr));
  EXPECT_NE(std::u16string(a), std::u16string(b));
  auto *dock = vslemu::DockingHardware::Installed();
  EXPECT_EQ(dock->State().queues, 2u);
  // Unregistering passes the name without its terminator, so 10 characters are sent as 20 bytes.
  const DWORD bytes = static_cast<DWORD>(std::u16string(a).size() * 2);
  ASSERT_TRUE(DeviceIoControl(device_, dts::IOCTL_DTS_UNREGISTER_QUEUE, a, bytes, nullptr, 0, nullptr, nullptr));
  // The name is gone after the first call, and the repeat must leave the other queue registered.
  EXPECT_FALSE(DeviceIoControl(device_, dts::IOCTL_DTS_UNREGISTER_QUEUE, a, bytes, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(dock->State().queues, 1u);
  EXPECT_FALSE(dock->Dock(true, std::u16string(128, u'x')));  // over 127 characters
  EXPECT_FALSE(dock->State().docked);
}

TEST_F(DockingDriverTest, TheBuiltInTerminalWritesItsPortsDriverKeysAndAttachesTheCradlesPortWhenDocked) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\ClientDrivers\\VantorSolvaneUsbSerial\\Serial_COM12", 0, 0, &key),
            0);
  // The size goes in as the room available in the buffer, so it has to be set before the query.
  DWORD index = 0, size = sizeof index, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Index", nullptr, &type, reinterpret_cast<BYTE *>(&index), &size), 0);
  EXPECT_EQ(index, 12u);
  RegCloseKey(key);
  vslemu::Terminal &t = *vslemu::CurrentTerminal();
  vslemu::SerialPortHardware *cradle = vslemu::SerialPortHardware::Find(t, u"COM5:");
  ASSERT_NE(cradle, nullptr);
  EXPECT_FALSE(cradle->Info().attached);
  // The port is known to the terminal but not attached while undocked, so opening it fails as a
  // missing device.
  HANDLE h = CreateFileW(u"COM5:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  ASSERT_TRUE(vslemu::DockingHardware::Installed()->Dock(true));
  EXPECT_TRUE(cradle->Info().attached);
  h = CreateFileW(u"COM5:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD n = 0;
  // Opening succeeds once docked, yet a read is still refused by the port itself.
  EXPECT_FALSE(ReadFile(h, &byte, 1, &n, nullptr));  // no data on any port yet
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(h);
}

TEST_F(DockingDriverTest, PortSectionsAreCheckedAndATextLocationMeansTheDefault) {
  // Removes the terminal that SetUp installed, so that each case starts from none.
  vslemu::UninstallTerminal();
  struct Case {
    const char *ports;
    bool installs;
  } cases[] = {
      {"[[port]]\nname = \"COM1:\"\nlocation = \"Bottom connector\"\n", true},
      {"[[port]]\nname = \"LPT1:\"\n", false},
      {"[[port]]\nprefix = \"COM\"\n", false},
      {"[[port]]\nname = \"COM1:\"\nindex = 2\n", false},
      {"[[port]]\nname = \"COM1:\"\n[[port]]\nname = \"COM1\"\n", false},
      {"[[port]]\nname = \"COM1:\"\nattached = \"sometimes\"\n", false},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(vslemu::InstallTerminal(emutest::ParseOrDie(std::string("[terminal]\nmodel = \"X\"\n") + c.ports), &error),
              c.installs)
        << c.ports << error;
    if (c.installs) {
      // The lookup leaves out the colon although the profile has it. The duplicate case above
      // likewise treats "COM1:" and "COM1" as one name.
      auto *p = vslemu::SerialPortHardware::Find(*vslemu::CurrentTerminal(), u"COM1");
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->Info().location, vsl::proto::serial::kDefaultLocation);
    }
    // Runs after refused installs as well, so the loop depends on an uninstall being accepted when
    // no terminal is there.
    vslemu::UninstallTerminal();
  }
}

}  // namespace
