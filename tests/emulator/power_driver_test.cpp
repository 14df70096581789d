// The emulated power extension "PMX1:" and battery "BAT1:" through the real
// device manager: their requests as raw records, what they keep across a
// restart, the battery's status and the power manager's reactions to it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "support/test_support.h"
#include "vslemu/control.h"
#include "vslemu/power.h"
#include "vslemu/terminal.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/power.h"
#include "vslhost/registry.h"
#include "vslproto/power.h"

namespace {

namespace pp = vsl::proto::power;
namespace pb = vsl::proto::battery;
namespace dp = vsl::proto::driver_parameter;
using vslemu::BatteryHardware;
using vslemu::PowerHardware;

// The expected numbers in the tests below come from this text. The main battery holds 2000 mAh at
// 50 %, so 1000 mAh remain, and `ac = false` starts every test on battery. Changing a value here
// means recalculating the figures in the tests that use it.
constexpr char kProfile[] = R"toml(
[terminal]
model = "T1"

[power]
sources = [0, 1, 7]
ac_user_idle = 11
battery_suspend = 22
wakeup_keys = [0x0D, 0x70, 0x71]
ac = false

[[battery]]
name = "Main"
capacity_mah = 2000
level = 50
cycle_count = 3
serial = 77
manufactured = "2024-02-03"

[[battery]]
name = "Backup"
level = 90
)toml";

// Each test gets a terminal installed on its own temporary folder. The helpers send raw requests
// to the two devices, while the tests reach the emulated hardware directly to play events such as
// a plug or a key.
class PowerDriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    Install();
  }
  // Returns void because ASSERT_TRUE needs that. A failure therefore leaves only this function,
  // and the calling test goes on.
  void Install() {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(kProfile), folder_.path(), &error)) << error;
  }
  // Stands for a restart: the same profile text is installed again on the same folder. A value
  // that differs from the profile afterwards must have been kept from the earlier run.
  void Reinstall() {
    vslemu::UninstallTerminal();
    Install();
  }
  // Opens the device, sends one request and closes it again, so no test depends on an open handle.
  // A failed open also gives FALSE, with the error CreateFileW left.
  static BOOL Call(const char16_t *device, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                   DWORD *returned = nullptr) {
    HANDLE h = CreateFileW(device, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD local = 0;
    // DeviceIoControl needs somewhere to put the byte count when there is no OVERLAPPED, so
    // `local` takes it for callers that don't ask.
    const BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inSize, out, outSize, returned ? returned : &local, nullptr);
    // Read before CloseHandle, which may change the last error, and put back after it. Callers can
    // then check GetLastError for the request itself.
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
  }
  // Timeouts, reset keys and the keyguard share this record, so `code` picks the group and `id`
  // the entry in it. The checks are EXPECT rather than ASSERT because the function returns a
  // value; a failed call adds a failure and yields 0.
  static DWORD Parameter(DWORD code, DWORD id) {
    dp::DriverParameterValue v{};
    EXPECT_TRUE(Call(pp::kStreamName, code, &id, 4, &v, sizeof v));
    EXPECT_EQ(v.type, dp::kTypeInteger);
    return v.value;
  }
  // Returns the result instead of checking it, so tests can use it for values that must be refused
  // as well.
  static BOOL SetParameter(DWORD code, DWORD id, DWORD value) {
    const dp::DriverParameterWrite w{id, dp::kTypeInteger, dp::kIntegerSize, value};
    return Call(pp::kStreamName, code, &w, sizeof w, nullptr, 0);
  }
  // The record carries its own type and size, and the driver checks them: a record of the right
  // length with other values is refused, as the wakeup test shows.
  static BOOL SetWakeup(BYTE key, BYTE enabled) {
    pp::PMX_WAKEUP_KEY_CHANGE c{};
    c.type = pp::kWakeupTableType;
    c.size = pp::kWakeupChangeSize;
    c.key = key;
    c.enabled = enabled;
    return Call(pp::kStreamName, pp::IOCTL_PMX_SET_WAKEUP_KEY, &c, sizeof c, nullptr, 0);
  }
  // TRUE asks for a fresh reading from the driver instead of the cached one, so a change made just
  // before is seen. Some tests call it only for that effect.
  static SYSTEM_POWER_STATUS_EX2 Status() {
    SYSTEM_POWER_STATUS_EX2 s{};
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), sizeof s);
    return s;
  }
  // Looks the battery up on each call, because Reinstall replaces the installed terminal. It must
  // not be called between UninstallTerminal and Install.
  static BatteryHardware &Battery() { return *BatteryHardware::Installed(); }

  // Lives as long as the test, so the files in it outlast UninstallTerminal and are found by the
  // next Install.
  vsltest::TempDir folder_;
};

