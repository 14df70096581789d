// Image capture devices and the imager instance against scripted imagers,
// announced (or not) through the host's device interfaces.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "scanner/scanner_internal.h"
#include "scanner_fixture.h"

namespace {

using namespace scannertest;
using vslemu::RequestKind;

// Runs the imager functions against scripted drivers, some announced as image capture devices and
// some merely present. Two paths are covered: listing, which asks each announced device for its
// name, and the shared instance behind Scanner_PSD_PowerState and the version calls, which keeps
// one handle until it is released. The instance takes the announced device, or PSD1: when there is
// none. A test therefore starts and announces its drivers before the first call that opens the
// instance.
class ImagerTest : public ScannerTest {
 protected:
  // Starting a driver does not announce it. The name must match the driver's, since a listing
  // opens the device by it.
  void Announce(const char16_t *name) {
    ASSERT_TRUE(AdvertiseInterface(&proto::IMAGE_CAPTURE_DEVICE_CLASS, name, TRUE));
  }

  // Returns copies of the recorded opens, so a test can check both their number and the access
  // asked for.
  static std::vector<vslemu::RecordedRequest> Opens(const vslemu::EmulatedDriver &d) {
    std::vector<vslemu::RecordedRequest> opens;
    for (const auto &r : d.Requests())
      if (r.kind == RequestKind::Open) opens.push_back(r);
    return opens;
  }
};

TEST_F(ImagerTest, NoDeviceLeavesBuffersAndTheInstanceOpensPsd1) {
  ImagerDriver psd1;  // present, but not announced
  Start(psd1);
  std::array<WCHAR, 16> buffer;
  buffer.fill(u'#');
  GetImageCaptureDevices(buffer.data(), static_cast<DWORD>(buffer.size()));
  GetImageCaptureDriverName(u"Pixelune 5000", buffer.data(), static_cast<DWORD>(buffer.size()));
  // With no device found not even a terminator is written, so a caller must prepare the buffer to
  // tell this case.
  for (WCHAR c : buffer) EXPECT_EQ(c, u'#');
  EXPECT_TRUE(vsl::scanner::EnumerateImageCaptureDevices().empty());

  bool on = true;
  // FALSE means set: the flag is read and, being true, becomes a power-on request.
  ASSERT_EQ(Scanner_PSD_PowerState(FALSE, &on), VSL_SUCCESS);
  const auto opens = Opens(psd1);
  ASSERT_EQ(opens.size(), 1u);
  // The shared instance opens for reading alone, unlike OpenImagerDevice, which also asks for
  // writing.
  EXPECT_EQ(opens[0].access, GENERIC_READ);
  EXPECT_EQ(psd1.IoControlRequests(proto::IOCTL_PSD_POWER_ON).size(), 1u);
}

TEST_F(ImagerTest, AnnouncedDeviceIsListedByItsOwnName) {
  ImagerDriver imager(u"PSD2:", u"Pixelune 5000");
  Start(imager);
  Announce(u"PSD2:");
  const auto devices = vsl::scanner::EnumerateImageCaptureDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].deviceName, u"Pixelune 5000");
  EXPECT_EQ(devices[0].streamName, u"PSD2:");
  // The device was asked with access 0 and closed again.
  const auto opens = Opens(imager);
  ASSERT_EQ(opens.size(), 1u);
  // Access 0 is enough to ask for the name; the listing does not open the device for reading or
  // writing.
  EXPECT_EQ(opens[0].access, 0u);
  EXPECT_EQ(imager.OpenHandleCount(), 0u);
  EXPECT_EQ(imager.IoControlRequests(proto::IOCTL_PSD_GET_DEVICE_NAME).at(0).outSize, 260u);
}

struct ListCase {
  const char *name;
  DWORD capacity;
  std::u16string expected;  // the first 16 characters afterwards
};

class DeviceList : public ImagerTest, public ::testing::WithParamInterface<ListCase> {};

