// vsl's sound and LED commands as a user runs them, in one shell and from
// another shell against a vsl that owns the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "process.h"
#include "support/wave_file.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Plays tones and wave files, sets the volume and lights LEDs through the vsl binary, with a
// fixture of its own that gives each test a fresh temporary terminal folder. Results are read from
// output, exit codes and the audio the terminal captures. In the last two tests a child vsl owns
// the terminal while other processes light an LED or stop its repeating wave. Child and commands
// meet on one terminal because both are started with the same environment.
class VslSound : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslsound-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer, and root_ may be taken
    // from tmpl only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw when something cannot be removed, so cleaning
    // up does not fail the test.
    fs::remove_all(root_, ec);
  }
  RunResult Vsl(std::vector<std::string> args) {
    // args is a copy, so the program path can be put in front without changing the caller's list.
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, env_);
  }
  std::string root_, terminal_;
  vsltest::Env env_;
};

TEST_F(VslSound, TonesFilesAndTheVolumeInOneShell) {
  RunResult r = Vsl({"sound", "tone", "1000", "100", "50"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("played by beeper"), std::string::npos) << r.out;
  // 19 is one below the lowest frequency allowed, and is refused as a usage error.
  r = Vsl({"sound", "tone", "19", "100"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_NE(r.err.find("Frequency out of range (must be between 20-20000)."), std::string::npos) << r.err;
  r = Vsl({"sound", "tone", "1000", "100", "-1"});
  EXPECT_EQ(r.exit, 2) << "volume -1 is above 100";
  EXPECT_NE(r.err.find("Volume out of range"), std::string::npos) << r.err;

  fs::create_directories(terminal_ + "/files/Temp");
  // The terminal's path \Temp\a.wav is files/Temp/a.wav below its folder on the host, so the test
  // can put the wave there directly.
  std::ofstream(terminal_ + "/files/Temp/a.wav", std::ios::binary) << vsltest::SquareWaveFile(100);
  const auto start = std::chrono::steady_clock::now();
  r = Vsl({"sound", "play", "\\Temp\\a.wav"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95)) << "vsl waits for the sound";
  EXPECT_TRUE(fs::exists(terminal_ + "/audio/play-00.wav"));
  r = Vsl({"sound", "play", "\\Temp\\missing.wav"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;

  // Half of 0xFFFF, rounded down, is 32767 or 0x7FFF, and it stands once for each channel. Going
  // back, 32767 * 100 / 65535 is 49.99, which is cut to 49, so 50 is not shown again as 50.
  EXPECT_EQ(Vsl({"sound", "volume", "50"}).out, "volume 49 (0x7FFF7FFF)\n");
  EXPECT_EQ(Vsl({"sound", "volume"}).out, "volume 49 (0x7FFF7FFF)\n") << "kept in the registry";
  EXPECT_EQ(Vsl({"sound", "volume", "101"}).exit, 2);
  // The built-in terminal has the wave driver of voice calls.
  EXPECT_EQ(Vsl({"--json", "sound", "voice"}).out, "{\"routed\":false,\"volume\":100,\"routeSets\":0,\"volumeSets\":0}\n");
}

TEST_F(VslSound, AnotherShellLightsTheLedsAWatchingVslOwns) {
  Child watch({VSL_BINARY, "--json", "led", "watch", "--count", "1", "--timeout", "20"}, env_);
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"leds\"}") << watch.Errors();
  RunResult r = Vsl({"led", "set", "1", "orange"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(watch.ReadLine(), "{\"led\":1,\"name\":\"Charge\",\"colour\":\"orange\"}");
  EXPECT_EQ(watch.Wait(), 0) << watch.Errors();
  // The watch ended after its single event, so this and the commands below run without an owner.
  EXPECT_EQ(Vsl({"led", "set", "1", "purple"}).exit, 2);
  r = Vsl({"--json", "led"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\":\"Good Read\""), std::string::npos) << r.out;
  r = Vsl({"led", "colours"});
  EXPECT_NE(r.out.find("5  Orange"), std::string::npos) << r.out;
}

TEST_F(VslSound, AnotherShellRepeatsAndStopsAWaveOnTheOwner) {
  fs::create_directories(terminal_ + "/files/Temp");
  std::ofstream(terminal_ + "/files/Temp/a.wav", std::ios::binary) << vsltest::SquareWaveFile(20);
  Child repeat({VSL_BINARY, "sound", "repeat", "\\Temp\\a.wav", "30", "--for", "20"}, env_);
  ASSERT_EQ(repeat.ReadLine(), "playing") << repeat.Errors();
  RunResult r;
  // "playing" can come before the first capture, so this polls up to 200 times, 20 ms apart, at
  // least 4 s in all.
  for (int i = 0; i < 200; ++i) {  // until it played once
    r = Vsl({"--json", "sound", "captured"});
    if (r.out.find("PlaySound") != std::string::npos) break;
    usleep(20000);
  }
  EXPECT_NE(r.out.find("\"source\":\"PlaySound:\\\\Temp\\\\a.wav\""), std::string::npos) << r.out << r.err;
  // Checked before the tone of 2000 below is sent, so the 1000 found here belongs to the repeated
  // wave.
  EXPECT_NE(r.out.find("\"frequency\":1000.000"), std::string::npos) << r.out;
  r = Vsl({"sound", "tone", "2000", "50"});
  EXPECT_EQ(r.exit, 0) << r.err;
  // Ends the repeat from outside, after which the child is expected to exit with 0.
  EXPECT_EQ(Vsl({"sound", "stop-repeat"}).exit, 0);
  EXPECT_EQ(repeat.Wait(), 0) << repeat.Errors();
}

}  // namespace
