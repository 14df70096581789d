// The emulated wave driver "WAV1:": a voice call's audio route and volume,
// what it refuses, and what `audio-state` and the change feed show of it.
#include "sound_driver_fixture.h"
#include "vslemu/changes.h"
#include "vslemu/control.h"
#include "vslemu/sound.h"
#include "vslproto/wwan.h"

namespace {

using namespace emutest::sound;
namespace pw = vsl::proto::wwan;

// There is no SetUp here: each test calls Install itself, before it opens a Driver, because the
// configuration decides whether the device exists.
class WaveDriverTest : public emutest::TerminalTest {
 protected:
  // The default text carries the [wave] section that brings the driver into being; a test can pass
  // a text without it.
  void Install(const char *text = "[terminal]\nmodel = \"T\"\n[wave]\n") {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(text), &error)) << error;
  }
  // Both requests take exactly one DWORD and return no data, so the parameter's own address serves
  // as the input buffer for the length of the call.
  static Io Send(const Driver &d, DWORD code, DWORD value) { return d.Call(code, &value, sizeof value, nullptr, 0); }
};

TEST_F(WaveDriverTest, RoutesTheCallsAudioAndSetsItsVolume) {
  Install();
  Driver wav(pw::kAudioStreamName);
  ASSERT_TRUE(wav.ok());
  // Asking for changes after the highest possible number yields the feed's current position, so
  // entries made before this point are not counted below.
  const uint64_t feed = vslemu::changes::Since(UINT64_MAX).seq;
  EXPECT_TRUE(Send(wav, pw::IOCTL_WAV_VOICE_ROUTE, pw::kAudioRouteOn).ok);
  EXPECT_TRUE(Send(wav, pw::IOCTL_WAV_VOICE_VOLUME, 100).ok);
  EXPECT_TRUE(Send(wav, pw::IOCTL_WAV_VOICE_VOLUME, 35).ok);
  // This is a copy taken now; the later route change is seen only by asking for the state again.
  // The second volume replaced the first, but both were counted.
  vslemu::WaveVoiceState s = vslemu::WaveHardware::Installed()->VoiceState();
  EXPECT_TRUE(s.routed);
  EXPECT_EQ(s.volume, 35u);
  EXPECT_EQ(s.routeSets, 1u);
  EXPECT_EQ(s.volumeSets, 2u);
  EXPECT_TRUE(Send(wav, pw::IOCTL_WAV_VOICE_ROUTE, pw::kAudioRouteOff).ok);
  EXPECT_FALSE(vslemu::WaveHardware::Installed()->VoiceState().routed);

  // Switching the route off counts as a route request too, hence routeSets 2, and leaves the
  // volume at 35. The whole text is compared, so field order and the final newline matter.
  const auto r = vslemu::control::Execute({"audio-state"}, true);
  EXPECT_EQ(r.exit, vslemu::control::kOk);
  EXPECT_EQ(r.out, "{\"routed\":false,\"volume\":35,\"routeSets\":2,\"volumeSets\":2}\n");
  std::size_t noted = 0;
  for (const auto &e : vslemu::changes::Since(feed).entries) noted += e.source == "WAV1:" ? 1 : 0;
  // Two route and two volume requests make four; further entries from the same source are allowed.
  EXPECT_GE(noted, 4u);
}

TEST_F(WaveDriverTest, RefusesWrongSizesAndValues) {
  Install();
  Driver wav(pw::kAudioStreamName);
  // Read as a little-endian DWORD these bytes give 1, which is within the volume range, so the
  // size is what gets refused. Eight bytes also keep the 5-byte case inside the array.
  const BYTE bytes[8] = {1};
  for (DWORD code : {pw::IOCTL_WAV_VOICE_ROUTE, pw::IOCTL_WAV_VOICE_VOLUME}) {
    for (DWORD size : {0u, 3u, 5u}) {
      const Io io = wav.Call(code, size == 0 ? nullptr : bytes, size, nullptr, 0);
      EXPECT_FALSE(io.ok) << std::hex << code << " " << size;
      EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  EXPECT_EQ(Send(wav, pw::IOCTL_WAV_VOICE_ROUTE, 2).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 100 is accepted in the test above, so 101 is the first value beyond the range.
  EXPECT_EQ(Send(wav, pw::IOCTL_WAV_VOICE_VOLUME, 101).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Send(wav, 0x26281Bu, 1).error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Refused requests leave the starting state: not routed, volume 100, and neither counter moved.
  const vslemu::WaveVoiceState s = vslemu::WaveHardware::Installed()->VoiceState();
  EXPECT_FALSE(s.routed);
  EXPECT_EQ(s.volume, 100u);
  EXPECT_EQ(s.routeSets + s.volumeSets, 0u);
}

TEST_F(WaveDriverTest, ATerminalWithoutTheSectionHasNoWaveDriver) {
  Install("[terminal]\nmodel = \"T\"\n[audio]\n");
  EXPECT_FALSE(Driver(pw::kAudioStreamName).ok());
  // Without the driver the command fails instead of printing default values.
  EXPECT_EQ(vslemu::control::Execute({"audio-state"}, false).exit, vslemu::control::kFailed);
}

}  // namespace
