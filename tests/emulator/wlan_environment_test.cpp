// The emulated radio environment without the library: the service's key
// derivation against the published test vector, the service's entries
// bounded by their blocks, and the control commands, which never show a key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/control.h"
#include "vslemu/wlan.h"
#include "vslhost/modules.h"
#include "vslproto/wlan_wzc.h"

namespace {

namespace wzc = vsl::proto::wzc;

// The tests depend on these values: the single access point gives the length of the visible list,
// its BSSID is used again for a duplicate and for the removal, and the start of its passphrase is
// searched for in the commands' output.
constexpr char kProfile[] = R"toml(
[terminal]
model = "T1"

[[adapter]]
name = "WLAN1"
kind = "wlan"

[wlan]
signal_threshold = -80

[[wlan.ap]]
ssid = "Office"
bssid = "00:1A:2B:00:00:01"
security = "wpa2-psk"
passphrase = "never shown anywhere"
)toml";

// Tests reach the emulated service as a client would, by loading its module and looking up entries
// by name, while env gives a direct view of the radio environment behind it.
class WlanEnvironmentTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(kProfile), &error)) << error;
    env = vslemu::WlanEnvironment::Installed();
    ASSERT_NE(env, nullptr);
    // The module is loaded only after the terminal is installed, and the handle is kept so that
    // Entry can look up functions in it.
    module = LoadLibraryW(wzc::kModuleName);
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed ASSERT, so module may still be null. It is
    // released before the base class takes the terminal down.
    if (module != nullptr) FreeLibrary(module);
    emutest::TerminalTest::TearDown();
  }
  template <typename Fn>
  Fn Entry(const WCHAR *name) {
    // Nothing checks Fn against the function found, so the type named by the caller must match the
    // entry's real signature.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddressW(module, name)));
  }
  vslemu::WlanEnvironment *env = nullptr;
  HMODULE module = nullptr;
};

TEST_F(WlanEnvironmentTest, PassPhraseGivesThePublishedKey) {
  // IEEE 802.11i, annex H.4: "password" on the SSID "IEEE".
  auto derive = Entry<wzc::Password2KeyFn>(wzc::kPassword2Key);
  ASSERT_NE(derive, nullptr);
  wzc::WZC_WLAN_CONFIG c{};
  // The SSID is the salt of the derivation, so it has to be in place before the call. Its length
  // is given separately and counts no terminator.
  c.Ssid.SsidLength = 4;
  std::memcpy(c.Ssid.Ssid, "IEEE", 4);
  ASSERT_EQ(derive(&c, "password"), 0u);
  const BYTE want[32] = {0xf4, 0x2c, 0x6f, 0xc5, 0x2d, 0xf0, 0xeb, 0xef, 0x9e, 0xbb, 0x4b, 0x90, 0xb3, 0x8a, 0x5f, 0x90,
                         0x2e, 0x83, 0xfe, 0x1b, 0x13, 0x5a, 0x70, 0xe2, 0x3a, 0xed, 0x76, 0x2e, 0x97, 0x10, 0xa1, 0x2e};
  EXPECT_EQ(std::memcmp(c.KeyMaterial, want, 32), 0);
  // A WPA passphrase has at least 8 characters, so these 5 must be refused. The key was compared
  // before this call, which reuses the same record.
  EXPECT_NE(derive(&c, "short"), 0u);
}

