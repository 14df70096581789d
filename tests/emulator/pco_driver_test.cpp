// The emulated permanent data area "PCO1:".
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sound_driver_fixture.h"
#include "vslemu/system.h"
#include "vslproto/pco.h"

namespace {

using namespace emutest::sound;
namespace proto = vsl::proto::pco;

// Drives the permanent data area through its device, with helpers that build the raw read and
// write requests. Tests call Install themselves because the section differs between them. The
// folder belongs to the fixture, so a second Install within one test finds what the first one
// saved.
class PcoDriverTest : public emutest::TerminalTest {
 protected:
  void Install(const char *section = "[permanent_data]\nsize = 64\n") {
    const std::string text = std::string("[terminal]\nmodel = \"T\"\n") + section;
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(text), folder_.path(), &error)) << error;
  }

  // `length` goes into the header and `outSize` describes the real buffer; they are separate so
  // that a test can make them disagree.
  static Io Read(const Driver &d, DWORD offset, DWORD length, void *out, DWORD outSize) {
    const proto::PcoAccessHeader h{sizeof h, offset, length};
    return d.Call(proto::IOCTL_PCO_READ, &h, sizeof h, out, outSize);
  }

  // Header and data travel together in one input buffer. `length` is what the header claims, which
  // may differ from the number of bytes that follow.
  static Io Write(const Driver &d, DWORD offset, const std::vector<BYTE> &data, DWORD length) {
    std::vector<BYTE> in(sizeof(proto::PcoAccessHeader) + data.size());
    const proto::PcoAccessHeader h{sizeof h, offset, length};
    std::memcpy(in.data(), &h, sizeof h);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(in.data() + sizeof h, data.data(), data.size());
    return d.Call(proto::IOCTL_PCO_WRITE, in.data(), static_cast<DWORD>(in.size()), nullptr, 0);
  }

  vsltest::TempDir folder_;
};

TEST_F(PcoDriverTest, WritesReadBackAndSurviveARestart) {
  Install();
  {
    // The inner block closes the handle before the terminal is uninstalled.
    Driver pco(proto::kStreamName);
    ASSERT_TRUE(pco.ok());
    DWORD size = 0;
    const Io got = pco.Call(proto::IOCTL_PCO_GET_AREA_SIZE, nullptr, 0, &size, sizeof size);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.returned, 4u);
    EXPECT_EQ(size, 64u);
    // The last four bytes of the area: 60 + 4 = 64 just fits.
    const Io wrote = Write(pco, 60, {1, 2, 3, 4}, 4);
    ASSERT_TRUE(wrote.ok) << wrote.error;
    EXPECT_EQ(wrote.returned, 4u);
  }
  vslemu::UninstallTerminal();
  Install();
  Driver pco(proto::kStreamName);
  BYTE out[8] = {};
  // Starts two bytes before the written span, so the answer shows two untouched zeros and then the
  // four bytes that outlived the restart.
  const Io read = Read(pco, 58, 6, out, sizeof out);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.returned, 6u);
  const BYTE expected[6] = {0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);
  EXPECT_EQ(vslemu::PermanentDataHardware::Installed()->Area().size(), 64u);
}

