// The scanner library on the built-in emulated terminal: the real "SCS0:"
// and imager drivers, a registered window that receives bar codes, detection
// and the announced image capture device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "VslSdkCommon/scanner.h"
#include "scanner/scanner_internal.h"
#include "support/terminal.h"
#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslemu/scanner.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/windows.h"

namespace {

// What the test window received.
struct Received {
  // Guards both lists, which the window's thread fills and the test's thread reads.
  std::mutex mu;
  std::condition_variable changed;
  // The raw dwData is kept beside the text, so the test itself can take the symbology code out of
  // it.
  std::vector<std::pair<ULONG_PTR, std::u16string>> barcodes;
  std::vector<std::pair<UINT, WPARAM>> messages;
};
// A window procedure is a plain function with no fixture to refer to, so it finds the current
// test's record here. SetUp sets the pointer before a test can create its window, and TearDown
// clears it last.
Received *g_received = nullptr;

LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
      // cbData counts bytes, so half of it is the number of characters: "KP-0042" arrives as 14
      // bytes.
      std::u16string text(data->cbData / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), data->lpData, text.size() * 2);
      std::lock_guard<std::mutex> lk(g_received->mu);
      g_received->barcodes.emplace_back(data->dwData, std::move(text));
      g_received->changed.notify_all();
      // A non-zero result tells the sender that the bar code was taken.
      return 1;
    }
    case 0x2404:
    case 0x2405:
    case 0x2406:
    case 0x2407:
    case 0x2408: {
      std::lock_guard<std::mutex> lk(g_received->mu);
      // The number and wParam are stored undecoded, so a test can compare the exact message.
      g_received->messages.emplace_back(message, wParam);
      g_received->changed.notify_all();
      return 1;
    }
    case WM_DESTROY:
      // Ends the message loop of the window's thread once the window is destroyed.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A window with its own message loop thread, as an application's UI thread.
class WindowThread : public vsltest::WindowThread {
 public:
  WindowThread()
      : vsltest::WindowThread(vsltest::WindowOptions(u"ScannerTestWindow", &TestWindowProc).Title(u"ScannerTestWindow")) {}
};

class ScannerE2ETest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    // Done before anything else can fail, and before a window exists whose messages would go
    // through the pointer.
    g_received = &received;
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
    scanner = vslemu::ScannerHardware::Installed();
    imager = vslemu::ImagerHardware::Installed();
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(imager, nullptr);
  }
  void TearDown() override {
    // The library's instances close their device handles while the terminal is still there. A
    // test's window is a local of the test body, so it is already gone by this point.
    Scanner_SCS_EndInstance();
    Scanner_PSD_EndInstance();
    vsltest::TerminalTest::TearDown();
    g_received = nullptr;
  }

  Received received;
  vslemu::ScannerHardware *scanner = nullptr;
  vslemu::ImagerHardware *imager = nullptr;
};

TEST_F(ScannerE2ETest, BarcodeReachesTheRegisteredWindowWithANameableSymbology) {
  ASSERT_TRUE(Scanner_SCS_Supported());
  WindowThread app;
  ASSERT_NE(app.window(), nullptr);
  ASSERT_EQ(Scanner_SCS_Register(app.window()), VSL_SUCCESS);
  ASSERT_EQ(Scanner_SCS_SetEnabled(true), VSL_SUCCESS);
  bool enabled = false;
  ASSERT_EQ(Scanner_SCS_IsEnabled(&enabled), VSL_SUCCESS);
  EXPECT_TRUE(enabled);

  ASSERT_EQ(scanner->Scan(161, u"KP-0042"), vslemu::ScanStatus::Queued);
  ASSERT_EQ(scanner->ScanFailed(vslemu::kScanFailedNoDecode), vslemu::ScanStatus::Queued);
  // The window stays registered until both events are delivered; deregistering sooner could lose
  // them.
  ASSERT_TRUE(scanner->WaitDelivered(std::chrono::seconds(5)));
  ASSERT_EQ(Scanner_SCS_DeRegister(app.window()), VSL_SUCCESS);

  // The bar code is sent; the failure is posted and may still be on its way.
  std::unique_lock<std::mutex> lk(received.mu);
  received.changed.wait_for(lk, std::chrono::seconds(5),
                            [&] { return !received.barcodes.empty() && !received.messages.empty(); });
  ASSERT_EQ(received.barcodes.size(), 1u);
  EXPECT_EQ(received.barcodes[0].second, u"KP-0042");
  // dwData is not compared directly; the library's own helper extracts the code, and that code is
  // then turned into a name.
  const DWORD code = vsl::scanner::SymbologyCodeOfCopyData(received.barcodes[0].first);
  EXPECT_EQ(code, 161u);
  std::array<WCHAR, SCANNER_SYMBOLOGY_NAME_CHARS> name{};
  ASSERT_EQ(Scanner_SCS_GetSymbologyName(code, name.data(), static_cast<DWORD>(name.size())), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(name.data()), u"Korean Post");
  ASSERT_EQ(received.messages.size(), 1u);
  EXPECT_EQ(received.messages[0].first, 0x2404u);
  EXPECT_EQ(received.messages[0].second, static_cast<WPARAM>(vslemu::kScanFailedNoDecode));
}