// The name has 7 characters. A capacity of 7 has no room for the terminator, so nothing is
// written; 8 takes the name and its NUL, and the filler after them stays.
TEST_P(DeviceList, WritesANameOnlyWithRoomForItsTerminator) {
  ImagerDriver imager(u"PSD2:", u"Pix5000");  // 7 characters
  Start(imager);
  Announce(u"PSD2:");
  std::array<WCHAR, 16> buffer;
  buffer.fill(u'#');
  GetImageCaptureDevices(buffer.data(), GetParam().capacity);
  EXPECT_EQ(std::u16string(buffer.data(), buffer.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capacities, DeviceList,
    ::testing::Values(ListCase{"NameLength", 7, std::u16string(16, u'#')},
                      ListCase{"NameLengthPlusOne", 8, std::u16string(u"Pix5000\0########", 16)},
                      ListCase{"Zero", 0, std::u16string(16, u'#')}),
    [](const ::testing::TestParamInfo<ListCase> &c) { return std::string(c.param.name); });

TEST_F(ImagerTest, DriverNameByExactDeviceName) {
  ImagerDriver imager(u"PSD2:", u"Pixelune 5000");
  Start(imager);
  Announce(u"PSD2:");
  std::array<WCHAR, 8> buffer;
  buffer.fill(u'#');
  GetImageCaptureDriverName(u"pixelune 5000", buffer.data(), 8);  // case matters
  EXPECT_EQ(buffer[0], u'#');
  GetImageCaptureDriverName(u"Pixelune 5000", buffer.data(), 8);
  // Five characters are followed by three NULs up to the capacity of 8.
  EXPECT_EQ(std::u16string(buffer.data(), 8), std::u16string(u"PSD2:\0\0\0", 8));
  buffer.fill(u'#');
  GetImageCaptureDriverName(u"Pixelune 5000", buffer.data(), 3);  // bounded, unterminated
  // Here a short capacity cuts the name to "PSD" with no terminator, whereas the device list
  // leaves out a name that does not fit.
  EXPECT_EQ(std::u16string(buffer.data(), 4), u"PSD#");
}

TEST_F(ImagerTest, DeviceThatDoesNotNameItselfIsNotListed) {
  ImagerDriver imager(u"PSD2:", u"Pixelune 5000");
  Start(imager);
  Announce(u"PSD2:");
  // The failure applies to one request; the announcement and the driver are still in place.
  imager.FailNext(ERROR_GEN_FAILURE, proto::IOCTL_PSD_GET_DEVICE_NAME);
  EXPECT_TRUE(vsl::scanner::EnumerateImageCaptureDevices().empty());
  // An announcement with no driver behind it is not a device either.
  imager.Deactivate();
  EXPECT_TRUE(vsl::scanner::EnumerateImageCaptureDevices().empty());
}

TEST_F(ImagerTest, PowerStateGetAndSetThroughTheAnnouncedDevice) {
  ImagerDriver psd1;
  ImagerDriver imager(u"PSD2:", u"Pixelune 5000");
  Start(psd1);
  Start(imager);
  Announce(u"PSD2:");

  // Starts as true so that the false read back is known to have been written by the call.
  bool state = true;
  ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
  EXPECT_FALSE(state);
  state = true;
  ASSERT_EQ(Scanner_PSD_PowerState(FALSE, &state), VSL_SUCCESS);
  EXPECT_TRUE(state);  // a set leaves the flag as it was
  ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
  EXPECT_TRUE(state);
  state = false;
  ASSERT_EQ(Scanner_PSD_PowerState(FALSE, &state), VSL_SUCCESS);
  EXPECT_EQ(imager.power, 0u);
  // Both drivers are running, so an announcement takes precedence over PSD1:.
  EXPECT_TRUE(Opens(psd1).empty());  // the announced device is the instance

  // A failed get still writes the flag.
  imager.power = 1;
  state = true;
  imager.FailNext(ERROR_GEN_FAILURE, proto::IOCTL_PSD_GET_POWER_STATE);
  // A driver error comes back with the system error in the low bits: ERROR_GEN_FAILURE is 31,
  // which gives 0xE702001F.
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, &state), 0xE7020000u | ERROR_GEN_FAILURE);
  EXPECT_FALSE(state);
  state = true;
  imager.AnswerShortNext(1, proto::IOCTL_PSD_GET_POWER_STATE);
  // The request itself succeeds, but one byte is too short for the state, so the result is a data
  // error and not a driver error.
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_E_INVALID_DATA);
  EXPECT_FALSE(state);
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, nullptr), VSL_E_INVALID_ARG);
}

// A get only writes the flag: callers may hand it over uninitialised, and a
// byte that is no valid bool must not be loaded as one.
TEST_F(ImagerTest, GetDoesNotReadTheFlagItWrites) {
  ImagerDriver psd1;
  Start(psd1);
  // Powered on, so the flag must be replaced by true; a call that merely cleared it would fail the
  // check.
  psd1.power = 1;
  bool state;
  std::memset(&state, 0xA5, sizeof state);  // what an uninitialised flag may hold
  ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
  EXPECT_TRUE(state);
}

