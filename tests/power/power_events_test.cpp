// Battery texts, the power notification reader and the queue pairs the Java
// classes wait on, over the emulated battery and the host's power manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "VslSdkCommon/power.h"
#include "power/power_internal.h"
#include "support/terminal.h"
#include "vslemu/power.h"
#include "vslhost/control.h"
#include "vslproto/power.h"

namespace {

using VantorSolvane::BatteryInformation;
using VantorSolvane::BatteryProperty;
using vsl::power::Broadcast;
using vsl::power::NotificationPair;

// Checks the power library at two levels. Tests without the fixture feed hand-built status records
// and raw broadcast bytes to the formatting and parsing functions. Tests on the fixture install an
// emulated terminal where they need one, change or fail its battery, and read the effect through
// the status calls or the two notification pairs. A pair gives messages only between Initialize
// and Cleanup. Both pairs outlive a single test and remember the last transition, so teardown
// resets them before the terminal goes.
class PowerEventsTest : public vsltest::TerminalTest {
 protected:
  void TearDown() override {
    vsl::power::PowerPair().ResetForTests();
    vsl::power::BatteryPair().ResetForTests();
    vsltest::TerminalTest::TearDown();
  }
  void Install() {
    std::string error;
    ASSERT_TRUE(terminal.Install(&error)) << error;
  }
  static vslemu::BatteryHardware &Bat() { return *vslemu::BatteryHardware::Installed(); }
};

// Gives the first entry's value, or a marker text for a missing key, so that an omitted property
// can be asserted like any other value and is not confused with an empty one.
std::string Find(const std::vector<BatteryProperty> &list, const std::string &key) {
  for (const auto &p : list)
    if (p.key == key) return p.value;
  return "(absent)";
}

TEST(BatteryTextTest, StatusCodesAndNamesTakeTheFirstMatchingBit) {
  struct Case {
    BYTE flag;
    int code;
    const char *name;
  };
  // The combined flags fix the order of the tests: 0x09 is high plus charging and reads Good, 0x88
  // is no battery plus charging and reads No Battery, and 0x06 is low plus critical and reads Very
  // Low. Charging shows only when no level bit is set, as in 0x08.
  const Case cases[] = {{0x09, 3, "Good"},     {0x88, 0, "No Battery"}, {0x06, 1, "Very Low"}, {0x0A, 2, "Low"},
                        {0x08, 4, "Charging"}, {0x00, 0, "Unknown"},    {0x10, 0, "Unknown"}};
  // Code 0 stands for both "No Battery" and "Unknown", so only the name tells the two apart and
  // both are checked.
  for (const Case &c : cases) {
    EXPECT_EQ(c.code, BatteryInformation::StatusCode(c.flag)) << int(c.flag);
    EXPECT_STREQ(c.name, BatteryInformation::StatusName(c.flag)) << int(c.flag);
  }
  EXPECT_STREQ("Nickel Metal Hydride", BatteryInformation::ChemistryName(3));
  EXPECT_STREQ("Unknown", BatteryInformation::ChemistryName(9));
}

TEST(BatteryTextTest, PropertiesFormatVoltageTemperatureAndLifetimes) {
  struct Case {
    LONG temperature;
    const char *text;
  };
  // -5 is the case that needs care: integer division by ten gives 0 and loses the sign, yet the
  // text must be "-0.5".
  for (const Case &c : {Case{-15, "-1.5"}, Case{-5, "-0.5"}, Case{253, "25.3"}, Case{0, "0.0"}}) {
    EXPECT_EQ(c.text, vsl::power::Tenths(c.temperature));
  }
  SYSTEM_POWER_STATUS_EX2 s{};
  s.BatteryFlag = BATTERY_FLAG_HIGH;
  s.BatteryLifePercent = 77;
  // 5400 seconds is one hour and a half, hence "1 hours 30 minutes" below; the unit is not put in
  // the singular.
  s.BatteryLifeTime = 5400;
  s.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BatteryVoltage = 4050;
  s.BatteryTemperature = -15;
  s.BatteryCurrent = static_cast<LONG>(0x0001FFFF);  // only the low 16 bits count: -1
  s.BatteryChemistry = BATTERY_CHEMISTRY_UNKNOWN;
  // Unknown markers leave the property out of the list altogether, so no 255 or huge lifetime
  // reaches the reader.
  s.BackupBatteryFlag = BATTERY_FLAG_UNKNOWN;
  s.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  s.BackupBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  s.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
  const auto list = BatteryInformation::Properties(s);  // no battery driver: nothing read from it
  EXPECT_EQ("4.050", Find(list, "Main Battery Voltage"));
  EXPECT_EQ("-1.5", Find(list, "Main Battery Temperature"));
  EXPECT_EQ("-1", Find(list, "Current Consumption"));
  EXPECT_EQ("1 hours 30 minutes", Find(list, "Main Battery Lifetime"));
  EXPECT_EQ("77", Find(list, "Main Battery Percent Capacity"));
  EXPECT_EQ("(absent)", Find(list, "Main Battery Full Lifetime"));
  EXPECT_EQ("(absent)", Find(list, "Main Battery Chemistry"));
  EXPECT_EQ("(absent)", Find(list, "Backup Battery Status"));
  // The order of the list matters too: the main battery's status comes first.
  EXPECT_EQ("Main Battery Status", list.front().key);
  EXPECT_EQ("(absent)", Find(list, "Main Battery Charge Cycle Count"));
}

// The record comes from the status call, while cycle count and serial number are read from the
// battery driver, so they can fail on their own.
TEST_F(PowerEventsTest, TheEmulatedBatteryFillsTheRecordAndTheSmartValues) {
  Install();
  SYSTEM_POWER_STATUS_EX2 s{};
  ASSERT_EQ(VSL_SUCCESS, power_GetSystemPowerStatusEx2(&s));
  EXPECT_EQ(85, s.BatteryLifePercent);
  const auto list = BatteryInformation::Properties(s);
  EXPECT_EQ("12", Find(list, "Main Battery Charge Cycle Count"));
  // Manufactured 2025-03-14: (2025 - 1980) * 512 + 3 * 32 + 14, then the serial.
  EXPECT_EQ(std::to_string(45 * 512 + 3 * 32 + 14) + "-4711", Find(list, "Main Battery Serial Number"));
  EXPECT_EQ("Lithium Ion", Find(list, "Main Battery Chemistry"));
  // A failed register read costs only the property it feeds: the line is dropped and no made-up
  // number takes its place.
  Bat().FailNext(ERROR_GEN_FAILURE, vsl::proto::battery::IOCTL_BAT_READ_REGISTER);
  EXPECT_EQ("(absent)", Find(BatteryInformation::Properties(s), "Main Battery Charge Cycle Count"));
  // Without a terminal the status call reports an error, but the external power query has no error
  // to give and answers false.
  terminal.Uninstall();
  EXPECT_EQ(VSL_E_NOT_SUPPORTED, power_GetSystemPowerStatusEx2(&s));
  EXPECT_FALSE(vsl::power::ExternalPowerPresent());
}

// Builds a raw broadcast: message at offset 0, four bytes left zero, Length at 8, payload from 12.
// Length and payloadBytes are separate so that a case can make them disagree.
std::vector<BYTE> Message(DWORD message, DWORD length, const void *payload, std::size_t payloadBytes) {
  std::vector<BYTE> m(12 + payloadBytes);
  std::memcpy(m.data(), &message, 4);
  std::memcpy(m.data() + 8, &length, 4);
  if (payloadBytes > 0) std::memcpy(m.data() + 12, payload, payloadBytes);
  return m;
}

TEST(BroadcastTest, NothingIsReadPastTheBytesOrTheLength) {
  const char16_t name[] = u"suspend";
  const char16_t longName[40] = u"abcdefghijklmnopqrstuvwxyzabcdefghijklm";  // 39, unterminated within 32
  struct Case {
    std::vector<BYTE> bytes;
    bool parsed;
    std::u16string state;
  };
  // The text ends at whichever comes first: terminator, Length, the bytes present or the room for
  // the state. Eleven bytes are one short of the 12-byte header and are refused. Length 6 leaves
  // three 2-byte characters; 8 payload bytes leave four although Length claims 200. The 64 bytes
  // of the long name hold 32 characters, of which 31 are kept.
  const std::vector<Case> cases = {
      {std::vector<BYTE>(11, 0), false, u""},
      {Message(PBT_TRANSITION, sizeof name, name, sizeof name), true, u"suspend"},
      {Message(PBT_TRANSITION, 6, name, sizeof name), true, u"sus"},           // Length cuts it
      {Message(PBT_TRANSITION, 200, name, 8), true, u"susp"},                  // the bytes cut it
      {Message(PBT_TRANSITION, sizeof longName, longName, 64), true, std::u16string(longName, 31)},
  };
  for (const Case &c : cases) {
    const auto b = vsl::power::ParseBroadcast(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    ASSERT_EQ(c.parsed, b.has_value());
    if (b) {
      EXPECT_EQ(c.state, b->state);
    }
  }
  POWER_BROADCAST_POWER_INFO info{};
  info.bBackupBatteryLifePercent = 42;
  const auto whole = Message(PBT_POWERINFOCHANGE, sizeof info, &info, sizeof info);
  auto b = vsl::power::ParseBroadcast(whole.data(), static_cast<DWORD>(whole.size()));
  ASSERT_TRUE(b && b->info);
  EXPECT_EQ(42, b->info->bBackupBatteryLifePercent);
  // All the bytes are there, but a Length of 24 does not cover the structure. The message still
  // parses and only its info stays empty, so callers must test info before using it.
  const auto cut = Message(PBT_POWERINFOCHANGE, 24, &info, sizeof info);
  b = vsl::power::ParseBroadcast(cut.data(), static_cast<DWORD>(cut.size()));
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->info);
}

// Unknown percentages and lifetimes become -1, whereas the AC line keeps its raw 255. The flags go
// through the same status codes as above: 0x09 gives 3 and 0x80 gives 0.
TEST(BroadcastTest, BatteryEventFieldsMarkUnknownValues) {
  POWER_BROADCAST_POWER_INFO info{};
  info.bACLineStatus = AC_LINE_UNKNOWN;
  info.bBatteryFlag = 0x09;
  info.bBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
  info.dwBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  info.dwBatteryFullLifeTime = 7200;
  info.bBackupBatteryFlag = 0x80;
  info.bBackupBatteryLifePercent = 60;
  const auto f = vsl::power::FieldsOf(info);
  EXPECT_EQ(255, f.acLineStatus);
  EXPECT_EQ(3, f.batteryStatus);
  EXPECT_EQ(-1, f.batteryPercentCapacity);
  EXPECT_EQ(-1, f.batteryLifeTime);
  EXPECT_EQ(7200, f.batteryFullLifeTime);
  EXPECT_EQ(0, f.backupBatteryStatus);
  EXPECT_EQ(60, f.backupBatteryPercentCapacity);
}

// The interruption callback for waits that should end by a message or by the pair being closed.
const auto kNever = [] { return false; };

TEST_F(PowerEventsTest, AnAcChangeReachesBothPairs) {
  Install();
  NotificationPair &power = vsl::power::PowerPair();
  NotificationPair &battery = vsl::power::BatteryPair();
  Broadcast b;
  // Before Initialize there is no queue to wait on, so Next returns at once instead of blocking.
  EXPECT_EQ(NotificationPair::Wait::InvalidHandle, power.Next(b, kNever));
  ASSERT_TRUE(power.Initialize());
  ASSERT_TRUE(power.Initialize());  // a second one keeps what stands
  ASSERT_TRUE(battery.Initialize());
  // One change of the AC line feeds both queues, each with its own kind of message: the power pair
  // learns that the status changed, the battery pair gets the full record.
  Bat().SetAcOnline(true);
  ASSERT_EQ(NotificationPair::Wait::Message, power.Next(b, kNever));
  EXPECT_EQ(PBT_POWERSTATUSCHANGE, b.message);
  ASSERT_EQ(NotificationPair::Wait::Message, battery.Next(b, kNever));
  ASSERT_EQ(PBT_POWERINFOCHANGE, b.message);
  ASSERT_TRUE(b.info);
  EXPECT_EQ(AC_LINE_ONLINE, b.info->bACLineStatus);
  EXPECT_TRUE(vsl::power::ExternalPowerPresent());
  power.Cleanup();
  // Cleanup may be repeated; afterwards the pair answers as it did before Initialize.
  power.Cleanup();
  EXPECT_EQ(NotificationPair::Wait::InvalidHandle, power.Next(b, kNever));
}

// Filter needs no queue, so the broadcasts are made by hand. It remembers the last transition's
// state, and a resume passes without clearing that memory, which is why "on" is still dropped
// after it.
TEST_F(PowerEventsTest, ARepeatedTransitionIsDroppedEvenAcrossAResume) {
  NotificationPair &pair = vsl::power::PowerPair();
  Broadcast on;
  on.message = PBT_TRANSITION;
  on.state = u"on";
  Broadcast resume;
  resume.message = PBT_RESUME;
  Broadcast other;
  other.message = PBT_POWERINFOCHANGE;
  ASSERT_TRUE(pair.Filter(on));
  EXPECT_FALSE(pair.Filter(on));
  ASSERT_TRUE(pair.Filter(resume));
  // The same resume is accepted a second time: only transitions are compared with what went
  // before.
  EXPECT_EQ(vsl::power::PowerEventKind::Resume, pair.Filter(resume)->kind);
  EXPECT_FALSE(pair.Filter(on));
  EXPECT_FALSE(pair.Filter(other));
  on.state = u"suspend";
  EXPECT_EQ(u"suspend", pair.Filter(on)->state);
}

TEST_F(PowerEventsTest, CleanupFromAnotherThreadEndsAWaitAndInterruptionToo) {
  Install();
  NotificationPair &pair = vsl::power::BatteryPair();
  ASSERT_TRUE(pair.Initialize());
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    Broadcast b;
    result = static_cast<int>(pair.Next(b, kNever));
  });
  // Until the waiter is in: Cleanup before it would make it find no handles,
  // a result just as good, so no sleep is needed for correctness.
  pair.Cleanup();
  waiter.join();
  EXPECT_TRUE(result == static_cast<int>(NotificationPair::Wait::Closed) ||
              result == static_cast<int>(NotificationPair::Wait::InvalidHandle));
  ASSERT_TRUE(pair.Initialize());
  Broadcast b;
  int asked = 0;
  // No message is due, so the wait wakes at its interval of 5 to ask the callback. The first
  // answer is false and the second true, which makes exactly two questions.
  EXPECT_EQ(NotificationPair::Wait::Interrupted, pair.Next(b, [&] { return ++asked == 2; }, 5));
  EXPECT_EQ(2, asked);
}

TEST_F(PowerEventsTest, AThousandInitializeCleanupCyclesLeaveNoHandle) {
  Install();
  NotificationPair &pair = vsl::power::PowerPair();
  // One cycle runs before the count is taken, so that anything created once on first use is not
  // mistaken for a leak. After that even one handle lost per cycle would show as 1000.
  ASSERT_TRUE(pair.Initialize());
  pair.Cleanup();
  const DWORD before = VslHostLiveHandleCount();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(pair.Initialize());
    pair.Cleanup();
  }
  EXPECT_EQ(before, VslHostLiveHandleCount());
}

}  // namespace
