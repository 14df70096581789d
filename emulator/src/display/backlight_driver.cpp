// The backlight driver "BKL1:": the two lights' settings, kept where the
// control panel keeps them (HKEY_CURRENT_USER "ControlPanel\\Backlight"), so
// what the driver answers and what the library's registry fallback reads are
// one store; the change events make the driver take the key's values again.
//
// Each light is on, dimmed or off from the time since the last activity, its
// always-on switch and the timeouts of the current power source; a light
// with a sensor stays off while the ambient level is above its threshold.
// The light's thread sleeps until the next timeout is due, or for good when
// none is pending.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "display/display_internal.h"
#include "terminal/drivers.h"
#include "vslhost/kernel.h"
#include "vslproto/backlight.h"
#include "vslproto/driver_parameter.h"

namespace vslemu {
namespace {

namespace bkl = vsl::proto::backlight;
namespace param = vsl::proto::driver_parameter;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kAlwaysOn = bkl::kAlwaysOnTime;

// Pocket PC timeouts are seconds in the registry and milliseconds in the
// driver's parameters.
uint32_t SecondsToMs(uint32_t s) {
  // Widened before the product: 5000000 s is 5000000000 ms, past 32 bits. Anything that reaches
  // kAlwaysOn is held there instead of wrapping to a short timeout.
  const uint64_t ms = static_cast<uint64_t>(s) * 1000;
  return ms >= kAlwaysOn ? kAlwaysOn : static_cast<uint32_t>(ms);
}
// A result of 0 stands for always on, from kAlwaysOn as well as from 0 ms. A non-zero time under a
// second becomes 1 so that it is not taken for that: 400 gives 1, while 2500 is cut to 2.
uint32_t MsToSeconds(uint32_t ms) {
  if (ms == kAlwaysOn) return 0;
  if (ms > 0 && ms < 1000) return 1;
  return ms / 1000;
}

// What a light does with its settings now.
struct Settings {
  // 0 keeps the light on, as alwaysOn does.
  uint32_t timeoutMs = 0;
  // 0, or a time not below timeoutMs, means the light goes off without dimming first.
  uint32_t dimMs = 0;
  bool alwaysOn = false;
  uint32_t intensity = 0;
  // In the sensor's own units; ThresholdPercentLocked turns it into the percentage that ambient_
  // is compared with.
  uint32_t thresholdRaw = 0;
};

// Answers parameter requests from the registry and keeps a working copy of the settings in
// lights_, from which states_ is computed. Calls that can move a timeout set wake_ after releasing
// mu_, so that Run works out its sleep again; the three named events make Run reload the copy.
// Where both mutexes are needed, mu_ is taken before settingsMu_.
class BacklightDriver final : public BacklightHardware {
 public:
  explicit BacklightDriver(const display::BacklightConfig &c) : BacklightHardware(bkl::kStreamName), config_(c) {
    ambient_ = c.ambient;
  }

  // Also cleans up after a Start that failed half way: handles not created are null and the thread
  // is not joinable. The join comes before the handles are closed because Run waits on them.
  ~BacklightDriver() override {
    Deactivate();
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    for (HANDLE h : {stop_, wake_, events_[0], events_[1], events_[2]})
      if (h != nullptr) CloseHandle(h);
  }

  // The defaults are written before the first reload so that it finds values, and the thread
  // starts last because Run uses the handles and the loaded settings. On failure the handles made
  // so far are left to the destructor.
  bool Start(std::string *error) {
    WriteDefaults();
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Auto-reset: several wake-ups set before Run gets to wait merge into one, which is enough
    // because Run recomputes from the current state.
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    events_[0] = CreateEventW(nullptr, TRUE, FALSE, bkl::kDisplayChangeEvent);
    events_[1] = CreateEventW(nullptr, TRUE, FALSE, bkl::kKeyboardChangeEvent);
    events_[2] = CreateEventW(nullptr, TRUE, FALSE, bkl::kPpcChangeEvent);
    for (HANDLE h : {stop_, wake_, events_[0], events_[1], events_[2]}) {
      if (h == nullptr) {
        if (error != nullptr) *error = "BKL1: cannot create its events";
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> lk(mu_);
      lastActivity_ = Clock::now();
      ReloadLocked();
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // --- hardware control --------------------------------------------------------

  void Activity() override {
    {
      // The state is updated here, so a caller that asks right afterwards sees the new one. The
      // event is for Run, whose sleep was worked out from the old activity time.
      std::lock_guard<std::mutex> lk(mu_);
      lastActivity_ = Clock::now();
      UpdateLocked();
    }
    SetEvent(wake_);
  }

  // Above 100 nothing changes. A light held off by its sensor has no due time, so when the level
  // falls Run must be woken to plan for that light's timeout.
  bool SetAmbient(uint32_t percent) override {
    if (percent > 100) return false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      ambient_ = percent;
      UpdateLocked();
    }
    SetEvent(wake_);
    return true;
  }

  // On a Pocket PC the two power sources have separate timeouts and always-on values, so the
  // settings are read again for the new source.
  void SetAcPower(bool ac) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ac_ = ac;
      ReloadLocked();
    }
    SetEvent(wake_);
  }

