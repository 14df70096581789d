// LEDs over both request sets of the emulated driver, with its faults.
#include <array>

#include "sound/sound_fixture.h"
#include "VslSdkCommon/led.h"
#include "vslemu/led.h"
#include "vslproto/led.h"

namespace {

namespace proto = vsl::proto::led;

// Runs LED enumeration, colour naming and lighting against an emulated driver that speaks one of
// two request sets. The library tries the per-LED requests first and falls back to the
// single-layout ones, and the request log shows which were sent. It also keeps its channel open
// between calls, so LED_Dispose has to come before a terminal is taken down or replaced. In this
// per-LED profile some keys are left out on purpose, to bring the defaults into play.
constexpr const char *kPerLed = R"toml([terminal]
model = "T"
[[led]]
name = "Good Read"
requests = "per-led"
components = ["green"]
colours = ["green", "red"]
on = "green"
[[led]]
name = "Charge"
components = ["red", "green"]
colours = ["red", "green", "orange"]
on = "orange"
[[led]]
name = "Status"
colours = ["blue"]
)toml";

// The layout is described once, in the first entry; the two empty entries only raise the number of
// LEDs to three.
constexpr const char *kSingleLayout = R"toml([terminal]
model = "T"
[[led]]
requests = "single-layout"
components = ["red", "green"]
colours = ["red", "green", "yellow", "orange"]
on = "yellow"
off = "unlit"
[[led]]
[[led]]
)toml";

class LedTest : public vsltest::TerminalTest {
 protected:
  void TearDown() override {
    // Closes the kept channel while the emulated terminal is still there.
    LED_Dispose();
    TerminalTest::TearDown();
  }
  vslemu::LedHardware *Install(const char *profile) {
    EXPECT_TRUE(terminal.Install(profile));
    return vslemu::LedHardware::Installed();
  }
};

// Every byte starts as 0xAB, so a field the library never wrote cannot be taken for one it cleared
// to zero.
std::array<LedDescription, 8> Filled() {
  std::array<LedDescription, 8> r;
  std::memset(r.data(), 0xAB, sizeof r);
  return r;
}

TEST_F(LedTest, PerLedDriverDescribesEachLed) {
  Install(kPerLed);
  auto records = Filled();
  // The count works both ways: it carries the capacity in, here 8, and the number of LEDs out,
  // here 3.
  int count = static_cast<int>(records.size());
  ASSERT_EQ(LED_Enumerate(records.data(), &count), 0u);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::u16string(records[0].name), u"Good Read");
  EXPECT_EQ(records[1].index, 1u);
  EXPECT_EQ(records[1].componentCount, 2u);
  // Colours keep the order of the profile, so index 1 of red, green is green.
  EXPECT_EQ(records[1].componentColours[1], proto::kColourGreen);
  EXPECT_EQ(records[1].colourCount, 3u);
  EXPECT_EQ(records[1].colours[2], proto::kColourOrange);
  EXPECT_EQ(records[1].defaultOnColour, proto::kColourOrange);
  EXPECT_EQ(records[1].defaultOffColour, proto::kColourUnlit);
  // Status has no on key, so its only colour, blue, becomes the default; likewise Charge has no
  // off key and falls back to unlit above.
  EXPECT_EQ(records[2].defaultOnColour, proto::kColourBlue);
  EXPECT_EQ(records[3].index, 0u) << "the rest of the capacity is cleared";
  EXPECT_EQ(records[7].name[0], u'\0');
}

// The driver describes no LED individually, so the records differ only in their index, and the
// shared name is Application.
TEST_F(LedTest, SingleLayoutDriverGivesOneLayoutForEveryLed) {
  Install(kSingleLayout);
  auto records = Filled();
  int count = static_cast<int>(records.size());
  ASSERT_EQ(LED_Enumerate(records.data(), &count), 0u);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].index, static_cast<DWORD>(i));
    EXPECT_EQ(std::u16string(records[i].name), u"Application");
    EXPECT_EQ(records[i].colourCount, 4u);
    EXPECT_EQ(records[i].colours[3], proto::kColourOrange);
    EXPECT_EQ(records[i].defaultOnColour, proto::kColourYellow);
  }
}

// A list that does not fit, or breaks off halfway, is not returned in part: the call still
// succeeds, but with a count of 0 and cleared records.
TEST_F(LedTest, TooSmallACapacityOrAFailingDriverGivesNoLeds) {
  struct Case {
    const char *what;
    const char *profile;
    int capacity;
    bool failSecondInfo;
  };
  const Case cases[] = {
      {"per-led, capacity 2 of 3", kPerLed, 2, false},
      {"single-layout, capacity 2 of 3", kSingleLayout, 2, false},
      {"per-led failing at the second LED", kPerLed, 8, true},
  };
  for (const Case &c : cases) {
    auto *led = Install(c.profile);
    // The first LED's information request goes through and the second fails, so one record has
    // already been read when the error comes.
    if (c.failSecondInfo) led->InjectFault({vslemu::Fault::Action::Fail, vslemu::RequestKind::IoControl,
                                            proto::IOCTL_LED_GET_INFO, 1, 1, ERROR_GEN_FAILURE});
    auto records = Filled();
    int count = c.capacity;
    EXPECT_EQ(LED_Enumerate(records.data(), &count), 0u) << c.what;
    EXPECT_EQ(count, 0) << c.what;
    EXPECT_EQ(records[0].index, 0u) << c.what;
    // The last record within the capacity, index 1 when it is 2, must be cleared as well.
    EXPECT_EQ(records[static_cast<std::size_t>(c.capacity) - 1].name[0], u'\0') << c.what;
    // The per-LED set was tried first, the single layout after it.
    const auto asked = led->IoControlRequests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().code, proto::IOCTL_LED_GET_COUNT) << c.what;
    EXPECT_EQ(asked.back().code, proto::IOCTL_LED_GET_LAYOUT) << c.what;
    // Without this the channel to the old terminal would be carried into the next case.
    LED_Dispose();
    terminal.Uninstall();
  }
}

