// Docking station and tether port through the library as applications link
// it, on the emulated "DTS0:" driver.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VslSdkCommon/docking.h"
#include "support/terminal.h"
#include "vslemu/docking.h"
#include "vslemu/serial.h"
#include "vslhost/platform.h"
#include "vslproto/docking.h"

namespace {

namespace dts = vsl::proto::docking;

// The station starts docked and the tether free, so Dock(false) and Tether(true) are real changes.
// COM5: is tied to the dock and goes with it, while COM12 is attached by hand.
const char *kProfile = R"toml(
[terminal]
model = "VT6400"

[docking]
station_type = "Desktop Cradle"
tether_type = "Printer"
docked = true
tethered = false

[[port]]
name = "COM5:"
attached = "dock"

[[port]]
prefix = "COM"
index = 12
attached = "manual"
)toml";

class DockingTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(kProfile, &error)) << error;
    // Looked up after Install, which sets up the hardware it points to.
    dock_ = vslemu::DockingHardware::Installed();
    ASSERT_NE(dock_, nullptr);
  }
  vslemu::DockingHardware *dock_ = nullptr;
};

TEST_F(DockingTest, StatesAndTypesComeFromTheDriver) {
  EXPECT_TRUE(inDockingStation());
  EXPECT_FALSE(tetherPortConnected());
  EXPECT_EQ(dockingStationDeviceTypeCommon(), u"Desktop Cradle");
  EXPECT_EQ(tetherPortDeviceTypeCommon(), u"Printer");  // whatever the state
  WCHAR buffer[8];
  // Filled with a visible character, so that a missing terminator or an unwanted write shows.
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  dockingStationDeviceType(buffer, 8);
  // Eight characters hold seven and the terminator, so Desktop Cradle is cut to Desktop.
  EXPECT_EQ(std::u16string(buffer), u"Desktop");
  // Room for one character takes just the terminator.
  dockingStationDeviceType(buffer, 1);
  EXPECT_EQ(buffer[0], u'\0');
  buffer[0] = u'x';
  dockingStationDeviceType(buffer, 0);
  dockingStationDeviceType(buffer, -5);
  dockingStationDeviceType(nullptr, 8);
  EXPECT_EQ(buffer[0], u'x');  // nothing written
}

TEST_F(DockingTest, DriverFaultsReadAsNothingAttached) {
  // The fault applies to the next request alone, so each one is armed right before the call it is
  // meant for.
  dock_->FailNext(ERROR_GEN_FAILURE);
  EXPECT_FALSE(inDockingStation());
  dock_->AnswerShortNext(2);  // less than the state
  EXPECT_FALSE(inDockingStation());
  dock_->AnswerGarbageNext(0x41, 260);  // no terminator in the type: cut at 127 characters
  EXPECT_EQ(dockingStationDeviceTypeCommon().size(), dts::kMaxDeviceTypeChars);
  dock_->FailNext(ERROR_GEN_FAILURE);
  // A failed request gives the name None, not an empty string.
  EXPECT_EQ(tetherPortDeviceTypeCommon(), u"None");
  // With the driver gone altogether, the answers are the same as for a driver that fails.
  terminal.Uninstall();
  EXPECT_FALSE(inDockingStation());
  EXPECT_EQ(dockingStationDeviceTypeCommon(), u"None");
  WCHAR name[DTP_QUEUE_NAME_CHARS];
  EXPECT_EQ(DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS), INVALID_HANDLE_VALUE);
}

TEST_F(DockingTest, AChangeEndsTheWaitWithItsValuesAndUnregisteringStopsThem) {
  WCHAR name[DTP_QUEUE_NAME_CHARS];
  std::fill(std::begin(name), std::end(name), u'x');
  EXPECT_EQ(DtpInitializeEvent(name, 259), INVALID_HANDLE_VALUE);
  // A buffer of 259 characters is too small and is refused before anything is written to it.
  EXPECT_EQ(name[0], u'x');
  HANDLE queue = DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS);
  ASSERT_NE(queue, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dock_->State().queues, 1u);
  // The short sleep lets the main thread reach its wait first. If the change came earlier, it
  // would be waiting in the queue and the result would be the same.
  std::thread player([&] {
    Sleep(20);
    dock_->Dock(false);
  });
  int v1 = -1;
  unsigned v2 = 9, v3 = 0;
  EXPECT_EQ(DtpWaitForEventData(queue, 0, &v1, &v2, &v3), 1);
  player.join();
  EXPECT_EQ(v1, static_cast<int>(dts::DTS_PORT_DOCKING_STATION));
  EXPECT_EQ(v2, 0u);
  // The three values are the port, its new state and a running number of the change, which starts
  // at 1.
  EXPECT_EQ(v3, 1u);
  EXPECT_FALSE(inDockingStation());
  // A missing output pointer gives 0, the same result as a wait that brings no data.
  EXPECT_EQ(DtpWaitForEventData(queue, 0, nullptr, &v2, &v3), 0);
  DtpUnInitializeEvent(queue, name);
  EXPECT_EQ(dock_->State().queues, 0u);
  // Without a queue the wait only pauses.
  EXPECT_EQ(DtpWaitForEventData(INVALID_HANDLE_VALUE, 1, &v1, &v2, &v3), 0);
}

