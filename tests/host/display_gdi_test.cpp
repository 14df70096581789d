// The host's display services over a display driver installed by the test:
// contexts, capabilities, escapes, metrics and rotation as the platform
// documents them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslhost/gdi.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace {

// Driver side of ExtEscape. Code 1 needs at least one byte of output, writes 42 there and returns
// 1; with no room it falls through and returns 0, like an unknown code. Code 2 returns -1, which
// stands for a driver failure.
int Escape(void *, int escape, int, LPCSTR, int outSize, LPSTR out) {
  if (escape == 1 && outSize >= 1) {
    out[0] = 42;
    return 1;
  }
  return escape == 2 ? -1 : 0;
}

// While true, Rotate answers FALSE and leaves g_driverOrientation alone.
std::atomic<bool> g_refuse{false};
// The last orientation Rotate accepted, so a test can compare what the driver was told with what
// the host reports.
std::atomic<DWORD> g_driverOrientation{DMDO_0};
std::atomic<int> g_announcements{0};
HANDLE g_announced = nullptr;  // a semaphore: one count per announcement

// The message still goes on to DefWindowProcW after it is counted. Tests create g_announced before
// the window, since it is released here without a null check.
LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTINGCHANGE && wParam == SETTINGCHANGE_RESET) {
    // Counted before the semaphore is released, so a test whose wait has succeeded finds that
    // announcement in the counter.
    ++g_announcements;
    ReleaseSemaphore(g_announced, 1, nullptr);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
BOOL Rotate(void *, DWORD orientation) {
  if (g_refuse.load()) return FALSE;
  g_driverOrientation = orientation;
  return TRUE;
}

class DisplayGdiTest : public vsltest::HostTest {
 protected:
  // Describes a portrait screen whose width and height differ in pixels and in millimetres, so a
  // swap of the sides shows in either unit. The orientations argument is a mask of DMDO bits.
  void Install(DWORD bits = 16, DWORD orientations = DMDO_90 | DMDO_180 | DMDO_270) {
    VslDisplayDriver d{};
    d.width = 240;
    d.height = 320;
    d.widthMm = 43;
    d.heightMm = 58;
    d.bitsPerPixel = bits;
    d.orientations = orientations;
    d.escape = &Escape;
    d.rotate = &Rotate;
    ASSERT_TRUE(VslHostSetDisplayDriver(&d));
  }
  void TearDown() override {
    // These globals outlive the fixture object, so a refusal or a count left here would reach the
    // next test.
    g_refuse = false;
    g_driverOrientation = DMDO_0;
    g_announcements = 0;
    VslHostSetDisplayDriver(nullptr);
    vsltest::HostTest::TearDown();
  }
  // Sets dmSize because a wrong size is itself refused, as RefusedChanges checks with 68. The
  // fields argument decides what the call is asked to do.
  static DEVMODEW Mode(DWORD fields, DWORD orientation = 0) {
    DEVMODEW m{};
    m.dmSize = sizeof m;
    m.dmFields = fields;
    m.dmDisplayOrientation = orientation;
    return m;
  }
};

TEST_F(DisplayGdiTest, NoScreenWithoutADisplayDriver) {
  EXPECT_EQ(GetDC(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DC_NOT_FOUND));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 0);
  DEVMODEW m = Mode(DM_DISPLAYQUERYORIENTATION);
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_TEST, nullptr), DISP_CHANGE_FAILED);
}

TEST_F(DisplayGdiTest, CapabilitiesOfTheScreen) {
  Install();
  // Taken before GetDC, so the equal count further down shows that the context was given back and
  // that the failed second release took nothing else.
  const DWORD before = VslHostLiveHandleCount();
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 240);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 320);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 43);
  EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), 58);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 16);
  EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), -1) << "above 8 bits per pixel";
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
  char out[4] = {};
  EXPECT_EQ(ExtEscape(dc, 1, 0, nullptr, sizeof out, out), 1);
  EXPECT_EQ(out[0], 42);
  EXPECT_EQ(ExtEscape(dc, 2, 0, nullptr, sizeof out, out), -1);
  EXPECT_EQ(ExtEscape(dc, 3, 0, nullptr, sizeof out, out), 0) << "unknown escapes are unsupported";
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0) << "released once";
  // The context is stale from here on. Escape code 1 would return 1 if it still reached the
  // driver, so -1 shows that the host refused it first.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
  EXPECT_EQ(ExtEscape(dc, 1, 0, nullptr, sizeof out, out), -1);
  EXPECT_EQ(VslHostLiveHandleCount(), before);
  VslHostSetDisplayDriver(nullptr);
  Install(8);
  dc = GetDC(nullptr);
  // 8 bits per pixel give 2^8 = 256 colours, where the 16-bit screen above answered -1.
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 256);
  ReleaseDC(nullptr, dc);
}

