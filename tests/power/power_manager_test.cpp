// The power manager's timeouts, sources, keys, keyguard and suspend
// threshold over the emulated "PMX1:" and "BAT1:", as the flat functions and
// the class report them.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "VslSdkCommon/power.h"
#include "power/power_internal.h"
#include "support/terminal.h"
#include "vslemu/power.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/power.h"
#include "vslproto/power.h"

namespace {

namespace pmx = vsl::proto::power;
namespace bat = vsl::proto::battery;
namespace param = vsl::proto::driver_parameter;
using VantorSolvane::PowerManagementManager;

// Drives the power manager through its two faces, the flat functions that return codes and the
// class that throws and keeps a last error, and compares the outcome with what the emulated
// drivers received. A test usually installs a profile, makes its calls, then reads the hardware's
// state or its recorded requests; injected faults play the failing driver. The manager is one
// object for the whole process and holds on to its sources, so it is reset around each test and
// after each install. Every timeout in this profile has its own value, so a swapped source or
// number shows up.
constexpr char kProfile[] = R"toml(
[terminal]
model = "T1"

[power]
sources = [0, 1, 7]
ac_user_idle = 11
ac_system_idle = 12
ac_suspend = 13
battery_user_idle = 21
battery_system_idle = 22
battery_suspend = 23
wakeup_keys = [0x0D, 0x70, 0x71, 0x72]

[[battery]]
name = "Main"
capacity_mah = 2000
level = 50
cycle_count = 3
serial = 77
manufactured = "2024-02-03"
)toml";

// Lacks AC power and has a battery of capacity 0, which serves two tests: one asks for a source
// that is absent, the other for a percentage that cannot be computed.
constexpr char kBatteryOnly[] = R"toml(
[terminal]
model = "T1"

[power]
sources = [0]

[[battery]]
name = "Main"
capacity_mah = 0
)toml";

class PowerManagerTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    vsl::power::ResetForTests();
  }
  // The reset comes before the base teardown, so the manager drops its state while the terminal is
  // still there, and the next test does not inherit it.
  void TearDown() override {
    vsl::power::ResetForTests();
    vsltest::TerminalTest::TearDown();
  }
  void Install(const char *profile = kProfile) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
    vsl::power::ResetForTests();  // the manager reads the sources of this terminal
  }
  static PowerManagementManager &M() { return *PowerManagementManager::GetInstance(); }
  // Valid only after Install, since the pointer to the installed hardware is dereferenced
  // unchecked; the same holds for Bat.
  static vslemu::PowerHardware &Pmx() { return *vslemu::PowerHardware::Installed(); }
  static vslemu::BatteryHardware &Bat() { return *vslemu::BatteryHardware::Installed(); }
};

using TimeoutFlat = SdkErrorCode (*)(BOOL, DWORD, int *);
struct TimeoutCase {
  TimeoutFlat flat;
  DWORD acNumber;  // the driver's number for AC; the battery's is 3 more
};
// In the order of the driver's numbers 0, 1 and 2, which lets the tests compute an expected value
// by adding acNumber to a base.
const TimeoutCase kTimeouts[] = {
    {&power_UserIdleTimeout, pmx::kTimeoutAcUserIdle},
    {&power_SystemIdleTimeout, pmx::kTimeoutAcSystemIdle},
    {&power_SuspendTimeout, pmx::kTimeoutAcSuspend},
};

