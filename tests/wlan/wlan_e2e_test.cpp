// The WLAN API through the library as applications get it, over the
// emulated radio environment: the zero-config backend on a plain wireless
// adapter, the Summit backend on the Summit radio (and the zero-config one
// when its profile hands the radio over), saving, connecting, losing the
// connection, and secrets kept out of every output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VslSdkCommon/wlan.h"
#include "support/terminal.h"
#include "support/test_support.h"
#include "vslemu/ndisuio.h"
#include "vslemu/wlan.h"
#include "vslhost/registry.h"

namespace {

using namespace std::chrono_literals;
using vslemu::LinkState;
using vslemu::WlanEnvironment;

constexpr char kPassphrase[] = "correct horse battery";
constexpr char kWepKey[] = "A1B2C3D4E5";  // 40-bit, hexadecimal

// The wired ETH1 comes first, so the library has to pick the wireless adapter by its kind and not
// by its position. Office and Lab carry the same key constants that the tests save, while Guest
// has no security and is the one network that can be joined without a key.
std::string Profile(const char *adapter) {
  return std::string("[terminal]\nmodel = \"T\"\n\n[[adapter]]\nname = \"ETH1\"\n\n[[adapter]]\nname = \"") + adapter +
         "\"\nkind = \"wlan\"\n\n"
         "[wlan]\nsignal_threshold = -85\n\n"
         "[[wlan.ap]]\nssid = \"Office\"\nbssid = \"00:1A:2B:00:00:01\"\nchannel = 6\nrssi = -50\nsecurity = \"wpa2-psk\"\n"
         "cipher = \"aes\"\npassphrase = \"" +
         kPassphrase +
         "\"\n\n"
         "[[wlan.ap]]\nssid = \"Lab\"\nbssid = \"00:1A:2B:00:00:02\"\nchannel = 11\nrssi = -60\nsecurity = \"wep\"\n"
         "wep_keys = [\"" +
         kWepKey +
         "\"]\n\n"
         "[[wlan.ap]]\nssid = \"Guest\"\nbssid = \"00:1A:2B:00:00:03\"\nrssi = -70\n";
}

// These addresses repeat the bssid text of the profile; the environment finds an access point by
// them, so both must change together.
const vslemu::MacAddress kOffice = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01};
const vslemu::MacAddress kLab = {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x02};

// Writes neither a terminator nor a bounds check: the field must be longer than the text and
// already zero behind it.
void Put(WCHAR *field, const std::string &text) {
  for (std::size_t i = 0; i < text.size(); ++i) field[i] = static_cast<WCHAR>(text[i]);
}

// The SSID travels as bytes with a length and has no terminator. Encrypt 3 with auth 2 is the pair
// that joins the wpa2-psk access point with the aes cipher.
ConfigStruct Psk(const std::string &ssid, const std::string &psk) {
  ConfigStruct c{};
  wlan_ConfigSetDefault(&c);
  c.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(c.ssid, ssid.data(), ssid.size());
  c.encrypt = 3;
  c.auth = 2;
  c.eap = 0;
  Put(c.psk, psk);
  return c;
}

// keyIndex counts from 1, so index 1 goes with the key in wepKey1.
ConfigStruct Wep(const std::string &ssid, const std::string &key) {
  ConfigStruct c{};
  wlan_ConfigSetDefault(&c);
  c.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(c.ssid, ssid.data(), ssid.size());
  c.encrypt = 1;
  c.eap = 0;
  c.keyIndex = 1;
  Put(c.wepKey1, key);
  return c;
}

std::string Ssid(const ConnectionStateStruct &s) { return std::string(reinterpret_cast<const char *>(s.ssid), s.ssidLength); }
// Keeps the low byte of each character, which is enough for the ASCII names and addresses compared
// here; the input must be terminated.
std::string Text(const WCHAR *w) {
  std::string s;
  while (*w != 0) s.push_back(static_cast<char>(*w++));
  return s;
}

const unsigned char *Bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

class WlanE2ETest : public vsltest::TerminalTest {
 protected:
  // A failed ASSERT in here returns from Start but does not stop the test that called it. The
  // environment is fetched after Install because it belongs to the installed terminal.
  void Start(const char *adapter) {
    std::string error;
    ASSERT_TRUE(terminal.Install(Profile(adapter), &error)) << error;
    env = WlanEnvironment::Installed();
    ASSERT_NE(env, nullptr);
  }
  // Link changes can arrive after the call that causes them has returned, so the tests wait up to
  // five seconds for the state and do not read it once.
  bool Connected(const char *adapter) { return env->WaitForState(vsltest::ToUtf16(adapter), LinkState::Connected, 5s); }
  bool Disconnected(const char *adapter) { return env->WaitForState(vsltest::ToUtf16(adapter), LinkState::Disconnected, 5s); }