  BacklightInfo State() const override {
    std::lock_guard<std::mutex> lk(mu_);
    BacklightInfo info;
    info.ac = ac_;
    info.ambientPercent = ambient_;
    info.reloads = reloads_;
    Fill(info.display, 0, true);
    Fill(info.keyboard, 1, config_.keyboard);
    info.display.sensor = config_.displaySensor;
    info.keyboard.sensor = config_.keyboardSensor;
    return info;
  }

  bool WaitForState(bool display, LightState state, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return states_[display ? 0 : 1] == state; });
  }

  // Counts only the reloads made for the named events; those from SetParameter and SetAcPower
  // leave reloads_ alone. The count is a running total, so wait for the value State gave plus the
  // reloads expected.
  bool WaitForReloads(uint64_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return reloads_ >= count; });
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<BacklightDriver>(*this, Requests(), {}, r);
  }

 private:
  using Self = BacklightDriver;

  static std::span<const Request<Self>> Requests() {
    // The handlers copy fixed sizes without looking at the buffer lengths, so the sizes in a row
    // must cover what its handler reads and writes.
    static constexpr Request<Self> table[] = {
        {param::IOCTL_GET_PARAMETER, {sizeof(DWORD), true, sizeof(param::DriverParameterValue)}, &Self::GetParameter},
        {param::IOCTL_SET_PARAMETER, {sizeof(param::DriverParameterWrite), true, 0}, &Self::SetParameter},
        {param::IOCTL_GET_PARAMETER_RANGE, {sizeof(DWORD), true, param::kRangeAnswerSize}, &Self::GetRange},
        {bkl::IOCTL_BKL_GET_DISPLAY_SENSOR_RANGE, {0, false, sizeof(bkl::BKL_SENSOR_RANGE)},
         [](Self &d, IoRequest &r) { return d.SensorRange(true, r); }},
        {bkl::IOCTL_BKL_GET_KEYBOARD_SENSOR_RANGE, {0, false, sizeof(bkl::BKL_SENSOR_RANGE)},
         [](Self &d, IoRequest &r) { return d.SensorRange(false, r); }},
        {bkl::IOCTL_BKL_GET_DISPLAY_INTENSITY_RANGE, {0, false, sizeof(bkl::BKL_INTENSITY_RANGE)},
         [](Self &d, IoRequest &r) { return d.IntensityRange(true, r); }},
        {bkl::IOCTL_BKL_GET_KEYBOARD_INTENSITY_RANGE, {0, false, sizeof(bkl::BKL_INTENSITY_RANGE)},
         [](Self &d, IoRequest &r) { return d.IntensityRange(false, r); }},
        {bkl::IOCTL_BKL_SET_DISPLAY_INTENSITY, {1, true, 0}, [](Self &d, IoRequest &r) { return d.SetIntensity(true, r); }},
        {bkl::IOCTL_BKL_SET_KEYBOARD_INTENSITY, {1, true, 0},
         [](Self &d, IoRequest &r) { return d.SetIntensity(false, r); }},
    };
    return table;
  }

  // --- the settings in the registry ----------------------------------------------

  std::optional<uint32_t> Stored(const char16_t *name) const {
    return display::ReadDword(HKEY_CURRENT_USER, bkl::kSettingsKey, name);
  }
  bool Store(const char16_t *name, uint32_t value) {
    return display::WriteDword(HKEY_CURRENT_USER, bkl::kSettingsKey, name, value);
  }
  // A missing value reads as 0, which for a timeout means that the light stays on.
  uint32_t Value(const char16_t *name) const { return Stored(name).value_or(0); }

  const char16_t *IntensityName(bool display) const {
    if (config_.pocketPc) return display ? bkl::kPpcDisplayIntensityValue : bkl::kPpcKeyboardIntensityValue;
    return display ? bkl::kDisplayIntensityValue : bkl::kKeyboardIntensityValue;
  }

  void WriteDefaults() {
    const uint32_t sensorMid =
        static_cast<uint32_t>((static_cast<uint64_t>(config_.sensorLow) + config_.sensorHigh) / 2);
    // The general timeouts are in milliseconds, the Pocket PC ones in seconds: 60000 and 60 are
    // the same minute.
    const std::pair<const char16_t *, uint32_t> defaults[] = {
        {bkl::kDisplayTimeoutValue, 60000},  {bkl::kDisplayDimTimeoutValue, 30000}, {bkl::kDisplayAlwaysOnValue, 0},
        {bkl::kKeyboardTimeoutValue, 10000}, {bkl::kKeyboardDimTimeoutValue, 0},    {bkl::kKeyboardAlwaysOnValue, 0},
        {bkl::kDisplayThresholdValue, sensorMid}, {bkl::kKeyboardThresholdValue, sensorMid},
        {IntensityName(true), config_.intensityHigh}, {IntensityName(false), config_.intensityHigh},
        {bkl::kPpcAcTimeoutValue, 60},       {bkl::kPpcBatteryTimeoutValue, 30},
        {bkl::kPpcAcUncheckedValue, 0},      {bkl::kPpcBatteryUncheckedValue, 0},
    };
    // Values already there are kept, so a user's settings are not overwritten.
    for (const auto &[name, value] : defaults)
      if (!Stored(name)) Store(name, value);
  }

  // A parameter's value, or nullopt when the driver has no such parameter.
  std::optional<uint32_t> ParameterValue(DWORD id) const {
    switch (id) {
      case bkl::kParamDisplayThreshold: return config_.displaySensor ? Stored(bkl::kDisplayThresholdValue) : std::nullopt;
      case bkl::kParamDisplayIntensity: return Value(IntensityName(true));
      case bkl::kParamDisplayTimeout: return Value(bkl::kDisplayTimeoutValue);
      case bkl::kParamDisplayDimTimeout: return Value(bkl::kDisplayDimTimeoutValue);
      case bkl::kParamDisplayAlwaysOn: return Value(bkl::kDisplayAlwaysOnValue) != 0 ? 1u : 0u;
      case bkl::kParamAcTimeout: return SecondsToMs(Value(bkl::kPpcAcTimeoutValue));
      case bkl::kParamBatteryTimeout: return SecondsToMs(Value(bkl::kPpcBatteryTimeoutValue));
      // The stored value is a timeout in seconds put aside, such as 60, so it is reduced to 0 or
      // 1.
      case bkl::kParamAcAlwaysOn: return Value(bkl::kPpcAcUncheckedValue) != 0 ? 1u : 0u;
      case bkl::kParamBatteryAlwaysOn: return Value(bkl::kPpcBatteryUncheckedValue) != 0 ? 1u : 0u;
      default: break;
    }
    if (!config_.keyboard) return std::nullopt;
    switch (id) {
      case bkl::kParamKeyboardThreshold:
        return config_.keyboardSensor ? Stored(bkl::kKeyboardThresholdValue) : std::nullopt;
      case bkl::kParamKeyboardIntensity: return Value(IntensityName(false));
      case bkl::kParamKeyboardTimeout: return Value(bkl::kKeyboardTimeoutValue);
      case bkl::kParamKeyboardDimTimeout: return Value(bkl::kKeyboardDimTimeoutValue);
      case bkl::kParamKeyboardAlwaysOn: return Value(bkl::kKeyboardAlwaysOnValue) != 0 ? 1u : 0u;
      default: return std::nullopt;
    }
  }

  // Pocket PC always-on: the timeout is put aside in the "Unchecked" value
  // while the light stays on, and comes back when it is switched off.
  bool SetPpcAlwaysOn(bool ac, bool on) {
    const char16_t *timeout = ac ? bkl::kPpcAcTimeoutValue : bkl::kPpcBatteryTimeoutValue;
    const char16_t *unchecked = ac ? bkl::kPpcAcUncheckedValue : bkl::kPpcBatteryUncheckedValue;
    // A non-zero value put aside is itself the always-on flag. Asking for the present state
    // changes nothing; a second switch-on would otherwise find the timeout at 0 and replace the
    // saved one with 60.
    const uint32_t aside = Value(unchecked);
    if (on == (aside != 0)) return true;
    if (on) {
      const uint32_t t = Value(timeout);
      // With a timeout of 30, switching on stores 30 aside and then 0 as the timeout; switching
      // off puts 30 back and clears the value aside. The saved copy is written first, so if that
      // fails the timeout is untouched. A timeout of 0 saves 60, because 0 aside would read as
      // off.
      return Store(unchecked, t != 0 ? t : 60) && Store(timeout, 0);
    }
    return Store(timeout, aside) && Store(unchecked, 0);
  }

  // ERROR_NOT_SUPPORTED for a parameter the driver lacks, 87 for a value
  // outside what the parameter holds.
  DWORD SetParameterValue(DWORD id, uint32_t v) {
    auto inIntensity = [&] { return v >= std::min(config_.intensityLow, config_.intensityHigh) &&
                                    v <= std::max(config_.intensityLow, config_.intensityHigh); };
    auto inSensor = [&] { return v >= std::min(config_.sensorLow, config_.sensorHigh) &&
                                 v <= std::max(config_.sensorLow, config_.sensorHigh); };
    // Takes each id from threshold to always-on as a keyboard parameter, so a parameter of another
    // kind must not get an id between them.
    const bool keyboardParam = id >= bkl::kParamKeyboardThreshold && id <= bkl::kParamKeyboardAlwaysOn;
    if (keyboardParam && !config_.keyboard) return ERROR_NOT_SUPPORTED;
    bool ok = false;
    switch (id) {
      case bkl::kParamDisplayThreshold:
      case bkl::kParamKeyboardThreshold: {
        const bool display = id == bkl::kParamDisplayThreshold;
        if (!(display ? config_.displaySensor : config_.keyboardSensor)) return ERROR_NOT_SUPPORTED;
        if (!inSensor()) return ERROR_INVALID_PARAMETER;
        ok = Store(display ? bkl::kDisplayThresholdValue : bkl::kKeyboardThresholdValue, v);
        break;
      }
      case bkl::kParamDisplayIntensity:
      case bkl::kParamKeyboardIntensity:
        if (!inIntensity()) return ERROR_INVALID_PARAMETER;
        ok = Store(IntensityName(id == bkl::kParamDisplayIntensity), v);
        break;
      case bkl::kParamDisplayTimeout: ok = Store(bkl::kDisplayTimeoutValue, v); break;
      case bkl::kParamKeyboardTimeout: ok = Store(bkl::kKeyboardTimeoutValue, v); break;
      case bkl::kParamDisplayDimTimeout: ok = Store(bkl::kDisplayDimTimeoutValue, v); break;
      case bkl::kParamKeyboardDimTimeout: ok = Store(bkl::kKeyboardDimTimeoutValue, v); break;
      case bkl::kParamDisplayAlwaysOn:
      case bkl::kParamKeyboardAlwaysOn:
        if (v > 1) return ERROR_INVALID_PARAMETER;
        ok = Store(id == bkl::kParamDisplayAlwaysOn ? bkl::kDisplayAlwaysOnValue : bkl::kKeyboardAlwaysOnValue, v);
        break;
      case bkl::kParamAcTimeout:
      case bkl::kParamBatteryTimeout: {
        const bool ac = id == bkl::kParamAcTimeout;
        const uint32_t seconds = MsToSeconds(v);
        // 0 ms and kAlwaysOn both arrive here as 0 seconds and switch always-on on, which keeps
        // the old timeout for later.
        if (seconds == 0) {
          ok = SetPpcAlwaysOn(ac, true);
        } else {
          ok = Store(ac ? bkl::kPpcAcTimeoutValue : bkl::kPpcBatteryTimeoutValue, seconds);
        }
        break;
      }
      case bkl::kParamAcAlwaysOn:
      case bkl::kParamBatteryAlwaysOn:
        if (v > 1) return ERROR_INVALID_PARAMETER;
        ok = SetPpcAlwaysOn(id == bkl::kParamAcAlwaysOn, v == 1);
        break;
      default: return ERROR_NOT_SUPPORTED;
    }
    return ok ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
  }

  static BOOL GetParameter(Self &d, IoRequest &r) {
    uint32_t id = 0;
    std::memcpy(&id, r.in, sizeof id);
    std::optional<uint32_t> v;
    {
      std::lock_guard<std::mutex> lk(d.settingsMu_);
      v = d.ParameterValue(id);
    }
    if (!v) return Fail(ERROR_NOT_SUPPORTED);
    const param::DriverParameterValue answer{param::kTypeInteger, param::kIntegerSize, *v};
    std::memcpy(r.out, &answer, sizeof answer);
    *r.returned = sizeof answer;
    return TRUE;
  }

  static BOOL SetParameter(Self &d, IoRequest &r) {
    param::DriverParameterWrite w{};
    std::memcpy(&w, r.in, sizeof w);
    if (w.type != param::kTypeInteger || w.size != param::kIntegerSize) return Fail(ERROR_INVALID_PARAMETER);
    DWORD rc = ERROR_SUCCESS;
    {
      // The lock is given up before Reload, which takes mu_ and then settingsMu_ again; holding it
      // there would deadlock, since std::mutex is not recursive.
      std::lock_guard<std::mutex> lk(d.settingsMu_);
      rc = d.SetParameterValue(w.id, w.value);
    }
    if (rc != ERROR_SUCCESS) return Fail(rc);
    d.Reload();
    return TRUE;
  }

  // Only thresholds and intensities have a range. The bounds are returned in the configured order,
  // even when low is the larger.
  static BOOL GetRange(Self &d, IoRequest &r) {
    uint32_t id = 0;
    std::memcpy(&id, r.in, sizeof id);
    uint32_t low = 0;
    uint32_t high = 0;
    const bool keyboard = id == bkl::kParamKeyboardThreshold || id == bkl::kParamKeyboardIntensity;
    if (keyboard && !d.config_.keyboard) return Fail(ERROR_NOT_SUPPORTED);
    if (id == bkl::kParamDisplayIntensity || id == bkl::kParamKeyboardIntensity) {
      low = d.config_.intensityLow;
      high = d.config_.intensityHigh;
    } else if ((id == bkl::kParamDisplayThreshold && d.config_.displaySensor) ||
               (id == bkl::kParamKeyboardThreshold && d.config_.keyboardSensor)) {
      low = d.config_.sensorLow;
      high = d.config_.sensorHigh;
    } else {
      return Fail(ERROR_NOT_SUPPORTED);
    }
    // Cleared first so that bytes of the answer outside the two bounds are zero and not leftovers.
    std::memset(r.out, 0, param::kRangeAnswerSize);
    std::memcpy(r.out + param::kRangeLowOffset, &low, sizeof low);
    std::memcpy(r.out + param::kRangeHighOffset, &high, sizeof high);
    *r.returned = param::kRangeAnswerSize;
    return TRUE;
  }

  BOOL SensorRange(bool display, IoRequest &r) const {
    if (!(display ? config_.displaySensor : config_.keyboard && config_.keyboardSensor)) return Fail(ERROR_NOT_SUPPORTED);
    const bkl::BKL_SENSOR_RANGE range{config_.sensorLow, config_.sensorHigh};
    std::memcpy(r.out, &range, sizeof range);
    *r.returned = sizeof range;
    return TRUE;
  }

  BOOL IntensityRange(bool display, IoRequest &r) const {
    if (!display && !config_.keyboard) return Fail(ERROR_NOT_SUPPORTED);
    const bkl::BKL_INTENSITY_RANGE range{static_cast<BYTE>(config_.intensityLow),
                                         static_cast<BYTE>(config_.intensityHigh)};
    std::memcpy(r.out, &range, sizeof range);
    *r.returned = sizeof range;
    return TRUE;
  }

  BOOL SetIntensity(bool display, IoRequest &r) {
    if (!display && !config_.keyboard) return Fail(ERROR_NOT_SUPPORTED);
    const uint32_t v = r.in[0];
    if (v < std::min(config_.intensityLow, config_.intensityHigh) ||
        v > std::max(config_.intensityLow, config_.intensityHigh))
      return Fail(ERROR_INVALID_PARAMETER);
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Changes the working copy and not the registry, so the level holds until the next
      // ReloadLocked replaces it with the stored one. Run is not woken because intensity has no
      // effect on when a light changes.
      lights_[display ? 0 : 1].intensity = v;
      UpdateLocked();
    }
    return TRUE;
  }

  // --- the lights ----------------------------------------------------------------

  // Takes the settings of the current power source from the registry.
  void ReloadLocked() {
    // The caller holds mu_. This second lock keeps the reload from seeing a timeout that
    // SetPpcAlwaysOn has moved only half way.
    std::lock_guard<std::mutex> settings(settingsMu_);
    for (int i = 0; i < 2; ++i) {
      const bool display = i == 0;
      Settings s;
      if (config_.pocketPc) {
        // Both lights share the power source's values here. With the defaults, AC gives the
        // display 60000 ms with dimming at 30000; on battery the timeout is 30000 too, so the
        // display goes off without dimming.
        s.timeoutMs = SecondsToMs(Value(ac_ ? bkl::kPpcAcTimeoutValue : bkl::kPpcBatteryTimeoutValue));
        s.alwaysOn = Value(ac_ ? bkl::kPpcAcUncheckedValue : bkl::kPpcBatteryUncheckedValue) != 0;
      } else {
        s.timeoutMs = Value(display ? bkl::kDisplayTimeoutValue : bkl::kKeyboardTimeoutValue);
        s.alwaysOn = Value(display ? bkl::kDisplayAlwaysOnValue : bkl::kKeyboardAlwaysOnValue) != 0;
      }
      // The driver's always-on time counts as the switch being set, so State reports it that way
      // as well.
      if (s.timeoutMs == kAlwaysOn) s.alwaysOn = true;
      s.dimMs = Value(display ? bkl::kDisplayDimTimeoutValue : bkl::kKeyboardDimTimeoutValue);
      s.intensity = Value(IntensityName(display));
      s.thresholdRaw = Value(display ? bkl::kDisplayThresholdValue : bkl::kKeyboardThresholdValue);
      lights_[i] = s;
    }
    UpdateLocked();
  }

  void Reload() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ReloadLocked();
    }
    SetEvent(wake_);
  }

  uint32_t ThresholdPercentLocked(int i) const {
    const uint32_t raw = lights_[i].thresholdRaw;
    const int64_t lo = config_.sensorLow;
    const int64_t hi = config_.sensorHigh;
    // Without a range the division below would be by zero. The result 0 means that a light with a
    // sensor is off at any ambient level above 0.
    if (lo == hi) return 0;
    // Rounded away from the 0 % bound, as the library converts it.
    const int64_t span = hi - lo;
    // Bounds 0 and 255 with raw 127 give (12700 + 254) / 255 = 50; reversed bounds 255 and 0 give
    // (-12800 - 254) / -255 = 51. Signed arithmetic lets the span be negative, and a raw value
    // outside the bounds ends up at 0 or 100.
    const int64_t p = (100 * (static_cast<int64_t>(raw) - lo) + span - (lo < hi ? 1 : -1)) / span;
    return static_cast<uint32_t>(std::clamp<int64_t>(p, 0, 100));
  }

  bool Present(int i) const { return i == 0 || config_.keyboard; }
  bool Sensor(int i) const { return i == 0 ? config_.displaySensor : config_.keyboardSensor; }

  // The checks are in order of precedence: a light that is not there is off, and the sensor beats
  // always-on. *next is moved only by a light whose timeout is still running, so a light that is
  // off or permanently on gives Run no time to wake for. The caller holds mu_.
  LightState StateOfLocked(int i, Clock::time_point now, std::optional<Clock::time_point> *next) const {
    if (!Present(i)) return LightState::Off;
    if (Sensor(i) && ambient_ > ThresholdPercentLocked(i)) return LightState::Off;
    const Settings &s = lights_[i];
    if (s.alwaysOn || s.timeoutMs == 0) return LightState::On;
    const auto offAt = lastActivity_ + std::chrono::milliseconds(s.timeoutMs);
    if (now >= offAt) return LightState::Off;
    // Both lights share one next, so the earlier time is kept.
    auto due = [&](Clock::time_point t) {
      if (!next->has_value() || t < **next) *next = t;
    };
    // With 60000 and 30000 the light is on until 30 s after the activity, with the dimming due;
    // then dimmed, with the switch-off due; and off from 60 s.
    if (s.dimMs != 0 && s.dimMs < s.timeoutMs) {
      const auto dimAt = lastActivity_ + std::chrono::milliseconds(s.dimMs);
      if (now >= dimAt) {
        due(offAt);
        return LightState::Dimmed;
      }
      due(dimAt);
      return LightState::On;
    }
    due(offAt);
    return LightState::On;
  }

  // Recomputes both lights; returns when the next change is due.
  std::optional<Clock::time_point> UpdateLocked() {
    // One reading of the clock serves both lights. Waiters are notified even when nothing changed
    // and check their own condition again. Callers other than Run ignore the result and set wake_
    // where the timing may have moved.
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (int i = 0; i < 2; ++i) states_[i] = StateOfLocked(i, now, &next);
    changed_.notify_all();
    return next;
  }

  void Fill(LightInfo &l, int i, bool present) const {
    l.present = present;
    l.state = states_[i];
    l.intensity = lights_[i].intensity;
    l.timeoutMs = lights_[i].timeoutMs;
    l.dimTimeoutMs = lights_[i].dimMs;
    l.alwaysOn = lights_[i].alwaysOn;
    l.thresholdPercent = ThresholdPercentLocked(i);
  }

  void Run() {
    // The order matters: the wait's result is an index into this array, and with several handles
    // signalled the lowest index is returned, so a stop goes before the rest.
    const HANDLE handles[5] = {stop_, wake_, events_[0], events_[1], events_[2]};
    for (;;) {
      DWORD wait = INFINITE;
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (auto next = UpdateLocked()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
          // Rounded up so that Run does not wake just before the change: 12.3 ms becomes 13. The
          // minimum of 1 covers a time that has passed since UpdateLocked, and the maximum stays
          // below INFINITE; a longer wait only takes another turn.
          wait = static_cast<DWORD>(std::clamp<int64_t>(left, 1, 0x7FFFFFFF));
        }
      }
      const DWORD w = WaitForMultipleObjects(5, handles, FALSE, wait);
      if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return;
      if (w >= WAIT_OBJECT_0 + 2 && w <= WAIT_OBJECT_0 + 4) {
        std::lock_guard<std::mutex> lk(mu_);
        ReloadLocked();
        ++reloads_;
        changed_.notify_all();
      }
    }
  }

  const display::BacklightConfig config_;
  std::mutex settingsMu_;  // one read-modify-write of the registry values at a time
  // Guards lights_, states_, lastActivity_, ambient_, ac_ and reloads_.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  // Index 0 is the display and 1 the keyboard, here and in states_.
  std::array<Settings, 2> lights_{};
  std::array<LightState, 2> states_{LightState::On, LightState::On};
  Clock::time_point lastActivity_{};
  uint32_t ambient_ = 0;
  bool ac_ = true;
  uint64_t reloads_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE wake_ = nullptr;
  HANDLE events_[3] = {nullptr, nullptr, nullptr};
  std::thread thread_;
};

}  // namespace

const char *LightStateName(LightState state) {
  switch (state) {
    case LightState::On: return "on";
    case LightState::Dimmed: return "dimmed";
    case LightState::Off: return "off";
  }
  return "unknown";
}

BacklightHardware::~BacklightHardware() = default;

BacklightHardware *BacklightHardware::Of(const Terminal &terminal) {
  return terminal.Driver<BacklightHardware>(kBacklightStreamName);
}

BacklightHardware *BacklightHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

bool MakeBacklightDriver(Terminal &terminal, std::string *error) {
  // A profile without this section has no backlight, which counts as success with no driver added.
  if (!terminal.profile().HasSection("backlight")) return true;
  display::BacklightConfig config;
  if (!display::BacklightConfigOf(terminal.profile(), &config, error)) return false;
  auto driver = std::make_unique<BacklightDriver>(config);
  // Started before it is handed over, so the terminal does not get a driver whose events or thread
  // are missing; on failure the driver is destroyed here.
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
