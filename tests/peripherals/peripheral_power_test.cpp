// Peripheral power and the GSM setting over the emulated slots and radios,
// with the power-change table on a clock the tests move.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "VslSdkCommon/peripherals.h"
#include "peripherals/peripheral_device.h"
#include "peripherals/peripherals_fixture.h"
#include "vslemu/peripherals.h"
#include "vslemu/power.h"
#include "vslproto/pcm.h"
#include "vslproto/power.h"
#include "vslproto/sdc.h"

namespace {

namespace pp = vsl::proto::power;
using peritest::PeripheralsTest;

// Checks reading and switching of peripheral power, and the GSM setting, against emulated slots,
// radios and a scripted power driver. This value is the time seen by the table that limits how
// often a peripheral may be switched, so tests pass the limit by moving it and not by sleeping.
// The fixture clears the table around a test, as changes noted by one would otherwise limit the
// next. Reads and writes use the same calls, whose second argument chooses between them, and
// results are compared with the hardware's own state where a read alone would prove too little.
std::atomic<std::time_t> g_now{1000};
// Read from eight threads at once in the last test, which is why the value behind it is atomic.
std::time_t FakeNow() { return g_now.load(); }

class PowerTest : public PeripheralsTest {
 protected:
  void SetUp() override {
    PeripheralsTest::SetUp();
    vsl::peripherals::ResetPowerChangesForTests();
    vsl::peripherals::SetClockForTests(&FakeNow);
    // An earlier test may have moved the time on, so it is put back here.
    g_now = 1000;
  }
  void TearDown() override {
    // Takes the fake clock out again, so that tests outside this fixture do not run on a time that
    // stands still.
    vsl::peripherals::SetClockForTests(nullptr);
    vsl::peripherals::ResetPowerChangesForTests();
    PeripheralsTest::TearDown();
  }
  // The driver must be part of the installed terminal, because the result of the lookup is used
  // directly.
  vslemu::EmulatedDriver &Driver(std::u16string_view name) { return *terminal.terminal()->FindDriver(name); }
  // Starts from -1, so a call that reports success without writing a value is seen as neither off
  // nor on.
  int Read(int type) {
    int v = -1;
    EXPECT_EQ(PeripheralBoolSetting(type, 1, 0, &v), 0u) << type;
    return v;
  }
};

TEST_F(PowerTest, ReadsAndSwitchesEachSlot) {
  InstallDefault();
  struct Case {
    int type;
    int startsOn;
  };
  const Case cases[] = {{PERIPHERAL_TYPE_PCMCIA_SLOT0, 1}, {PERIPHERAL_TYPE_PCMCIA_SLOT1, 0},
                        {PERIPHERAL_TYPE_SDMMC, 0}, {PERIPHERAL_TYPE_BLUETOOTH, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(Read(c.type), c.startsOn) << c.type;
    // Each type is switched once, to the opposite of its starting state, so the limit on changes
    // plays no part although the clock stands still.
    int v = c.startsOn ? 0 : 1;
    EXPECT_EQ(PeripheralBoolSetting(c.type, 0, 0, &v), 0u) << c.type;
    EXPECT_EQ(Read(c.type), c.startsOn ? 0 : 1) << c.type;
  }
  // The hardware is asked as well, because a read that merely repeated the last written value
  // would pass the loop above.
  const vslemu::PeripheralsState s = vslemu::PeripheralsHardware::Installed()->State();
  EXPECT_FALSE(s.socketPower[0]);
  EXPECT_TRUE(s.socketPower[1]);
  EXPECT_TRUE(s.slotPower);
  EXPECT_EQ(vslemu::PowerHardware::Installed()->DevicePower(1), std::optional<bool>(false));
}

TEST_F(PowerTest, SecondChangeWithinASecondNeverReachesTheDriver) {
  InstallDefault();
  auto &sdc = Driver(vsl::proto::sdc::kStreamName);
  int on = 1;
  ASSERT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &on), 0u);
  EXPECT_EQ(Read(PERIPHERAL_TYPE_SDMMC), 1) << "a read in between is not limited";
  sdc.ClearRequests();
  // The first change was at 1000. At 1001 one second has passed and the next is refused; at 1002
  // two have passed and it goes through.
  g_now += 1;
  int off = 0;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &off), VSL_E_NOT_READY);
  // The log was cleared after the first change, so an empty one shows that the refusal came before
  // the driver was asked.
  EXPECT_TRUE(sdc.IoControlRequests(vsl::proto::sdc::IOCTL_SDC_SET_POWER).empty());
  // Another type is not limited by this one, nor socket 1 by socket 0.
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_PCMCIA_SLOT0, 0, 0, &off), 0u);
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_PCMCIA_SLOT1, 0, 0, &on), 0u);
  // The refused attempt at 1001 must not start the wait anew, or this change, one second after it,
  // would be refused too.
  g_now += 1;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &off), 0u) << "two seconds after the first";
}