  // Every file of the terminal folder, for secrets.
  std::string FolderBytes() {
    // Reads the folder afresh on each call, in binary, so the search covers what is on disk at
    // that moment.
    std::string all;
    for (const auto &f : std::filesystem::recursive_directory_iterator(terminal.folder())) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  WlanEnvironment *env = nullptr;
};

TEST_F(WlanE2ETest, ZeroConfigSavesConnectsAndLosesTheConnection) {
  Start("WLAN1");
  // Capturing starts before the first save, so the secret check at the end covers the debug output
  // of the whole scenario.
  vsltest::DebugCapture debug;
  WCHAR name[WLAN_INTERFACE_NAME_CHARS] = {};
  ASSERT_EQ(wlan_GetInterfaceName(name, WLAN_INTERFACE_NAME_CHARS), 0u);
  EXPECT_EQ(Text(name), "WLAN1");

  ConfigStruct office = Psk("Office", kPassphrase);
  // Saving is enough to connect with this backend; no wlan_Connect is needed for Office.
  ASSERT_EQ(wlan_ConfigSave(&office), 0u);
  ASSERT_TRUE(Connected("WLAN1"));
  ConnectionStateStruct state{};
  // The result is 1 while connected and 0 otherwise, unlike the neighbouring calls, where 0 means
  // success.
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  EXPECT_EQ(Ssid(state), "Office");
  EXPECT_EQ(Text(state.macAddress), "00:1A:2B:00:00:01");
  EXPECT_EQ(state.signalStrength, -50);
  // Channel 6 in MHz: 2407 + 5 * 6 = 2437.
  EXPECT_EQ(state.channelFrequency, 2437u);
  EXPECT_EQ(state.dataRate, 54000000u);

  // The signal moves; then falls below the threshold.
  ASSERT_TRUE(env->UpdateAccessPoint(kOffice, [](vslemu::AccessPoint &ap) { ap.rssi = -72; }));
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  // -72 is still above the profile's threshold of -85, so the link holds and just the reading
  // changes; -90 falls below it and drops the link.
  EXPECT_EQ(state.signalStrength, -72);
  ASSERT_TRUE(env->UpdateAccessPoint(kOffice, [](vslemu::AccessPoint &ap) { ap.rssi = -90; }));
  ASSERT_TRUE(Disconnected("WLAN1"));
  EXPECT_EQ(wlan_GetCurrentConnection(&state), 0);

  // Back in range; then the access point's key changes: no association.
  ASSERT_TRUE(env->UpdateAccessPoint(kOffice, [](vslemu::AccessPoint &ap) { ap.rssi = -50; }));
  ASSERT_TRUE(Connected("WLAN1"));
  // Counted while connected, so an equal count later proves that no new association succeeded; the
  // refusals show that attempts were made.
  const uint64_t before = env->Radios()[0].associations;
  ASSERT_TRUE(env->UpdateAccessPoint(kOffice, [](vslemu::AccessPoint &ap) { ap.passphrase = "another pass phrase"; }));
  ASSERT_TRUE(Disconnected("WLAN1"));
  EXPECT_EQ(env->Radios()[0].associations, before);
  EXPECT_GT(env->Radios()[0].refusals, 0u);

  // WEP next, then the access point goes.
  ConfigStruct lab = Wep("Lab", kWepKey);
  ASSERT_EQ(wlan_ConfigSave(&lab), 0u);
  // Office is still saved but its key no longer matches, so Lab is the saved network that can be
  // joined.
  ASSERT_EQ(wlan_Connect(Bytes("Lab"), 3), 0u);
  ASSERT_TRUE(Connected("WLAN1"));
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  EXPECT_EQ(Ssid(state), "Lab");
  EXPECT_EQ(state.encrypt, 1);
  ASSERT_TRUE(env->RemoveAccessPoint(kLab));
  ASSERT_TRUE(Disconnected("WLAN1"));

  ConfigStruct all[4] = {};
  // Lab was saved second but comes back first, because wlan_Connect moved it to the front.
  ASSERT_EQ(wlan_ConfigGetAll(all, 4), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(all[0].ssid), all[0].ssidLength), "Lab");
  EXPECT_EQ(all[1].encrypt, 3);
  EXPECT_EQ(all[0].keyIndex, 1) << "the 0-based index comes back 1-based";