TEST_F(WlanEnvironmentTest, ServiceRefusesAListLongerThanItsBlock) {
  auto set = Entry<wzc::SetInterfaceExFn>(wzc::kSetInterfaceEx);
  auto query = Entry<wzc::QueryInterfaceExFn>(wzc::kQueryInterfaceEx);
  auto release = Entry<wzc::DeleteIntfObjExFn>(wzc::kDeleteIntfObjEx);
  // The block has room for the list header and one entry, while the count in its first four bytes
  // says two.
  std::vector<BYTE> block(wzc::kListItemsOffset + sizeof(wzc::WZC_WLAN_CONFIG), 0);
  const DWORD claimed = 2;  // one entry's room
  std::memcpy(block.data(), &claimed, 4);
  wzc::INTF_ENTRY_EX e{};
  e.wszGuid = vsl::proto::ToDevicePtr(u"WLAN1");
  // The length passed is the block's true size, so the service can detect the false count by
  // comparing the two. The record only points at the block, which must therefore outlive the call.
  e.rdStSSIDList = {static_cast<DWORD>(block.size()), vsl::proto::ToDevicePtr(block.data())};
  DWORD flags = 0;
  EXPECT_EQ(set(nullptr, wzc::INTF_PREFLIST, &e, &flags), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  wzc::INTF_ENTRY_EX q{};
  q.wszGuid = vsl::proto::ToDevicePtr(u"WLAN1");
  ASSERT_EQ(query(nullptr, wzc::INTF_ALL, &q, &flags), 0u);
  EXPECT_NE(q.dwCtlFlags & wzc::INTF_ENABLED, 0u);
  // A length of just the header means an empty list, so the refused call did not store even the
  // one entry that fitted.
  EXPECT_EQ(q.rdStSSIDList.dwDataLen, wzc::kListItemsOffset) << "nothing was saved";
  EXPECT_EQ(q.rdBSSIDList.dwDataLen, wzc::kListItemsOffset + sizeof(wzc::WZC_WLAN_CONFIG)) << "the one access point";
  // The query attached blocks to the record, and the caller gives them back through this entry,
  // which also clears the pointer.
  release(&q);
  EXPECT_EQ(q.rdBSSIDList.pData, 0u);
  wzc::INTF_ENTRY_EX unknown{};
  unknown.wszGuid = vsl::proto::ToDevicePtr(u"NONE");
  EXPECT_EQ(query(nullptr, wzc::INTF_ALL, &unknown, &flags), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WlanEnvironmentTest, ControlCommandsChangeAccessPointsAndNeverShowAKey) {
  using vslemu::control::Execute;
  // Ten hexadecimal digits make the 5 bytes of a 40-bit WEP key. The same digits are searched for
  // in the output below.
  auto r = Execute({"wlan-ap", "add", "Lab", "security=wep", "wep_key1=0102030405", "rssi=-60", "channel=11"}, true);
  ASSERT_EQ(r.exit, 0) << r.err;
  // Office gets a new passphrase, so both the replaced and the current one must stay out of the
  // output.
  r = Execute({"wlan-ap", "set", "Office", "rssi=-70", "passphrase=another secret phrase"}, false);
  ASSERT_EQ(r.exit, 0) << r.err;
  r = Execute({"wlan-ap", "list"}, true);
  ASSERT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("\"ssid\":\"Lab\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"rssi\":-70"), std::string::npos) << r.out;
  // The listing may say that a key exists, but not what it is.
  EXPECT_NE(r.out.find("\"keySet\":true"), std::string::npos) << r.out;
  // Both commands are checked in both output forms, and in the error text as well as the normal
  // output.
  for (const auto &out : {r, Execute({"wlan-ap", "list"}, false), Execute({"wlan-state"}, true), Execute({"wlan-state"}, false)})
    for (const char *secret : {"never shown", "another secret", "0102030405"}) {
      EXPECT_EQ(out.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(out.err.find(secret), std::string::npos) << secret;
    }

  struct Bad {
    std::vector<std::string> args;
    int exit;
  };
  // kUsage marks arguments that are wrong in themselves, such as channel 15, or a name of 34
  // characters where an SSID holds at most 32 bytes. kFailed marks well-formed ones that clash
  // with the present state: no access point is called Nowhere, and Office already has that BSSID.
  const Bad bad[] = {
      {{"wlan-ap"}, vslemu::control::kUsage},
      {{"wlan-ap", "add", "X", "security=wpa-psk"}, vslemu::control::kUsage},
      {{"wlan-ap", "add", "X", "passphrase=short"}, vslemu::control::kUsage},
      {{"wlan-ap", "add", "X", "channel=15"}, vslemu::control::kUsage},
      {{"wlan-ap", "add", "0123456789012345678901234567890123"}, vslemu::control::kUsage},
      {{"wlan-ap", "set", "Nowhere", "rssi=-1"}, vslemu::control::kFailed},
      {{"wlan-ap", "add", "X", "bssid=00:1A:2B:00:00:01"}, vslemu::control::kFailed},
  };
  for (const Bad &b : bad) {
    auto x = Execute(b.args, false);
    EXPECT_EQ(x.exit, b.exit) << b.args.back();
    // This runs for every case, so no error message in the table may contain the word "short", not
    // even to explain the refusal.
    EXPECT_EQ(x.err.find("short"), std::string::npos) << "a refused value is not echoed: " << x.err;
  }
  // Removal goes by BSSID here, whereas the change above went by name. Office and Lab minus Office
  // leaves one, which also shows that none of the refused additions was kept.
  ASSERT_EQ(Execute({"wlan-ap", "remove", "00:1A:2B:00:00:01"}, false).exit, 0);
  EXPECT_EQ(env->AccessPoints().size(), 1u);
}

}  // namespace