TEST_F(ImagerTest, FailedOpenIsKeptUntilEndInstance) {
  bool state = true;
  // No driver has been started, so opening the instance fails, and the reason for it is reported
  // this once.
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, &state), 0xE7020000u | ERROR_DEV_NOT_EXIST);
  EXPECT_FALSE(state);
  ImagerDriver psd1;
  Start(psd1);
  // The driver is there now, but the failed instance is still in use, so the error is about its
  // handle and no new open is tried.
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, &state), 0xE7020000u | ERROR_INVALID_HANDLE);
  EXPECT_TRUE(psd1.Requests().empty());
  // Drops the failed instance, so the next call opens the device afresh.
  Scanner_PSD_EndInstance();
  EXPECT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
}

TEST_F(ImagerTest, EndInstanceReturnsEveryHandle) {
  // Taken before the driver exists, so that what the driver, the announcement and the instance add
  // can be compared with it at the end.
  const DWORD before = VslHostLiveHandleCount();
  {
    ImagerDriver imager(u"PSD2:", u"Pixelune 5000");
    Start(imager);
    Announce(u"PSD2:");
    bool state = false;
    ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
    std::array<WCHAR, 32> buffer{};
    GetImageCaptureDevices(buffer.data(), 32);
    // The instance holds this handle; the one the listing opened is already closed.
    EXPECT_EQ(imager.OpenHandleCount(), 1u);
    Scanner_PSD_EndInstance();
    EXPECT_EQ(imager.OpenHandleCount(), 0u);
    // The announcement is withdrawn inside the block, so neither it nor the driver is left when
    // the handles are counted.
    ASSERT_TRUE(AdvertiseInterface(&proto::IMAGE_CAPTURE_DEVICE_CLASS, u"PSD2:", FALSE));
  }
  EXPECT_EQ(VslHostLiveHandleCount(), before);
}

TEST_F(ImagerTest, VersionsThroughTheInstance) {
  ImagerDriver psd1;
  Start(psd1);
  // Starts with old text, so the checks show that a successful call replaces it and does not
  // append.
  std::u16string text = u"stale";
  ASSERT_EQ(vsl::scanner::ImagerDriverVersion(text), VSL_SUCCESS);
  EXPECT_EQ(text, u"2.1.0");
  ASSERT_EQ(vsl::scanner::ImagerFirmwareVersion(text), VSL_SUCCESS);
  EXPECT_EQ(text, u"FW 7");
  EXPECT_EQ(psd1.IoControlRequests(proto::IOCTL_PSD_GET_DRIVER_VERSION).at(0).outSize, 260u);

  psd1.FailNext(ERROR_GEN_FAILURE, proto::IOCTL_PSD_GET_FIRMWARE_VERSION);
  EXPECT_EQ(vsl::scanner::ImagerFirmwareVersion(text), 0xE7020000u | ERROR_GEN_FAILURE);
  // A failed call empties the text, so the earlier version cannot be taken for the present one.
  EXPECT_EQ(text, u"");
  vsl::scanner::ReleaseImagerInstance();
  EXPECT_EQ(psd1.OpenHandleCount(), 0u);
}

}  // namespace

namespace {

// An imager on a handle of its own, as the Java imager objects hold one.
class ImagerHandleTest : public ImagerTest {
 protected:
  // The driver must be running before the device is opened. If the open fails, device stays null
  // and TearDown has nothing to close.
  void SetUp() override {
    ImagerTest::SetUp();
    Start(psd1);
    device = vsl::scanner::OpenImagerDevice(u"PSD1:");
    ASSERT_NE(device, nullptr);
  }
  // This handle belongs to the fixture and not to the shared instance, so it is closed here,
  // before the base tears down.
  void TearDown() override {
    if (device != nullptr) CloseHandle(device);
    ImagerTest::TearDown();
  }