TEST_F(PowerTest, AFailedChangeStillCounts) {
  InstallDefault();
  Driver(vsl::proto::sdc::kStreamName).FailNext(ERROR_GEN_FAILURE, vsl::proto::sdc::IOCTL_SDC_SET_POWER);
  int on = 1;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &on), VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_GEN_FAILURE));
  // The clock has not moved, so this answer comes from the table, which noted the first attempt
  // although the driver failed it.
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &on), VSL_E_NOT_READY);
}

TEST_F(PowerTest, GetOtherThanOneWritesAndOnlyOneIsOn) {
  InstallDefault();
  // get = 2 is a write; a value of 2 is not "on".
  int v = 2;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_PCMCIA_SLOT0, 2, 0, &v), 0u);
  // The caller's variable is set to the state that was applied: 2 is not 1, so it means off and
  // comes back as 0.
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(vslemu::PeripheralsHardware::Installed()->State().socketPower[0]);
}

TEST_F(PowerTest, BadArgumentsAndMissingDrivers) {
  InstallWith(R"toml([terminal]
model = "T"
)toml");
  int v = 0;
  struct Case {
    int type, get, setting;
    int *value;
    SdkErrorCode expected;
  };
  // The argument rows give their codes although this terminal has no such drivers, so arguments
  // are judged before a driver is looked for. A missing slot driver and a missing radio driver
  // give different codes.
  const Case cases[] = {
      {PERIPHERAL_TYPE_SDMMC, 1, 0, nullptr, VSL_E_INVALID_ARG},
      {0, 1, 0, &v, VSL_E_NOT_SUPPORTED},
      {6, 1, 0, &v, VSL_E_NOT_SUPPORTED},
      {-1, 1, 0, &v, VSL_E_NOT_SUPPORTED},
      {PERIPHERAL_TYPE_GSM, 1, 0, &v, VSL_E_NOT_SUPPORTED},  // GSM has no boolean setting
      {PERIPHERAL_TYPE_SDMMC, 1, 0, &v, VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_DEV_NOT_EXIST)},
      {PERIPHERAL_TYPE_PCMCIA_SLOT1, 1, 0, &v, VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_DEV_NOT_EXIST)},
      {PERIPHERAL_TYPE_BLUETOOTH, 1, 0, &v, VSL_E_DEVICE_GONE},  // no "PCO1:"
  };
  for (const Case &c : cases)
    EXPECT_EQ(PeripheralBoolSetting(c.type, c.get, c.setting, c.value), c.expected) << c.type << " " << c.get;
  unsigned u = 0;
  EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_GSM, 1, 1, nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_SDMMC, 1, 1, &u), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_GSM, 1, 1, &u), VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_DEV_NOT_EXIST))
      << "neither RIL1: nor PWR1:";
}

TEST_F(PowerTest, SettingIdsOtherThanTheSlotsAreRefused) {
  InstallDefault();
  int v = 1;
  unsigned u = 0;
  // The switched types take setting id 0 and GSM takes id 1; the ids tried here are neighbours of
  // the accepted ones.
  for (int id : {1, -1, 2}) EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 1, id, &v), VSL_E_NOT_SUPPORTED) << id;
  for (int id : {0, 2}) EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_GSM, 1, id, &u), VSL_E_NOT_SUPPORTED) << id;
}

TEST_F(PowerTest, GsmSettingOnRilAndOnPwrAlone) {
  for (const char *gsm : {"ril", "pwr"}) {
    terminal.Uninstall();
    InstallWith(std::string("[terminal]\nmodel = \"T\"\n[peripherals]\ngsm = \"") + gsm + "\"\ngsm_setting = 7\n");
    unsigned value = 0;
    EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_GSM, 1, 1, &value), 0u) << gsm;
    EXPECT_EQ(value, 7u) << gsm;
    // Uses all four bytes, so a setting cut to a byte or reduced to on and off would not match
    // below.
    value = 0x12345678;
    EXPECT_EQ(PeripheralSetting(PERIPHERAL_TYPE_GSM, 0, 1, &value), 0u) << gsm;
    EXPECT_EQ(vslemu::PeripheralsHardware::Installed()->State().gsmSetting, 0x12345678u) << gsm;
  }
}

// The power extension's device list, as the radio's read meets it.
TEST_F(PowerTest, DevicePowerListAnswers) {
  InstallDefault();
  auto &pmx = Driver(pp::kStreamName);
  auto *power = vslemu::PowerHardware::Installed();
  // A long list: asked for again with the size it needs, once.
  for (uint32_t id = 2; id <= 6; ++id) power->SetDevicePower(id, true);
  power->RemoveDevicePower(1);
  power->SetDevicePower(1, false);
  // Forgets the requests made so far, so that the count below belongs to the one read.
  pmx.ClearRequests();
  EXPECT_EQ(Read(PERIPHERAL_TYPE_BLUETOOTH), 0);
  EXPECT_EQ(pmx.IoControlRequests(pp::IOCTL_PMX_GET_DEVICE_POWERS).size(), 2u);

  // The radio is looked up in the list by its id 1. When it is absent the answer is an error and
  // not "off".
  power->RemoveDevicePower(1);
  int v = 0;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_BLUETOOTH, 1, 0, &v), VSL_E_NOT_SUPPORTED) << "no radio listed";

}