TEST_F(PowerDriverTest, WrongSizesAreRefusedPerCode) {
  struct Case {
    const char16_t *device;
    DWORD code;
    DWORD in, out;
    DWORD error;
  };
  // Each row has one thing wrong. A bad input size gives ERROR_INVALID_PARAMETER, whether too
  // short or too long (3 or 8 bytes where 4 are due); a short output buffer gives
  // ERROR_INSUFFICIENT_BUFFER; an unknown code gives ERROR_NOT_SUPPORTED.
  const Case cases[] = {
      {pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE_COUNT, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE, 3, 4, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE, 4, 3, ERROR_INSUFFICIENT_BUFFER},
      {pp::kStreamName, dp::IOCTL_GET_PARAMETER, 8, 12, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, dp::IOCTL_GET_PARAMETER, 4, 8, ERROR_INSUFFICIENT_BUFFER},
      {pp::kStreamName, dp::IOCTL_SET_PARAMETER, 12, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_SET_WAKEUP_KEY, 16, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_SET_WAKEUP_KEY, 20, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_GET_RESET_KEY, 4, 8, ERROR_INSUFFICIENT_BUFFER},
      {pp::kStreamName, pp::IOCTL_PMX_SET_RESET_KEY, 15, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_GET_KEYGUARD, 0, 12, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_SET_KEYGUARD, 4, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, pp::IOCTL_PMX_SET_DEVICE_POWER, 4, 0, ERROR_INVALID_PARAMETER},
      {pp::kStreamName, 0x80142FFF, 0, 0, ERROR_NOT_SUPPORTED},
      {pb::kStreamName, IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, 0, 55, ERROR_INSUFFICIENT_BUFFER},
      {pb::kStreamName, pb::IOCTL_BAT_READ_REGISTER, 2, 2, ERROR_INVALID_PARAMETER},
      {pb::kStreamName, pb::IOCTL_BAT_READ_REGISTER, 1, 1, ERROR_INSUFFICIENT_BUFFER},
      {pb::kStreamName, pb::IOCTL_BAT_GET_SUSPEND_THRESHOLD, 0, 15, ERROR_INSUFFICIENT_BUFFER},
      {pb::kStreamName, pb::IOCTL_BAT_SET_SUSPEND_THRESHOLD, 3, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " in " + std::to_string(c.in) + " out " + std::to_string(c.out));
    std::vector<BYTE> in(c.in + 1, 0), out(c.out + 1, 0);
    // Names a register the battery does answer, so the register rows fail for their sizes and not
    // for an unknown command.
    if (c.in >= 1) in[0] = pb::kSbsCycleCount;
    EXPECT_FALSE(Call(c.device, c.code, c.in ? in.data() : nullptr, c.in, c.out ? out.data() : nullptr, c.out));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(PowerDriverTest, SourcesAndTimeoutsComeFromTheProfileAndSetsPersist) {
  DWORD count = 0;
  ASSERT_TRUE(Call(pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE_COUNT, nullptr, 0, &count, 4));
  EXPECT_EQ(count, 3u);
  // Indexes count from 0, so index 2 is the third entry of `sources = [0, 1, 7]`. Index 3 is the
  // first one past the end and must fail.
  DWORD index = 2, id = 0;
  ASSERT_TRUE(Call(pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE, &index, 4, &id, 4));
  EXPECT_EQ(id, 7u);
  index = 3;
  EXPECT_FALSE(Call(pp::kStreamName, pp::IOCTL_PMX_GET_POWER_SOURCE, &index, 4, &id, 4));

  EXPECT_EQ(Parameter(dp::IOCTL_GET_PARAMETER, pp::kTimeoutAcUserIdle), 11u);
  EXPECT_EQ(Parameter(dp::IOCTL_GET_PARAMETER, pp::kTimeoutBatterySuspend), 22u);
  ASSERT_TRUE(SetParameter(dp::IOCTL_SET_PARAMETER, pp::kTimeoutBatteryUserIdle, 45));
  // The count is one past the last valid timeout id, so this checks the upper bound exactly.
  EXPECT_FALSE(SetParameter(dp::IOCTL_SET_PARAMETER, pp::kTimeoutCount, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The power manager drives its timers from what the registry holds (on battery here).
  VslHostPowerInfo info{};
  VslHostPowerGetInfo(&info);
  // Slot 0 shows the 45 just set through the driver, slot 2 the profile's `battery_suspend`.
  EXPECT_EQ(info.timeouts[0], 45u);
  EXPECT_EQ(info.timeouts[2], 22u);

  Reinstall();  // the profile's default does not override what was set
  EXPECT_EQ(Parameter(dp::IOCTL_GET_PARAMETER, pp::kTimeoutBatteryUserIdle), 45u);
}

TEST_F(PowerDriverTest, WakeupTableAsksForMoreRoomAndKeepsChanges) {
  BYTE small[pp::kWakeupTableFirstAnswer] = {};
  DWORD returned = 0;
  EXPECT_FALSE(Call(pp::kStreamName, pp::IOCTL_PMX_GET_WAKEUP_KEYS, nullptr, 0, small, sizeof small, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The call fails but still reports the size it needs: 8 bytes of header and 2 for each of the
  // three keys, 14 in all. A caller can allocate that and ask again.
  EXPECT_EQ(returned, 8u + 6u);  // three pairs

  // 0x70 is already in the table and is changed in place, so it stays at index 1. 0x20 is new and
  // goes to the end, which makes four keys with 0x20 at index 3.
  ASSERT_TRUE(SetWakeup(0x70, 0));
  ASSERT_TRUE(SetWakeup(0x20, 1));
  // The length is right here, so only the type and size fields inside the record can cause the
  // refusal.
  pp::PMX_WAKEUP_KEY_CHANGE bad{};
  bad.type = 1;
  bad.size = 2;
  EXPECT_FALSE(Call(pp::kStreamName, pp::IOCTL_PMX_SET_WAKEUP_KEY, &bad, sizeof bad, nullptr, 0));
  Reinstall();
  const auto keys = PowerHardware::Installed()->WakeupKeys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[1].key, 0x70);
  EXPECT_FALSE(keys[1].enabled);
  EXPECT_EQ(keys[3].key, 0x20);
  EXPECT_TRUE(keys[3].enabled);
}

TEST_F(PowerDriverTest, ResetKeysAndKeyguardCheckTheirValuesAndPersist) {
  EXPECT_EQ(Parameter(pp::IOCTL_PMX_GET_RESET_KEY, pp::kResetKeyCold), 1u);
  ASSERT_TRUE(SetParameter(pp::IOCTL_PMX_SET_RESET_KEY, pp::kResetKeyCold, 0));
  // Refused for the id, one past the last key; the next line is refused for the value, since 2 is
  // neither off nor on.
  EXPECT_FALSE(SetParameter(pp::IOCTL_PMX_SET_RESET_KEY, pp::kResetKeyCount, 0));
  EXPECT_FALSE(SetParameter(pp::IOCTL_PMX_SET_RESET_KEY, pp::kResetKeyWarm, 2));
  ASSERT_TRUE(SetParameter(pp::IOCTL_PMX_SET_KEYGUARD, 0, pp::kKeyguardOn));
  EXPECT_FALSE(SetParameter(pp::IOCTL_PMX_SET_KEYGUARD, 0, 5));
  Reinstall();
  EXPECT_EQ(Parameter(pp::IOCTL_PMX_GET_RESET_KEY, pp::kResetKeyCold), 0u);
  // Also shows that the refused 5 did not replace the value set before it.
  EXPECT_EQ(Parameter(pp::IOCTL_PMX_GET_KEYGUARD, 0), pp::kKeyguardOn);
}

TEST_F(PowerDriverTest, StatusFollowsLevelAndAcLine) {
  struct Case {
    uint32_t level;
    bool ac;
    BYTE flag;
    DWORD life;
    DWORD voltage;
    LONG current;
  };
  // 2000 mAh, threshold 5 % = 100 mAh.
  const Case cases[] = {
      {50, false, BATTERY_FLAG_HIGH, 1000 * 3600 / 250, 3750, -250},
      {20, false, BATTERY_FLAG_LOW, 400 * 3600 / 250, 3480, -250},
      {5, false, BATTERY_FLAG_CRITICAL, 100 * 3600 / 250, 3345, -250},
      {50, true, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING, BATTERY_LIFE_UNKNOWN, 3750, 500},
      {100, true, BATTERY_FLAG_HIGH, BATTERY_LIFE_UNKNOWN, 4200, 0},
  };
  VslHostPowerSetResumeDelay(1);  // the critical case suspends
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + (c.ac ? " on AC" : " on battery"));
    Battery().SetAcOnline(c.ac);
    // The first argument selects the backup battery when true. With false only the main one
    // changes, so the backup stays at 90 in every row.
    Battery().SetLevel(false, c.level);
    const auto s = Status();
    EXPECT_EQ(s.ACLineStatus, c.ac ? AC_LINE_ONLINE : AC_LINE_OFFLINE);
    EXPECT_EQ(s.BatteryFlag, c.flag);
    EXPECT_EQ(s.BatteryLifePercent, c.level);
    EXPECT_EQ(s.BatteryLifeTime, c.life);
    EXPECT_EQ(s.BatteryVoltage, c.voltage);
    EXPECT_EQ(s.BatteryCurrent, c.current);
    EXPECT_EQ(s.BackupBatteryLifePercent, 90);
  }
  // Takes the main battery out. Its level must then read as unknown, not as 0 or as the last
  // value.
  Battery().SetPresent(false, false);
  const auto removed = Status();
  EXPECT_EQ(removed.BatteryFlag, BATTERY_FLAG_NO_BATTERY);
  EXPECT_EQ(removed.BatteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);
}

TEST_F(PowerDriverTest, SmartBatteryRegistersAndTheThresholdRange) {
  const auto reg = [](BYTE command) {
    uint16_t v = 0;
    EXPECT_TRUE(Call(pb::kStreamName, pb::IOCTL_BAT_READ_REGISTER, &command, 1, &v, 2));
    return v;
  };
  EXPECT_EQ(reg(pb::kSbsFullChargeCapacity), 2000);
  EXPECT_EQ(reg(pb::kSbsCycleCount), 3);
  EXPECT_EQ(reg(pb::kSbsSerialNumber), 77);
  // The date is packed into 16 bits: the day in the low five, the month times 32, the years since
  // 1980 times 512. For 2024-02-03 that is 22528 + 64 + 3 = 22595.
  EXPECT_EQ(reg(pb::kSbsManufactureDate), (2024 - 1980) * 512 + 2 * 32 + 3);
  BYTE unknown = 0x55;
  uint16_t v = 0;
  EXPECT_FALSE(Call(pb::kStreamName, pb::IOCTL_BAT_READ_REGISTER, &unknown, 1, &v, 2));

  pb::BAT_SUSPEND_THRESHOLD t{};
  ASSERT_TRUE(Call(pb::kStreamName, pb::IOCTL_BAT_GET_SUSPEND_THRESHOLD, nullptr, 0, &t, sizeof t));
  // In mAh: 100 is 5 % of the 2000 mAh capacity, and the highest allowed value, 400, is 20 %. The
  // 401 below is the first value out of range.
  EXPECT_EQ(t.current, 100u);
  EXPECT_EQ(t.lowest, 0u);
  EXPECT_EQ(t.highest, 400u);
  DWORD value = 401;
  EXPECT_FALSE(Call(pb::kStreamName, pb::IOCTL_BAT_SET_SUSPEND_THRESHOLD, &value, 4, nullptr, 0));
  value = 150;
  ASSERT_TRUE(Call(pb::kStreamName, pb::IOCTL_BAT_SET_SUSPEND_THRESHOLD, &value, 4, nullptr, 0));
  // With no capacity left the register must still answer, and with 0; `reg` checks that the
  // request itself succeeds.
  Battery().Calibrate(0);
  EXPECT_EQ(reg(pb::kSbsFullChargeCapacity), 0);
}

TEST_F(PowerDriverTest, ABatteryKeepsItsChargeAcrossARestart) {
  Battery().SetLevel(false, 33);
  Battery().SetAcOnline(true);
  // A value below zero, so that losing the sign in the saved state would show.
  Battery().SetTemperature(false, -15);
  Reinstall();
  EXPECT_EQ(Battery().Info(false).level, 33u);
  EXPECT_EQ(Battery().Info(false).temperature, -15);
  EXPECT_TRUE(Battery().AcOnline());
  EXPECT_TRUE(vslemu::ExternalPowerPresent());
}

TEST_F(PowerDriverTest, AHostileStateFileIsNotReadAndTheProfileHolds) {
  vslemu::UninstallTerminal();
  const std::string file = folder_.path() + "/battery-state.txt";
  // Written while no terminal is installed, so the next Install finds it. Of the four lines only
  // the first is usable: `abc` is no number, 101 is above 100 % and `bogus` has no value. The bad
  // lines after it must not undo the 7.
  emutest::WriteAll(file, "main.level=7\nmain.level=abc\nmain.level=101\nbogus\n");
  Install();
  EXPECT_EQ(Battery().Info(false).level, 7u);  // the one good line
  vslemu::UninstallTerminal();
  std::remove(file.c_str());
  // /dev/zero never ends, so a reader that followed the link and read to the end would hang. The
  // level falls back to the profile's 50. The old file has to go first, because symlink fails on
  // an existing name.
  ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
  Install();
  EXPECT_EQ(Battery().Info(false).level, 50u);
}

// A read end with a notification request, as applications make them.
class Notifications {
 public:
  // Room for 20 messages, opened for reading. Create the object before causing the event, since
  // the manager only sends to requests it already has.
  explicit Notifications(DWORD mask) {
    MSGQUEUEOPTIONS o{sizeof o, 0, 20, pp::kNotificationMessageSize, TRUE};
    read_ = CreateMsgQueue(nullptr, &o);
    request_ = RequestPowerNotifications(read_, mask);
  }
  ~Notifications() {
    // The request ends before its queue closes, so the manager is not left with a request for a
    // closed queue.
    StopPowerNotifications(request_);
    CloseMsgQueue(read_);
  }
  // The next message of `kind` within 2 s (others are skipped); its bytes.
  std::vector<BYTE> Next(DWORD kind) {
    for (;;) {
      std::vector<BYTE> b(pp::kNotificationMessageSize);
      DWORD read = 0, flags = 0;
      // The 2 s apply to each read, so skipped messages can lengthen the whole wait. An empty
      // result means that nothing came in time.
      if (!ReadMsgQueue(read_, b.data(), static_cast<DWORD>(b.size()), &read, 2000, &flags)) return {};
      DWORD message = 0;
      std::memcpy(&message, b.data(), 4);
      // Cut to the bytes received, so callers can check the exact message size.
      b.resize(read);
      if (message == kind) return b;
    }
  }

 private:
  HANDLE read_ = nullptr, request_ = nullptr;
};

TEST_F(PowerDriverTest, AcLineChangeSendsStatusAndInformationChanges) {
  Notifications n(PBT_POWERSTATUSCHANGE | PBT_POWERINFOCHANGE);
  Status();  // let the manager take the battery as it is
  Battery().SetAcOnline(true);
  const auto info = n.Next(PBT_POWERINFOCHANGE);
  // A 12-byte header comes before the payload in each message, which is why the payload is copied
  // from offset 12.
  ASSERT_EQ(info.size(), 12u + sizeof(POWER_BROADCAST_POWER_INFO));
  POWER_BROADCAST_POWER_INFO p{};
  std::memcpy(&p, info.data() + 12, sizeof p);
  EXPECT_EQ(p.bACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(p.bBatteryLifePercent, 50);
  EXPECT_EQ(p.dwBatteryLifeTime, BATTERY_LIFE_UNKNOWN);
  // The wait above dropped whatever came before the information message, so a status change must
  // still follow it.
  EXPECT_FALSE(n.Next(PBT_POWERSTATUSCHANGE).empty());
}

TEST_F(PowerDriverTest, DrainingBelowTheThresholdSuspendsAndAWakeupKeyResumes) {
  Notifications n(PBT_TRANSITION | PBT_RESUME);
  Battery().SetLevel(false, 4);  // 80 mAh of 2000, below 100
  const auto suspended = n.Next(PBT_TRANSITION);
  ASSERT_FALSE(suspended.empty());
  // For a transition the payload is the name of the new state, as zero-terminated UTF-16.
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(static_cast<const void *>(suspended.data() + 12))), u"suspend");
  EXPECT_FALSE(PowerHardware::Installed()->PressKey(0x41));  // not in the table
  EXPECT_TRUE(PowerHardware::Installed()->PressKey(0x70));
  EXPECT_FALSE(n.Next(PBT_RESUME).empty());
}

TEST_F(PowerDriverTest, ARateSleepsUntilTheNextPercent) {
  Notifications n(PBT_POWERINFOCHANGE);
  Status();
  // The rate is in percent per minute: 6000 a minute is 100 a second, or 1 % every 10 ms. Two
  // messages are awaited to show that the countdown starts again after the first.
  Battery().SetRate(6000);  // 1 % every 10 ms, draining on battery
  ASSERT_FALSE(n.Next(PBT_POWERINFOCHANGE).empty());
  ASSERT_FALSE(n.Next(PBT_POWERINFOCHANGE).empty());
  Battery().SetRate(0);
  EXPECT_LT(Battery().Info(false).level, 50u);
}

TEST_F(PowerDriverTest, ControlCommandsPlayTheHardware) {
  using vslemu::control::Execute;
  EXPECT_EQ(Execute({"power", "ac", "on"}, false).exit, 0);
  EXPECT_TRUE(Battery().AcOnline());
  EXPECT_EQ(Execute({"battery", "set", "42%"}, false).exit, 0);
  // Takes 2 points off the backup's 90, giving the 88 checked below.
  EXPECT_EQ(Execute({"battery", "set", "drain", "2", "--backup"}, false).exit, 0);
  EXPECT_EQ(Execute({"battery", "set", "chemistry", "NiMH"}, false).exit, 0);
  EXPECT_EQ(Battery().Info(false).level, 42u);
  EXPECT_EQ(Battery().Info(true).level, 88u);
  EXPECT_EQ(Battery().Info(false).chemistry, BATTERY_CHEMISTRY_NIMH);
  // Exit code 2 stands for a bad argument, such as a level above 100, an unknown chemistry or a
  // key that does not fit in a byte. Code 1 is for a valid command that cannot be done now: there
  // is nothing to resume while the terminal is on.
  EXPECT_EQ(Execute({"battery", "set", "101"}, false).exit, 2);
  EXPECT_EQ(Execute({"battery", "set", "chemistry", "Coal"}, false).exit, 2);
  EXPECT_EQ(Execute({"power", "resume"}, false).exit, 1);
  EXPECT_EQ(Execute({"power", "key", "0x100"}, false).exit, 2);
  const auto state = Execute({"power", "state"}, true);
  EXPECT_EQ(state.exit, 0);
  EXPECT_NE(state.out.find("\"state\":\"on\""), std::string::npos) << state.out;
}

}  // namespace