// No terminal is installed, so the list of sources is empty. A valid index then gives "invalid
// data", the answer for an absent source, for reads and writes alike.
TEST_F(PowerManagerTest, WithoutTheDriverEveryTimeoutNamesTheSourceThatOwnsIt) {
  for (const TimeoutCase &c : kTimeouts) {
    for (DWORD index : {0u, 1u, 2u}) {
      for (BOOL get : {TRUE, FALSE}) {
        int value = 5;
        EXPECT_EQ(VSL_E_INVALID_DATA, c.flat(get, index, &value)) << index;
      }
    }
  }
  // The exception carries just the name of the source that was looked for, so its text is compared
  // whole.
  try {
    M().GetSuspendTimeout(u"Main Battery");
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ("Main Battery", e.what());
  }
  try {
    M().SetUserIdleTimeout(u"anything", 3);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ("anything", e.what());
  }
  // A getter turns any name but "Main Battery" into AC, so the error names "AC Power" and not the
  // name passed in. The setter above does not translate and repeats the caller's text.
  try {
    M().GetUserIdleTimeout(u"Unknown Power Source");
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ("AC Power", e.what());
  }
  // The class calls leave their code behind, for callers that see only the exception.
  EXPECT_EQ(VSL_E_INVALID_DATA, M().LastError());
  // A null list asks for the count alone. Having no sources is a success with 0, which overwrites
  // the 4.
  int count = 4;
  EXPECT_EQ(VSL_SUCCESS, power_GetPowerSources(&count, nullptr));
  EXPECT_EQ(0, count);
}

// Reads the profile's values, writes new ones, and follows them into the driver, the running
// timers and a reinstalled terminal.
TEST_F(PowerManagerTest, TimeoutsReachTheDriverByNumberAndSurviveARestart) {
  Install();
  for (const TimeoutCase &c : kTimeouts) {
    int value = 0;
    ASSERT_EQ(VSL_SUCCESS, c.flat(TRUE, POWER_SOURCE_AC, &value));
    // For the suspend timeout acNumber is 2, so AC must read 11 + 2 = 13 and the battery 21 + 2 =
    // 23, as the profile says.
    EXPECT_EQ(static_cast<int>(11 + c.acNumber), value);
    ASSERT_EQ(VSL_SUCCESS, c.flat(TRUE, POWER_SOURCE_MAIN_BATTERY, &value));
    EXPECT_EQ(static_cast<int>(21 + c.acNumber), value);
    // The unknown source reads and writes AC's timeouts.
    ASSERT_EQ(VSL_SUCCESS, c.flat(TRUE, POWER_SOURCE_UNKNOWN, &value));
    EXPECT_EQ(static_cast<int>(11 + c.acNumber), value);
    // The battery gets 100 and up, the unknown source 200 and up. Since the latter writes to AC,
    // the driver's table starts with 200, 201, 202 and the battery's three follow.
    value = 100 + static_cast<int>(c.acNumber);
    ASSERT_EQ(VSL_SUCCESS, c.flat(FALSE, POWER_SOURCE_MAIN_BATTERY, &value));
    value = 200 + static_cast<int>(c.acNumber);
    ASSERT_EQ(VSL_SUCCESS, c.flat(FALSE, POWER_SOURCE_UNKNOWN, &value));
  }
  EXPECT_EQ((std::vector<uint32_t>{200, 201, 202, 100, 101, 102}), Pmx().Timeouts());
  // The power manager's timers run on them: the terminal is on battery power.
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  EXPECT_FALSE(info.onAc);
  EXPECT_EQ(100u, info.timeouts[0]);
  EXPECT_EQ(102u, info.timeouts[2]);
  // The user idle timeout in force is 100 seconds; the 10 seconds of slack cover the time since
  // the timer last started.
  EXPECT_GT(info.msToUserIdle, 90u * 1000u);
  // Any name but "Main Battery" reads the AC timeout.
  EXPECT_EQ(202, M().GetSuspendTimeout(u"no such source"));
  // The same profile is installed again and still says 23 for this timeout, so reading 102 shows
  // that the stored value wins over the profile.
  terminal.Uninstall();
  Install();
  int value = 0;
  ASSERT_EQ(VSL_SUCCESS, power_SuspendTimeout(TRUE, POWER_SOURCE_MAIN_BATTERY, &value));
  EXPECT_EQ(102, value);
}