  NetworkStruct seen[8] = {};
  // Lab has been removed from the air, which leaves Office and Guest.
  EXPECT_EQ(wlan_GetAvailableNetworks(seen, 8), 2);
  // The third secret was set on the access point's side and never saved through the library, yet
  // it must not show up either.
  for (const char *secret : {kPassphrase, kWepKey, "another pass phrase"}) {
    EXPECT_FALSE(debug.Contains(secret)) << secret;
    EXPECT_EQ(FolderBytes().find(secret), std::string::npos) << secret;
  }
}

TEST_F(WlanE2ETest, ZeroConfigConnectReordersAndConnectToAnyTakesAnOpenNetwork) {
  Start("WLAN1");
  // None of these three names is on the air, so no connection comes about and the order of the
  // list can be checked by itself.
  for (const char *s : {"A", "B", "C"}) {
    ConfigStruct c = Psk(s, "pass phrase of eight");
    ASSERT_EQ(wlan_ConfigSave(&c), 0u);
  }
  // C moves to the front while A and B keep their order: A, B, C becomes C, A, B.
  ASSERT_EQ(wlan_Connect(Bytes("C"), 1), 0u);
  ConfigStruct all[3] = {};
  ASSERT_EQ(wlan_ConfigGetAll(all, 3), 3);
  EXPECT_EQ(all[0].ssid[0], 'C');
  EXPECT_EQ(all[1].ssid[0], 'A');
  EXPECT_EQ(all[2].ssid[0], 'B');
  // An unknown name gives this code while other profiles are saved; once the list is empty, the
  // same kind of call gives 0xE70A000D.
  EXPECT_EQ(wlan_Connect(Bytes("Z"), 1), 0xE70A000Eu);
  EXPECT_EQ(wlan_ConfigGetAll(all, 2), 3) << "too little room: the count only";

  // Starts as true, so the false read back proves that the call wrote it.
  bool any = true;
  ASSERT_EQ(wlan_GetConnectToAll(&any), 0u);
  EXPECT_FALSE(any);
  ASSERT_EQ(wlan_SetConnectToAll(true), 0u);
  // No saved profile matches an access point, and Office and Lab need keys, which leaves the open
  // Guest.
  ASSERT_TRUE(Connected("WLAN1"));
  ConnectionStateStruct state{};
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  EXPECT_EQ(Ssid(state), "Guest");
  ASSERT_EQ(wlan_ConfigRemoveAll(), 0u);
  EXPECT_EQ(wlan_ConfigGetAll(all, 3), 0);
  EXPECT_EQ(wlan_Connect(Bytes("C"), 1), 0xE70A000Du);
  int rate = 0;
  EXPECT_EQ(wlan_GetBitRate(&rate), 0xE7010032u);
}

