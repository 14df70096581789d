// The emulated imager "PSD1:": announcement, power, value ranges, trigger
// capture and image files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scanner_driver_fixture.h"

namespace {

using namespace emutest::scanner;
using emutest::ParseOrDie;
using vslemu::ScanStatus;
using namespace std::chrono_literals;
namespace proto = vsl::proto::scanner;

// --- the imager -------------------------------------------------------------------------

// Reads the image capture devices announced now, as the library enumerates them.
std::vector<std::pair<bool, std::u16string>> Announcements(bool stopAfterFirst = false) {
  // Each pair holds the attached flag and the device name. The list is also empty when the queue
  // or the notification request cannot be made.
  std::vector<std::pair<bool, std::u16string>> out;
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 8;
  // The read buffer below has the same 256 bytes, so a message that fits the queue also fits the
  // buffer.
  o.cbMaxMessage = 256;
  o.bReadAccess = TRUE;
  HANDLE q = CreateMsgQueue(nullptr, &o);
  if (q == nullptr) return out;
  // TRUE asks for the devices already present to be queued too. With FALSE only later arrivals and
  // removals would be reported, and a running imager would be missed.
  HANDLE n = RequestDeviceNotifications(&proto::IMAGE_CAPTURE_DEVICE_CLASS, q, TRUE);
  if (n != nullptr) {
    alignas(DEVDETAIL) BYTE buffer[256];
    DWORD got = 0;
    DWORD flags = 0;
    // A timeout of 0 makes the read fail as soon as the queue is empty, which ends the loop. Only
    // what is already queued is collected.
    while (ReadMsgQueue(q, buffer, sizeof buffer, &got, 0, &flags)) {
      DEVDETAIL d{};
      // The name trails the fixed fields and varies in length, so the fixed part is copied first
      // and cbName then tells how much text follows. cbName counts bytes without a terminator:
      // "PSD1:" gives 10, hence 5 characters.
      std::memcpy(&d, buffer, offsetof(DEVDETAIL, szName));
      std::u16string name(static_cast<std::size_t>(d.cbName) / 2, u'\0');
      std::memcpy(name.data(), buffer + offsetof(DEVDETAIL, szName), name.size() * 2);
      out.emplace_back(d.fAttached != FALSE, name);
      if (stopAfterFirst) break;
    }
    // The notifications write to the queue, so they are stopped before the queue is closed.
    StopDeviceNotifications(n);
  }
  CloseMsgQueue(q);
  return out;
}

// Checks three states in turn: installed by default, uninstalled, and installed with a scanner but
// no imager.
TEST_F(ScannerTest, ImagerIsAnnouncedAsImageCaptureDeviceAndWithdrawnAtStop) {
  Install();
  auto found = Announcements();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].first);
  EXPECT_EQ(found[0].second, u"PSD1:");

  // Opened with access 0, which is enough to ask for the name.
  Device psd(u"PSD1:", 0);
  ASSERT_TRUE(psd.ok());
  std::vector<char16_t> name(proto::kDeviceNameAnswerBytes / 2, 0);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, name.data(), proto::kDeviceNameAnswerBytes).ok);
  EXPECT_EQ(TextOf(name), u"Pixelune PX-100");

  // The handle above is still in scope, so the withdrawal has to happen although a client has not
  // let go of the device.
  vslemu::UninstallTerminal();
  EXPECT_TRUE(Announcements().empty());

  // present = false leaves the scanner section valid but creates no imager: nothing is announced
  // and Installed() is null.
  Install("[scanner]\n[scanner.imager]\npresent = false\n");
  EXPECT_TRUE(Announcements().empty());
  EXPECT_EQ(vslemu::ImagerHardware::Installed(), nullptr);
}