TEST_F(ScannerE2ETest, SoftScanInProgressMakesTheNextOneBusy) {
  ASSERT_EQ(Scanner_SCS_SetEnabled(true), VSL_SUCCESS);
  // Starts as true, so the false below shows that a successful scan clears the flag.
  bool busy = true;
  ASSERT_EQ(Scanner_SCS_SoftScan(&busy), VSL_SUCCESS);
  EXPECT_FALSE(busy);
  ASSERT_TRUE(scanner->SoftScanInProgress());
  // The first scan is still in progress, so this one is turned away, which counts as success with
  // busy set and not as an error.
  ASSERT_EQ(Scanner_SCS_SoftScan(&busy), VSL_SUCCESS);
  EXPECT_TRUE(busy);
}

TEST_F(ScannerE2ETest, SettingsEnumerateAndTakeEffectAfterReload) {
  DWORD count = 0;
  ASSERT_EQ(Scanner_SCS_GetSettingCount(&count), VSL_SUCCESS);
  const auto settings = scanner->Settings();
  // Stops the test on a mismatch, which keeps settings[i] in range in the loop below.
  ASSERT_EQ(count, settings.size());
  ASSERT_GT(count, 0u);
  for (DWORD i = 0; i < count; ++i) {
    std::array<WCHAR, SCANNER_SETTING_KEY_CHARS> key{};
    ASSERT_EQ(Scanner_SCS_GetSettingKey(i, key.data(), static_cast<DWORD>(key.size())), VSL_SUCCESS);
    EXPECT_EQ(std::u16string(key.data()), settings[i].key);
    DWORD value = 0;
    ASSERT_EQ(Scanner_SCS_GetSettingValue(key.data(), &value), VSL_SUCCESS);
    EXPECT_EQ(value, settings[i].stored);
  }
  std::array<WCHAR, 4> untouched = {u'#', u'#', u'#', u'#'};
  // Valid indexes end at count - 1, so count itself is the first one refused.
  EXPECT_EQ(Scanner_SCS_GetSettingKey(count, untouched.data(), 4), 0xE7020000u | ERROR_NOT_FOUND);
  EXPECT_EQ(untouched[0], u'#');

  const std::u16string key = settings[0].key;
  // One more than the stored value is sure to differ from it, so the write cannot pass unnoticed.
  const DWORD changed = settings[0].stored + 1;
  ASSERT_EQ(Scanner_SCS_SetSettingValue(key.c_str(), changed), VSL_SUCCESS);
  EXPECT_EQ(scanner->ActiveSetting(key), settings[0].active);  // not yet
  // Writing changes the stored value alone; the active one follows when the settings are reloaded.
  ASSERT_EQ(Scanner_SCS_ReloadSettings(), VSL_SUCCESS);
  EXPECT_EQ(scanner->ActiveSetting(key), changed);
}

TEST_F(ScannerE2ETest, DetectionFindsTheInternalEngine) {
  EXPECT_TRUE(scanDetect_IsInternalScannerPresent());
  EXPECT_EQ(isScannerPresent(), TRUE);
  EXPECT_EQ(vsltest::ToUtf8(scanDetect_GetInternalScannerType()), "2D imager");
  // Detection must close whatever it opened, since no EndInstance call comes before this check.
  EXPECT_EQ(scanner->OpenHandleCount(), 0u);
}

TEST_F(ScannerE2ETest, AnnouncedImagerIsListedAndPowered) {
  const auto devices = vsl::scanner::EnumerateImageCaptureDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].streamName, u"PSD1:");
  const std::u16string name = devices[0].deviceName;
  ASSERT_FALSE(name.empty());

  std::array<WCHAR, 64> list{};
  GetImageCaptureDevices(list.data(), static_cast<DWORD>(list.size()));
  // The comparison stops at the first NUL, and with a single device that first entry is the whole
  // expected list.
  EXPECT_EQ(std::u16string(list.data()), name);
  std::array<WCHAR, 8> driver{};
  // Maps the device's display name back to its stream name; "PSD1:" and its NUL need six of the
  // eight places.
  GetImageCaptureDriverName(name.c_str(), driver.data(), static_cast<DWORD>(driver.size()));
  EXPECT_EQ(std::u16string(driver.data()), u"PSD1:");

  bool on = true;
  // The first argument picks the direction: FALSE applies the value behind the pointer, TRUE reads
  // the current state into it.
  ASSERT_EQ(Scanner_PSD_PowerState(FALSE, &on), VSL_SUCCESS);
  EXPECT_TRUE(imager->Powered());
  bool state = false;
  ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &state), VSL_SUCCESS);
  EXPECT_TRUE(state);
  on = false;
  ASSERT_EQ(Scanner_PSD_PowerState(FALSE, &on), VSL_SUCCESS);
  EXPECT_FALSE(imager->Powered());
  // The imager has its own instance, apart from the scan-control one, and its handle stays open
  // between calls until this ends it.
  Scanner_PSD_EndInstance();
  EXPECT_EQ(imager->OpenHandleCount(), 0u);
}

}  // namespace