TEST_F(PcoDriverTest, RefusesSpansOutsideTheAreaAndBadHeaders) {
  Install();
  Driver pco(proto::kStreamName);
  BYTE out[80] = {};
  struct Case {
    const char *what;
    DWORD offset, length, outSize, error;
  };
  // The area has 64 bytes, so 60 + 5 = 65 is one too far, and an offset of 65 is refused even for
  // no bytes at all. In the wrapping row 0xFFFFFFF0 + 0x20 comes to 0x10 in 32 bits, which a plain
  // check of the sum would let through.
  const Case reads[] = {
      {"past the end", 60, 5, 80, ERROR_INVALID_PARAMETER},
      {"offset past the end", 65, 0, 80, ERROR_INVALID_PARAMETER},
      {"wrapping", 0xFFFFFFF0u, 0x20, 80, ERROR_INVALID_PARAMETER},
      {"output short of the length", 0, 8, 7, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case &c : reads) {
    const Io io = Read(pco, c.offset, c.length, out, c.outSize);
    EXPECT_FALSE(io.ok) << c.what;
    EXPECT_EQ(io.error, c.error) << c.what;
  }
  EXPECT_FALSE(Write(pco, 62, {1, 2, 3}, 3).ok) << "past the end";
  EXPECT_EQ(Write(pco, 0, {1, 2}, 3).error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << "fewer bytes than the length";
  // The buffer has the full 12 bytes, but the header's own size field says 8.
  const proto::PcoAccessHeader wrongSize{8, 0, 4};
  EXPECT_EQ(pco.Call(proto::IOCTL_PCO_READ, &wrongSize, sizeof wrongSize, out, 4).error,
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The write at 62 had room for two of its three bytes, so this also shows that a refused write
  // stores no part of its data.
  EXPECT_EQ(vslemu::PermanentDataHardware::Installed()->Area(), std::vector<BYTE>(64, 0)) << "nothing written";

  struct Size {
    const char *what;
    DWORD code, in, out, error;
  };
  const Size sizes[] = {
      {"area size into 3 bytes", proto::IOCTL_PCO_GET_AREA_SIZE, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {"read with a short header", proto::IOCTL_PCO_READ, 11, 4, ERROR_INVALID_PARAMETER},
      {"read with a long header", proto::IOCTL_PCO_READ, 13, 4, ERROR_INVALID_PARAMETER},
      {"write with a short header", proto::IOCTL_PCO_WRITE, 11, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Size &c : sizes) {
    // The first byte gives the header a correct size field of 12, little-endian, so just the
    // buffer length is wrong in the read and write rows.
    BYTE in[16] = {12, 0, 0, 0};
    const Io io = pco.Call(c.code, c.in != 0 ? in : nullptr, c.in, out, c.out);
    EXPECT_FALSE(io.ok) << c.what;
    EXPECT_EQ(io.error, c.error) << c.what;
    EXPECT_EQ(io.returned, 0u) << c.what;
  }
  EXPECT_EQ(pco.Call(0x80072047u, nullptr, 0, out, 4).error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(PcoDriverTest, AKeptFileOfAnotherSizeIsCutOrFilledAndALinkIsNotFollowed) {
  // The kept file has 100 bytes and the area 8, so the first 8 are used.
  emutest::WriteAll(folder_.path() + "/permanent-data.bin", std::string(100, 'x'));
  Install("[permanent_data]\nsize = 8\n");
  EXPECT_EQ(vslemu::PermanentDataHardware::Installed()->Area(), std::vector<BYTE>(8, 'x'));
  vslemu::UninstallTerminal();

  const std::string secret = folder_.path() + "/secret";
  emutest::WriteAll(secret, "secret");
  ::unlink((folder_.path() + "/permanent-data.bin").c_str());
  // With a link in place of the data file the area starts as zeros. Saving must then put a regular
  // file where the link was, which the two reads at the end show.
  ASSERT_EQ(::symlink(secret.c_str(), (folder_.path() + "/permanent-data.bin").c_str()), 0);
  Install("[permanent_data]\nsize = 8\n");
  EXPECT_EQ(vslemu::PermanentDataHardware::Installed()->Area(), std::vector<BYTE>(8, 0)) << "the link's target unread";
  std::string error;
  // A single byte is given for an area of 8, and the remaining seven are filled with zeros.
  ASSERT_TRUE(vslemu::PermanentDataHardware::Installed()->SetArea({7}, &error)) << error;
  EXPECT_EQ(emutest::ReadAll(secret), "secret") << "the link's target untouched";
  // The length is passed explicitly because the expected text contains zero bytes.
  EXPECT_EQ(emutest::ReadAll(folder_.path() + "/permanent-data.bin"), std::string("\x07\0\0\0\0\0\0\0", 8));
}

TEST_F(PcoDriverTest, TheProfileSizesTheArea) {
  struct Case {
    const char *section;
    bool installs;
    bool present;
    DWORD size;
  };
  // Leaving the section out still installs the terminal but without the device, an empty section
  // gives 256 bytes, and a size outside the range refuses the whole profile.
  const Case cases[] = {
      {"", true, false, 0},
      {"[permanent_data]\n", true, true, 256},
      {"[permanent_data]\nsize = 4\n", true, true, 4},
      {"[permanent_data]\nsize = 65537\n", false, false, 0},
      {"[permanent_data]\nsize = -1\n", false, false, 0},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("[terminal]\nmodel = \"T\"\n") + c.section;
    std::string error;
    EXPECT_EQ(vslemu::InstallTerminal(emutest::ParseOrDie(text), &error), c.installs) << c.section;
    auto *pco = vslemu::PermanentDataHardware::Installed();
    EXPECT_EQ(pco != nullptr, c.present) << c.section;
    if (pco != nullptr) {
      EXPECT_EQ(pco->Area().size(), c.size) << c.section;
    }
    vslemu::UninstallTerminal();
  }
}

}  // namespace
