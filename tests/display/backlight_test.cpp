// The backlight manager over the emulated BKL1: and the control panel's
// values, in both variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VslSdkCommon/display.h"
#include "display/backlight_internal.h"
#include "support/terminal.h"
#include "vslemu/display.h"
#include "vslhost/registry.h"
#include "vslproto/backlight.h"

namespace {

namespace bkl = vsl::proto::backlight;
using vsl::display::MakeBacklightManager;

// b0 is the raw value at 0 % and b100 the one at 100 %. b0 may be the larger, and then raw falls
// as the percentage rises.
struct Conversion {
  int64_t percent;
  uint32_t b0, b100, raw;
};

// Percent to raw and back, over bounds in either order and at the ends of
// the 32-bit range, where 32-bit arithmetic would overflow.
TEST(BacklightPercent, ConvertsBothWays) {
  // Half of 10..200 is 10 + 95 = 105, and half of 200..10 is 200 - 95 = 105. Half of 0..0xFFFFFFFF
  // is cut down to 0x7FFFFFFF.
  const Conversion cases[] = {
      {50, 10, 200, 105},          {0, 10, 200, 10},     {100, 10, 200, 200},
      {50, 200, 10, 105},          {100, 200, 10, 10},   {50, 0, 0xFFFFFFFFu, 0x7FFFFFFFu},
      {100, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {100, 0xFFFFFFFFu, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + "% of " + std::to_string(c.b0) + ".." + std::to_string(c.b100));
    EXPECT_EQ(vsl::display::PercentToRaw(c.percent, c.b0, c.b100), c.raw);
    // Going to raw rounds towards the 0 % bound and coming back rounds away from it. That is why
    // 0x7FFFFFFF, a little under half, still returns as 50.
    EXPECT_EQ(vsl::display::RawToPercent(c.raw, c.b0, c.b100), c.percent);
  }
}

TEST(BacklightPercent, ClampsAndEqualBounds) {
  EXPECT_EQ(vsl::display::PercentToRaw(-5, 10, 200), 10u);
  EXPECT_EQ(vsl::display::PercentToRaw(150, 10, 200), 200u);
  // Equal bounds leave no span to divide by: every percentage maps to the one raw value, and the
  // way back is defined as 0.
  EXPECT_EQ(vsl::display::PercentToRaw(50, 7, 7), 7u);
  EXPECT_EQ(vsl::display::RawToPercent(5, 10, 200), 0);
  EXPECT_EQ(vsl::display::RawToPercent(250, 10, 200), 100);
  // With the bounds reversed, 250 lies beyond the 0 % end and 5 beyond the 100 % end, so the
  // clamped results swap as well.
  EXPECT_EQ(vsl::display::RawToPercent(250, 200, 10), 0);
  EXPECT_EQ(vsl::display::RawToPercent(5, 200, 10), 100);
  EXPECT_EQ(vsl::display::RawToPercent(9, 7, 7), 0);
  // Rounded away from the 0 % bound: one step above it is already 1 %.
  EXPECT_EQ(vsl::display::RawToPercent(11, 10, 200), 1);
  // One step out of 190 is about 0.53 %, rounded up to 1 here just as in the ascending range.
  EXPECT_EQ(vsl::display::RawToPercent(199, 200, 10), 1);
}

class BacklightTest : public vsltest::TerminalTest {
 protected:
  // The ASSERT ends only this helper, so a test that needs the driver has to check for it
  // separately.
  void InstallWith(const std::string &profile) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
  }
  // Creates the settings key if it is absent and needs no terminal installed, so tests can prepare
  // the registry with no driver present.
  void SetRegistry(const char16_t *name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bkl::kSettingsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
  }
  // Returns the marker for an absent key and for an absent value, which keeps "not stored" apart
  // from a stored 0.
  DWORD Registry(const char16_t *name, DWORD missing = 0xDEADu) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, bkl::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return missing;
    DWORD v = 0;
    DWORD size = sizeof v;
    const LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? v : missing;
  }
};

