// The Pocket PC variant, chosen by the platform the terminal's profile names
// (a program of its own: the variant is chosen once per process).
#include <gtest/gtest.h>

#include "VslSdkCommon/display.h"
#include "VslSdkCommon/platform_type.h"
#include "support/terminal.h"
#include "vslemu/display.h"
#include "vslhost/registry.h"
#include "vslproto/backlight.h"

namespace {

namespace bkl = vsl::proto::backlight;

// Gives 0xDEAD when the key cannot be opened. The query's result is not examined, so v starts out
// as the same marker to cover a missing value.
DWORD Stored(const char16_t *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, bkl::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  DWORD v = 0xDEAD;
  DWORD size = sizeof v;
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
  RegCloseKey(key);
  return v;
}

class BacklightPpcE2eTest : public vsltest::TerminalTest {};

TEST_F(BacklightPpcE2eTest, APocketPcTerminalGetsThePerPowerSourceVariant) {
  std::string error;
  ASSERT_TRUE(terminal.Install("[terminal]\nplatform = \"PocketPC\"\n[backlight]\n", &error)) << error;
  ASSERT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_POCKETPC);
  auto *manager = VantorSolvane::BacklightManager::GetInstance();
  EXPECT_NE(dynamic_cast<VantorSolvane::BacklightManagerPPC *>(manager), nullptr);

  // Callers speak milliseconds and this variant's registry values hold seconds: 45000 is stored as
  // 45.
  LONG v = 45000;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(Stored(bkl::kPpcBatteryTimeoutValue), 45u) << "the driver's battery timeout, in seconds";
  ASSERT_TRUE(terminal.terminal()->RemoveDriver(bkl::kStreamName));
  v = 0;
  // Now read without the driver: the stored 45 must be scaled back up to 45000.
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_BATTERY, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 45000);
  // The always-on time is not divided into seconds like other timeouts; it is stored as 0.
  v = static_cast<LONG>(bkl::kAlwaysOnTime);
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(Stored(bkl::kPpcAcTimeoutValue), 0u);
  // This variant has no keyboard timeout, so even a read is refused.
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_KEYBOARD_TIMEOUT_AC, &v), VSL_E_NOT_SUPPORTED);
}

}  // namespace
