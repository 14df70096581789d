// The emulated slots and radios of [peripherals] ("PCM1:", "SDC1:", "RIL1:",
// "PWR1:") and the Bluetooth serial-profile driver "BTS1:" of [bluetooth]:
// wrong sizes, the pairing statuses, what lasts in the terminal folder and
// what the request log keeps of a pairing.
#include <cstring>
#include <vector>

#include "emulator_fixture.h"
#include "support/test_support.h"
#include "vslemu/bluetooth.h"
#include "vslemu/peripherals.h"
#include "vslemu/power.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/bts.h"
#include "vslproto/pcm.h"
#include "vslproto/ril.h"
#include "vslproto/sdc.h"

namespace {

namespace bts = vsl::proto::bts;
namespace pcm = vsl::proto::pcm;
namespace sdc = vsl::proto::sdc;
namespace ril = vsl::proto::ril;

// The second address is spelled irregularly and later found as 00:80:25:4A:10:02, and its empty
// passkey is a valid one. The [power] section is there because a test switches the radio off
// through the power hardware.
constexpr const char *kProfile = R"toml([terminal]
model = "T"
[power]
[peripherals]
pcmcia = true
sdmmc = true
gsm = "ril"
[bluetooth]
[[bluetooth.device]]
address = "00:80:25:4a:10:01"
name = "Printer"
passkey = "4711"
[[bluetooth.device]]
address = "008025-4A1002"
name = "Ring"
passkey = ""
kind = "scanner"
)toml";

// Installs the profile over a folder owned by the fixture, so that a test can uninstall, install
// again and find the saved state. Tests then talk to the drivers through Call or the pairing
// helpers built on it.
class PeripheralsDriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    Install(kProfile);
  }
  void Install(const std::string &text) {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(text), folder_.path(), &error)) << error;
  }
  // Opens and closes the device around a single request, so anything that lasts from one call to
  // the next is kept by the driver and not by a handle. If the device does not open, `returned` is
  // left as it was.
  static BOOL Call(const char16_t *device, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                   DWORD *returned = nullptr) {
    HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD bytes = 0;
    const BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), inSize, out, outSize, &bytes, nullptr);
    // CloseHandle may change the last error, so the error of the request is saved before it and
    // put back after it for the caller to check.
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    if (returned != nullptr) *returned = bytes;
    return ok;
  }
  // The zeroed record supplies the terminators, so a text must be shorter than its 20-unit field.
  static bts::SppPairRecord Record(const char16_t *address, const char16_t *name, const char16_t *passkey) {
    bts::SppPairRecord r{};
    std::char_traits<char16_t>::copy(r.address, address, std::char_traits<char16_t>::length(address));
    std::char_traits<char16_t>::copy(r.name, name, std::char_traits<char16_t>::length(name));
    std::char_traits<char16_t>::copy(r.passkey, passkey, std::char_traits<char16_t>::length(passkey));
    return r;
  }
  // A refused pairing is still a successful call: the outcome is in the status, and the call
  // itself fails for malformed requests.
  static DWORD Pair(const bts::SppPairRecord &r) {
    // Starts at a value that no test expects, so an answer the driver did not write cannot pass
    // for a status.
    DWORD status = 0xFFFFFFFF;
    EXPECT_TRUE(Call(bts::kStreamName, bts::IOCTL_BTS_PAIR_SPP, &r, sizeof r, &status, sizeof status));
    return status;
  }
  static DWORD Unpair(const char16_t *address) {
    // The whole 40-byte field is sent, however short the address, because the driver refuses other
    // lengths.
    WCHAR field[bts::kTextChars] = {};
    std::char_traits<char16_t>::copy(field, address, std::char_traits<char16_t>::length(address));
    DWORD status = 0xFFFFFFFF;
    EXPECT_TRUE(Call(bts::kStreamName, bts::IOCTL_BTS_UNPAIR_SPP, field, sizeof field, &status, sizeof status));
    return status;
  }
  vsltest::TempDir folder_;
};