TEST_F(DockingTest, ChangesTheQueueCannotTakeWaitInTheBacklogAndTheOldestGoWhenItIsFull) {
  WCHAR name[DTP_QUEUE_NAME_CHARS];
  HANDLE queue = DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS);
  ASSERT_NE(queue, INVALID_HANDLE_VALUE);
  // Nothing has been read yet, so the first change fills the queue and the second has to wait in
  // the backlog.
  ASSERT_TRUE(dock_->Tether(true));
  ASSERT_TRUE(dock_->Tether(false, u"Scanner"));
  ASSERT_TRUE(dock_->Tether(false));  // no change: no message
  int v1 = 0;
  unsigned v2 = 0, v3 = 0;
  ASSERT_EQ(DtpWaitForEventData(queue, 0, &v1, &v2, &v3), 1);
  EXPECT_EQ(v1, 1);
  EXPECT_EQ(v2, 1u);
  EXPECT_EQ(v3, 1u);
  ASSERT_EQ(DtpWaitForEventData(queue, 0, &v1, &v2, &v3), 1);
  EXPECT_EQ(v2, 0u);
  // The call that changed nothing used up no number: this is change 2, and the next real one will
  // be 3.
  EXPECT_EQ(v3, 2u);
  // One message in the queue, kBacklog behind it; the rest push the oldest out.
  const unsigned total = 1 + vslemu::DockingHardware::kBacklog + 5;
  // The station starts docked and i = 0 undocks it; even and odd values then alternate, so no call
  // repeats the state before it.
  for (unsigned i = 0; i < total; ++i) ASSERT_TRUE(dock_->Dock(i % 2 != 0));  // docked now: each one changes it
  EXPECT_EQ(dock_->State().dropped, 5u);
  ASSERT_EQ(DtpWaitForEventData(queue, 0, &v1, &v2, &v3), 1);
  EXPECT_EQ(v3, 3u);  // the first in the queue
  ASSERT_EQ(DtpWaitForEventData(queue, 0, &v1, &v2, &v3), 1);
  // Change 3 sat in the queue. Changes 4 to 8 were pushed out of the backlog, so the next one read
  // is 9.
  EXPECT_EQ(v3, 3u + 1 + 5);  // the backlog lost its five oldest
  DtpUnInitializeEvent(queue, name);
}

TEST_F(DockingTest, MalformedRegistrationAnswersGiveNoQueue) {
  WCHAR name[DTP_QUEUE_NAME_CHARS];
  // Naming the request keeps the fault for the registration, whatever else is sent to the driver
  // before it.
  dock_->AnswerGarbageNext(0x41, dts::kQueueNameBytes, dts::IOCTL_DTS_REGISTER_QUEUE);  // no terminator
  EXPECT_EQ(DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS), INVALID_HANDLE_VALUE);
  dock_->AnswerGarbageNext(0x00, 0, dts::IOCTL_DTS_REGISTER_QUEUE);  // nothing answered
  EXPECT_EQ(DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS), INVALID_HANDLE_VALUE);
  dock_->FailNext(ERROR_GEN_FAILURE, dts::IOCTL_DTS_REGISTER_QUEUE);
  EXPECT_EQ(DtpInitializeEvent(name, DTP_QUEUE_NAME_CHARS), INVALID_HANDLE_VALUE);
  // After three failed attempts the driver must not hold a registration that no caller could
  // remove.
  EXPECT_EQ(dock_->State().queues, 0u);
}

TEST_F(DockingTest, EnumerateDevicesReadsTheCallersNotificationQueue) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwMaxMessages = 10;
  options.cbMaxMessage = 96;
  options.bReadAccess = TRUE;
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  ASSERT_NE(queue, nullptr);
  // The null class asks for interfaces of every class, and FALSE leaves out those already present.
  // Otherwise COM5: would be reported as existing before the two changes below.
  HANDLE notifications = RequestDeviceNotifications(nullptr, queue, FALSE);
  ASSERT_NE(notifications, nullptr);
  vslemu::SerialPortHardware *usb = vslemu::SerialPortHardware::Find(*terminal.terminal(), u"COM12");
  ASSERT_NE(usb, nullptr);
  ASSERT_TRUE(usb->SetAttached(true));
  ASSERT_TRUE(dock_->Dock(false));  // the cradle's port goes with the station
  WCHAR name[DTP_INTERFACE_NAME_CHARS];
  WCHAR status[DTP_INTERFACE_STATUS_CHARS];
  ASSERT_TRUE(EnumerateDevices(queue, name, status));
  // Index 12 has two digits, which does not fit the old form of a name and one digit, so the port
  // appears under the $device path. COM5: below keeps the short form.
  EXPECT_EQ(std::u16string(name), u"\\$device\\COM12:");
  EXPECT_EQ(std::u16string(status), u"appeared");
  ASSERT_TRUE(EnumerateDevices(queue, name, status));
  EXPECT_EQ(std::u16string(name), u"COM5:");
  EXPECT_EQ(std::u16string(status), u"was removed");
  // Marks the buffer so that the refused call and the one that finds no message can be seen to
  // leave it alone.
  name[0] = u'x';
  EXPECT_FALSE(EnumerateDevices(queue, nullptr, status));
  EXPECT_FALSE(EnumerateDevices(queue, name, status));  // nothing within the second
  EXPECT_EQ(name[0], u'x');
  // Stopped before the queue is closed, since the notifications are written to it.
  StopDeviceNotifications(notifications);
  CloseMsgQueue(queue);
}

}  // namespace
