// The emulated LED driver "NLD1:": both request sets, colours and names,
// and the [[led]] sections, the earlier profile's form included.
#include "sound_driver_fixture.h"
#include "vslemu/led.h"
#include "vslproto/led.h"

namespace {

using namespace emutest::sound;
namespace proto = vsl::proto::led;

// The LEDs leave out different things: the first gives no "on" colour, the second no components.
// Colour 9 has no name, so it shows that plain numbers are carried through.
constexpr const char *kTwoLeds = R"toml([terminal]
model = "T"
[[led]]
name = "Good Read"
components = ["green"]
colours = ["green", "red"]
[[led]]
name = "Charge"
colours = ["red", 9]
on = 9
)toml";

class LedDriverTest : public emutest::TerminalTest {
 protected:
  // With an error pointer a refusal is handed to the caller to examine; without one it fails the
  // test. A refused profile returns null.
  vslemu::LedHardware *Install(const std::string &text, std::string *error = nullptr) {
    std::string e;
    const bool ok = vslemu::InstallTerminal(emutest::ParseOrDie(text), &e);
    if (error != nullptr) *error = e;
    EXPECT_TRUE(ok || error != nullptr) << e;
    return ok ? vslemu::LedHardware::Installed() : nullptr;
  }
};

std::string SingleLayout(const std::string &text) {
  // "[[led]]" and its line break are 8 characters, so the key lands on the first line of the first
  // LED's section. The second LED does not mention it, and the choice still holds for the driver
  // as a whole.
  return std::string(text).insert(text.find("[[led]]") + 8, "requests = \"single-layout\"\n");
}