TEST_F(WlanE2ETest, SummitSavesActivatesAndKeepsItsRadioSettings) {
  Start("SDCCF10G1");
  WCHAR name[WLAN_INTERFACE_NAME_CHARS] = {};
  ASSERT_EQ(wlan_GetInterfaceName(name, WLAN_INTERFACE_NAME_CHARS), 0u);
  EXPECT_EQ(Text(name), "SDCCF10G1");
  ConfigStruct office = Psk("Office", kPassphrase);
  ASSERT_EQ(wlan_ConfigSave(&office), 0u);
  ConfigStruct lab = Wep("Lab", kWepKey);
  ASSERT_EQ(wlan_ConfigSave(&lab), 0u);
  ConfigStruct all[4] = {};
  ASSERT_EQ(wlan_ConfigGetAll(all, 4), 3) << "Default and the two";
  // Index 2 is Lab, after Default and Office.
  EXPECT_EQ(all[2].keyLength1, 1);

  // Here a profile is activated by name. A name that was not saved fails below with 0xE70900A0, a
  // different code from the zero-config backend's 0xE70A000E.
  ASSERT_EQ(wlan_Connect(Bytes("Office"), 6), 0u);
  ASSERT_TRUE(Connected("SDCCF10G1"));
  ConnectionStateStruct state{};
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  EXPECT_EQ(Ssid(state), "Office");
  EXPECT_EQ(state.encrypt, 3) << "the active profile's encryption";
  ASSERT_EQ(wlan_Connect(Bytes("Lab"), 3), 0u);
  ASSERT_TRUE(Connected("SDCCF10G1"));
  ASSERT_EQ(wlan_GetCurrentConnection(&state), 1);
  EXPECT_EQ(Ssid(state), "Lab");
  EXPECT_EQ(wlan_Connect(Bytes("Nowhere"), 7), 0xE70900A0u);

  struct Power {
    int percent;
    int reported;
  };
  // In these samples the power read back is either the value set or a higher step: 20 gives 30, 40
  // gives 50 and 75 gives 100, while 1 and 100 stay as they are.
  for (const Power p : {Power{20, 30}, Power{40, 50}, Power{1, 1}, Power{100, 100}, Power{75, 100}}) {
    ASSERT_EQ(wlan_SetTransmitPower(p.percent), 0u) << p.percent;
    int v = 0;
    ASSERT_EQ(wlan_GetTransmitPower(&v), 0u);
    EXPECT_EQ(v, p.reported) << p.percent;
  }
  // Out of range gives the bare 13, while the null pointer below gives 0xE701000D, which has the
  // same 13 (0x0D) in its low digits.
  EXPECT_EQ(wlan_SetTransmitPower(101), 13u);
  EXPECT_EQ(wlan_GetTransmitPower(nullptr), 0xE701000Du);

  // Removing the active profile activates "Default" first.
  ASSERT_EQ(wlan_ConfigRemove(Bytes("Lab"), 3), 0u);
  ASSERT_TRUE(Disconnected("SDCCF10G1"));
  EXPECT_EQ(wlan_ConfigGetAll(all, 4), 2);
  // The null pointer is not what is reported: this backend answers with its own code for the whole
  // function.
  EXPECT_EQ(wlan_GetConnectToAll(nullptr), 0xE7090032u);
  EXPECT_EQ(wlan_IsEAPValid(1), 0xE70A0003u) << "the Summit tables";
  EXPECT_EQ(wlan_IsEAPValid(5), 0u);

  // The kit keeps credentials masked.
  const std::string files = FolderBytes();
  // The second pattern is kWepKey as its five raw bytes. None of them is zero, so find compares
  // the full key.
  for (const char *secret : {kPassphrase, "\xA1\xB2\xC3\xD4\xE5"}) EXPECT_EQ(files.find(secret), std::string::npos);
}