// The steps build on each other: scanning is switched on first so that powering off has something
// to stop, and power comes back before the texts are read.
TEST_F(ScannerTest, ImagerPowerScanningAndVersions) {
  Install("[scanner]\n[scanner.imager]\nname = \"PX-200\"\nfirmware_version = \"9.9\"\n");
  Device psd(u"PSD1:");
  ASSERT_TRUE(psd.ok());
  uint32_t v = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_POWER_STATE, &v).ok);
  // The states are compared with zero only; which non-zero value means "on" is left open.
  EXPECT_NE(v, 0u);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_SCANNING_ON).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_SCANNING_STATE, &v).ok);
  EXPECT_NE(v, 0u);

  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_POWER_OFF).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_POWER_STATE, &v).ok);
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_SCANNING_STATE, &v).ok);
  EXPECT_EQ(v, 0u) << "powering off stops scanning";
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_SCANNING_ON).error, static_cast<DWORD>(ERROR_NOT_READY));
  // The name is well formed and sizeof counts its terminator, so the power state is the one reason
  // left for the refusal.
  const char16_t file[] = u"off.pgm";
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, file, sizeof file, path.data(), proto::kCaptureAnswerBytes).error,
            static_cast<DWORD>(ERROR_NOT_READY));
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_POWER_ON).ok);

  // One buffer serves the version and the name queries, so it has to be at least as large as the
  // answer size passed in each of them.
  std::vector<char16_t> text(proto::kVersionBufferBytes / 2, 0);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_FIRMWARE_VERSION, nullptr, 0, text.data(), proto::kVersionAnswerBytes).ok);
  EXPECT_EQ(TextOf(text), u"9.9");
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DRIVER_VERSION, nullptr, 0, text.data(), proto::kVersionAnswerBytes).ok);
  // The profile sets no driver version, so the text only has to be there.
  EXPECT_FALSE(TextOf(text).empty());
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, text.data(), proto::kDeviceNameAnswerBytes).ok);
  EXPECT_EQ(TextOf(text), u"PX-200");
  // Six bytes hold three characters, while "PX-200" with its terminator needs 14 bytes.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_GET_DEVICE_NAME, nullptr, 0, text.data(), 6).error,
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Sizes are checked in both directions: setters take a value and answer nothing, getters take
// nothing and answer 4 bytes. The handle has write access because setters are among the cases.
TEST_F(ScannerTest, EveryFixedSizeImagerCodeRefusesOtherSizes) {
  Install();
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(psd.ok());
  // The two numbers are the accepted input size and the accepted answer size in bytes. A new
  // request of fixed size needs a row here to be covered.
  const SizeCase cases[] = {
      {"set contrast", proto::IOCTL_PSD_SET_CONTRAST, 4, 0},
      {"set brightness", proto::IOCTL_PSD_SET_BRIGHTNESS, 4, 0},
      {"set exposure", proto::IOCTL_PSD_SET_EXPOSURE_TIME, 4, 0},
      {"set horizontal", proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, 4, 0},
      {"set vertical", proto::IOCTL_PSD_SET_VERTICAL_SIZE, 4, 0},
      {"set sub-sampling", proto::IOCTL_PSD_SET_SUB_SAMPLING, 4, 0},
      {"set auto exposure", proto::IOCTL_PSD_SET_AUTO_EXPOSURE, 4, 0},
      {"trigger capture on", proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, sizeof(proto::PSD_TRIGGER_CAPTURE_RECORD), 0},
      {"power state", proto::IOCTL_PSD_GET_POWER_STATE, 0, 4},
      {"scanning state", proto::IOCTL_PSD_GET_SCANNING_STATE, 0, 4},
      {"max file size", proto::IOCTL_PSD_GET_MAX_FILE_SIZE, 0, 4},
      {"contrast", proto::IOCTL_PSD_GET_CONTRAST, 0, 4},
      {"brightness", proto::IOCTL_PSD_GET_BRIGHTNESS, 0, 4},
      {"exposure", proto::IOCTL_PSD_GET_EXPOSURE_TIME, 0, 4},
      {"horizontal", proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, 0, 4},
      {"max horizontal", proto::IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE, 0, 4},
      {"min horizontal", proto::IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE, 0, 4},
      {"vertical", proto::IOCTL_PSD_GET_VERTICAL_SIZE, 0, 4},
      {"max vertical", proto::IOCTL_PSD_GET_MAX_VERTICAL_SIZE, 0, 4},
      {"min vertical", proto::IOCTL_PSD_GET_MIN_VERTICAL_SIZE, 0, 4},
      {"sub-sampling", proto::IOCTL_PSD_GET_SUB_SAMPLING, 0, 4},
      {"max sub-sampling", proto::IOCTL_PSD_GET_MAX_SUB_SAMPLING, 0, 4},
      {"auto exposure", proto::IOCTL_PSD_GET_AUTO_EXPOSURE, 0, 4},
  };
  for (const auto &c : cases) ExpectWrongSizesRefused(psd, c);
  // The refused trigger capture requests must not have registered a window on the way.
  EXPECT_EQ(vslemu::ImagerHardware::Installed()->TriggerCaptureWindow(), nullptr);
}

