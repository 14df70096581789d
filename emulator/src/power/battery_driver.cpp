// The emulated battery driver "BAT1:": the main and backup battery and the
// AC line, the platform's power status request, smart-battery registers and
// the suspend threshold.
//
// What it reports follows from the level (percent of the full-charge
// capacity) and the AC line:
//   voltage   3300 + 9 mV per percent (4.2 V full), backup 2500 + 5 mV per percent
//   current   +500 mA charging on AC below 100 %, 0 full on AC, -250 mA on battery
//   life      remaining mAh at 250 mA, unknown on AC (and when uncalibrated)
//   flags     critical at or below the suspend threshold (5 % when uncalibrated),
//             low at or below 20 %, else high; charging on AC below 100 %;
//             no battery when removed
// A battery keeps its charge: every change is written to battery-state.txt
// in the terminal folder (a new file, then renamed) and read back at start.
// With a rate, a thread of the driver's own sleeps until the next 1 %
// crossing; with none it sleeps until told otherwise, costing nothing.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "power/power_internal.h"
#include "terminal/drivers.h"
#include "vslemu/display.h"
#include "vslemu/terminal.h"
#include "vslhost/folder.h"

namespace vslemu {

BatteryHardware::~BatteryHardware() = default;

BatteryHardware *BatteryHardware::Of(const Terminal &terminal) {
  return terminal.Driver<BatteryHardware>(vsl::proto::battery::kStreamName);
}

BatteryHardware *BatteryHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

bool ExternalPowerPresent() {
  BatteryHardware *b = BatteryHardware::Installed();
  return b == nullptr || b->AcOnline();
}

namespace {

namespace pb = vsl::proto::battery;
using power::BatteryConfig;
using power::BatteryModel;

constexpr int32_t kChargeCurrent = 500;
constexpr int32_t kDrainCurrent = 250;
constexpr uint32_t kLowPercent = 20;
constexpr uint32_t kUncalibratedCriticalPercent = 5;
constexpr uint32_t kHighestThresholdPercent = 20;

class BatteryDriver final : public BatteryHardware {
 public:
  BatteryDriver(BatteryConfig config, std::string stateFile)
      : BatteryHardware(pb::kStreamName), c_(std::move(config)), stateFile_(std::move(stateFile)) {
    if (!stateFile_.empty()) {
      std::string text;
      vslhost::folder::Error err;
      const auto read = vslhost::folder::ReadPath(stateFile_, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings),
                                                  &text, &err);
      if (read == vslhost::folder::ReadResult::Ok) {
        std::vector<std::string> problems;
        power::ParseBatteryState(text, &c_, &problems);
        for (const auto &p : problems) Debug(stateFile_ + ": " + p);
      } else if (read != vslhost::folder::ReadResult::Missing) {
        Debug(err.text + "; the batteries start from the profile");
      }
    }
    if (!c_.thresholdMah) c_.thresholdMah = c_.main.capacityMah * c_.thresholdPercent / 100;
    ClampThresholdLocked();
    rateThread_ = std::thread([this] { RunRate(); });
  }

  ~BatteryDriver() override {
    Deactivate();
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (rateThread_.joinable()) rateThread_.join();
  }

  // --- control -----------------------------------------------------------

