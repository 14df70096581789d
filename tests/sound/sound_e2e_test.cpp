// Sound and LEDs through the library as applications get it, on the
// built-in terminal.
#include "VslSdkCommon/led.h"
#include "VslSdkCommon/sound.h"
#include "sound/sound_fixture.h"
#include "vslemu/led.h"
#include "vslemu/sound.h"

namespace {

// Takes one terminal, installed with no profile text of its own, through the public sound and LED
// calls and checks each result on the emulated beeper or LED hardware. The LED library is disposed
// before the base fixture takes the terminal down.
class SoundEndToEnd : public vsltest::TerminalTest {
 protected:
  void TearDown() override {
    LED_Dispose();
    TerminalTest::TearDown();
  }
};

TEST_F(SoundEndToEnd, TheBuiltInTerminalBeepsAndLightsItsLeds) {
  ASSERT_TRUE(terminal.Install());
  ASSERT_TRUE(HasBeeperCommon());
  EXPECT_EQ(PlayToneCommon(1000, 100, 50), 0);
  const auto tones = vslemu::BeeperHardware::Installed()->Tones();
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].frequency, 1000);

  LedDescription leds[4];
  // Goes in as the capacity of the array and comes back as the number of LEDs found: 4 in, 2 out.
  int count = 4;
  ASSERT_EQ(LED_Enumerate(leds, &count), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::u16string(leds[1].name), u"Charge");
  ASSERT_EQ(LED_Set(1, LED_COLOUR_ORANGE), 0u);
  EXPECT_EQ(vslemu::LedHardware::Installed()->Leds()[1].current, static_cast<uint32_t>(LED_COLOUR_ORANGE));
  WCHAR name[64];
  ASSERT_EQ(LED_GetColourName(LED_COLOUR_ORANGE, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"Orange");
  char text[64];
  bool argument = false;
  // Only the frequency is out of range here: 19 is below 20, while duration 1 and volume 1 are
  // accepted.
  ASSERT_EQ(GetPlayToneErrorMessage(PlayToneCommon(19, 1, 1), text, sizeof text, &argument), 0u);
  EXPECT_STREQ(text, "Frequency out of range (must be between 20-20000).");
}

}  // namespace