TEST_F(BacklightTest, UnknownIdsAndNegativeValuesTouchNothing) {
  InstallWith("[backlight]\n");
  auto *driver = vslemu::BacklightHardware::Installed();
  ASSERT_NE(driver, nullptr);
  // Drops what the installation itself may have logged, so the later checks see only what the
  // calls below cause.
  driver->ClearRequests();
  for (bool pocketPc : {false, true}) {
    auto m = MakeBacklightManager(pocketPc);
    LONG v = 5;
    // The value 5 is acceptable, so the id alone is at fault here; below, the id is good and the
    // value or pointer is not.
    EXPECT_EQ(m->Setting(true, 20, &v), VSL_E_NOT_SUPPORTED);
    EXPECT_EQ(m->Setting(false, -1, &v), VSL_E_NOT_SUPPORTED);
    v = -5;
    EXPECT_EQ(m->Setting(false, 12, &v), VSL_E_INVALID_ARG);
    EXPECT_EQ(m->Setting(true, 12, nullptr), VSL_E_INVALID_ARG);
  }
  // Arguments are therefore checked before the driver is opened, in both variants.
  EXPECT_TRUE(driver->Requests().empty()) << "nothing was opened";
  LONG negative = -5;
  EXPECT_EQ(backlight_Setting(0, 12, &negative), VSL_E_INVALID_ARG);
  EXPECT_TRUE(driver->Requests().empty());
}

// A timeout written through the driver is what the registry fallback reads,
// and one written through the fallback is what the driver answers.
TEST_F(BacklightTest, DriverAndFallbackAgree) {
  InstallWith("[backlight]\n");
  LONG v = 45000;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(Registry(bkl::kDisplayTimeoutValue), 45000u);
  ASSERT_TRUE(terminal.terminal()->RemoveDriver(bkl::kStreamName));
  v = 0;
  // Written under the AC id and read under the battery id: the plain variant keeps a single
  // display timeout for both power sources.
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 45000);
  v = 20000;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  terminal.Uninstall();
  InstallWith("[backlight]\n");
  v = 0;
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 20000);
  // The new driver has seen one control request, the read just made. Without this check the right
  // value could also have come from the registry.
  EXPECT_EQ(vslemu::BacklightHardware::Installed()->IoControlRequests().size(), 1u) << "the driver answered";
}

TEST_F(BacklightTest, TheLightDimsAndGoesOffAfterItsTimeouts) {
  InstallWith("[backlight]\nambient = 0\n");
  auto *light = vslemu::BacklightHardware::Installed();
  // Milliseconds, with dim before off so that both states are passed in order. The five seconds
  // below are only an upper limit on each wait.
  LONG dim = 100;
  LONG off = 300;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_DIM_TIMEOUT, &dim), VSL_SUCCESS);
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_AC, &off), VSL_SUCCESS);
  light->Activity();
  EXPECT_TRUE(light->WaitForState(true, vslemu::LightState::Dimmed, std::chrono::seconds(5)));
  EXPECT_TRUE(light->WaitForState(true, vslemu::LightState::Off, std::chrono::seconds(5)));
  light->Activity();
  // Checked without waiting: activity switches the light on before the call returns.
  EXPECT_EQ(light->State().display.state, vslemu::LightState::On);
  LONG on = 1;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &on), VSL_SUCCESS);
  EXPECT_TRUE(light->State().display.alwaysOn);
}

TEST_F(BacklightTest, IntensityInPercentOverTheDriversRange) {
  InstallWith("[backlight]\nintensity_low = 10\nintensity_high = 200\n");
  LONG v = 50;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_INTENSITY, &v), VSL_SUCCESS);
  // 50 % of 10..200 is raw 105. The registry and the hardware both hold the raw number, and only
  // the caller sees percent.
  EXPECT_EQ(Registry(bkl::kDisplayIntensityValue), 105u);
  EXPECT_EQ(vslemu::BacklightHardware::Installed()->State().display.intensity, 105u);
  v = 0;
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_INTENSITY, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 50);
  // Out of range is refused here, although PercentToRaw itself would clamp 101 to the upper bound.
  v = 101;
  EXPECT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_INTENSITY, &v), VSL_E_INVALID_ARG);
  BOOL has = FALSE;
  EXPECT_EQ(backlight_hasLightSensor(1, &has), VSL_SUCCESS);
  EXPECT_TRUE(has);
  // This query can only be read. The call before left has TRUE, so FALSE afterwards shows that the
  // refused call cleared it.
  EXPECT_NE(backlight_hasLightSensor(0, &has), VSL_SUCCESS);
  EXPECT_FALSE(has);
}

TEST_F(BacklightTest, ShortOrGarbledAnswersFallBackToTheRegistry) {
  InstallWith("[backlight]\n");
  auto *light = vslemu::BacklightHardware::Installed();
  // Stored after the driver was installed, so 7000 marks an answer that came from the registry.
  SetRegistry(bkl::kDisplayTimeoutValue, 7000);
  light->AnswerShortNext(4);
  LONG v = 0;
  EXPECT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 7000);
  // A range answer cut before its bounds is no range: the fallback asks the
  // intensity range and reads the registry's intensity.
  SetRegistry(bkl::kDisplayIntensityValue, 200);
  // Only the next answer is cut short; the fallback's own range request gets a whole one.
  light->AnswerShortNext(12);
  EXPECT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_INTENSITY, &v), VSL_SUCCESS);
  // The registry holds raw 200 and the caller gets 100, so the fallback converts to percent as
  // well.
  EXPECT_EQ(v, 100);
}