  ImagerDriver psd1;
  HANDLE device = nullptr;
};

TEST_F(ImagerHandleTest, SettingsTakeExactlyFourBytes) {
  DWORD value = 0;
  ASSERT_TRUE(vsl::scanner::ImagerSetValue(device, proto::IOCTL_PSD_SET_BRIGHTNESS, 77));
  ASSERT_TRUE(vsl::scanner::ImagerGetValue(device, proto::IOCTL_PSD_GET_BRIGHTNESS, &value));
  EXPECT_EQ(value, 77u);
  // An answer of another size is no answer, and the value is left alone.
  for (const DWORD bytes : {0u, 2u, 8u}) {
    // Sets how many bytes the driver returns. 0 and 2 are too few and 8 too many; a value is taken
    // from exactly four.
    psd1.brightnessAnswerBytes = bytes;
    value = 5;
    EXPECT_FALSE(vsl::scanner::ImagerGetValue(device, proto::IOCTL_PSD_GET_BRIGHTNESS, &value)) << bytes;
    EXPECT_EQ(value, 5u);
  }
  EXPECT_FALSE(vsl::scanner::ImagerCommand(device, 0x80059999u));  // a request the driver refuses
}

TEST_F(ImagerHandleTest, CaptureSendsTheNameAndTrustsNoLargerAnswer) {
  std::u16string stored;
  ASSERT_TRUE(vsl::scanner::ImagerCapture(device, proto::IOCTL_PSD_CAPTURE_IMAGE, u"shot.jpg", stored));
  EXPECT_EQ(stored, u"\\Images\\shot.jpg");
  const auto sent = psd1.IoControlRequests(proto::IOCTL_PSD_CAPTURE_IMAGE).at(0);
  // The size is in bytes: (8 + 1) * 2 = 18.
  EXPECT_EQ(sent.inSize, 18u);  // 8 characters and the terminator
  EXPECT_EQ(sent.outSize, proto::kCaptureAnswerBytes);

  // The driver reports two bytes more than the buffer it was given. The call must fail before it
  // takes any text, which is why the old value is still there.
  psd1.captureReturned = proto::kCaptureAnswerBytes + 2;
  stored = u"kept";
  EXPECT_FALSE(vsl::scanner::ImagerCapture(device, proto::IOCTL_PSD_CAPTURE_IMAGE, u"shot.jpg", stored));
  EXPECT_EQ(stored, u"kept");
}

TEST_F(ImagerHandleTest, TriggerCaptureNamesTheWindowBeforeBothMarkers) {
  ASSERT_TRUE(vsl::scanner::ImagerTriggerCaptureOn(device, 0x1234u));
  // Index 0 is the request just sent; its length is checked before the bytes are copied into the
  // record.
  const auto sent = psd1.IoControlRequests(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON).at(0);
  ASSERT_EQ(sent.input.size(), sizeof(proto::PSD_TRIGGER_CAPTURE_RECORD));
  proto::PSD_TRIGGER_CAPTURE_RECORD record{};
  std::memcpy(&record, sent.input.data(), sizeof record);
  EXPECT_EQ(record.window, 0x1234u);
  EXPECT_EQ(record.marker1, proto::kTriggerCaptureMarker);
  EXPECT_EQ(record.marker2, proto::kTriggerCaptureMarker);
}

TEST_F(ImagerTest, AnImagerIsOpenedForReadingAndWritingOrNotAtAll) {
  ImagerDriver psd1;
  Start(psd1);
  const HANDLE first = vsl::scanner::OpenImagerDevice(u"PSD1:");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Opens(psd1).at(0).access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  // A failed open gives a null pointer, so callers test for that and not for INVALID_HANDLE_VALUE.
  EXPECT_EQ(vsl::scanner::OpenImagerDevice(u"PSD7:"), nullptr);
  CloseHandle(first);
}

// The parser itself is tested with the other device-notification readers;
// here only what the imager adds: the class it takes.
std::vector<BYTE> Announcement(const GUID &devClass, const std::u16string &name) {
  // The message ends right after the name, without a terminator: "PSD2:" adds 10 bytes to the
  // fixed part. A reader has to take the length from cbName.
  std::vector<BYTE> m(offsetof(DEVDETAIL, szName) + name.size() * 2, 0);
  DEVDETAIL fixed{};
  fixed.guidDevClass = devClass;
  fixed.fAttached = TRUE;
  fixed.cbName = static_cast<int>(name.size() * 2);
  // Copies just the fields in front of szName; the name is put in separately because its length
  // varies.
  std::memcpy(m.data(), &fixed, offsetof(DEVDETAIL, szName));
  std::memcpy(m.data() + offsetof(DEVDETAIL, szName), name.data(), name.size() * 2);
  return m;
}

TEST(AnnouncementParse, TakesTheImageCaptureClassOnly) {
  const GUID other = {0xF8A6BA98u, 0x087Au, 0x43ACu, {0xA9u, 0xD8u, 0xB7u, 0xF1u, 0x3Cu, 0x5Bu, 0xAEu, 0x31u}};
  const std::vector<BYTE> mine = Announcement(proto::IMAGE_CAPTURE_DEVICE_CLASS, u"PSD2:");
  const std::vector<BYTE> theirs = Announcement(other, u"PSD2:");
  EXPECT_EQ(vsl::scanner::AnnouncedImageCaptureName(mine.data(), static_cast<DWORD>(mine.size())), u"PSD2:");
  // The two messages differ in nothing but the class, so the empty name is due to the class alone.
  EXPECT_EQ(vsl::scanner::AnnouncedImageCaptureName(theirs.data(), static_cast<DWORD>(theirs.size())), u"");
  // Three bytes do not cover the fixed fields, so the message gives no name even though the class
  // in memory is the right one.
  EXPECT_EQ(vsl::scanner::AnnouncedImageCaptureName(mine.data(), 3), u"");
}

}  // namespace
