// The emulated backlight driver "BKL1:": its requests and their sizes, the
// settings it keeps in the control panel's key, the change events, and the
// lights' states.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/display.h"
#include "vslemu/power.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/backlight.h"
#include "vslproto/driver_parameter.h"

namespace {

namespace bkl = vsl::proto::backlight;
namespace param = vsl::proto::driver_parameter;
using namespace std::chrono_literals;
using emutest::ParseOrDie;

// Opens the emulated backlight driver as a stream, sends it raw control requests and compares
// three views of the outcome: the answer to the request, the settings in the current user's
// registry key and the state of the lights. Every request goes through one call that keeps
// success, error and byte count together. A terminal must be installed before the stream is opened
// or the key is read, because the install brings up the driver, which writes its defaults there.
struct Io {
  bool ok = false;
  DWORD error = 0;
  DWORD returned = 0;
};

// Owns one handle to the driver and closes it at the end of the test. It cannot be copied, since
// two owners would close the same handle twice. A failed open leaves the invalid handle, which
// ok() reports.
class Bkl {
 public:
  Bkl() : h_(CreateFileW(bkl::kStreamName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Bkl() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Bkl(const Bkl &) = delete;
  Bkl &operator=(const Bkl &) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

  Io Call(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize) const {
    Io io;
    // DeviceIoControl takes its input through a pointer that is not const, hence the cast.
    io.ok = DeviceIoControl(h_, code, const_cast<void *>(in), inSize, out, outSize, &io.returned, nullptr) != FALSE;
    // The last error means something only after a failure and later calls may overwrite it, so it
    // is read right here and set to 0 on success.
    io.error = io.ok ? 0 : GetLastError();
    return io;
  }
  // The answer starts zeroed and is copied out whatever the outcome, so the caller must look at ok
  // before trusting a 0.
  Io Get(DWORD id, uint32_t *value) const {
    param::DriverParameterValue v{};
    Io io = Call(param::IOCTL_GET_PARAMETER, &id, sizeof id, &v, sizeof v);
    *value = v.value;
    return io;
  }
  Io Set(DWORD id, uint32_t value) const {
    // The type and the size travel with the value, because the driver checks them as well as the
    // length of the record.
    param::DriverParameterWrite w{id, param::kTypeInteger, param::kIntegerSize, value};
    return Call(param::IOCTL_SET_PARAMETER, &w, sizeof w, nullptr, 0);
  }

 private:
  HANDLE h_;
};

// Reads a setting straight from the key, past the driver. 0xDEAD stands for a key or value that
// cannot be read and differs from the settings the tests expect.
uint32_t Stored(const char16_t *name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, bkl::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  DWORD v = 0xDEAD;
  DWORD size = sizeof v;
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
  RegCloseKey(key);
  return v;
}

// Opens the key without creating it, so a terminal has to be installed first. The write alone
// tells the driver nothing; it needs the change event to take it up.
void Store(const char16_t *name, uint32_t v) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, bkl::kSettingsKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
  RegCloseKey(key);
}

class BacklightDriverTest : public emutest::TerminalTest {
 protected:
  // The section text lands directly below the [backlight] header, so it must start with keys of
  // that table.
  vslemu::BacklightHardware *Install(const std::string &section = "") {
    std::string error;
    // An expectation rather than an assertion, because a function that returns a value cannot use
    // gtest's fatal checks.
    EXPECT_TRUE(vslemu::InstallTerminal(ParseOrDie("[backlight]\n" + section), &error)) << error;
    return vslemu::BacklightHardware::Installed();
  }
};

TEST_F(BacklightDriverTest, WrongSizesAreRefusedBeforeAnyHandler) {
  Install();
  Bkl d;
  ASSERT_TRUE(d.ok());
  struct Case {
    const char *what;
    DWORD code, in, out;
    // Whether an input one byte too long is tried as well. The rows without it are the requests
    // that take no input.
    bool exactIn;
  };
  const Case cases[] = {
      {"get", param::IOCTL_GET_PARAMETER, 4, 12, true},
      {"set", param::IOCTL_SET_PARAMETER, 16, 0, true},
      {"range", param::IOCTL_GET_PARAMETER_RANGE, 4, 120, true},
      {"display sensor", bkl::IOCTL_BKL_GET_DISPLAY_SENSOR_RANGE, 0, 8, false},
      {"keyboard sensor", bkl::IOCTL_BKL_GET_KEYBOARD_SENSOR_RANGE, 0, 8, false},
      {"display intensity range", bkl::IOCTL_BKL_GET_DISPLAY_INTENSITY_RANGE, 0, 2, false},
      {"keyboard intensity range", bkl::IOCTL_BKL_GET_KEYBOARD_INTENSITY_RANGE, 0, 2, false},
      {"set display intensity", bkl::IOCTL_BKL_SET_DISPLAY_INTENSITY, 1, 0, true},
      {"set keyboard intensity", bkl::IOCTL_BKL_SET_KEYBOARD_INTENSITY, 1, 0, true},
  };
  for (const auto &c : cases) {
    // Each try has one wrong size. For "get", with 4 bytes in and 12 out, they are 3/12, 5/12 and
    // 4/11; for a sensor range, with 0 in and 8 out, only 0/7 remains.
    std::vector<std::pair<DWORD, DWORD>> tries;
    if (c.in > 0) tries.emplace_back(c.in - 1, c.out);
    if (c.exactIn) tries.emplace_back(c.in + 1, c.out);
    if (c.out > 0) tries.emplace_back(c.in, c.out - 1);
    for (auto [in, out] : tries) {
      std::vector<BYTE> inBuf(in + 1, 0), outBuf(out + 1, 0);
      Io io = d.Call(c.code, in ? inBuf.data() : nullptr, in, out ? outBuf.data() : nullptr, out);
      EXPECT_FALSE(io.ok) << c.what << " " << in << "/" << out;
      // The error tells which side was wrong: an input size gives an invalid parameter, a short
      // output an insufficient buffer.
      EXPECT_EQ(io.error, in != c.in ? static_cast<DWORD>(ERROR_INVALID_PARAMETER)
                                     : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
          << c.what << " " << in << "/" << out;
      EXPECT_EQ(io.returned, 0u) << c.what;
    }
  }
  Io unknown = d.Call(0x80002FFFu, nullptr, 0, nullptr, 0);
  EXPECT_EQ(unknown.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(BacklightDriverTest, ParametersLiveInTheControlPanelsKey) {
  Install();
  Bkl d;
  uint32_t v = 0;
  ASSERT_TRUE(d.Get(bkl::kParamDisplayTimeout, &v).ok);
  // Nothing was set yet, so both the driver's answer and the stored value come from the start of
  // the driver.
  EXPECT_EQ(v, Stored(bkl::kDisplayTimeoutValue)) << "defaults are written at start";
  ASSERT_TRUE(d.Set(bkl::kParamKeyboardDimTimeout, 4000).ok);
  EXPECT_EQ(Stored(bkl::kKeyboardDimTimeoutValue), 4000u);
  // The Pocket PC timeouts are seconds in the key, milliseconds here.
  ASSERT_TRUE(d.Set(bkl::kParamAcTimeout, 45000).ok);
  EXPECT_EQ(Stored(bkl::kPpcAcTimeoutValue), 45u);
  // Switching always-on moves the 45 seconds to the unchecked value and leaves 0 as the timeout,
  // so the earlier setting is kept aside and not lost.
  ASSERT_TRUE(d.Set(bkl::kParamAcAlwaysOn, 1).ok);
  EXPECT_EQ(Stored(bkl::kPpcAcUncheckedValue), 45u);
  EXPECT_EQ(Stored(bkl::kPpcAcTimeoutValue), 0u);
  ASSERT_TRUE(d.Get(bkl::kParamAcAlwaysOn, &v).ok);
  EXPECT_EQ(v, 1u);
  struct Refused {
    DWORD id, value, error;
  };
  // The first two rows have a known parameter with a value out of bounds, a flag of 2 and an
  // intensity of 201, and give an invalid parameter. The others have a parameter this terminal
  // does not offer, so the value does not matter.
  const Refused refused[] = {
      {bkl::kParamDisplayAlwaysOn, 2, ERROR_INVALID_PARAMETER},
      {bkl::kParamDisplayIntensity, 201, ERROR_INVALID_PARAMETER},
      {bkl::kParamKeyboardThreshold, 5, ERROR_NOT_SUPPORTED},  // no keyboard sensor
      {2, 0, ERROR_NOT_SUPPORTED},
      {11, 0, ERROR_NOT_SUPPORTED},
  };
  for (const auto &r : refused) {
    Io io = d.Set(r.id, r.value);
    EXPECT_FALSE(io.ok) << r.id;
    EXPECT_EQ(io.error, r.error) << r.id;
  }
  // The length of the record and the parameter are right; the type field alone makes the driver
  // refuse it.
  param::DriverParameterWrite wrongType{bkl::kParamDisplayTimeout, 2, 4, 1};
  EXPECT_EQ(d.Call(param::IOCTL_SET_PARAMETER, &wrongType, sizeof wrongType, nullptr, 0).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(BacklightDriverTest, RangesAnswerTheProfilesBounds) {
  Install("intensity_low = 20\nintensity_high = 180\nsensor_low = 100\nsensor_high = 900\n");
  Bkl d;
  // The answer is taken as raw bytes, and the bounds are copied out from their offsets, so the
  // test needs no structure for the fields in between.
  BYTE range[param::kRangeAnswerSize] = {};
  DWORD id = bkl::kParamDisplayIntensity;
  Io io = d.Call(param::IOCTL_GET_PARAMETER_RANGE, &id, sizeof id, range, sizeof range);
  ASSERT_TRUE(io.ok);
  EXPECT_EQ(io.returned, param::kRangeAnswerSize);
  uint32_t low = 0, high = 0;
  std::memcpy(&low, range + param::kRangeLowOffset, 4);
  std::memcpy(&high, range + param::kRangeHighOffset, 4);
  EXPECT_EQ(low, 20u);
  EXPECT_EQ(high, 180u);
  bkl::BKL_SENSOR_RANGE sensor{};
  ASSERT_TRUE(d.Call(bkl::IOCTL_BKL_GET_DISPLAY_SENSOR_RANGE, nullptr, 0, &sensor, sizeof sensor).ok);
  EXPECT_EQ(sensor.low, 100u);
  EXPECT_EQ(sensor.high, 900u);
  // The sensor bounds of the profile belong to the display light alone; asking for the keyboard's
  // is refused, not answered with the same numbers.
  EXPECT_EQ(d.Call(bkl::IOCTL_BKL_GET_KEYBOARD_SENSOR_RANGE, nullptr, 0, &sensor, sizeof sensor).error,
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  id = bkl::kParamDisplayTimeout;
  EXPECT_EQ(d.Call(param::IOCTL_GET_PARAMETER_RANGE, &id, sizeof id, range, sizeof range).error,
            static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << "not a ranged parameter";
  // This request carries one bare byte instead of a parameter record, yet it must reach the same
  // intensity. 90 lies within the profile's 20 to 180.
  const BYTE raw = 90;
  ASSERT_TRUE(d.Call(bkl::IOCTL_BKL_SET_DISPLAY_INTENSITY, &raw, 1, nullptr, 0).ok);
  EXPECT_EQ(vslemu::BacklightHardware::Installed()->State().display.intensity, 90u);
}

// What the library's fallback writes reaches the lights once it pulses the
// change event.
TEST_F(BacklightDriverTest, APulsedChangeEventReloadsTheKey) {
  auto *light = Install();
  Store(bkl::kDisplayTimeoutValue, 1234);
  // Creating an event by a name that is already in use opens the existing one, so this is the
  // event the driver waits on.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, bkl::kDisplayChangeEvent);
  ASSERT_NE(event, nullptr);
  // Taken before the first pulse, so that a reload right after it is counted.
  const uint64_t before = light->State().reloads;
  // A pulse reaches only a thread that waits at that moment; the driver's
  // thread waits whenever it has nothing to do.
  bool reloaded = false;
  // A pulse that finds nobody waiting is lost, so it is repeated until a reload shows, at most 200
  // times with 10 ms each, about two seconds.
  for (int i = 0; i < 200 && !reloaded; ++i) {
    PulseEvent(event);
    reloaded = light->WaitForReloads(before + 1, 10ms);
  }
  CloseHandle(event);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(light->State().display.timeoutMs, 1234u);
}

TEST_F(BacklightDriverTest, TheSensorKeepsALightOffInDaylight) {
  auto *light = Install("ambient = 10\n");
  Bkl d;
  // The threshold runs up to 4095, and 4095 / 2 is 2047 in whole numbers, about half. The ambient
  // value of 10 lies below it and 80 above.
  ASSERT_TRUE(d.Set(bkl::kParamDisplayThreshold, 4095 / 2).ok);  // 50 %
  ASSERT_TRUE(d.Set(bkl::kParamDisplayAlwaysOn, 1).ok);
  EXPECT_EQ(light->State().display.state, vslemu::LightState::On);
  // Always-on is still set at this point, so the light going off shows that the sensor overrides
  // it.
  ASSERT_TRUE(light->SetAmbient(80));
  EXPECT_EQ(light->State().display.state, vslemu::LightState::Off);
  EXPECT_EQ(light->State().keyboard.state, vslemu::LightState::On) << "the keyboard light has no sensor";
  // The ambient scale ends below 101, and a value past it is refused.
  EXPECT_FALSE(light->SetAmbient(101));
}

TEST_F(BacklightDriverTest, PocketPcLightsFollowThePowerSource) {
  std::string error;
  ASSERT_TRUE(vslemu::InstallTerminal(
      ParseOrDie("[terminal]\nplatform = \"PocketPC\"\n[backlight]\nambient = 0\n"), &error))
      << error;
  auto *light = vslemu::BacklightHardware::Installed();
  Bkl d;
  ASSERT_TRUE(d.Set(bkl::kParamAcTimeout, 60000).ok);
  ASSERT_TRUE(d.Set(bkl::kParamBatteryTimeout, 5000).ok);
  // Both timeouts are stored by now, and the one for external power applies because the terminal
  // starts on it.
  EXPECT_EQ(light->State().display.timeoutMs, 60000u);
  // No parameter is written here; the change of power source alone switches the light to the
  // battery timeout.
  light->SetAcPower(false);
  EXPECT_EQ(light->State().display.timeoutMs, 5000u);
}

TEST_F(BacklightDriverTest, TheLightFollowsTheBatteryDriversAcLine) {
  std::string error;
  ASSERT_TRUE(vslemu::InstallTerminal(
      ParseOrDie("[backlight]\nambient = 0\n[power]\nac = false\n[[battery]]\nname = \"Main\"\n"), &error))
      << error;
  auto *light = vslemu::BacklightHardware::Installed();
  auto *battery = vslemu::BatteryHardware::Installed();
  ASSERT_NE(battery, nullptr);
  EXPECT_FALSE(light->State().ac);
  // Only the battery driver is told about the line. The light has to follow in both directions,
  // starting from the profile's ac = false.
  battery->SetAcOnline(true);
  EXPECT_TRUE(light->State().ac);
  battery->SetAcOnline(false);
  EXPECT_FALSE(light->State().ac);
}

TEST_F(BacklightDriverTest, ABadSectionRefusesTheProfile) {
  vslemu::Profile p;
  std::string error;
  // Two equal bounds leave no range to set an intensity in. Parsing alone must find this, before
  // any terminal is installed.
  EXPECT_FALSE(vslemu::Profile::Parse("[backlight]\nintensity_low = 5\nintensity_high = 5\n", "t.toml", p, error));
  EXPECT_NE(error.find("must differ"), std::string::npos) << error;
  // An angle of 45 is no quarter turn, and in the next check 3 is no truth value.
  EXPECT_FALSE(vslemu::Profile::Parse("[display]\norientations = [45]\n", "t.toml", p, error));
  EXPECT_FALSE(vslemu::Profile::Parse("[touch]\ninstalled = 3\n", "t.toml", p, error));
}

}  // namespace