// The size and sub-sampling limits are read from the driver, so the boundary cases below follow
// the driver's own limits and not numbers repeated here.
TEST_F(ScannerTest, ImagerRefusesValuesOutOfRange) {
  Install();
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  uint32_t maxH = 0, minH = 0, maxV = 0, minV = 0, maxSub = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE, &maxH).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE, &minH).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_VERTICAL_SIZE, &maxV).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MIN_VERTICAL_SIZE, &minV).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_SUB_SAMPLING, &maxSub).ok);
  ASSERT_LT(minH, maxH);
  ASSERT_LT(minV, maxV);

  // One value the setter takes and one it refuses, with the getter that shows which of them is in
  // force.
  struct Case {
    const char *name;
    DWORD set;
    DWORD get;
    uint32_t good;
    uint32_t bad;
  };
  // The pairs sit on the edges: contrast 100 passes and 101 does not, exposure and sub-sampling
  // refuse 0, and auto exposure is a switch that refuses 2. 0xFFFFFFFF is what -1 looks like
  // unsigned, so a negative brightness is refused too.
  const Case cases[] = {
      {"contrast", proto::IOCTL_PSD_SET_CONTRAST, proto::IOCTL_PSD_GET_CONTRAST, 100, 101},
      {"brightness", proto::IOCTL_PSD_SET_BRIGHTNESS, proto::IOCTL_PSD_GET_BRIGHTNESS, 0, 0xFFFFFFFFu},
      {"exposure", proto::IOCTL_PSD_SET_EXPOSURE_TIME, proto::IOCTL_PSD_GET_EXPOSURE_TIME, 100, 0},
      {"horizontal above", proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, maxH, maxH + 1},
      {"horizontal below", proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, proto::IOCTL_PSD_GET_HORIZONTAL_SIZE, minH, minH - 1},
      {"vertical", proto::IOCTL_PSD_SET_VERTICAL_SIZE, proto::IOCTL_PSD_GET_VERTICAL_SIZE, maxV, maxV + 1},
      {"sub-sampling above", proto::IOCTL_PSD_SET_SUB_SAMPLING, proto::IOCTL_PSD_GET_SUB_SAMPLING, maxSub, maxSub + 1},
      {"sub-sampling zero", proto::IOCTL_PSD_SET_SUB_SAMPLING, proto::IOCTL_PSD_GET_SUB_SAMPLING, 1, 0},
      {"auto exposure", proto::IOCTL_PSD_SET_AUTO_EXPOSURE, proto::IOCTL_PSD_GET_AUTO_EXPOSURE, 0, 2},
  };
  for (const auto &c : cases) {
    // The good value goes in first, so that the read after the refusal has a known value to find.
    ASSERT_TRUE(psd.SetValue(c.set, c.good).ok) << c.name;
    Io bad = psd.SetValue(c.set, c.bad);
    EXPECT_FALSE(bad.ok) << c.name;
    EXPECT_EQ(bad.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.name;
    // Preset to a marker, so a getter that reports success without writing its answer does not
    // pass by luck.
    uint32_t v = 0xEEEE;
    ASSERT_TRUE(psd.Value(c.get, &v).ok) << c.name;
    EXPECT_EQ(v, c.good) << c.name << ": a refused value changes nothing";
  }
  // 50 is within the contrast range; the two-byte size is what gets it refused.
  uint16_t half = 50;
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_SET_CONTRAST, &half, sizeof half).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The loop left contrast at 100 and auto exposure at 0, so reading 50 and 1 afterwards proves
  // that the defaults were restored.
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_DEFAULT_SETTINGS).ok);
  uint32_t contrast = 0, autoExposure = 0;
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_CONTRAST, &contrast).ok);
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_AUTO_EXPOSURE, &autoExposure).ok);
  EXPECT_EQ(contrast, 50u);
  EXPECT_EQ(autoExposure, 1u);
}

