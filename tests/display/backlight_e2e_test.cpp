// The backlight and display surfaces as applications link them: the flat
// functions and the exported classes of libVslSdkCommon.so on the emulated
// terminal.
#include <gtest/gtest.h>

#include <chrono>

#include "VslSdkCommon/display.h"
#include "support/terminal.h"
#include "vslemu/display.h"
#include "vslproto/backlight.h"

namespace {

namespace bkl = vsl::proto::backlight;
using namespace std::chrono_literals;

// In the flat calls and in Setting alike, the first argument picks the direction: 0 or false
// writes, 1 or true reads.
class BacklightE2eTest : public vsltest::TerminalTest {};

// Set through the driver, read through the registry fallback, and the other
// way round; the light follows what was set.
TEST_F(BacklightE2eTest, ATimeoutAgreesWithAndWithoutTheDriverAndTheLightFollowsIt) {
  std::string error;
  ASSERT_TRUE(terminal.Install("[backlight]\nambient = 0\n", &error)) << error;
  auto *manager = VantorSolvane::BacklightManager::GetInstance();
  ASSERT_NE(manager, nullptr);
  // The Pocket PC variant derives from the manager's type, so only a failed cast proves that the
  // plain one was chosen.
  EXPECT_EQ(dynamic_cast<VantorSolvane::BacklightManagerPPC *>(manager), nullptr) << "a plain platform";
  LONG dim = 100;
  LONG off = 250;
  // One timeout goes in through the flat function and the other through the class. Dim (100 ms) is
  // shorter than off (250 ms), so the light passes through Dimmed first.
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_DIM_TIMEOUT, &dim), VSL_SUCCESS);
  ASSERT_EQ(manager->Setting(false, BACKLIGHT_DISPLAY_TIMEOUT_AC, &off), VSL_SUCCESS);
  auto *light = vslemu::BacklightHardware::Installed();
  light->Activity();
  EXPECT_TRUE(light->WaitForState(true, vslemu::LightState::Dimmed, 5s));
  EXPECT_TRUE(light->WaitForState(true, vslemu::LightState::Off, 5s));

  // With the driver gone the same call has to answer from the registry; v is reset so that 250
  // cannot be a leftover.
  ASSERT_TRUE(terminal.terminal()->RemoveDriver(bkl::kStreamName));
  LONG v = 0;
  ASSERT_EQ(backlight_Setting(1, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  EXPECT_EQ(v, 250) << "the registry holds what the driver was told";
  v = 40000;
  ASSERT_EQ(backlight_Setting(0, BACKLIGHT_DISPLAY_TIMEOUT_AC, &v), VSL_SUCCESS);
  // The registry's values outlast the terminal being taken down, which is how the new driver gets
  // 40000. The manager pointer fetched at the start is still used after the change.
  terminal.Uninstall();
  ASSERT_TRUE(terminal.Install("[backlight]\n", &error)) << error;
  EXPECT_EQ(vslemu::BacklightHardware::Installed()->State().display.timeoutMs, 40000u)
      << "the driver starts from what the fallback wrote";
  EXPECT_TRUE(manager->IsSupported());
  EXPECT_TRUE(backlight_Supported());
}

TEST_F(BacklightE2eTest, DisplayManagerAndTouchThroughTheLibrary) {
  ASSERT_TRUE(terminal.Install());
  EXPECT_TRUE(VantorSolvane::DisplayManager::IsTouchScreen());
  EXPECT_TRUE(VantorSolvane::DisplayManager::IsColourDisplay());
  EXPECT_EQ(VantorSolvane::DisplayManager::GetDisplayPropertiesCount(), DISPLAY_PROPERTY_COUNT);
  // Checked on the emulated hardware and through the library, so the two must agree.
  ASSERT_EQ(system_EnableTouchscreen(0), VSL_SUCCESS);
  EXPECT_FALSE(vslemu::TouchHardware::Installed()->State().enabled);
  EXPECT_FALSE(VantorSolvane::DisplayManager::IsTouchScreen());
  ASSERT_EQ(system_EnableTouchscreen(1), VSL_SUCCESS);
}

}  // namespace