TEST_F(LedDriverTest, PerLedRequestsDescribeAndLightEachLed) {
  auto *hw = Install(kTwoLeds);
  ASSERT_NE(hw, nullptr);
  // Neither section names a request set, so this is the default.
  EXPECT_EQ(hw->Requests(), vslemu::LedRequests::PerLed);
  Driver nld(proto::kStreamName);
  const BYTE zero = 0;
  DWORD count = 0;
  ASSERT_TRUE(nld.Call(proto::IOCTL_LED_GET_COUNT, &zero, 1, &count, 4).ok);
  EXPECT_EQ(count, 2u);
  proto::LED_DESCRIPTION rec{};
  const DWORD index = 1;
  const Io io = nld.Call(proto::IOCTL_LED_GET_INFO, &index, 4, &rec, sizeof rec);
  ASSERT_TRUE(io.ok);
  EXPECT_EQ(io.returned, sizeof rec);
  EXPECT_EQ(std::u16string(rec.name), u"Charge");
  EXPECT_EQ(rec.colourCount, 2u);
  EXPECT_EQ(rec.colours[1], 9u);
  EXPECT_EQ(rec.defaultOnColour, 9u);
  EXPECT_EQ(rec.componentColours[0], proto::kColourRed) << "components default to the first colour";
  // Indexes start at 0, so with two LEDs 2 is the first one outside.
  const DWORD outside = 2;
  EXPECT_EQ(nld.Call(proto::IOCTL_LED_GET_INFO, &outside, 4, &rec, sizeof rec).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  BYTE answer = 0;
  // Taken before the request. The wait of 0 ms below then passes only if the change is already
  // recorded when the call returns.
  const uint64_t changes = hw->Changes();
  proto::LED_SET_ONE set{1, 9};
  ASSERT_TRUE(nld.Call(proto::IOCTL_LED_SET_ONE, &set, sizeof set, &answer, 1).ok);
  EXPECT_TRUE(hw->WaitForChange(changes, std::chrono::milliseconds(0)));
  EXPECT_EQ(hw->Leds()[1].current, 9u);
  // The first LED lists green and red only.
  set = {0, proto::kColourBlue};
  EXPECT_FALSE(nld.Call(proto::IOCTL_LED_SET_ONE, &set, sizeof set, &answer, 1).ok) << "it shows no blue";
  EXPECT_FALSE(nld.Call(proto::IOCTL_LED_GET_LAYOUT, &zero, 1, &rec, 80).ok) << "the other set is not answered";
}

TEST_F(LedDriverTest, SingleLayoutRequestsGiveOneLayoutAndLightAll) {
  auto *hw = Install(SingleLayout(kTwoLeds));
  ASSERT_NE(hw, nullptr);
  Driver nld(proto::kStreamName);
  const BYTE zero = 0;
  proto::LED_LAYOUT layout{};
  ASSERT_TRUE(nld.Call(proto::IOCTL_LED_GET_LAYOUT, &zero, 1, &layout, sizeof layout).ok);
  EXPECT_EQ(layout.count, 2u);
  EXPECT_EQ(layout.colourCount, 2u);
  EXPECT_EQ(layout.colours[0], proto::kColourGreen) << "the first LED's layout";
  BYTE answer = 0;
  // Red is in both LEDs' lists, so one request can light them all.
  const DWORD red = proto::kColourRed;
  ASSERT_TRUE(nld.Call(proto::IOCTL_LED_SET_ALL, &red, 4, &answer, 1).ok);
  for (const auto &l : hw->Leds()) EXPECT_EQ(l.current, red);
  DWORD count = 0;
  // The reverse of the per-LED test: the count belongs to the other set and is refused here.
  EXPECT_FALSE(nld.Call(proto::IOCTL_LED_GET_COUNT, &zero, 1, &count, 4).ok);
}

TEST_F(LedDriverTest, RefusesWrongSizesInBothSets) {
  Install(kTwoLeds);
  {
    Driver nld(proto::kStreamName);
    // The first number is the input size, the last one the answer's. Set one takes 8 bytes: a
    // 4-byte index and a 4-byte colour.
    const SizeCase cases[] = {
        {"count", proto::IOCTL_LED_GET_COUNT, 1, false, 4},
        {"info", proto::IOCTL_LED_GET_INFO, 4, true, 304},
        {"set one", proto::IOCTL_LED_SET_ONE, 8, true, 1},
        {"colour name", proto::IOCTL_LED_GET_COLOUR_NAME, 4, true, 2},
    };
    for (const auto &c : cases) ExpectWrongSizesRefused(nld, c);
  }
  vslemu::UninstallTerminal();
  Install(SingleLayout(kTwoLeds));
  Driver nld(proto::kStreamName);
  const SizeCase cases[] = {
      {"layout", proto::IOCTL_LED_GET_LAYOUT, 1, false, 80},
      {"set all", proto::IOCTL_LED_SET_ALL, 4, true, 1},
  };
  for (const auto &c : cases) ExpectWrongSizesRefused(nld, c);
}

TEST_F(LedDriverTest, NamesColoursWithinTheAnswersRoom) {
  Install(kTwoLeds);
  Driver nld(proto::kStreamName);
  char16_t name[16] = {};
  const DWORD orange = proto::kColourOrange;
  ASSERT_TRUE(nld.Call(proto::IOCTL_LED_GET_COLOUR_NAME, &orange, 4, name, sizeof name).ok);
  EXPECT_EQ(std::u16string(name), u"Orange");
  // Six bytes hold three characters; "Orange" with its terminator needs 14.
  EXPECT_EQ(nld.Call(proto::IOCTL_LED_GET_COLOUR_NAME, &orange, 4, name, 6).error,
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  const DWORD unknown = 7;
  EXPECT_EQ(nld.Call(proto::IOCTL_LED_GET_COLOUR_NAME, &unknown, 4, name, sizeof name).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LedDriverTest, ReadsTheLedSections) {
  // The earlier built-in profile's form starts, with a warning.
  vsltest::DebugCapture debug;
  // The older "color" key fills both the list and the "on" colour, with amber read as orange. The
  // capture is already running, because the warning comes during the install.
  auto *hw = Install("[terminal]\nmodel = \"T\"\n[[led]]\nname = \"Charge\"\ncolor = \"amber\"\n");
  ASSERT_NE(hw, nullptr);
  EXPECT_EQ(hw->Leds()[0].on, proto::kColourOrange);
  EXPECT_EQ(hw->Leds()[0].colours, std::vector<uint32_t>{proto::kColourOrange});
  EXPECT_TRUE(debug.Contains("earlier form"));
  EXPECT_TRUE(debug.Contains("amber"));
  vslemu::UninstallTerminal();

  // A body goes under a single [[led]] header; the error is a fragment of the expected message.
  struct Case {
    const char *body;
    const char *error;
  };
  // The limits are passed by one each: five colours where four are allowed, three components where
  // two are.
  const Case cases[] = {
      {"colours = [\"red\", \"green\", \"blue\", \"yellow\", \"orange\"]", "more than 4 colours"},
      {"components = [\"red\", \"green\", \"blue\"]", "more than 2 colours"},
      {"colours = [\"purple\"]", "unknown colour \"purple\""},
      {"on = true", "must be a colour name or number"},
      {"requests = \"both\"", "requests"},
      {"name = \"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0123456789012345678901234567890\"",
       "longer than 127"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(Install(std::string("[terminal]\nmodel = \"T\"\n[[led]]\n") + c.body + "\n", &error), nullptr) << c.body;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The message also has to name the profile file, so the user can find the place.
    EXPECT_NE(error.find("test.toml:"), std::string::npos) << error;
  }
  std::string error;
  // A section that says nothing about requests is accepted, as SingleLayout relies on; two that
  // name different sets are not.
  EXPECT_EQ(Install("[terminal]\nmodel = \"T\"\n[[led]]\n[[led]]\nrequests = \"single-layout\"\n[[led]]\nrequests = \"per-led\"\n",
                    &error),
            nullptr);
  EXPECT_NE(error.find("differs"), std::string::npos) << error;
}

}  // namespace