// Exclusivity hangs on write access. The first handle stays open to the end of the test, so both
// later opens meet an imager in use.
TEST_F(ScannerTest, OnlyOneHandleDrivesTheImager) {
  Install();
  Device first(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(first.ok());
  Device second(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  EXPECT_FALSE(second.ok());
  Device query(u"PSD1:", GENERIC_READ);
  EXPECT_TRUE(query.ok()) << "asking about the imager is always possible";
}

TEST_F(ScannerTest, CaptureWritesAPictureIntoTheImageFolder) {
  vsltest::TempDir dir;
  // The second argument is the terminal's folder; pictures go into images/ below it.
  Install("[scanner]\n", dir.path());
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // Sub-sampling divides both sides: 640 / 2 = 320 and 480 / 2 = 240, the size expected in the
  // picture's header.
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_HORIZONTAL_SIZE, 640).ok);
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_VERTICAL_SIZE, 480).ok);
  ASSERT_TRUE(psd.SetValue(proto::IOCTL_PSD_SET_SUB_SAMPLING, 2).ok);

  const char16_t last[] = u"last.pgm";
  // Filled with a non-zero pattern so that a path written without its terminator would show up.
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2, u'\xEEEE');
  Io none = psd.Call(proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, last, sizeof last, path.data(),
                     proto::kCaptureAnswerBytes);
  EXPECT_FALSE(none.ok) << "no bar code decoded yet";
  EXPECT_EQ(none.error, static_cast<DWORD>(ERROR_NOT_FOUND));

  const char16_t name[] = u"shot 1.pgm";
  Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes);
  ASSERT_TRUE(io.ok) << io.error;
  const std::string expected = dir.path() + "/images/shot 1.pgm";
  EXPECT_EQ(vsltest::ToUtf8(TextOf(path)), expected);
  // The count is in bytes and includes the terminator, hence one character more, times two.
  EXPECT_EQ(io.returned, (TextOf(path).size() + 1) * 2);
  const std::string image = emutest::ReadAll(expected);
  // A binary PGM header: width, height and the largest grey value. With 255 each pixel takes one
  // byte, so the file has 15 + 76800 = 76815 bytes.
  const std::string header = "P5\n320 240\n255\n";
  ASSERT_EQ(image.size(), header.size() + 320u * 240u);
  EXPECT_EQ(image.substr(0, header.size()), header);
  uint32_t maxFile = 0;
  // The advertised maximum is what a client would size its buffer by, so a real picture must not
  // exceed it.
  ASSERT_TRUE(psd.Value(proto::IOCTL_PSD_GET_MAX_FILE_SIZE, &maxFile).ok);
  EXPECT_LE(image.size(), maxFile);

  // After a decode the last valid image pictures that bar code.
  scanner_->QueueSoftScanCode(11, u"4006381333931");
  // The decode happens on the scanner device "SCS0:", yet the imager answers for it: the two
  // drivers share the last decoded bar code.
  Device scs(u"SCS0:");
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  io = psd.Call(proto::IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE, last, sizeof last, path.data(), proto::kCaptureAnswerBytes);
  ASSERT_TRUE(io.ok) << io.error;
  const std::string picture = emutest::ReadAll(dir.path() + "/images/last.pgm");
  // The settings have not changed, so the sizes must agree. With that asserted, the difference
  // below can only lie in the bytes.
  ASSERT_EQ(picture.size(), image.size());
  EXPECT_NE(picture, image) << "the bar code, not the test pattern";
}

