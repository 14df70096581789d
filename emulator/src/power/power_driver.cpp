// The emulated power extension driver "PMX1:": power sources from the
// profile, the six activity timeouts, the wake-up key table, the reset keys,
// the power-on keyguard and the power of built-in devices.
//
// The timeouts live where the power manager reads them (HKLM
// System\CurrentControlSet\Control\Power\Timeouts, REG_DWORD seconds, 0 =
// never): the profile's values are written there only when the key lacks
// them, a set writes the value and asks the manager to look again. The
// wake-up table, reset keys and keyguard are kept in the driver's own key
// (HKLM Drivers\BuiltIn\PowerExtension: "WakeupKeys" REG_BINARY pairs,
// "WarmResetKey", "ColdResetKey", "Keyguard"), so they survive a restart.
#include <algorithm>
#include <mutex>

#include "power/power_internal.h"
#include "terminal/drivers.h"
#include "vslemu/terminal.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"

namespace vslemu {

// Emulates the power extension driver as one PowerDriver object, which answers device requests
// through the table in IoControl and gives the emulator direct calls such as PressKey and
// SetDevicePower. MakePowerDriver builds it from the profile, and its constructor lets saved
// registry values override the profile's. Wake-up keys, reset keys and the keyguard are held in
// memory and also saved by their set requests; device powers are held in memory only. Timeouts
// have no copy in the object and are read from the registry whenever they are asked for.
PowerHardware::~PowerHardware() = default;

PowerHardware *PowerHardware::Of(const Terminal &terminal) {
  return terminal.Driver<PowerHardware>(vsl::proto::power::kStreamName);
}

// Null when there is no current terminal.
PowerHardware *PowerHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace pp = vsl::proto::power;
namespace dp = vsl::proto::driver_parameter;

// Indexed like resetKeys_ and PowerConfig::resetKeys; a change of order would exchange the saved
// settings of the two keys.
constexpr const char16_t *kResetKeyValues[pp::kResetKeyCount] = {u"WarmResetKey", u"ColdResetKey"};
constexpr char16_t kWakeupValue[] = u"WakeupKeys";
constexpr char16_t kKeyguardValue[] = u"Keyguard";
constexpr DWORD kBluetoothDevice = 1;

// One registry key, closed on every path.
class Key {
 public:
  // Creates the key if it is missing. A failure is not reported here: reads on the object then
  // give nullopt and writes give ERROR_CANTWRITE.
  explicit Key(const char16_t *path) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;

  // A value of another type or size counts as missing, so callers fall back to their default.
  std::optional<DWORD> Dword(const char16_t *name) const {
    DWORD type = 0, value = 0, size = sizeof value;
    if (key_ == nullptr ||
        RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
      return std::nullopt;
    return value;
  }
  std::optional<std::vector<BYTE>> Binary(const char16_t *name) const {
    DWORD type = 0, size = 0;
    // The first query fetches only type and size. The limit of 512 bytes is a full wake-up table:
    // 256 key codes at two bytes each.
    if (key_ == nullptr || RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size > 512)
      return std::nullopt;
    std::vector<BYTE> data(size);
    // If the value has grown since the first query, this call fails and the value counts as
    // missing.
    if (RegQueryValueExW(key_, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
  }
  // Returns the registry's error code, which the request handlers pass on to Fail.
  DWORD SetDword(const char16_t *name, DWORD value) const {
    if (key_ == nullptr) return ERROR_CANTWRITE;
    return static_cast<DWORD>(RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value));
  }
  DWORD SetBinary(const char16_t *name, const std::vector<BYTE> &data) const {
    if (key_ == nullptr) return ERROR_CANTWRITE;
    return static_cast<DWORD>(RegSetValueExW(key_, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())));
  }

 private:
  HKEY key_ = nullptr;
};

// mu_ guards all members that change. Handlers that save a setting release it before they write to
// the registry.
class PowerDriver final : public PowerHardware {
 public:
  explicit PowerDriver(const power::PowerConfig &config) : PowerHardware(pp::kStreamName), sources_(config.sources) {
    // What a restart kept wins over the profile's defaults.
    Key timeouts(pp::kTimeoutsKey);
    // Each timeout is checked by itself, so a key that holds only some of them keeps those and
    // gets the rest from the profile.
    for (DWORD i = 0; i < pp::kTimeoutCount; ++i)
      if (!timeouts.Dword(pp::kTimeoutValueNames[i])) timeouts.SetDword(pp::kTimeoutValueNames[i], config.timeouts[i]);
    Key settings(pp::kSettingsKey);
    // A saved table replaces the profile's wakeup_keys as a whole, so a key that was switched off
    // stays off after a restart.
    if (auto table = settings.Binary(kWakeupValue)) {
      // Reads pairs of key code and enabled flag. An odd byte at the end is ignored: 0D 01 70
      // yields only key 0D, enabled.
      for (std::size_t i = 0; i + 1 < table->size(); i += 2) Put((*table)[i], (*table)[i + 1] != 0);
    } else {
      // These defaults are not written to the registry here; the first change of a wake-up key
      // saves the complete table.
      for (uint8_t key : config.wakeupKeys) Put(key, true);
    }
    for (DWORD i = 0; i < pp::kResetKeyCount; ++i)
      resetKeys_[i] = settings.Dword(kResetKeyValues[i]).value_or(config.resetKeys[i] ? 1 : 0) != 0;
    keyguard_ = settings.Dword(kKeyguardValue).value_or(config.keyguard);
    // A saved number beyond the known range gives way to the profile's setting.
    if (keyguard_ > pp::kKeyguardOn) keyguard_ = config.keyguard;
    devicePowers_.push_back({kBluetoothDevice, 1});
    VslHostPowerSetResumeDelay(config.resumeDelayMs);
  }