TEST_F(LedTest, HostileRecordsAreCutAndTerminated) {
  auto *led = Install(kPerLed);
  // The first LED's record comes back as all 0xFF bytes, so both counts read as 0xFFFFFFFF and the
  // name has no terminator. The counts must be cut to 2 and 4 and the name ended, and the next LED
  // must still be read normally.
  led->AnswerGarbageNext(0xFF, sizeof(LedDescription), proto::IOCTL_LED_GET_INFO);
  auto records = Filled();
  int count = 8;
  ASSERT_EQ(LED_Enumerate(records.data(), &count), 0u);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(records[0].componentCount, 2u);
  EXPECT_EQ(records[0].colourCount, 4u);
  EXPECT_EQ(records[0].name[127], u'\0');
  EXPECT_EQ(std::u16string(records[1].name), u"Charge");
}

TEST_F(LedTest, WithoutTheDriver) {
  LedDescription record{};
  int count = 1;
  EXPECT_EQ(LED_Enumerate(nullptr, &count), VSL_E_INVALID_ARG);
  EXPECT_EQ(LED_Enumerate(&record, nullptr), VSL_E_INVALID_ARG);
  // Having no driver is not an error for enumeration, which reports zero LEDs, whereas setting a
  // colour is refused as not supported.
  ASSERT_EQ(LED_Enumerate(&record, &count), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(LED_Set(0, proto::kColourRed), VSL_E_NOT_SUPPORTED);
  WCHAR name[64];
  // With no driver to ask, the name comes from the library's own table; 0 has an empty name there,
  // and 7 is not covered.
  ASSERT_EQ(LED_GetColourName(4, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"yellow");
  ASSERT_EQ(LED_GetColourName(0, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"");
  EXPECT_EQ(LED_GetColourName(7, name, 64), VSL_E_INVALID_ARG);
}

TEST_F(LedTest, ColourNamesComeFromTheDriverWithinTheCapacity) {
  auto *led = Install(kPerLed);
  WCHAR name[260];
  ASSERT_EQ(LED_GetColourName(proto::kColourRed, name, 260), 0u);
  EXPECT_EQ(std::u16string(name), u"Red");
  EXPECT_EQ(LED_GetColourName(99, name, 260), VSL_E_INVALID_ARG) << "neither the driver nor the table names it";
  led->ClearRequests();
  // 64 characters is the smallest capacity accepted, however short the name is, so 63 is refused.
  EXPECT_EQ(LED_GetColourName(2, name, 63), VSL_E_INVALID_ARG);
  EXPECT_EQ(LED_GetColourName(-1, name, 260), VSL_E_INVALID_ARG);
  EXPECT_TRUE(led->IoControlRequests().empty()) << "refused before any request";
  // 128 bytes make 64 UTF-16 units with no terminator. The last unit must give way to one, which
  // leaves 63 characters.
  led->AnswerGarbageNext(0x41, 128, proto::IOCTL_LED_GET_COLOUR_NAME);
  ASSERT_EQ(LED_GetColourName(2, name, 64), 0u);
  EXPECT_EQ(name[63], u'\0');
  EXPECT_EQ(std::u16string(name).size(), 63u);
}

TEST_F(LedTest, SetLightsOneLedOrFallsBackToAll) {
  auto *perLed = Install(kPerLed);
  ASSERT_EQ(LED_Set(1, proto::kColourGreen), 0);
  EXPECT_EQ(perLed->Leds()[1].current, proto::kColourGreen);
  EXPECT_EQ(perLed->Leds()[0].current, proto::kColourUnlit);
  // LED 0 shows only green and red, yet asking for blue still returns 0, so success does not prove
  // that the LED changed.
  EXPECT_EQ(LED_Set(0, proto::kColourBlue), 0) << "a colour the LED does not show is not reported";
  EXPECT_EQ(LED_Set(0, proto::kColourRed), 0);
  EXPECT_EQ(perLed->OpenHandleCount(), 1u) << "the channel is kept";
  LED_Dispose();
  EXPECT_EQ(perLed->OpenHandleCount(), 0u);
  // The channel is closed by now, so the next profile starts with one of its own.
  terminal.Uninstall();

  auto *layout = Install(kSingleLayout);
  ASSERT_EQ(LED_Set(2, proto::kColourYellow), 0);
  const auto asked = layout->IoControlRequests();
  // Setting one LED is tried first; this driver does not serve it, so a second request follows
  // that sets them all.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].code, proto::IOCTL_LED_SET_ONE);
  EXPECT_EQ(asked[1].code, proto::IOCTL_LED_SET_ALL);
  // The second request carries only a four-byte colour and no index, which is why asking for LED 2
  // turns all three yellow.
  ASSERT_EQ(asked[1].input.size(), 4u);
  EXPECT_EQ(asked[1].input[0], proto::kColourYellow);
  for (const auto &l : layout->Leds()) EXPECT_EQ(l.current, proto::kColourYellow);
}

}  // namespace