TEST_F(ScannerTest, CaptureRefusesNamesThatLeaveTheImageFolder) {
  vsltest::TempDir dir;
  Install("[scanner]\n", dir.path());
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  // Besides separators and dot names, the list has a drive prefix, a control character and a name
  // of 256 characters. "x..y" names no other folder, but two dots in a row are refused wherever
  // they stand.
  const std::u16string names[] = {u"", u"..", u".", u"../escape.pgm", u"a/b.pgm", u"a\\b.pgm", u"x..y", u"/tmp/abs.pgm",
                                  u"C:evil.pgm", u"tab\there", std::u16string(256, u'n')};
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  for (const auto &n : names) {
    // The terminator is added and counted in the size, so the name itself is what is refused. The
    // empty name goes out as two bytes.
    std::u16string in = n;
    in.push_back(u'\0');
    Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, in.data(), static_cast<DWORD>(in.size() * 2), path.data(),
                     proto::kCaptureAnswerBytes);
    EXPECT_FALSE(io.ok) << vsltest::ToUtf8(n);
    EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << vsltest::ToUtf8(n);
  }
  // No terminator within the input, and an odd input size.
  const char16_t unterminated[] = {u'a', u'b', u'c'};
  // Six bytes, three characters and no zero among them.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, unterminated, sizeof unterminated, path.data(),
                     proto::kCaptureAnswerBytes)
                .error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const char16_t ok[] = u"ok.pgm";
  // Three bytes end in the middle of the second character.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, ok, 3, path.data(), proto::kCaptureAnswerBytes).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An answer buffer too small for the path: refused, and no file is left.
  Io small = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, ok, sizeof ok, path.data(), 10);
  // Ten bytes hold five characters, while "/images/ok.pgm" alone has 14.
  EXPECT_EQ(small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/images/ok.pgm"));
  // From images/, "../escape.pgm" would have landed here, directly in the terminal folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escape.pgm"));
}

// Links planted in the terminal folder (as images/ itself, or under a
// picture's name) are never written through.
TEST_F(ScannerTest, CaptureNeverWritesThroughALink) {
  vsltest::TempDir dir, elsewhere;
  const std::string outside = elsewhere.path() + "/outside.pgm";
  // The known content shows later whether something was written through the link.
  emutest::WriteAll(outside, "outside");
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  const char16_t name[] = u"pic.pgm";
  {
    // First case: images/ itself is the link. It has to be in place before the install. The block
    // closes the driving handle before the terminal is installed again.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir.path() + "/images").c_str()), 0);
    Install("[scanner]\n", dir.path());
    Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
    Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes);
    EXPECT_FALSE(io.ok);
    EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/pic.pgm"));
  }
  // unlink removes the link and leaves the folder it points to. A real images/ takes its place, so
  // that in the second case only the picture's name is a link.
  ASSERT_EQ(::unlink((dir.path() + "/images").c_str()), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/images").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir.path() + "/images/pic.pgm").c_str()), 0);
  Install("[scanner]\n", dir.path());
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes);
  EXPECT_FALSE(io.ok) << "a link in the picture's place is not replaced";
  // Reading the target directly shows that it was not overwritten; the next check shows that the
  // link was not swapped for a file either.
  EXPECT_EQ(emutest::ReadAll(outside), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/images/pic.pgm"));
}