TEST_F(WlanE2ETest, SummitHandedToAnotherSupplicantUsesZeroConfig) {
  Start("SDCCF10G1");
  HKEY key = nullptr;
  // Opening does not create a key, so this also shows that installing the terminal has set up the
  // radio's registry branch.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Comm\\SDCCF10G1\\Parms\\Configs", 0, 0, &key), ERROR_SUCCESS);
  const DWORD zero = 0;
  // An ActiveConfig of 0 hands the radio over. It is written before the first wlan call, and from
  // then on the same adapter behaves like WLAN1 in the tests above.
  ASSERT_EQ(RegSetValueExW(key, u"ActiveConfig", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&zero), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  ConfigStruct office = Psk("Office", kPassphrase);
  ASSERT_EQ(wlan_ConfigSave(&office), 0u);
  ASSERT_TRUE(Connected("SDCCF10G1"));
  int rate = 0;
  EXPECT_EQ(wlan_GetBitRate(&rate), 0xE7010032u) << "the zero-config backend has no radio settings";
  EXPECT_EQ(wlan_IsEAPValid(5), 0xE70A0003u) << "and the zero-config tables";
}

TEST_F(WlanE2ETest, NoBoundWirelessAdapterIsNotSupportedUntilOneIsBound) {
  std::string error;
  ASSERT_TRUE(terminal.Install("[terminal]\nmodel = \"T\"\n\n[[adapter]]\nname = \"ETH1\"\n\n[[adapter]]\nname = \"WLAN1\"\n"
                               "kind = \"wlan\"\nbound = false\n\n[wlan]\n",
                               &error))
      << error;
  ConfigStruct c = Psk("Office", kPassphrase);
  EXPECT_EQ(wlan_ConfigSave(&c), 0xE7010032u);
  NetworkStruct seen[2] = {};
  // These two report a count and a state, so without an adapter they return 0, where saving
  // returns an error code.
  EXPECT_EQ(wlan_GetAvailableNetworks(seen, 2), 0);
  ConnectionStateStruct state{};
  EXPECT_EQ(wlan_GetCurrentConnection(&state), 0);
  // The x makes the empty name below meaningful: the call must have overwritten it. A capacity of
  // 1 is just enough for the terminator.
  WCHAR name[4] = {u'x'};
  ASSERT_EQ(wlan_GetInterfaceName(name, 1), 0u);
  EXPECT_EQ(name[0], u'\0');
  EXPECT_EQ(wlan_IsAuthValid(2), 0u) << "translates to -2, not -1";

  // The adapter is bound while the terminal runs, without a new Install, and the next call already
  // finds it.
  ASSERT_TRUE(vslemu::NdisuioHardware::Installed()->SetBound(u"WLAN1", true));
  // "WLAN1" needs 5 + 1 = 6 characters, so 4 fails and the array of 6 fits exactly.
  ASSERT_EQ(wlan_GetInterfaceName(name, 4), 0xE70100A0u) << "room for the name and its terminator";
  WCHAR longer[6] = {};
  ASSERT_EQ(wlan_GetInterfaceName(longer, 6), 0u);
  EXPECT_EQ(Text(longer), "WLAN1");
  EXPECT_EQ(wlan_ConfigSave(&c), 0u);
}

TEST(WlanValidatorsTest, FollowTheirRules) {
  struct Case {
    const char *what;
    SdkErrorCode got;
    SdkErrorCode want;
  };
  // Both strings have 64 characters. The g at the end makes the second one no hexadecimal key, yet
  // its first 63 characters still serve as a valid passphrase.
  const std::u16string digits64(64, u'a'), text64 = std::u16string(63, u'a') + u"g";
  int code = -1;
  // The calls run while the array is built, and the wep rows share one code variable, so its value
  // is checked separately after the loop. The long SSID literal has 34 characters, so lengths 32
  // and 33 both stay inside it. The user name rows pass null with a length of 120 or 121: the
  // length alone decides there.
  const Case cases[] = {
      {"ssid 1", wlan_IsSSIDValid(Bytes("a"), 1), 0},
      {"ssid 32", wlan_IsSSIDValid(Bytes("0123456789012345678901234567890123"), 32), 0},
      {"ssid 0", wlan_IsSSIDValid(Bytes("a"), 0), 0xE70A0000u},
      {"ssid 33", wlan_IsSSIDValid(Bytes("0123456789012345678901234567890123"), 33), 0xE70A0000u},
      {"ssid -1", wlan_IsSSIDValid(Bytes("a"), -1), 0xE70A0000u},
      {"ssid null", wlan_IsSSIDValid(nullptr, 4), 0xE70A0000u},
      {"psk 8", wlan_IsPSKValid(u"12345678", 8), 0},
      {"psk 63", wlan_IsPSKValid(text64.c_str(), 63), 0},
      {"psk 64 hex", wlan_IsPSKValid(digits64.c_str(), 64), 0},
      {"psk 64 text", wlan_IsPSKValid(text64.c_str(), 64), 0xE70A0005u},
      {"psk 7", wlan_IsPSKValid(u"1234567", 7), 0xE70A0005u},
      {"psk null", wlan_IsPSKValid(nullptr, 8), 0xE70A0005u},
      {"wep 5", wlan_GetWEPKeyLength(u"abcde", 5, &code), 0},
      {"wep 10 hex", wlan_GetWEPKeyLength(u"0123456789", 10, &code), 0},
      {"wep 10 text", wlan_GetWEPKeyLength(u"012345678g", 10, &code), 0xE70A0006u},
      {"wep 6", wlan_GetWEPKeyLength(u"abcdef", 6, &code), 0xE70A0006u},
      {"wep null", wlan_GetWEPKeyLength(nullptr, 5, &code), 0xE70A0006u},
      {"index 0", wlan_IsWEPIndexValid(0), 0xE70A0007u},
      {"index 4", wlan_IsWEPIndexValid(4), 0},
      {"user 120", wlan_IsUserNameValid(nullptr, 120), 0},
      {"user 121", wlan_IsUserNameValid(nullptr, 121), 0xE70A0012u},
      {"password 121", wlan_IsUserPasswordValid(nullptr, 121), 0xE70A0013u},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  wlan_GetWEPKeyLength(u"abcdefghijklm", 13, &code);
  EXPECT_EQ(code, 2);
  // code still holds 2 from the call before, so the 0 shows that a refused length also writes the
  // output.
  wlan_GetWEPKeyLength(u"abcdef", 6, &code);
  EXPECT_EQ(code, 0);
}

}  // namespace
