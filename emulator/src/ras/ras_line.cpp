// The emulated dial-up line: its devices go to the host's dial-up service
// with the far end's answer, and the far end plays as it is told.
#include <atomic>
#include <memory>
#include <string>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/ras.h"
#include "vslemu/text.h"
#include "vslhost/ras.h"

namespace vslemu {

namespace {

// The far end's plan. Process-wide and never freed: the host may ask a dial
// that started just before the line went.
struct FarEnd {
  // Holds a RasAnswer as an int. AnswerDial reads it anew for each dial, so a change reaches dials
  // that ask after it.
  std::atomic<int> answer{static_cast<int>(RasAnswer::kConnect)};
  std::atomic<uint32_t> delayMs{0};
  // Counted before the answer is chosen, so busy and unanswered dials count too.
  std::atomic<uint64_t> dials{0};
};

// The local static is built once, on first use, even when several threads arrive together. The
// plan is reached through a pointer, so no destructor runs on it at exit.
FarEnd &Far() {
  static FarEnd *const far = new FarEnd();
  return *far;
}

// Zero means the far end picks up. A value outside the enum also falls through to zero.
DWORD ResultOf(RasAnswer answer) {
  switch (answer) {
    case RasAnswer::kBusy:
      return ERROR_LINE_BUSY;
    case RasAnswer::kNoAnswer:
      return ERROR_NO_ANSWER;
    case RasAnswer::kAuthFailure:
      return ERROR_AUTHENTICATION_FAILURE;
    case RasAnswer::kConnect:
      break;
  }
  return 0;
}

// The host calls this with the context given in VslRasLine, which is the shared plan. The two
// strings are ignored, so each number dialled gets the same answer.
VslRasAnswer AnswerDial(void *context, LPCWSTR, LPCWSTR) {
  auto *far = static_cast<FarEnd *>(context);
  far->dials.fetch_add(1);
  return VslRasAnswer{ResultOf(static_cast<RasAnswer>(far->answer.load())), far->delayMs.load()};
}

// N comes from the array itself. At most N - 1 UTF-16 units are copied, so the terminator has room
// even when the text is cut.
template <std::size_t N>
void CopyText(WCHAR (&to)[N], const std::string &from) {
  const std::u16string wide = Utf8ToUtf16(from);
  std::size_t n = 0;
  for (; n < wide.size() && n + 1 < N; ++n) to[n] = wide[n];
  to[n] = u'\0';
}

// Building a Line installs it in the host and destroying it takes it out again. Its plan lives in
// Far(), not in the object, so two Lines at once would share and reset the same plan.
class Line final : public RasLine {
 public:
  explicit Line(std::vector<RasDevice> devices) : devices_(std::move(devices)) {
    std::vector<RASDEVINFOW> records(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      records[i].dwSize = sizeof(RASDEVINFOW);
      CopyText(records[i].szDeviceType, devices_[i].type);
      CopyText(records[i].szDeviceName, devices_[i].name);
    }
    // The plan outlives each Line, so it is reset here, before the host can dial on the new
    // devices.
    Far().answer = static_cast<int>(RasAnswer::kConnect);
    Far().delayMs = 0;
    Far().dials = 0;
    // The context is Far() and not this, so a dial that asks late does not touch a destroyed Line.
    const VslRasLine line{&Far(), &AnswerDial};
    VslHostRasSetLine(records.data(), static_cast<DWORD>(records.size()), &line);
  }
  ~Line() override {
    // Connections are dropped while the line is still set; only then are the devices withdrawn.
    VslHostRasDrop(nullptr);
    VslHostRasSetLine(nullptr, 0, nullptr);
  }

  std::vector<RasDevice> Devices() const override { return devices_; }
  void SetAnswer(RasAnswer answer, uint32_t stepDelayMs) override {
    Far().answer = static_cast<int>(answer);
    Far().delayMs = stepDelayMs;
  }
  RasAnswer Answer() const override { return static_cast<RasAnswer>(Far().answer.load()); }
  uint32_t StepDelayMs() const override { return Far().delayMs.load(); }
  // An empty name becomes null, the same argument the destructor uses, instead of an empty string.
  uint32_t Drop(const std::string &entry) override {
    if (entry.empty()) return VslHostRasDrop(nullptr);
    const std::u16string wide = Utf8ToUtf16(entry);
    return VslHostRasDrop(wide.c_str());
  }
  uint64_t Dials() const override { return Far().dials.load(); }

 private:
  // Const because the host was given this list once, in the constructor; a later change would not
  // reach it.
  const std::vector<RasDevice> devices_;
};

}  // namespace

const char *RasStateName(uint32_t state) {
  switch (state) {
    case RASCS_OpenPort: return "open-port";
    case RASCS_PortOpened: return "port-opened";
    case RASCS_ConnectDevice: return "connect-device";
    case RASCS_DeviceConnected: return "device-connected";
    case RASCS_AllDevicesConnected: return "all-devices-connected";
    case RASCS_Authenticate: return "authenticate";
    case RASCS_Authenticated: return "authenticated";
    case RASCS_Connected: return "connected";
    case RASCS_Disconnected: return "disconnected";
    default: return "unknown";
  }
}

RasLine *RasLine::Of(const Terminal &terminal) { return terminal.Part<RasLine>(); }

RasLine *RasLine::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

// Having no [ras] section is a success without a line. On bad settings it returns false with the
// first error, and the terminal gets no part.
bool MakeRasLine(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("ras");
  if (section == nullptr) return true;  // no dial-up line
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  SectionReader r(*section, "[ras]", diag);
  std::vector<RasDevice> devices;
  if (const toml::array *list = r.Array("device")) {
    for (const toml::node &node : *list) {
      const toml::table *t = node.as_table();
      if (t == nullptr) {
        diag.Error(node.source(), "[[ras.device]] must be a table");
        continue;
      }
      SectionReader d(*t, "[[ras.device]]", diag);
      RasDevice device;
      if (auto v = d.String("name", true)) device.name = *v;
      // Only a missing type becomes "modem"; one written as an empty string is refused below.
      device.type = d.String("type").value_or("modem");
      d.WarnUnknown();
      // Lengths are measured in UTF-16 units, as CopyText stores them, so an accepted name is not
      // cut.
      if (device.name.empty() || Utf8ToUtf16(device.name).size() > RAS_MaxDeviceName ||
          Utf8ToUtf16(device.type).size() > RAS_MaxDeviceType || device.type.empty()) {
        diag.Error(t->source(), "[[ras.device]] needs a name of 1 to 128 characters and a type of 1 to 16");
        continue;
      }
      devices.push_back(std::move(device));
    }
  }
  r.WarnUnknown();
  // Warnings go out before the error check, so they show even when the profile is refused.
  for (const auto &w : diag.warnings) DebugLine(w);
  if (!diag.errors.empty()) {
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  // Runs after the error check, so the default modem stands in for an absent list and does not
  // hide a broken one.
  if (devices.empty()) devices.push_back(RasDevice{"Modem on COM1:", "modem"});
  terminal.AddPart(std::make_unique<Line>(std::move(devices)));
  return true;
}

}  // namespace vslemu