// Names are compared with their case, so "main battery" matches nothing. A setter must refuse it:
// falling back to AC, as the getters do, would change the wrong timeout.
TEST_F(PowerManagerTest, ASetNamingNoSourceIsRefusedWithoutARequest) {
  Install();
  // Installing may already have talked to the driver, so the record is emptied to count only what
  // the setter causes.
  Pmx().ClearRequests();
  try {
    M().SetSuspendTimeout(u"main battery", 1);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ("main battery", e.what());
  }
  EXPECT_EQ(VSL_E_INVALID_DATA, M().LastError());
  EXPECT_TRUE(Pmx().IoControlRequests(param::IOCTL_SET_PARAMETER).empty());
  EXPECT_EQ(13u, Pmx().Timeouts()[pmx::kTimeoutAcSuspend]);
}

// The source exists here and only the request fails, which must read as "not supported" and not as
// the "invalid data" of an absent source.
TEST_F(PowerManagerTest, AFailedRequestOfAPresentSourceIsNotSupported) {
  Install();
  Pmx().FailNext(ERROR_GEN_FAILURE, param::IOCTL_GET_PARAMETER);
  int value = 0;
  EXPECT_EQ(VSL_E_NOT_SUPPORTED, power_UserIdleTimeout(TRUE, POWER_SOURCE_AC, &value));
  // An answer of the wrong size counts as a failure as well. The class throws a runtime_error for
  // it; an invalid_argument is no runtime_error and would escape this handler.
  Pmx().AnswerShortNext(8, param::IOCTL_GET_PARAMETER);
  try {
    M().GetUserIdleTimeout(u"Main Battery");
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(nullptr, std::strstr(e.what(), "Message:")) << e.what();
  }
}