TEST_F(BacklightTest, WithoutDriverOrKeyTheRegistryFailureIsReported) {
  // No terminal is installed in this test, and at first the settings key does not exist either, so
  // reads and writes both fail on opening it.
  LONG v = 1;
  auto m = MakeBacklightManager(false);
  EXPECT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_E_REG_OPEN);
  EXPECT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_E_REG_OPEN);
  // Storing an unrelated value is enough to create the key. From then on a missing timeout is no
  // longer an error, and v is set to 9 to show that the 0 was really written.
  SetRegistry(bkl::kKeyboardTimeoutValue, 0);
  v = 9;
  EXPECT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 0) << "a missing value reads as 0";
  EXPECT_EQ(m->Setting(true, BACKLIGHT_KEYBOARD_DIM_TIMEOUT, &v), VSL_E_NOT_SUPPORTED);
}

TEST_F(BacklightTest, PocketPcKeepsTimeoutsInSecondsAndAlwaysOnAsTheTimeoutPutAside) {
  // No driver is installed, so each setting below works on the registry alone. The stored 30
  // seconds read back as 30000 ms.
  SetRegistry(bkl::kPpcAcTimeoutValue, 30);
  auto m = MakeBacklightManager(true);
  LONG v = 0;
  ASSERT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 30000);
  v = static_cast<LONG>(bkl::kAlwaysOnTime);
  // Always on is kept as a timeout of 0, with the former 30 moved to the unchecked value so that
  // it can be restored.
  ASSERT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(Registry(bkl::kPpcAcUncheckedValue), 30u);
  EXPECT_EQ(Registry(bkl::kPpcAcTimeoutValue), 0u);
  ASSERT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 1);
  v = 0;
  // Switching always-on off moves the 30 back and clears the value it was kept in.
  ASSERT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(Registry(bkl::kPpcAcTimeoutValue), 30u) << "the timeout came back";
  EXPECT_EQ(Registry(bkl::kPpcAcUncheckedValue), 0u);
  // Under a second is a second, not "always on".
  v = 500;
  // 500 / 1000 in whole numbers is 0, and a stored 0 means always on, so the result is raised to
  // 1.
  ASSERT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_TIMEOUT_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(Registry(bkl::kPpcBatteryTimeoutValue), 1u);
  // Always on while the timeout is 0 still reads back on and can be undone.
  SetRegistry(bkl::kPpcBatteryTimeoutValue, 0);
  v = 1;
  // There is no timeout to put aside this time, so switching off again has to fall back on
  // kPpcRememberedTimeout; restoring 0 would leave the light always on.
  ASSERT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_ALWAYS_ON_BATTERY, &v), VSL_SUCCESS);
  ASSERT_EQ(m->Setting(true, BACKLIGHT_DISPLAY_ALWAYS_ON_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 1);
  v = 0;
  ASSERT_EQ(m->Setting(false, BACKLIGHT_DISPLAY_ALWAYS_ON_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(Registry(bkl::kPpcBatteryTimeoutValue), vsl::display::kPpcRememberedTimeout);
  for (int keyboard : {BACKLIGHT_KEYBOARD_ALWAYS_ON_AC, BACKLIGHT_KEYBOARD_TIMEOUT_AC, BACKLIGHT_DISPLAY_DIM_TIMEOUT}) {
    SCOPED_TRACE(keyboard);
    EXPECT_EQ(m->Setting(true, keyboard, &v), VSL_E_NOT_SUPPORTED);
  }
}

TEST_F(BacklightTest, BoolSettingsPassOnlyOneAsTrue) {
  InstallWith("[backlight]\n");
  // Anything but 1 counts as false: 7 is stored as 0, and the caller's variable is changed to
  // match.
  DWORD v = 7;
  ASSERT_EQ(backlight_BoolSetting(0, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(Registry(bkl::kDisplayAlwaysOnValue), 0u);
  v = 1;
  ASSERT_EQ(backlight_BoolSetting(0, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &v), VSL_SUCCESS);
  // Reset so that the 1 below must come from the read and not from the write before it.
  v = 0;
  ASSERT_EQ(backlight_BoolSetting(1, BACKLIGHT_DISPLAY_ALWAYS_ON_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 1u);
}

}  // namespace