  // Deactivate runs here because mu_ and the tables that requests use still exist at this point;
  // they are gone by the time the base destructor runs.
  ~PowerDriver() override { Deactivate(); }

  // Returns a copy, so the caller can walk the list without holding the lock.
  std::vector<pp::PMX_DEVICE_POWER> DevicePowers() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return devicePowers_;
  }
  // nullopt means the device is not in the list, which is different from a listed device that is
  // off.
  std::optional<bool> DevicePower(uint32_t device) const override {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto &x : devicePowers_)
      if (x.device == device) return x.state != 0;
    return std::nullopt;
  }
  // Adds a device that is not listed yet, whereas the device request for the same change answers
  // ERROR_NOT_FOUND.
  void SetDevicePower(uint32_t device, bool on) override {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto &x : devicePowers_)
      if (x.device == device) {
        x.state = on ? 1 : 0;
        return;
      }
    devicePowers_.push_back({device, on ? 1u : 0u});
  }
  // True when the device was in the list, which shows in the changed size.
  bool RemoveDevicePower(uint32_t device) override {
    std::lock_guard<std::mutex> lk(mu_);
    const auto before = devicePowers_.size();
    std::erase_if(devicePowers_, [&](const pp::PMX_DEVICE_POWER &x) { return x.device == device; });
    return devicePowers_.size() != before;
  }

  // Returns true only if this press woke the terminal. While the terminal is awake a press counts
  // as user activity and gives false; while it is suspended, a key that is not an enabled wake-up
  // key does nothing.
  bool PressKey(uint32_t key) override {
    VslHostPowerInfo info{};
    VslHostPowerGetInfo(&info);
    if (info.suspended) {
      bool wakes = false;
      {
        // The lock covers only the search. std::mutex is not recursive, so holding it during the
        // resume would deadlock if that led back into this driver on the same thread.
        std::lock_guard<std::mutex> lk(mu_);
        for (const auto &w : wakeup_)
          if (w.key == key && w.enabled) wakes = true;
      }
      return wakes && VslHostPowerResume() != FALSE;
    }
    VslHostPowerUserActivity();
    return false;
  }
  // Needs no lock because sources_ is const.
  std::vector<uint32_t> Sources() const override { return sources_; }
  std::vector<WakeupKeyInfo> WakeupKeys() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return wakeup_;
  }
  std::vector<bool> ResetKeys() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return std::vector<bool>(resetKeys_, resetKeys_ + pp::kResetKeyCount);
  }
  uint32_t Keyguard() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return keyguard_;
  }
  // Reads the registry on each call, so changes made there by others show up. A missing value is
  // given as 0, which means never.
  std::vector<uint32_t> Timeouts() const override {
    Key key(pp::kTimeoutsKey);
    std::vector<uint32_t> out;
    for (DWORD i = 0; i < pp::kTimeoutCount; ++i) out.push_back(key.Dword(pp::kTimeoutValueNames[i]).value_or(0));
    return out;
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    // The handlers copy whole structures from q.in and to q.out with no size check of their own,
    // so the sizes in a row must agree with what its handler copies. The two rows that answer with
    // lists have output size 0 and check the buffer themselves. The table is static and its
    // lambdas capture nothing, which is why the driver comes in as `d`.
    static constexpr Request<PowerDriver> kTable[] = {
        {pp::IOCTL_PMX_GET_POWER_SOURCE_COUNT, {0, false, 4},
         [](PowerDriver &d, IoRequest &q) { return AnswerValue(static_cast<uint32_t>(d.sources_.size()), q.out, q.outSize, q.returned); }},
        {pp::IOCTL_PMX_GET_POWER_SOURCE, {4, true, 4},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           uint32_t index = 0;
           ReadValue(q.in, q.inSize, &index);
           // Valid indexes run from 0 to the count minus one, so an empty source list refuses
           // every index.
           if (index >= d.sources_.size()) return Fail(ERROR_INVALID_PARAMETER);
           return AnswerValue(d.sources_[index], q.out, q.outSize, q.returned);
         }},
        {dp::IOCTL_GET_PARAMETER, {4, true, sizeof(dp::DriverParameterValue)},
         [](PowerDriver &, IoRequest &q) -> BOOL {
           uint32_t id = 0;
           ReadValue(q.in, q.inSize, &id);
           if (id >= pp::kTimeoutCount) return Fail(ERROR_INVALID_PARAMETER);
           return AnswerParameter(Key(pp::kTimeoutsKey).Dword(pp::kTimeoutValueNames[id]).value_or(0), q);
         }},
        {dp::IOCTL_SET_PARAMETER, {sizeof(dp::DriverParameterWrite), true, 0},
         [](PowerDriver &, IoRequest &q) -> BOOL {
           dp::DriverParameterWrite w;
           if (!ReadWrite(q, pp::kTimeoutCount, &w)) return FALSE;
           const DWORD error = Key(pp::kTimeoutsKey).SetDword(pp::kTimeoutValueNames[w.id], w.value);
           if (error != ERROR_SUCCESS) return Fail(error);
           // Has to follow the write, since the manager takes the timeouts from the registry. It
           // is not reached when the write fails.
           PowerPolicyNotify(PPN_REEVALUATESTATE, 0);
           return TRUE;
         }},
        {pp::IOCTL_PMX_SET_WAKEUP_KEY, {sizeof(pp::PMX_WAKEUP_KEY_CHANGE), true, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           pp::PMX_WAKEUP_KEY_CHANGE c;
           // Copied instead of cast, because the caller's buffer need not be aligned for the
           // structure.
           std::memcpy(&c, q.in, sizeof c);
           if (c.type != pp::kWakeupTableType || c.size != pp::kWakeupChangeSize) return Fail(ERROR_INVALID_PARAMETER);
           std::vector<BYTE> table;
           {
             // The change and the snapshot share one lock, so the bytes saved below include this
             // change and no half-made one.
             std::lock_guard<std::mutex> lk(d.mu_);
             d.Put(c.key, c.enabled != 0);
             table = d.TableLocked();
           }
           const DWORD error = Key(pp::kSettingsKey).SetBinary(kWakeupValue, table);
           return error == ERROR_SUCCESS ? TRUE : Fail(error);
         }},
        {pp::IOCTL_PMX_GET_WAKEUP_KEYS, {0, false, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           std::vector<BYTE> table;
           {
             std::lock_guard<std::mutex> lk(d.mu_);
             table = d.TableLocked();
           }
           // The size in the header counts only the pairs, not the header: four keys give 8.
           pp::PMX_WAKEUP_TABLE_HEADER head{pp::kWakeupTableType, static_cast<DWORD>(table.size())};
           const DWORD needed = static_cast<DWORD>(sizeof head + table.size());
           // A call with a null buffer serves as a size query.
           if (q.out == nullptr || q.outSize < needed) {
             *q.returned = needed;  // what the caller needs for the whole table
             return Fail(ERROR_INSUFFICIENT_BUFFER);
           }
           std::memcpy(q.out, &head, sizeof head);
           // data() of an empty vector may be null, which memcpy must not be given even for zero
           // bytes.
           if (!table.empty()) std::memcpy(q.out + sizeof head, table.data(), table.size());
           *q.returned = needed;
           return TRUE;
         }},
        {pp::IOCTL_PMX_GET_RESET_KEY, {4, true, sizeof(dp::DriverParameterValue)},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           uint32_t index = 0;
           ReadValue(q.in, q.inSize, &index);
           if (index >= pp::kResetKeyCount) return Fail(ERROR_INVALID_PARAMETER);
           std::lock_guard<std::mutex> lk(d.mu_);
           return AnswerParameter(d.resetKeys_[index] ? 1 : 0, q);
         }},
        {pp::IOCTL_PMX_SET_RESET_KEY, {sizeof(dp::DriverParameterWrite), true, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           dp::DriverParameterWrite w;
           if (!ReadWrite(q, pp::kResetKeyCount, &w)) return FALSE;
           // ReadWrite checks the id, type and size but not the value, so each setting with a
           // limited range tests it here.
           if (w.value > 1) return Fail(ERROR_INVALID_PARAMETER);
           {
             std::lock_guard<std::mutex> lk(d.mu_);
             d.resetKeys_[w.id] = w.value != 0;
           }
           const DWORD error = Key(pp::kSettingsKey).SetDword(kResetKeyValues[w.id], w.value);
           return error == ERROR_SUCCESS ? TRUE : Fail(error);
         }},
        {pp::IOCTL_PMX_GET_KEYGUARD, {4, true, sizeof(dp::DriverParameterValue)},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           uint32_t id = 0;
           ReadValue(q.in, q.inSize, &id);
           // There is a single keyguard setting, and its id is 0.
           if (id != 0) return Fail(ERROR_INVALID_PARAMETER);
           std::lock_guard<std::mutex> lk(d.mu_);
           return AnswerParameter(d.keyguard_, q);
         }},
        {pp::IOCTL_PMX_SET_KEYGUARD, {sizeof(dp::DriverParameterWrite), true, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           dp::DriverParameterWrite w;
           // A limit of 1 leaves 0 as the only valid id, as in the get request.
           if (!ReadWrite(q, 1, &w)) return FALSE;
           if (w.value > pp::kKeyguardOn) return Fail(ERROR_INVALID_PARAMETER);
           {
             std::lock_guard<std::mutex> lk(d.mu_);
             d.keyguard_ = w.value;
           }
           const DWORD error = Key(pp::kSettingsKey).SetDword(kKeyguardValue, w.value);
           return error == ERROR_SUCCESS ? TRUE : Fail(error);
         }},
        {pp::IOCTL_PMX_GET_DEVICE_POWERS, {0, false, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           // Held from the size calculation to the copy, so the list cannot grow in between and
           // overrun the buffer.
           std::lock_guard<std::mutex> lk(d.mu_);
           // The size is reported on failure too, so a caller can ask first and then call again
           // with enough room.
           const DWORD needed = static_cast<DWORD>(d.devicePowers_.size() * sizeof(pp::PMX_DEVICE_POWER));
           *q.returned = needed;
           if (q.out == nullptr || q.outSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
           std::memcpy(q.out, d.devicePowers_.data(), needed);
           return TRUE;
         }},
        {pp::IOCTL_PMX_SET_DEVICE_POWER, {sizeof(pp::PMX_DEVICE_POWER), true, 0},
         [](PowerDriver &d, IoRequest &q) -> BOOL {
           pp::PMX_DEVICE_POWER p;
           std::memcpy(&p, q.in, sizeof p);
           if (p.state > 1) return Fail(ERROR_INVALID_PARAMETER);
           std::lock_guard<std::mutex> lk(d.mu_);
           for (auto &x : d.devicePowers_)
             if (x.device == p.device) {
               x.state = p.state;
               return TRUE;
             }
           return Fail(ERROR_NOT_FOUND);
         }},
    };
    return Dispatch<PowerDriver>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  // q.out must have room for a DriverParameterValue; the rows that use this helper ask for that
  // size.
  static BOOL AnswerParameter(DWORD value, IoRequest &q) {
    const dp::DriverParameterValue v{dp::kTypeInteger, dp::kIntegerSize, value};
    std::memcpy(q.out, &v, sizeof v);
    *q.returned = sizeof v;
    return TRUE;
  }

  // A parameter write for an id below `ids`, of the integer type.
  static bool ReadWrite(IoRequest &q, DWORD ids, dp::DriverParameterWrite *w) {
    std::memcpy(w, q.in, sizeof *w);
    // Sets the last error itself, so callers can simply return FALSE. `w` is already filled when
    // the check fails and must not be used then.
    if (w->id >= ids || w->type != dp::kTypeInteger || w->size != dp::kIntegerSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    return true;
  }

  // Keeps one entry per key code. Switching a key off keeps its entry, so the off state is saved
  // as well. The caller holds mu_, except in the constructor, where the object is not shared yet.
  void Put(uint8_t key, bool enabled) {
    for (auto &w : wakeup_)
      if (w.key == key) {
        w.enabled = enabled;
        return;
      }
    wakeup_.push_back({key, enabled});
  }

  // The caller holds mu_. The layout is the one the constructor reads back: key 0D on and key 70
  // off give 0D 01 70 00.
  std::vector<BYTE> TableLocked() const {
    std::vector<BYTE> table;
    for (const auto &w : wakeup_) {
      table.push_back(w.key);
      table.push_back(w.enabled ? 1 : 0);
    }
    return table;
  }

  const std::vector<uint32_t> sources_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::vector<WakeupKeyInfo> wakeup_;
  bool resetKeys_[pp::kResetKeyCount] = {};
  uint32_t keyguard_ = 0;
  std::vector<pp::PMX_DEVICE_POWER> devicePowers_;
};

}  // namespace

// True means that nothing went wrong, not that a driver exists: a profile without [power] also
// gives true and adds none. An invalid section gives false with the messages in `error`.
bool MakePowerDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("power")) return true;  // a terminal without the power extension
  power::PowerConfig config;
  if (!power::ReadPowerConfig(terminal.profile(), &config, error)) return false;
  // The terminal takes ownership of the driver.
  return terminal.AddDriver(std::make_unique<PowerDriver>(config), error);
}

}  // namespace vslemu