// Nothing is installed, so these refusals depend on the arguments alone. Index 3 is the first past
// the three known sources, and a null count is refused where a null list is allowed.
TEST_F(PowerManagerTest, BadIndexesAndNullPointersAreRefused) {
  int value = 0;
  int count = 0;
  bool enabled = false;
  EXPECT_EQ(VSL_E_INVALID_ARG, power_SuspendTimeout(TRUE, 3, &value));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_UserIdleTimeout(FALSE, 0, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_GetValidSuspendTimeouts(3, &count, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_GetValidUserIdleTimeouts(0, nullptr, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_GetPowerSources(nullptr, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_ResetKeyEnable(TRUE, PMDRV_RESET_KEY_WARM, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_GetPowerOnKeyguard(nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_BatterySuspendThreshold(TRUE, nullptr));
  EXPECT_EQ(VSL_E_INVALID_ARG, power_GetSystemPowerStatusEx2(nullptr));
  (void)enabled;
}

TEST_F(PowerManagerTest, SourcesAreNamedAndCopiedOnlyWhenTheyFit) {
  Install();
  // The names follow the order of the profile's ids 0, 1 and 7; an id without a name of its own
  // becomes "Unknown Power Source".
  EXPECT_EQ((std::vector<std::u16string>{u"Main Battery", u"AC Power", u"Unknown Power Source"}),
            M().EnumeratePowerSources());
  DWORD ids[3] = {};
  // Room for two when there are three: the call fails but stores the needed 3 in count, so the
  // same variable is right for the second call.
  int count = 2;
  EXPECT_EQ(VSL_E_BUFFER_TOO_SMALL, power_GetPowerSources(&count, ids));
  EXPECT_EQ(3, count);
  EXPECT_EQ(0u, ids[0]);
  ASSERT_EQ(VSL_SUCCESS, power_GetPowerSources(&count, ids));
  EXPECT_EQ(0u, ids[0]);
  EXPECT_EQ(1u, ids[1]);
  EXPECT_EQ(7u, ids[2]);
}

TEST_F(PowerManagerTest, ValidListsAreNotSupportedAndLeaveTheCount) {
  Install();
  using ValidFlat = SdkErrorCode (*)(DWORD, int *, int *);
  struct Case {
    ValidFlat flat;
    std::vector<int> (PowerManagementManager::*method)(const std::u16string &);
    const char *text;
  };
  const Case cases[] = {
      {&power_GetValidSuspendTimeouts, &PowerManagementManager::GetValidSuspendTimeouts,
       "AC Power GetValidSuspendTimeouts() not supported"},
      {&power_GetValidSystemIdleTimeouts, &PowerManagementManager::GetValidSystemIdleTimeouts,
       "AC Power GetValidSystemIdleTimeouts() not supported"},
      {&power_GetValidUserIdleTimeouts, &PowerManagementManager::GetValidUserIdleTimeouts,
       "AC Power GetValidUserIdleTimeouts() not supported"},
  };
  for (const Case &c : cases) {
    // The count goes in as 9 and must come back as 9, because on failure nothing has been stored
    // in values.
    int count = 9;
    int values[9] = {};
    EXPECT_EQ(VSL_E_NOT_SUPPORTED, c.flat(POWER_SOURCE_AC, &count, values));
    EXPECT_EQ(9, count);
    try {
      (M().*c.method)(u"AC Power");
      FAIL();
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(c.text, e.what());
    }
    // The name is checked before support: an unknown source throws invalid_argument with its name,
    // a known one the "not supported" text.
    try {
      (M().*c.method)(u"Mains");
      FAIL();
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ("Mains", e.what());
    }
  }
  terminal.Uninstall();
  // The flat function keeps the same order: AC is missing from this profile, so the absent source
  // is reported first.
  Install(kBatteryOnly);
  int count = 1;
  EXPECT_EQ(VSL_E_INVALID_DATA, power_GetValidSuspendTimeouts(POWER_SOURCE_AC, &count, nullptr));
  EXPECT_EQ(1, count);
}

TEST_F(PowerManagerTest, WakeupKeysAreReadThroughTheRetryAndChanged) {
  Install();
  struct Case {
    int key;
    bool wakes;
  };
  // 0x0D and 0x72 are the first and last keys of the profile's table, so finding both shows that
  // the search covers its whole length.
  for (const Case &c : {Case{0x0D, true}, Case{0x72, true}, Case{0x20, false}}) EXPECT_EQ(c.wakes, power_GetWakeupKey(c.key)) << c.key;
  power_SetWakeupKey(0x20, true);
  power_SetWakeupKey(0x0D, false);
  EXPECT_TRUE(power_GetWakeupKey(0x20));
  EXPECT_FALSE(power_GetWakeupKey(0x0D));
  // Keys that are no byte reach nothing.
  Pmx().ClearRequests();
  // Cutting these to a byte would hit real keys: 0x10D would become 0x0D, Enter, which has just
  // been switched off and would be switched on again.
  for (int key : {-1, 256, 0x10D}) {
    EXPECT_FALSE(power_GetWakeupKey(key));
    power_SetWakeupKey(key, true);
  }
  EXPECT_TRUE(Pmx().Requests().empty());
  EXPECT_TRUE(power_GetWakeupKey(0x20));
}

TEST_F(PowerManagerTest, AWakeupTableAskingForTooMuchRoomIsNotTrusted) {
  Install();
  // The driver says the buffer is too small without naming a larger size. Retrying on that answer
  // could not succeed, so the lookup gives up and reports the key as not waking.
  vslemu::Fault huge;
  huge.code = pmx::IOCTL_PMX_GET_WAKEUP_KEYS;
  huge.lastError = ERROR_INSUFFICIENT_BUFFER;
  Pmx().InjectFault(huge);
  Pmx().ClearRequests();
  EXPECT_FALSE(power_GetWakeupKey(0x0D));  // asks for 0 bytes: no second try
  EXPECT_EQ(1u, Pmx().IoControlRequests(pmx::IOCTL_PMX_GET_WAKEUP_KEYS).size());
  // A header claiming more pairs than were answered is read only as far as the bytes go.
  Pmx().AnswerGarbageNext(0x0D, 12, pmx::IOCTL_PMX_GET_WAKEUP_KEYS);
  // With all 12 bytes set to 0x0D the claimed count is far larger than the answer, while the pairs
  // that did arrive name key 0x0D. The key is therefore found without reading beyond the bytes
  // returned.
  EXPECT_TRUE(power_GetWakeupKey(0x0D));
}

TEST_F(PowerManagerTest, ResetKeysAndKeyguardRoundTripAndMalformedAnswersFail) {
  Install();
  bool enabled = false;
  ASSERT_EQ(VSL_SUCCESS, power_ResetKeyEnable(TRUE, PMDRV_RESET_KEY_COLD, &enabled));
  EXPECT_TRUE(enabled);
  enabled = false;
  // Only the cold key is switched off; the warm key, first in the driver's list, must stay on.
  ASSERT_EQ(VSL_SUCCESS, power_ResetKeyEnable(FALSE, PMDRV_RESET_KEY_COLD, &enabled));
  EXPECT_EQ((std::vector<bool>{true, false}), Pmx().ResetKeys());
  ASSERT_EQ(VSL_SUCCESS, power_SetPowerOnKeyguard(1));
  int guard = 0;
  ASSERT_EQ(VSL_SUCCESS, power_GetPowerOnKeyguard(&guard));
  EXPECT_EQ(1, guard);
  EXPECT_EQ(0xE7020057u, power_SetPowerOnKeyguard(7));  // the driver's own refusal

  // The low word is 0x32, Windows error 50, "not supported"; the refusal above ends in 0x57, error
  // 87, "invalid parameter".
  constexpr SdkErrorCode kMalformed = 0xE7020032u;
  // The fault sits on the read request, yet the set fails too: it reads the key's record first and
  // stops when that is malformed. The unchanged list after the loop confirms that no write
  // followed.
  for (BOOL get : {TRUE, FALSE}) {
    Pmx().AnswerShortNext(8, pmx::IOCTL_PMX_GET_RESET_KEY);
    EXPECT_EQ(kMalformed, power_ResetKeyEnable(get, PMDRV_RESET_KEY_WARM, &enabled));
    Pmx().AnswerGarbageNext(0x02, 12, pmx::IOCTL_PMX_GET_RESET_KEY);  // type and size 0x02020202
    EXPECT_EQ(kMalformed, power_ResetKeyEnable(get, PMDRV_RESET_KEY_WARM, &enabled));
  }
  EXPECT_EQ((std::vector<bool>{true, false}), Pmx().ResetKeys());
  // The keyguard reports a short answer as "invalid data", unlike the reset keys, so the two codes
  // are not interchangeable.
  Pmx().AnswerShortNext(4, pmx::IOCTL_PMX_GET_KEYGUARD);
  EXPECT_EQ(VSL_E_INVALID_DATA, power_GetPowerOnKeyguard(&guard));

  terminal.Uninstall();  // "PMX1:" gone: error 55 reads as not supported
  EXPECT_EQ(kMalformed, power_GetPowerOnKeyguard(&guard));
  EXPECT_EQ(kMalformed, power_SetPowerOnKeyguard(0));
  EXPECT_EQ(kMalformed, power_ResetKeyEnable(TRUE, PMDRV_RESET_KEY_WARM, &enabled));
}

// Goes to the battery driver directly and in mAh, since the library takes whole percents and could
// not set a value that lies between two of them.
DWORD SetRawThreshold(DWORD mah) {
  HANDLE h = CreateFileW(bat::kStreamName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, bat::IOCTL_BAT_SET_SUSPEND_THRESHOLD, &mah, sizeof mah, nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  return ok ? ERROR_SUCCESS : GetLastError();
}

TEST_F(PowerManagerTest, ThresholdPercentsRoundAgainstTheCapacity) {
  Install();
  // 150 of 2000 mAh is 7.5 percent.
  ASSERT_EQ(ERROR_SUCCESS, SetRawThreshold(150));
  DWORD percent = 0;
  ASSERT_EQ(VSL_SUCCESS, power_BatterySuspendThreshold(TRUE, &percent));
  EXPECT_EQ(8u, percent);  // 7.5 rounds up
  struct Case {
    DWORD percent;
    DWORD mah;
  };
  // Percents become mAh of the 2000 capacity: 10 gives 200 and 20 gives 400. Both ends of the
  // allowed range, 0 and 20, are included.
  for (const Case &c : {Case{10, 200}, Case{20, 400}, Case{0, 0}}) {
    percent = c.percent;
    ASSERT_EQ(VSL_SUCCESS, power_BatterySuspendThreshold(FALSE, &percent)) << c.percent;
    EXPECT_EQ(c.mah, Bat().Threshold().current) << c.percent;
  }
  Bat().ClearRequests();
  // One above the limit is refused before the battery is asked for its range or capacity, and the
  // class answers the same value with its own text.
  percent = 21;
  EXPECT_EQ(VSL_E_INVALID_DATA, power_BatterySuspendThreshold(FALSE, &percent));
  // The power manager reads the battery's status on its own; nothing else came.
  EXPECT_TRUE(Bat().IoControlRequests(bat::IOCTL_BAT_GET_SUSPEND_THRESHOLD).empty());
  EXPECT_TRUE(Bat().IoControlRequests(bat::IOCTL_BAT_READ_REGISTER).empty());
  try {
    M().SetBatterySuspendThreshold(21);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ("The battery suspend threshold must be between 0 and 20", e.what());
  }
  // A threshold beyond the range the battery allows is held to its bound.
  vslemu::Fault range;
  // Sixteen zero bytes pass as a successful answer, so the allowed range reads as 0 to 0 and the
  // 200 mAh that 10 percent stands for is lowered to 0.
  range.action = vslemu::Fault::Action::Garbage;
  range.code = bat::IOCTL_BAT_GET_SUSPEND_THRESHOLD;
  range.pattern = 0;
  range.reportedSize = 16;
  Bat().InjectFault(range);
  percent = 10;
  EXPECT_EQ(VSL_SUCCESS, power_BatterySuspendThreshold(FALSE, &percent));  // range 0..0
  EXPECT_EQ(0u, Bat().Threshold().current);
  Bat().FailNext(ERROR_GEN_FAILURE, bat::IOCTL_BAT_SET_SUSPEND_THRESHOLD);
  // The low word 0x1F is error 31, the general failure injected above: a failed write passes the
  // driver's error on.
  EXPECT_EQ(0xE701001Fu, power_BatterySuspendThreshold(FALSE, &percent));
}

TEST_F(PowerManagerTest, AnUncalibratedOrMissingBatteryFailsBothWays) {
  Install(kBatteryOnly);
  DWORD percent = 5;
  // With a capacity of 0 a percentage would mean dividing by zero, so reading and writing both end
  // in a code of their own, and the class asks for calibration.
  EXPECT_EQ(0xE70104DBu, power_BatterySuspendThreshold(TRUE, &percent));
  EXPECT_EQ(0xE70104DBu, power_BatterySuspendThreshold(FALSE, &percent));
  try {
    M().GetBatterySuspendThreshold();
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ("Battery must be calibrated to get suspend threshold percentage", e.what());
  }
  Bat().FailNext(ERROR_GEN_FAILURE, bat::IOCTL_BAT_READ_REGISTER);
  // When the register read itself fails, the capacity is unknown rather than 0, and the code is
  // "not supported" instead of the one for calibration.
  EXPECT_EQ(0xE7010032u, power_BatterySuspendThreshold(FALSE, &percent));
  // With no battery driver left, the flat call gives the plain "not supported" code and the class
  // names the method in its text.
  terminal.Uninstall();
  EXPECT_EQ(VSL_E_NOT_SUPPORTED, power_BatterySuspendThreshold(TRUE, &percent));
  try {
    M().SetBatterySuspendThreshold(5);
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ("SetBatterySuspendThreshold not supported on this device", e.what());
  }
}

}  // namespace