// A power extension that answers the device-power list from a script: each
// step either asks for more room (122 and a byte count) or answers pairs.
class ScriptedPmx final : public vslemu::EmulatedDriver {
 public:
  // A needBytes of 0 selects the answer with pairs. In that case extraBytes makes the reported
  // count larger than what was written, so one pair with 64 extra claims 64 bytes that were never
  // filled in.
  struct Step {
    DWORD needBytes;  // non-zero: fail with 122 reporting this count
    std::vector<pp::PMX_DEVICE_POWER> pairs;
    DWORD extraBytes = 0;  // reported past the pairs
  };
  explicit ScriptedPmx(std::vector<Step> steps) : EmulatedDriver(pp::kStreamName), steps_(std::move(steps)) {}
  // Deactivate runs here while steps_ and the IoControl override still exist; by the time the base
  // destructor runs, both are gone.
  ~ScriptedPmx() override { Deactivate(); }

 protected:
  // Each list request uses up one step, even one that fails. A request beyond the script gets
  // ERROR_NOT_SUPPORTED, so a caller that asks once too often ends with a different error than the
  // case expects.
  BOOL IoControl(vslemu::OpenContext &, DWORD code, const BYTE *, DWORD, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    if (code != pp::IOCTL_PMX_GET_DEVICE_POWERS || next_ >= steps_.size()) return Fail(ERROR_NOT_SUPPORTED);
    const Step &s = steps_[next_++];
    if (s.needBytes != 0) {
      *returned = s.needBytes;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD bytes = static_cast<DWORD>(s.pairs.size() * sizeof(pp::PMX_DEVICE_POWER));
    if (bytes > outSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, s.pairs.data(), bytes);
    *returned = bytes + s.extraBytes;
    return TRUE;
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

TEST_F(PowerTest, MalformedDevicePowerListsAreRefused) {
  InstallDefault();
  using Step = ScriptedPmx::Step;
  // The radio, id 1, stands last, so the reader has to go through the whole list to find it.
  const std::vector<pp::PMX_DEVICE_POWER> four = {{2, 1}, {3, 1}, {4, 0}, {1, 1}};
  struct Case {
    const char *what;
    std::vector<Step> steps;
    SdkErrorCode expected;
    int value;
  };
  // A pair takes 8 bytes, so 32 makes room for four, while 20 would be two and a half. 8192 is a
  // whole number of pairs, 1024, and is refused for its size alone. When room is asked for twice,
  // the driver's own error is passed on instead of a third try.
  const Case cases[] = {
      {"more room, then the radio", {{32, {}}, {0, four}}, 0, 1},
      {"a count of no whole pairs", {{20, {}}}, VSL_E_INVALID_DATA, -1},
      {"a count past the bound", {{8192, {}}}, VSL_E_INVALID_DATA, -1},
      {"no count", {{0xFFFFFFFFu, {}}}, VSL_E_INVALID_DATA, -1},
      {"room asked for twice", {{32, {}}, {64, {}}}, VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_INSUFFICIENT_BUFFER), -1},
      {"an answer longer than the buffer", {{0, {{1, 1}}, 64}}, VSL_E_INVALID_DATA, -1},
      {"a list without the radio", {{0, {{2, 1}, {3, 0}}}}, VSL_E_NOT_SUPPORTED, -1},
  };
  for (const Case &c : cases) {
    // The place in the script is kept in the driver, so each case needs a new one, and the old one
    // has to free the stream name first.
    terminal.terminal()->RemoveDriver(pp::kStreamName);
    std::string error;
    ASSERT_TRUE(terminal.terminal()->AddDriver(std::make_unique<ScriptedPmx>(c.steps), &error)) << error;
    int v = -1;
    EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_BLUETOOTH, 1, 0, &v), c.expected) << c.what;
    // The value column counts only for rows that succeed; the -1 in the others is not compared.
    if (c.expected == 0) {
      EXPECT_EQ(v, c.value) << c.what;
    }
  }
}

TEST_F(PowerTest, ConcurrentChangesKeepOneTable) {
  InstallDefault();
  std::atomic<int> ok{0}, limited{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      int v = 1;
      // Anything but 0 is counted as limited, so this total alone does not tell a refusal by the
      // table from another error.
      const SdkErrorCode s = PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, 0, &v);
      (s == 0 ? ok : limited)++;
    });
  for (auto &t : threads) t.join();
  // The clock stands still, so only the first thread to reach the table may switch. If looking up
  // the last change and noting the new one were separate steps, two threads could both get through
  // and this count would exceed 1.
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(limited.load(), 7);
}

}  // namespace