TEST_F(ScannerTest, CapturePathLongerThanTheAnswerIsRefused) {
  vsltest::TempDir dir;
  // Without the temporary folder's own path this already makes 1 + 200 + 8 + 64 = 273 characters,
  // more than the 261 allowed. Each single name stays short enough for the file system, so the
  // total length is what fails.
  const std::string deep = dir.path() + "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  Install("[scanner]\n", deep);
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  const std::u16string name = std::u16string(60, u'f') + u".pgm";
  std::u16string in = name + u'\0';
  // 64 characters beyond the usual answer, so the buffer offered is larger than the limit.
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2 + 64);
  // The caller offers more than 522 bytes; the answer is still held to 261 characters.
  Io io = psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, in.data(), static_cast<DWORD>(in.size() * 2), path.data(),
                   static_cast<DWORD>(path.size() * 2));
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(std::filesystem::exists(deep + "/images/" + vsltest::ToUtf8(name)));
}

TEST_F(ScannerTest, BareHostCapturesIntoATemporaryFolderRemovedAtStop) {
  // No folder is given here, so the imager has to provide one itself.
  Install();
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  const char16_t name[] = u"bare.pgm";
  std::vector<char16_t> path(proto::kCaptureAnswerBytes / 2);
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_CAPTURE_IMAGE, name, sizeof name, path.data(), proto::kCaptureAnswerBytes).ok);
  const std::string file = vsltest::ToUtf8(TextOf(path));
  EXPECT_TRUE(std::filesystem::exists(file));
  // Copied out before the uninstall, because the imager is gone after it and the name is still
  // needed for the last check.
  const std::string folder = vslemu::ImagerHardware::Installed()->ImageFolder();
  EXPECT_EQ(std::filesystem::path(file).parent_path().string(), folder);
  vslemu::UninstallTerminal();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ScannerTest, TriggerCaptureTellsTheWindowOfTriggerPresses) {
  Install();
  auto *imager = vslemu::ImagerHardware::Installed();
  ASSERT_NE(imager, nullptr);
  // Declared before the device, so it is destroyed after it and the registered window outlives the
  // handle.
  WindowThread win;
  Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
  EXPECT_FALSE(imager->PressTrigger()) << "trigger capture is off";

  // The record needs the marker in both of its last fields; here the second one is 0.
  proto::PSD_TRIGGER_CAPTURE_RECORD bad{WindowField(win.window()), proto::kTriggerCaptureMarker, 0};
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &bad, sizeof bad).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  proto::PSD_TRIGGER_CAPTURE_RECORD r{WindowField(win.window()), proto::kTriggerCaptureMarker,
                                      proto::kTriggerCaptureMarker};
  // The record is now right, but only 8 of its bytes are offered.
  EXPECT_EQ(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &r, 8).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_ON, &r, sizeof r).ok);
  EXPECT_EQ(imager->TriggerCaptureWindow(), win.window());
  EXPECT_TRUE(imager->PressTrigger());
  EXPECT_TRUE(imager->ReleaseTrigger());
  // The messages arrive on the window's own thread, so the test waits for both before looking at
  // them.
  auto got = win.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, vslemu::kImagerTriggerMessage);
  // wParam tells the two apart: 1 for the press, 0 for the release, in the order they were made.
  EXPECT_EQ(got[0].wParam, 1u);
  EXPECT_EQ(got[1].wParam, 0u);

  ASSERT_TRUE(psd.Call(proto::IOCTL_PSD_TRIGGER_CAPTURE_OFF).ok);
  EXPECT_FALSE(imager->PressTrigger());
  // The control command meets the same condition as PressTrigger: with trigger capture off it
  // reports failure.
  EXPECT_EQ(vslemu::control::Execute({"imager-trigger", "press"}, false).exit, vslemu::control::kFailed);
}

}  // namespace
