// The emulated wave driver "WAV1:" as the voice calls use it: one request
// routes a call's audio to the loudspeaker and microphone (or stops it), one
// sets its volume. The driver keeps both and counts the requests, for tests
// and `audio-state`; every request is in the change feed as any driver's.
#include <cstring>
#include <mutex>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/sound.h"
#include "vslemu/terminal.h"
#include "vslproto/wwan.h"

namespace vslemu {

namespace pw = vsl::proto::wwan;

WaveHardware::~WaveHardware() = default;

WaveHardware *WaveHardware::Of(const Terminal &terminal) { return terminal.Driver<WaveHardware>(pw::kAudioStreamName); }

WaveHardware *WaveHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

class WaveDriver final : public WaveHardware {
 public:
  WaveDriver() : WaveHardware(std::u16string(pw::kAudioStreamName)) {}
  ~WaveDriver() override { Deactivate(); }

  WaveVoiceState VoiceState() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return state_;
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    static constexpr Request<WaveDriver> kTable[] = {
        {pw::IOCTL_WAV_VOICE_ROUTE, {sizeof(DWORD), true, 0}, &Route},
        {pw::IOCTL_WAV_VOICE_VOLUME, {sizeof(DWORD), true, 0}, &Volume},
    };
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<WaveDriver>(*this, kTable, {ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER, ERROR_NOT_SUPPORTED},
                                r);
  }

 private:
  static BOOL Route(WaveDriver &d, IoRequest &r) {
    uint32_t value = 0;
    ReadValue(r.in, r.inSize, &value);
    if (value != pw::kAudioRouteOn && value != pw::kAudioRouteOff) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(d.mu_);
    d.state_.routed = value == pw::kAudioRouteOn;
    ++d.state_.routeSets;
    return TRUE;
  }

  static BOOL Volume(WaveDriver &d, IoRequest &r) {
    uint32_t value = 0;
    ReadValue(r.in, r.inSize, &value);
    if (value > pw::kMaxVoiceVolume) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lk(d.mu_);
    d.state_.volume = value;
    ++d.state_.volumeSets;
    return TRUE;
  }

  mutable std::mutex mu_;
  WaveVoiceState state_;
};

}  // namespace

bool MakeWaveDriver(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("wave");
  if (section == nullptr) return true;  // a terminal without the wave driver
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  SectionReader r(*section, "[wave]", diag);
  r.WarnUnknown();
  for (const auto &w : diag.warnings) DebugLine(w);
  return terminal.AddDriver(std::make_unique<WaveDriver>(), error);
}

}  // namespace vslemu
