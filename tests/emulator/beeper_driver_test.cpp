// The emulated beeper "BEP1:" and the audio output of the profile.
#include "sound_driver_fixture.h"
#include "vslemu/sound.h"
#include "vslproto/beeper.h"

namespace {

using namespace emutest::sound;
namespace proto = vsl::proto::beeper;

// Plays tones through the emulated beeper's stream and checks where they show up: in the driver's
// answer, the hardware's list of tones, the host's sound capture and the debug output. A played
// tone is tied to its captured samples by a sequence number, while a refused one must leave no
// trace in either place. The last test installs several profiles in turn to see which sound
// hardware each brings, and clears the host's audio setting in between.
class BeeperDriverTest : public emutest::TerminalTest {
 protected:
  void Install(const char *text = "[terminal]\nmodel = \"T\"\n[beeper]\n[audio]\n") {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(text), &error)) << error;
  }
};

TEST_F(BeeperDriverTest, RendersEachToneIntoTheCaptureAndLogsIt) {
  vsltest::DebugCapture debug;
  Install();
  Driver bep(proto::kStreamName);
  ASSERT_TRUE(bep.ok());
  proto::BEEPER_TONE tone{1000, 50};
  // Starts with all bits set, so that the 0 expected below must have been written by the driver.
  DWORD answer = 0xFFFFFFFF;
  const Io io = bep.Call(proto::IOCTL_BEEPER_PLAY_TONE, &tone, sizeof tone, &answer, sizeof answer);
  ASSERT_TRUE(io.ok);
  EXPECT_EQ(io.returned, 4u);
  EXPECT_EQ(answer, 0u);
  const auto tones = vslemu::BeeperHardware::Installed()->Tones();
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].frequency, 1000);
  VslSoundCapture entry{};
  ASSERT_EQ(VslSoundCaptured(&entry, 1), 1u);
  // The tone keeps the number of its capture, which is what links the two logs.
  EXPECT_EQ(entry.sequence, tones[0].capture);
  EXPECT_EQ(std::u16string(entry.source), u"beeper");
  EXPECT_EQ(entry.bytes, 800u) << "50 ms at 8 kHz, 16 bits";
  EXPECT_EQ(entry.endUs - entry.startUs, 50000u);
  // 8000 samples per second for 50 ms make 400 samples, and at 2 bytes each that is the 800 bytes
  // asked for below.
  std::vector<int16_t> samples(400);
  VslSoundCapturedSamples(entry.sequence, reinterpret_cast<BYTE *>(samples.data()), 800);
  // At 8000 samples per second a 1000 Hz tone repeats after 8 samples, so sample 0 falls in the
  // positive half and sample 4 in the negative one.
  EXPECT_GT(samples[0], 0);
  EXPECT_LT(samples[4], 0) << "a period of 8 samples";
  EXPECT_TRUE(debug.Contains("tone 1000 Hz 50 ms"));
}

TEST_F(BeeperDriverTest, RefusesWrongSizesAndImpossibleTones) {
  Install();
  Driver bep(proto::kStreamName);
  ExpectWrongSizesRefused(bep, {"play tone", proto::IOCTL_BEEPER_PLAY_TONE, 8, true, 4});
  // The rows leave the allowed range at either end: a frequency of zero, below zero or too high,
  // and a duration below zero or too long.
  const proto::BEEPER_TONE bad[] = {{0, 100}, {-5, 100}, {20001, 100}, {1000, -1}, {1000, 60001}};
  for (const auto &tone : bad) {
    DWORD answer = 0;
    const Io io = bep.Call(proto::IOCTL_BEEPER_PLAY_TONE, &tone, sizeof tone, &answer, sizeof answer);
    EXPECT_FALSE(io.ok) << tone.frequency << "/" << tone.duration;
    EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  DWORD answer = 0;
  EXPECT_EQ(bep.Call(0x12808, nullptr, 0, &answer, 4).error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Neither the bad sizes nor the bad tones may be logged or rendered, so both lists are still
  // empty.
  EXPECT_TRUE(vslemu::BeeperHardware::Installed()->Tones().empty());
  EXPECT_EQ(VslSoundCaptured(nullptr, 0), 0u);
}

TEST_F(BeeperDriverTest, TheProfileSaysWhatSoundHardwareThereIs) {
  struct Case {
    const char *profile;
    bool beeper;
    bool audio;
  };
  const Case cases[] = {
      {"[terminal]\nmodel = \"T\"\n", false, false},
      {"[terminal]\nmodel = \"T\"\n[beeper]\n", true, false},
      {"[terminal]\nmodel = \"T\"\n[audio]\n", false, true},
      {"[terminal]\nmodel = \"T\"\n[audio]\noutput = false\n", false, false},
  };
  for (const Case &c : cases) {
    // The setting belongs to the host, so it is cleared first; a TRUE afterwards can only come
    // from this row's profile.
    VslHostSetAudioOutput(FALSE);
    Install(c.profile);
    EXPECT_EQ(vslemu::BeeperHardware::Installed() != nullptr, c.beeper) << c.profile;
    EXPECT_EQ(VslHostHasAudioOutput() != FALSE, c.audio) << c.profile;
    // Takes the beeper away again, so the next row cannot find the one from this row.
    vslemu::UninstallTerminal();
  }
  vslemu::Profile p;
  std::string error;
  // The key stands before the first table header because in TOML it would otherwise belong to
  // [terminal] and not clash with the [beeper] table.
  EXPECT_FALSE(vslemu::Profile::Parse("beeper = 1\n[terminal]\nmodel = \"T\"\n", "t.toml", p, error));
  EXPECT_NE(error.find("[beeper] must be a table"), std::string::npos) << error;
  // This text passes the parser, and the install is what refuses it: the output setting must be
  // true or false, not a number.
  EXPECT_FALSE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\nmodel = \"T\"\n[audio]\noutput = 1\n"), &error));
  EXPECT_NE(error.find("output"), std::string::npos) << error;
}

}  // namespace