  bool AcOnline() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return c_.ac;
  }
  void SetAcOnline(bool online) override {
    Change([&](BatteryConfig &c) {
      c.ac = online;
      return true;
    });
    // The backlight takes its timeouts from the power source; told after the
    // battery's own lock is let go.
    if (BacklightHardware *light = BacklightHardware::Installed()) light->SetAcPower(online);
  }
  bool SetLevel(bool backup, uint32_t percent) override {
    return Change([&](BatteryConfig &c) { return SetOf(c, backup, [&](BatteryModel &b) { b.level = std::min(percent, 100u); }); });
  }
  bool Drain(bool backup, uint32_t percent) override {
    return Change([&](BatteryConfig &c) {
      return SetOf(c, backup, [&](BatteryModel &b) { b.level = b.level > percent ? b.level - percent : 0; });
    });
  }
  bool Charge(bool backup, uint32_t percent) override {
    return Change([&](BatteryConfig &c) {
      return SetOf(c, backup, [&](BatteryModel &b) {
        const bool cycled = b.level < 100 && b.level + percent >= 100;
        b.level = std::min(100u, b.level + std::min(percent, 100u));
        if (cycled && !backup) ++b.cycleCount;
      });
    });
  }
  bool SetPresent(bool backup, bool present) override {
    return Change([&](BatteryConfig &c) { return SetOf(c, backup, [&](BatteryModel &b) { b.present = present; }); });
  }
  bool SetChemistry(bool backup, uint8_t chemistry) override {
    return Change([&](BatteryConfig &c) { return SetOf(c, backup, [&](BatteryModel &b) { b.chemistry = chemistry; }); });
  }
  bool SetTemperature(bool backup, int32_t tenths) override {
    return Change([&](BatteryConfig &c) { return SetOf(c, backup, [&](BatteryModel &b) { b.temperature = tenths; }); });
  }
  void Calibrate(uint32_t capacityMah) override {
    Change([&](BatteryConfig &c) {
      c.main.capacityMah = std::min<uint32_t>(capacityMah, 0xFFFF);
      ClampThresholdLocked();
      return true;
    });
  }
  void SetRate(uint32_t percentPerMinute) override {
    Change([&](BatteryConfig &c) {
      c.rate = std::min<uint32_t>(percentPerMinute, 6000);
      return true;
    });
  }
  uint32_t Rate() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return c_.rate;
  }
  BatteryInfo Info(bool backup) const override {
    std::lock_guard<std::mutex> lk(mu_);
    const BatteryModel &b = backup ? c_.backup : c_.main;
    BatteryInfo i;
    i.present = b.fitted && b.present;
    i.level = b.level;
    i.capacityMah = b.capacityMah;
    i.chemistry = b.chemistry;
    i.temperature = b.temperature;
    i.cycleCount = b.cycleCount;
    return i;
  }
  pb::BAT_SUSPEND_THRESHOLD Threshold() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return ThresholdLocked();
  }
  SYSTEM_POWER_STATUS_EX2 Status() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return StatusLocked();
  }
  std::string StateFile() const override { return stateFile_; }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    static constexpr Request<BatteryDriver> kTable[] = {
        {IOCTL_BATTERY_GETSYSTEMPOWERSTATUSEX2, {0, false, sizeof(SYSTEM_POWER_STATUS_EX2)},
         [](BatteryDriver &d, IoRequest &q) -> BOOL {
           const SYSTEM_POWER_STATUS_EX2 s = d.Status();
           std::memcpy(q.out, &s, sizeof s);
           *q.returned = sizeof s;
           return TRUE;
         }},
        {pb::IOCTL_BAT_READ_REGISTER, {1, true, 2},
         [](BatteryDriver &d, IoRequest &q) -> BOOL {
           uint16_t value = 0;
           if (!d.Register(q.in[0], &value)) return Fail(ERROR_NOT_SUPPORTED);
           std::memcpy(q.out, &value, sizeof value);
           *q.returned = sizeof value;
           return TRUE;
         }},
        {pb::IOCTL_BAT_GET_SUSPEND_THRESHOLD, {0, false, sizeof(pb::BAT_SUSPEND_THRESHOLD)},
         [](BatteryDriver &d, IoRequest &q) -> BOOL {
           const pb::BAT_SUSPEND_THRESHOLD t = d.Threshold();
           std::memcpy(q.out, &t, sizeof t);
           *q.returned = sizeof t;
           return TRUE;
         }},
        {pb::IOCTL_BAT_SET_SUSPEND_THRESHOLD, {4, true, 0},
         [](BatteryDriver &d, IoRequest &q) -> BOOL {
           uint32_t value = 0;
           std::memcpy(&value, q.in, sizeof value);
           bool inRange = false;
           d.Change([&](BatteryConfig &c) {
             const pb::BAT_SUSPEND_THRESHOLD t = d.ThresholdLocked();
             inRange = value >= t.lowest && value <= t.highest;
             if (inRange) c.thresholdMah = value;
             return inRange;
           });
           return inRange ? TRUE : Fail(ERROR_INVALID_PARAMETER);
         }},
    };
    return Dispatch<BatteryDriver>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  template <class F>
  static bool SetOf(BatteryConfig &c, bool backup, F &&f) {
    BatteryModel &b = backup ? c.backup : c.main;
    if (!b.fitted) return false;
    f(b);
    return true;
  }

  // Applies a change under the lock, then tells the power manager (which
  // reads the status back on its own thread) and keeps it: listeners hear of
  // the change without waiting for the state file's sync.
  template <class F>
  bool Change(F &&f) {
    std::string text;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (!f(c_)) return false;
      text = power::FormatBatteryState(c_);
    }
    changed_.notify_all();
    PowerPolicyNotify(PPN_POWERCHANGE, 0);
    Save(text);
    return true;
  }

  void Save(const std::string &text) {
    if (stateFile_.empty()) return;
    // One writer at a time, so an older state never lands over a newer one.
    std::lock_guard<std::mutex> lk(saveMu_);
    vslhost::folder::Error err;
    if (!vslhost::folder::WritePath(stateFile_, text, 0600, &err)) Debug("battery state not kept: " + err.text);
  }

  void ClampThresholdLocked() {
    const pb::BAT_SUSPEND_THRESHOLD t = ThresholdLocked();
    c_.thresholdMah = std::clamp(c_.thresholdMah.value_or(0), t.lowest, t.highest);
  }

  pb::BAT_SUSPEND_THRESHOLD ThresholdLocked() const {
    pb::BAT_SUSPEND_THRESHOLD t{};
    t.lowest = 0;
    t.highest = c_.main.capacityMah * kHighestThresholdPercent / 100;
    t.current = std::min(c_.thresholdMah.value_or(0), t.highest);
    return t;
  }

  bool MainPresent() const { return c_.main.fitted && c_.main.present; }

  uint32_t RemainingMah() const { return c_.main.capacityMah * c_.main.level / 100; }

  bool CriticalLocked() const {
    if (c_.main.capacityMah == 0) return c_.main.level <= kUncalibratedCriticalPercent;
    return RemainingMah() <= ThresholdLocked().current;
  }

  int32_t CurrentLocked() const {
    if (!MainPresent()) return 0;
    if (c_.ac) return c_.main.level < 100 ? kChargeCurrent : 0;
    return -kDrainCurrent;
  }

  SYSTEM_POWER_STATUS_EX2 StatusLocked() const {
    SYSTEM_POWER_STATUS_EX2 s{};
    s.ACLineStatus = c_.ac ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
    s.BatteryLifeTime = s.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    s.BackupBatteryLifeTime = s.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    if (MainPresent()) {
      const BatteryModel &b = c_.main;
      s.BatteryFlag = CriticalLocked()          ? BATTERY_FLAG_CRITICAL
                      : b.level <= kLowPercent ? BATTERY_FLAG_LOW
                                               : BATTERY_FLAG_HIGH;
      if (c_.ac && b.level < 100) s.BatteryFlag |= BATTERY_FLAG_CHARGING;
      s.BatteryLifePercent = static_cast<BYTE>(b.level);
      if (!c_.ac && b.capacityMah != 0) {
        s.BatteryLifeTime = RemainingMah() * 3600u / kDrainCurrent;
        s.BatteryFullLifeTime = b.capacityMah * 3600u / kDrainCurrent;
      }
      s.BatteryVoltage = 3300 + 9 * b.level;
      s.BatteryCurrent = CurrentLocked();
      s.BatteryAverageCurrent = s.BatteryCurrent;
      s.BatteryAverageInterval = 60000;
      s.BatterymAHourConsumed = static_cast<LONG>(b.capacityMah - RemainingMah());
      s.BatteryTemperature = b.temperature;
      s.BatteryChemistry = b.chemistry;
    } else {
      s.BatteryFlag = BATTERY_FLAG_NO_BATTERY;
      s.BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
      s.BatteryChemistry = BATTERY_CHEMISTRY_UNKNOWN;
    }
    if (c_.backup.fitted && c_.backup.present) {
      s.BackupBatteryFlag = c_.backup.level <= kLowPercent ? BATTERY_FLAG_LOW : BATTERY_FLAG_HIGH;
      s.BackupBatteryLifePercent = static_cast<BYTE>(c_.backup.level);
      s.BackupBatteryVoltage = 2500 + 5 * c_.backup.level;
    } else {
      s.BackupBatteryFlag = BATTERY_FLAG_NO_BATTERY;
      s.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    }
    return s;
  }

  bool Register(BYTE command, uint16_t *value) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (!MainPresent()) return false;
    const BatteryModel &b = c_.main;
    switch (command) {
      case pb::kSbsTemperature: *value = static_cast<uint16_t>(b.temperature + 2732); return true;
      case pb::kSbsVoltage: *value = static_cast<uint16_t>(3300 + 9 * b.level); return true;
      case pb::kSbsCurrent: *value = static_cast<uint16_t>(static_cast<int16_t>(CurrentLocked())); return true;
      case pb::kSbsRelativeCharge: *value = static_cast<uint16_t>(b.level); return true;
      case pb::kSbsRemainingCapacity: *value = static_cast<uint16_t>(RemainingMah()); return true;
      case pb::kSbsFullChargeCapacity: *value = static_cast<uint16_t>(b.capacityMah); return true;
      case pb::kSbsCycleCount: *value = static_cast<uint16_t>(b.cycleCount); return true;
      case pb::kSbsManufactureDate: *value = b.manufactureDate; return true;
      case pb::kSbsSerialNumber: *value = b.serial; return true;
      default: return false;
    }
  }

  // Sleeps until the next 1 % crossing of the main battery at the rate, or
  // until the rate, the AC line or the level changes.
  void RunRate() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stopping_) {
      if (c_.rate == 0 || !MainPresent()) {
        changed_.wait(lk);
        continue;
      }
      const BatteryConfig before = c_;
      const auto step = std::chrono::microseconds(60'000'000ll / c_.rate);
      const bool changedMeanwhile = changed_.wait_for(lk, step, [&] {
        return stopping_ || c_.rate != before.rate || c_.ac != before.ac || c_.main.level != before.main.level ||
               c_.main.present != before.main.present;
      });
      if (changedMeanwhile) continue;
      const bool charging = c_.ac;
      if ((charging && c_.main.level >= 100) || (!charging && c_.main.level == 0)) {
        changed_.wait(lk);  // full or empty: nothing to do until something changes
        continue;
      }
      lk.unlock();
      if (charging)
        Charge(false, 1);
      else
        Drain(false, 1);
      lk.lock();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  BatteryConfig c_;
  bool stopping_ = false;
  const std::string stateFile_;
  std::mutex saveMu_;
  std::thread rateThread_;
};

}  // namespace

bool MakeBatteryDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("battery")) return true;  // a terminal without batteries
  BatteryConfig config;
  if (!power::ReadBatteryConfig(terminal.profile(), &config, error)) return false;
  const std::string file = terminal.folder().empty() ? std::string() : terminal.folder() + "/battery-state.txt";
  if (!terminal.AddDriver(std::make_unique<BatteryDriver>(std::move(config), file), error)) return false;
  // The backlight is made first and starts on external power; it follows the
  // AC line from here.
  if (BacklightHardware *light = BacklightHardware::Of(terminal)) light->SetAcPower(BatteryHardware::Of(terminal)->AcOnline());
  // The power manager takes the battery's status as its starting point.
  PowerPolicyNotify(PPN_POWERCHANGE, 0);
  return true;
}

}  // namespace vslemu
