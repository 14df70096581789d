// The switchable peripherals of [peripherals]: "PCM1:" (two PC card
// sockets), "SDC1:" (the SD/MMC slot) and the GSM radio's setting on "RIL1:"
// or "PWR1:". One state behind the drivers, kept by a terminal part; the
// Bluetooth radio's power at start goes to the power extension's device list.
#include <cstring>
#include <memory>
#include <mutex>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "vslemu/peripherals.h"
#include "vslemu/power.h"
#include "vslproto/pcm.h"
#include "vslproto/ril.h"
#include "vslproto/sdc.h"

namespace vslemu {

namespace pcm = vsl::proto::pcm;
namespace sdc = vsl::proto::sdc;
namespace ril = vsl::proto::ril;
namespace pwr = vsl::proto::radio_power;

// Turns a profile section into one shared state object and the drivers that expose it to
// applications. MakePeripheralDrivers parses the section, hands the state to the terminal as a
// part, then adds a driver for each peripheral that is present. Each driver holds a reference to
// that state, unpacks requests from raw buffers and goes through the state's methods, which lock
// its mutex. The Bluetooth settings bypass the state and go to the power hardware.
PeripheralsHardware::~PeripheralsHardware() = default;

PeripheralsHardware *PeripheralsHardware::Of(const Terminal &terminal) { return terminal.Part<PeripheralsHardware>(); }

PeripheralsHardware *PeripheralsHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

struct PeripheralsConfig {
  PeripheralsState state;
  // With both defaults true, a section that does not mention Bluetooth leaves the radio listed and
  // powered.
  bool bluetooth = true;
  bool bluetoothPower = true;
};

// Success means that this call added no errors: the count is compared with the one on entry
// because diag may already hold errors from elsewhere. With 2 before and 3 after, it returns
// false. A missing key leaves its default in place.
bool ParsePeripherals(const toml::table &t, ProfileDiagnostics &diag, PeripheralsConfig *config) {
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, "[peripherals]", diag);
  PeripheralsState &s = config->state;
  if (auto v = r.Bool("pcmcia")) s.pcmcia = *v;
  if (const toml::array *a = r.Array("pcmcia_power")) {
    // Both tests are needed: [true] fails on length and [true, 1] on type. Only a valid array
    // reaches the loop.
    if (a->size() != pcm::kSocketCount || !a->is_homogeneous(toml::node_type::boolean))
      diag.Error(a->source(), "pcmcia_power in [peripherals] must be two booleans, one per socket");
    else
      for (std::size_t i = 0; i < pcm::kSocketCount; ++i) s.socketPower[i] = (*a)[i].value<bool>().value_or(false);
  }
  if (auto v = r.Bool("sdmmc")) s.sdmmc = *v;
  if (auto v = r.Bool("sdmmc_power")) s.slotPower = *v;
  // The error branch may dereference t.get("gsm") because a string was just read from that key.
  if (auto v = r.String("gsm")) {
    if (*v == "ril") s.gsm = GsmDriver::Ril;
    else if (*v == "pwr") s.gsm = GsmDriver::Pwr;
    else if (*v == "none") s.gsm = GsmDriver::None;
    else diag.Error(t.get("gsm")->source(), "gsm in [peripherals] must be \"ril\", \"pwr\" or \"none\"");
  }
  // The range given to the reader is exactly that of uint32_t, so the cast loses nothing.
  if (auto v = r.Integer("gsm_setting", 0, 0xFFFFFFFFll)) s.gsmSetting = static_cast<uint32_t>(*v);
  if (auto v = r.Bool("bluetooth")) config->bluetooth = *v;
  if (auto v = r.Bool("bluetooth_power")) config->bluetoothPower = *v;
  // Runs after all the reads; a new key has to be read above this line.
  r.WarnUnknown();
  return diag.errors.size() == errors;
}