TEST_F(PeripheralsDriverTest, WrongSizesAreRefusedPerCode) {
  struct Case {
    const char16_t *device;
    DWORD code;
    DWORD in, out;
    DWORD error;
  };
  // Lengths must match to the byte in these rows. The GSM set row is refused for having an input
  // at all, since that code takes its value from the output buffer.
  const Case cases[] = {
      {pcm::kStreamName, pcm::IOCTL_PCM_GET_POWER, 3, 4, ERROR_INVALID_PARAMETER},
      {pcm::kStreamName, pcm::IOCTL_PCM_GET_POWER, 4, 3, ERROR_INSUFFICIENT_BUFFER},
      {pcm::kStreamName, pcm::IOCTL_PCM_POWER_ON, 8, 0, ERROR_INVALID_PARAMETER},
      {pcm::kStreamName, pcm::IOCTL_PCM_POWER_OFF, 0, 0, ERROR_INVALID_PARAMETER},
      {pcm::kStreamName, 0x80042FFF, 0, 0, ERROR_NOT_SUPPORTED},
      {sdc::kStreamName, sdc::IOCTL_SDC_SET_POWER, 2, 0, ERROR_INVALID_PARAMETER},
      {sdc::kStreamName, sdc::IOCTL_SDC_GET_POWER, 0, 2, ERROR_INSUFFICIENT_BUFFER},
      {ril::kStreamName, ril::IOCTL_RIL_SET_SETTING, 4, 4, ERROR_INVALID_PARAMETER},
      {ril::kStreamName, ril::IOCTL_RIL_GET_SETTING, 0, 3, ERROR_INSUFFICIENT_BUFFER},
      {bts::kStreamName, bts::IOCTL_BTS_PAIR_SPP, 120, 4, ERROR_INVALID_PARAMETER},
      {bts::kStreamName, bts::IOCTL_BTS_PAIR_SPP, 124, 3, ERROR_INSUFFICIENT_BUFFER},
      {bts::kStreamName, bts::IOCTL_BTS_UNPAIR_SPP, 38, 4, ERROR_INVALID_PARAMETER},
      {bts::kStreamName, bts::IOCTL_BTS_UNPAIR_SPP, 40, 0, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " in " + std::to_string(c.in) + " out " + std::to_string(c.out));
    std::vector<BYTE> in(c.in + 1, 0), out(c.out + 1, 0);
    EXPECT_FALSE(Call(c.device, c.code, c.in ? in.data() : nullptr, c.in, c.out ? out.data() : nullptr, c.out));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The length is right here and the value is not: sockets are numbered 0 and 1, so 2 is out of
  // range.
  const DWORD socket = 2;
  EXPECT_FALSE(Call(pcm::kStreamName, pcm::IOCTL_PCM_POWER_ON, &socket, 4, nullptr, 0)) << "two sockets only";
  const DWORD state = 2;
  EXPECT_FALSE(Call(sdc::kStreamName, sdc::IOCTL_SDC_SET_POWER, &state, 4, nullptr, 0)) << "0 or 1";
}

TEST_F(PeripheralsDriverTest, GsmSetTakesTheValueFromTheAnswerBuffer) {
  DWORD value = 0xCAFE;
  // The input is null and the value to store sits in the output buffer; reading it from the input,
  // as other set codes do, would find nothing.
  ASSERT_TRUE(Call(ril::kStreamName, ril::IOCTL_RIL_SET_SETTING, nullptr, 0, &value, 4));
  EXPECT_EQ(vslemu::PeripheralsHardware::Installed()->State().gsmSetting, 0xCAFEu);
  value = 0;
  ASSERT_TRUE(Call(ril::kStreamName, ril::IOCTL_RIL_GET_SETTING, nullptr, 0, &value, 4));
  EXPECT_EQ(value, 0xCAFEu);
}

TEST_F(PeripheralsDriverTest, PairingStatuses) {
  struct Case {
    const char *what;
    bts::SppPairRecord record;
    DWORD status;
  };
  // The rows share one terminal, so their order counts. The wrong passkey must leave the printer
  // unpaired for the third row to succeed, and the fourth is then refused although its name and
  // address spelling differ.
  const Case cases[] = {
      {"wrong passkey", Record(u"00:80:25:4A:10:01", u"Printer", u"0000"), bts::kStatusWrongPasskey},
      {"not in range", Record(u"00:80:25:4A:10:09", u"Other", u"4711"), bts::kStatusNotInRange},
      {"paired, any address spelling", Record(u"0080254a1001", u"My printer", u"4711"), bts::kStatusOk},
      {"paired already", Record(u"00-80-25-4A-10-01", u"Again", u"4711"), bts::kStatusAlreadyPaired},
      {"an empty passkey", Record(u"00:80:25:4A:10:02", u"Ring", u""), bts::kStatusOk},
  };
  for (const Case &c : cases) EXPECT_EQ(Pair(c.record), c.status) << c.what;
  // Device 1 is the Bluetooth radio here, as the radio-off status two lines below shows.
  vslemu::PowerHardware::Installed()->SetDevicePower(1, false);
  EXPECT_EQ(Unpair(u"00:80:25:4A:10:02"), bts::kStatusOk) << "unpairing needs no radio";
  EXPECT_EQ(Pair(Record(u"00:80:25:4A:10:02", u"Ring", u"")), bts::kStatusRadioOff);
  // For unpairing, this status means there was nothing to remove; the first Unpair has already
  // taken the pairing away.
  EXPECT_EQ(Unpair(u"00:80:25:4A:10:02"), bts::kStatusAlreadyPaired) << "not paired";
  // A text without its terminator in its 20 units is malformed.
  bts::SppPairRecord unterminated = Record(u"00:80:25:4A:10:01", u"Printer", u"4711");
  // Fills all the units, so no terminator is left. The call itself then fails instead of returning
  // a status.
  for (WCHAR &c : unterminated.name) c = u'x';
  DWORD status = 0;
  EXPECT_FALSE(Call(bts::kStreamName, bts::IOCTL_BTS_PAIR_SPP, &unterminated, sizeof unterminated, &status, 4));
}

TEST_F(PeripheralsDriverTest, PairingsLastButNeverThePasskeyNorInTheLog) {
  ASSERT_EQ(Pair(Record(u"00:80:25:4A:10:01", u"Printer", u"4711")), bts::kStatusOk);
  auto *bt = vslemu::BluetoothHardware::Installed();
  // The requests are still logged, but their input is left empty, because a pairing record
  // contains the passkey.
  for (const auto &r : bt->Requests()) {
    EXPECT_TRUE(r.input.empty()) << "the log keeps no pairing text";
  }
  const std::string file = emutest::ReadAll(bt->PairingsFile());
  EXPECT_EQ(file, "00:80:25:4A:10:01 serial Printer\n");
  EXPECT_EQ(file.find("4711"), std::string::npos);

  // Installing again over the same folder stands for a restart: the pairing is read back from the
  // file, and a new attempt finds it already there.
  vslemu::UninstallTerminal();
  Install(kProfile);
  const auto kept = vslemu::BluetoothHardware::Installed()->Pairings();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, u"Printer");
  EXPECT_EQ(Pair(Record(u"00:80:25:4A:10:01", u"Printer", u"4711")), bts::kStatusAlreadyPaired);
}