TEST_F(DisplayGdiTest, QueriesAnswerInTheDeviceMode) {
  Install(16, DMDO_90);
  // Both queries answer in the caller's structure. This one yields the mask of supported
  // orientations, here DMDO_90 alone, while DM_DISPLAYORIENTATION with CDS_TEST yields the current
  // one.
  DEVMODEW m = Mode(DM_DISPLAYQUERYORIENTATION);
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
  // The 99 is neither an answer nor a request: it must be overwritten with DMDO_0.
  m = Mode(DM_DISPLAYORIENTATION, 99);
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_0);
}

TEST_F(DisplayGdiTest, RefusedChanges) {
  Install(16, DMDO_90);
  struct Case {
    DWORD fields, orientation, size;
    LONG expected;
  };
  // Only DMDO_90 is installed. The value 3 is no single orientation and so a bad parameter, while
  // DMDO_180 is a real one this screen lacks and so a bad mode. The last two rows spoil the size
  // and the field mask.
  const Case cases[] = {
      {DM_DISPLAYORIENTATION, 3, sizeof(DEVMODEW), DISP_CHANGE_BADPARAM},
      {DM_DISPLAYORIENTATION, DMDO_180, sizeof(DEVMODEW), DISP_CHANGE_BADMODE},
      {DM_DISPLAYORIENTATION, DMDO_90, 68, DISP_CHANGE_BADPARAM},
      {DM_BITSPERPEL, DMDO_90, sizeof(DEVMODEW), DISP_CHANGE_BADPARAM},
  };
  for (const auto &c : cases) {
    DEVMODEW m = Mode(c.fields, c.orientation);
    m.dmSize = static_cast<WORD>(c.size);
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, 0, nullptr), c.expected) << c.orientation;
  }
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, nullptr, nullptr, 0, nullptr), DISP_CHANGE_BADPARAM);
  g_refuse = true;
  // A supported orientation, so the failure comes from the driver's refusal and not from the
  // parameter checks.
  DEVMODEW m = Mode(DM_DISPLAYORIENTATION, DMDO_90);
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, 0, nullptr), DISP_CHANGE_FAILED);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240) << "nothing changed";
}

// A rotation swaps the screen's sides, is kept where the graphics system
// starts from, and reaches every top-level window as WM_SETTINGCHANGE 0x3002.
TEST_F(DisplayGdiTest, RotationSwapsIsKeptAndIsAnnounced) {
  Install();
  // Created before the window and the rotation, so that an announcement has something to release.
  g_announced = CreateSemaphoreW(nullptr, 0, 16, nullptr);
  vsltest::WindowThread window(vsltest::WindowOptions(u"DisplayGdiTestWindow", &Procedure));
  DEVMODEW m = Mode(DM_DISPLAYORIENTATION, DMDO_90);
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 58);
  ReleaseDC(nullptr, dc);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\GDI\\Rotation", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD angle = 0;
  DWORD size = sizeof angle;
  EXPECT_EQ(RegQueryValueExW(key, u"Angle", nullptr, nullptr, reinterpret_cast<BYTE *>(&angle), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // The registry holds degrees, not the DMDO code.
  EXPECT_EQ(angle, 90u);
  EXPECT_EQ(WaitForSingleObject(g_announced, 5000), WAIT_OBJECT_0);
  CloseHandle(g_announced);
  // A display installed again starts at the kept rotation.
  VslHostSetDisplayDriver(nullptr);
  Install();
  m = Mode(DM_DISPLAYORIENTATION);
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(m.dmDisplayOrientation, DMDO_90);
}

// A rotation that cannot be kept is undone, so that the failure leaves the
// screen where the next start finds it; the windows that heard of it hear
// of the way back.
TEST_F(DisplayGdiTest, ARotationThatCannotBeKeptIsUndone) {
  Install();
  // A volatile parent refuses the persistent key the angle is kept in.
  HKEY gdi = nullptr;
  DWORD disposition = 0;
  // This must come before the rotation, so that the driver accepts the turn and only the storing
  // of it fails.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\GDI", 0, nullptr, REG_OPTION_VOLATILE, 0, nullptr, &gdi,
                            &disposition),
            ERROR_SUCCESS);
  RegCloseKey(gdi);
  g_announced = CreateSemaphoreW(nullptr, 0, 16, nullptr);
  {
    vsltest::WindowThread window(vsltest::WindowOptions(u"DisplayGdiTestWindow", &Procedure));
    DEVMODEW m = Mode(DM_DISPLAYORIENTATION, DMDO_90);
    EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, 0, nullptr), DISP_CHANGE_FAILED);
    EXPECT_EQ(g_driverOrientation.load(), DMDO_0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
    m = Mode(DM_DISPLAYORIENTATION);
    ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &m, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(m.dmDisplayOrientation, DMDO_0);
    // One announcement for the turn and one for the way back.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(WaitForSingleObject(g_announced, 5000), WAIT_OBJECT_0);
  }
  // The two waits show at least two announcements; the counter, read after the window's scope has
  // ended, shows that there was no third.
  EXPECT_EQ(g_announcements.load(), 2);
  CloseHandle(g_announced);
}

}  // namespace