// The state every driver of the section serves, and the part that shows it.
class Peripherals final : public PeripheralsHardware {
 public:
  explicit Peripherals(const PeripheralsState &state) : state_(state) {}

  // Returns a copy made under the lock, so the fields belong together and the caller can use them
  // without locking.
  PeripheralsState State() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return state_;
  }
  // False when there are no sockets or the number is out of range. Setting the value a socket
  // already has still raises the change count.
  bool SetSocketPower(uint32_t socket, bool on) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!state_.pcmcia || socket >= pcm::kSocketCount) return false;
    state_.socketPower[socket] = on;
    ++state_.changes;
    return true;
  }
  bool SetSlotPower(bool on) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (!state_.sdmmc) return false;
    state_.slotPower = on;
    ++state_.changes;
    return true;
  }
  bool SetGsmSetting(uint32_t value) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (state_.gsm == GsmDriver::None) return false;
    state_.gsmSetting = value;
    ++state_.changes;
    return true;
  }

 private:
  mutable std::mutex mu_;
  PeripheralsState state_;
};

class PcmciaDriver final : public EmulatedDriver {
 public:
  explicit PcmciaDriver(Peripherals &p) : EmulatedDriver(pcm::kStreamName), p_(p) {}
  // Called here rather than left to the base class, whose destructor runs when this class's part
  // of the object is already gone.
  ~PcmciaDriver() override { Deactivate(); }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    using Self = PcmciaDriver;
    static constexpr Request<Self> kTable[] = {
        {pcm::IOCTL_PCM_GET_POWER, {4, true, 4},
         [](Self &d, IoRequest &r) -> BOOL {
           uint32_t socket = 0;
           std::memcpy(&socket, r.in, sizeof socket);
           // Must come before the array access below, since the number is the caller's.
           if (socket >= pcm::kSocketCount) return Fail(ERROR_INVALID_PARAMETER);
           return AnswerValue(d.p_.State().socketPower[socket] ? pcm::kPowerOn : 0, r.out, r.outSize, r.returned);
         }},
        {pcm::IOCTL_PCM_POWER_ON, {4, true, 0}, [](Self &d, IoRequest &r) { return d.Switch(r, true); }},
        {pcm::IOCTL_PCM_POWER_OFF, {4, true, 0}, [](Self &d, IoRequest &r) { return d.Switch(r, false); }},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<Self>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  // The driver is installed only when the sockets exist and nothing clears that flag later, so a
  // refusal here can only mean a bad socket number.
  BOOL Switch(IoRequest &r, bool on) {
    uint32_t socket = 0;
    std::memcpy(&socket, r.in, sizeof socket);
    return p_.SetSocketPower(socket, on) ? TRUE : Fail(ERROR_INVALID_PARAMETER);
  }
  Peripherals &p_;
};

class SdmmcDriver final : public EmulatedDriver {
 public:
  explicit SdmmcDriver(Peripherals &p) : EmulatedDriver(sdc::kStreamName), p_(p) {}
  ~SdmmcDriver() override { Deactivate(); }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    using Self = SdmmcDriver;
    static constexpr Request<Self> kTable[] = {
        {sdc::IOCTL_SDC_SET_POWER, {4, true, 0},
         [](Self &d, IoRequest &r) -> BOOL {
           uint32_t state = 0;
           std::memcpy(&state, r.in, sizeof state);
           // Only 0 and 1 are accepted; other values are an error and leave the slot as it was.
           if (state > 1) return Fail(ERROR_INVALID_PARAMETER);
           // The result can be ignored: this driver is added only when the slot exists, which is
           // the one thing SetSlotPower checks.
           d.p_.SetSlotPower(state == 1);
           return TRUE;
         }},
        {sdc::IOCTL_SDC_GET_POWER, {0, true, 4},
         [](Self &d, IoRequest &r) { return AnswerValue(d.p_.State().slotPower ? 1 : 0, r.out, r.outSize, r.returned); }},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<Self>(*this, kTable, RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  Peripherals &p_;
};

// The radio's setting: both requests carry the value in the answer buffer.
class GsmSettingDriver final : public EmulatedDriver {
 public:
  // One class serves both radio drivers; they differ only in stream name and the two request
  // codes.
  GsmSettingDriver(Peripherals &p, std::u16string name, DWORD setCode, DWORD getCode)
      : EmulatedDriver(std::move(name)), p_(p), set_(setCode), get_(getCode) {}
  ~GsmSettingDriver() override { Deactivate(); }

 protected:
  BOOL IoControl(OpenContext &, DWORD code, const BYTE *, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The code is tested before the sizes, so an unknown request reports ERROR_NOT_SUPPORTED
    // whatever its buffers.
    if (code != set_ && code != get_) return Fail(ERROR_NOT_SUPPORTED);
    if (inSize != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (outSize < sizeof(uint32_t)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (code == set_) {
      uint32_t value = 0;
      // A set request brings its value in the output buffer, which the answer below overwrites; it
      // has to be read first. The set then returns the setting now held, just as a get does.
      std::memcpy(&value, out, sizeof value);
      p_.SetGsmSetting(value);
    }
    return AnswerValue(p_.State().gsmSetting, out, outSize, returned);
  }

 private:
  // Not owned; the state must live longer than the driver.
  Peripherals &p_;
  const DWORD set_, get_;
};

}  // namespace

// Parses only to collect errors and warnings in diag; the values are thrown away and
// MakePeripheralDrivers parses the section again.
void ReadPeripheralsSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  PeripheralsConfig ignored;
  ParsePeripherals(section, diag, &ignored);
}

bool MakePeripheralDrivers(Terminal &terminal, std::string *error) {
  // Null when the section is missing, which is a success without any drivers.
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("peripherals");
  if (section == nullptr) return true;
  PeripheralsConfig config;
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  if (!ParsePeripherals(*section, diag, &config)) {
    // Only the first problem is passed on. The list cannot be empty: diag started out empty and a
    // false result means something was added.
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  auto part = std::make_unique<Peripherals>(config.state);
  // Taken before the move below empties the pointer. The object itself does not move, so the
  // reference stays good for the drivers.
  Peripherals &p = *part;
  // The part outlives the drivers: a terminal destroys its parts after them.
  terminal.AddPart(std::move(part));
  const PeripheralsState &s = config.state;
  // A failed AddDriver ends the setup at once; the part and any drivers already added stay with
  // the terminal.
  if (s.pcmcia && !terminal.AddDriver(std::make_unique<PcmciaDriver>(p), error)) return false;
  if (s.sdmmc && !terminal.AddDriver(std::make_unique<SdmmcDriver>(p), error)) return false;
  if (s.gsm == GsmDriver::Ril &&
      !terminal.AddDriver(std::make_unique<GsmSettingDriver>(p, ril::kStreamName, ril::IOCTL_RIL_SET_SETTING,
                                                             ril::IOCTL_RIL_GET_SETTING),
                          error))
    return false;
  if (s.gsm == GsmDriver::Pwr &&
      !terminal.AddDriver(std::make_unique<GsmSettingDriver>(p, pwr::kStreamName, pwr::IOCTL_PWR_SET_SETTING,
                                                             pwr::IOCTL_PWR_GET_SETTING),
                          error))
    return false;
  // Without power hardware the Bluetooth settings have no effect, so that hardware must be in the
  // terminal before this runs.
  if (PowerHardware *power = PowerHardware::Of(terminal)) {
    // Not the same as powered off: bluetooth = false takes device 1 out of the list, while
    // bluetooth_power = false keeps it listed as off.
    if (config.bluetooth)
      power->SetDevicePower(1, config.bluetoothPower);
    else
      power->RemoveDevicePower(1);
  }
  return true;
}

}  // namespace vslemu