TEST(BluetoothPairingsFile, ReadsOnlyWholePairings) {
  // Two of the eight lines survive, the first and the last, which also shows that a missing final
  // newline is accepted. A repeated address keeps its first entry, and the name of exactly 20
  // characters is dropped, as it would leave no room for a terminator in 20 units.
  const auto p = vslemu::ParseBluetoothPairings(
      "00:80:25:4A:10:01 serial Printer\n"
      "garbage\n"
      "00:80:25:4A:10:02 modem Ring\n"       // unknown kind
      "00:80:25:4A:10:0 serial Short\n"      // not an address
      "00:80:25:4A:10:03 scanner \n"         // no name
      "00:80:25:4A:10:01 scanner Twice\n"    // the address again
      "00:80:25:4A:10:04 scanner A name of twenty chr\n"
      "00:80:25:4A:10:05 scanner Ring");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].address, "00:80:25:4A:10:01");
  EXPECT_FALSE(p[0].scanner);
  EXPECT_EQ(p[1].name, u"Ring");
  EXPECT_TRUE(p[1].scanner);
  // Formatting the result and parsing it again must lose nothing, since pairings are saved and
  // reloaded this way.
  EXPECT_EQ(vslemu::ParseBluetoothPairings(vslemu::FormatBluetoothPairings(p)).size(), 2u);
}

TEST_F(PeripheralsDriverTest, BadSectionsRefuseTheProfile) {
  // The passkey has 20 digits, too long for a terminated 20-unit field, and the last entry gives
  // one address in two spellings.
  const char *bad[] = {
      "[peripherals]\ngsm = \"modem\"\n",
      "[peripherals]\npcmcia_power = [true]\n",
      "[bluetooth]\n[[bluetooth.device]]\naddress = \"00:11\"\n",
      "[bluetooth]\n[[bluetooth.device]]\naddress = \"00:11:22:33:44:55\"\npasskey = \"01234567890123456789\"\n",
      "[bluetooth]\n[[bluetooth.device]]\naddress = \"00:11:22:33:44:55\"\n[[bluetooth.device]]\naddress = \"001122334455\"\n",
  };
  for (const char *section : bad) {
    vslemu::Profile p;
    std::string error;
    // These sections are refused while the profile is parsed, so no terminal is installed and
    // nothing has to be taken down.
    EXPECT_FALSE(vslemu::Profile::Parse(std::string("[terminal]\nmodel = \"T\"\n") + section, "t.toml", p, error)) << section;
  }
}

}  // namespace
