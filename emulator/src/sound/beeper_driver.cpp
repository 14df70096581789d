// The emulated beeper "BEP1:" and the terminal's audio output. The beeper
// checks each tone request, renders its square wave into the host's sound
// capture and logs it.
#include "vslemu/sound.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "profile/profile_toml.h"
#include "terminal/drivers.h"
#include "util/debug.h"
#include "vslemu/terminal.h"
#include "vslhost/sound.h"

namespace vslemu {

// Answers one request, a tone to play, and keeps a record of what it played. IoControl hands the
// request to Dispatch with a one-entry table; PlayTone checks the values, renders samples into the
// capture and adds the tone to the record under mu_. Tones and WaitForTones read that record, the
// second sleeping on changed_ until enough tones have come. The two Make functions work apart from
// each other: one adds the driver, the other switches the host's audio output.
BeeperHardware::~BeeperHardware() = default;

BeeperHardware *BeeperHardware::Of(const Terminal &terminal) {
  return terminal.Driver<BeeperHardware>(kBeeperStreamName);
}

// Null both when no terminal is current and when the current one has no beeper.
BeeperHardware *BeeperHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace proto = vsl::proto::beeper;

// What the beeper's element sounds: the library clamps into this, and a
// request outside it is not one the library sends.
constexpr int32_t kLowestHz = 1;
constexpr int32_t kHighestHz = 20000;
// At kRate the longest tone is 60000 * 8000 / 1000 = 480000 samples, or 960000 bytes for one
// request.
constexpr int32_t kLongestMs = 60000;
constexpr DWORD kRate = 8000;
constexpr int16_t kAmplitude = 16000;
// Limits the record, not the count: after 300 tones Tones gives the last 256, while sounded_ is
// 300.
constexpr std::size_t kKeptTones = 256;

class BeeperDriver final : public BeeperHardware {
 public:
  BeeperDriver() : BeeperHardware(std::u16string(kBeeperStreamName)) {}
  ~BeeperDriver() override { Deactivate(); }

  std::vector<BeeperTone> Tones() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return {tones_.begin(), tones_.end()};
  }

  // count is a total since the driver was made, not a number of further tones, so a total already
  // reached returns true at once. False means the time ran out.
  bool WaitForTones(std::size_t count, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, timeout, [&] { return sounded_ >= count; });
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<BeeperDriver>(*this, Requests(), {ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

 private:
  static std::span<const Request<BeeperDriver>> Requests() {
    static constexpr Request<BeeperDriver> table[] = {
        {proto::IOCTL_BEEPER_PLAY_TONE, {sizeof(proto::BEEPER_TONE), true, proto::kAnswerSize}, &PlayTone},
    };
    return table;
  }

  // Does no size check of its own; it relies on the sizes in the table above. A duration of 0 is
  // accepted.
  static BOOL PlayTone(BeeperDriver &d, IoRequest &r) {
    proto::BEEPER_TONE tone;
    std::memcpy(&tone, r.in, sizeof tone);
    if (tone.frequency < kLowestHz || tone.frequency > kHighestHz || tone.duration < 0 || tone.duration > kLongestMs)
      return Fail(ERROR_INVALID_PARAMETER);
    // Rendered before the lock is taken, so readers of the record do not wait for it.
    const DWORD capture = Render(tone);
    d.Debug("tone " + std::to_string(tone.frequency) + " Hz " + std::to_string(tone.duration) + " ms");
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      d.tones_.push_back({tone.frequency, tone.duration, capture});
      if (d.tones_.size() > kKeptTones) d.tones_.pop_front();
      ++d.sounded_;
    }
    // Notified after the unlock, so a woken waiter does not run straight into a held mutex.
    d.changed_.notify_all();
    std::memset(r.out, 0, proto::kAnswerSize);
    *r.returned = proto::kAnswerSize;
    return TRUE;
  }

  static DWORD Render(const proto::BEEPER_TONE &tone) {
    // Multiplying first keeps short tones: 1 ms gives 8 samples. A tone without samples is not
    // captured but is still recorded, with capture 0.
    const std::size_t count = static_cast<std::size_t>(tone.duration) * kRate / 1000u;
    if (count == 0) return 0;
    std::vector<int16_t> samples(count);
    // Whole samples only, so the pitch is approximate: 440 Hz gives a period of 18, which sounds
    // at about 444 Hz.
    DWORD period = kRate / static_cast<DWORD>(tone.frequency);
    // Above 8000 Hz the division gives 0, which would break the modulo below, and a period of 1
    // would have no high half. Both become 2, a 4000 Hz wave.
    if (period < 2) period = 2;
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = (i % period) < period / 2 ? kAmplitude : static_cast<int16_t>(-kAmplitude);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
    return VslSoundCaptureExternal(u"beeper", &format, reinterpret_cast<const BYTE *>(samples.data()),
                                   static_cast<DWORD>(count * 2));
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<BeeperTone> tones_;
  std::size_t sounded_ = 0;
};

}  // namespace

bool MakeBeeperDriver(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("beeper");
  if (section == nullptr) return true;  // a terminal without a beeper
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  SectionReader r(*section, "[beeper]", diag);
  r.WarnUnknown();
  for (const auto &w : diag.warnings) DebugLine(w);
  return terminal.AddDriver(std::make_unique<BeeperDriver>(), error);
}

// Having the section is enough to turn output on, unless its output key says false. An error
// returns before the host's setting is touched.
bool MakeAudioOutput(Terminal &terminal, std::string *error) {
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("audio");
  bool present = section != nullptr;
  if (section != nullptr) {
    ProfileDiagnostics diag;
    diag.file = terminal.profile().source();
    SectionReader r(*section, "[audio]", diag);
    if (auto v = r.Bool("output")) present = *v;
    r.WarnUnknown();
    for (const auto &w : diag.warnings) DebugLine(w);
    if (!diag.errors.empty()) {
      if (error != nullptr) *error = diag.errors.front();
      return false;
    }
  }
  VslHostSetAudioOutput(present ? TRUE : FALSE);
  // The audio system starts with the volume the control panel stored.
  if (present) AudioUpdateFromRegistry();
  return true;
}

}  // namespace vslemu
