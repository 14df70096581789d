// Bluetooth pairing, the peripheral type of a name and the network adapter
// queries over the emulated "BTS1:" and "UIO1:".
#include <cstring>
#include <string>

#include "VslSdkCommon/peripherals.h"
#include "peripherals/peripherals_fixture.h"
#include "vslemu/bluetooth.h"
#include "vslemu/ndisuio.h"
#include "vslemu/power.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/bts.h"
#include "vslproto/ndisuio.h"

namespace {

using peritest::PeripheralsTest;
namespace uio = vsl::proto::ndisuio;

// Checks Bluetooth pairing, peripheral name types and network adapter queries against emulated
// drivers. Bt() puts a driver status into the Bluetooth facility to form the expected code, so
// success is 0xE70D0000 and not plain zero. The pairing and type tests call the functions
// directly, while the AdapterTest cases first open the adapter driver's stream and pass its handle
// to the queries. Several tests make the emulated hardware answer short, with garbage or without
// power, and check what the calls make of it.
constexpr SdkErrorCode Bt(DWORD status) { return VSL_MAKE_ERROR(FACILITY_BLUETOOTH, status); }

TEST_F(PeripheralsTest, PairingGivesTheDriversStatusInTheBluetoothFacility) {
  InstallDefault();
  const char16_t *kAddress = u"00:80:25:4A:10:01";
  // The order of these calls matters. A refused attempt must not keep the next one from pairing,
  // and the first unpair succeeds only because that pairing did; the second finds nothing left to
  // remove and gives 5.
  EXPECT_EQ(Peripheral_BluetoothNativePairSPP(kAddress, u"Printer", u"9999", 0), Bt(12));
  EXPECT_EQ(Peripheral_BluetoothNativePairSPP(kAddress, u"Printer", u"0000", 0), Bt(0)) << "0xE70D0000 is paired";
  EXPECT_EQ(Peripheral_BluetoothNativePairSPP(kAddress, u"Printer", u"0000", 1), Bt(5));
  EXPECT_EQ(Peripheral_BluetoothNativePairSPP(u"00:80:25:4A:10:0F", u"X", u"0000", 0), Bt(55));
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(kAddress), Bt(0));
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(kAddress), Bt(5));
  // Device 1 is the Bluetooth radio. With its power off, the very arguments that paired above give
  // 1062.
  vslemu::PowerHardware::Installed()->SetDevicePower(1, false);
  EXPECT_EQ(Peripheral_BluetoothNativePairSPP(kAddress, u"Printer", u"0000", 0), Bt(1062));
  // The record reached the driver whole, and no log holds its texts.
  for (const auto &r : vslemu::BluetoothHardware::Installed()->IoControlRequests()) {
    // The address field is 20 two-byte characters with its null, 40 bytes. Three such texts take
    // 120 of the 124 bytes and leave 4.
    EXPECT_EQ(r.inSize, r.code == vsl::proto::bts::IOCTL_BTS_PAIR_SPP ? 124u : 40u);
    EXPECT_TRUE(r.input.empty());
  }
}

TEST_F(PeripheralsTest, PairingTextsAreCheckedBeforeTheDriver) {
  // This terminal has no Bluetooth driver, so a call that gets past the checks gives 50. An answer
  // of 87 therefore shows that the text was refused before a driver was looked for.
  InstallWith("[terminal]\nmodel = \"T\"\n");
  // Nineteen characters is the longest text accepted and twenty the shortest refused, so the two
  // strings sit on either side of the limit.
  const std::u16string nineteen(19, u'1'), twenty(20, u'1');
  struct Case {
    const char16_t *a, *b, *c;
    SdkErrorCode expected;
  };
  const Case cases[] = {
      {nullptr, u"n", u"p", Bt(87)},
      {u"a", nullptr, u"p", Bt(87)},
      {u"a", u"n", nullptr, Bt(87)},
      {twenty.c_str(), u"n", u"p", Bt(87)},
      {u"a", u"n", twenty.c_str(), Bt(87)},
      {nineteen.c_str(), nineteen.c_str(), nineteen.c_str(), Bt(50)},  // passes the checks; no "BTS1:"
  };
  for (const Case &c : cases) EXPECT_EQ(Peripheral_BluetoothNativePairSPP(c.a, c.b, c.c, 0), c.expected);
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(nullptr), Bt(87));
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(twenty.c_str()), Bt(87));
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(nineteen.c_str()), Bt(50));
}

TEST_F(PeripheralsTest, TypeOfANameAndTheR207) {
  InstallDefault();
  struct Case {
    const char16_t *name;
    int type;
  };
  // Letter case counts, so "sd-mmc Card" has no type, and neither has "PCMCIA" without a slot.
  const Case cases[] = {{u"PCMCIA Slot0", 3}, {u"PCMCIA Slot1 (CF)", 4}, {u"SD-MMC Card", 5},
                        {u"sd-mmc Card", 0},  {u"PCMCIA", 0},             {u"", 0}};
  for (const Case &c : cases) EXPECT_EQ(Peripheral_GetType(c.name), c.type);
  EXPECT_EQ(Peripheral_GetType(nullptr), 0);
  // The model text belongs to the installed terminal, so the first one has to go before the R207
  // can take its place.
  terminal.Uninstall();
  InstallWith("[terminal]\nmodel = \"T\"\noem_info = \"Vantor Solvane R207 Vehicle Mount\"\n");
  EXPECT_EQ(Peripheral_GetType(u"SD-MMC Card"), 0) << "the R207 has no SD/MMC slot to switch";
  EXPECT_EQ(Peripheral_GetType(u"PCMCIA Slot0"), 3);
}

// Holds one open handle to the adapter driver for the length of a test. It is closed before the
// base class tears down, while the driver behind it is still installed.
class AdapterTest : public PeripheralsTest {
 protected:
  void SetUp() override {
    PeripheralsTest::SetUp();
    InstallDefault();
    uio_ = CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(uio_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed ASSERT in SetUp, so the handle may never have been
    // opened.
    if (uio_ != INVALID_HANDLE_VALUE) CloseHandle(uio_);
    PeripheralsTest::TearDown();
  }
  // Fills the buffer with '#' so that a query which wrote nothing can be told from one which wrote
  // an empty text. Test data must not begin with '#', or it would count as untouched.
  std::u16string Text(void (*f)(HANDLE, const WCHAR *, WCHAR *), const char16_t *name) {
    WCHAR out[PERIPHERAL_ADAPTER_TEXT_CHARS];
    std::fill(std::begin(out), std::end(out), u'#');
    f(uio_, name, out);
    return out[0] == u'#' ? u"(untouched)" : std::u16string(out);
  }
  HANDLE uio_ = INVALID_HANDLE_VALUE;
};

TEST_F(AdapterTest, EveryQueryOfBothKinds) {
  struct Case {
    void (*f)(HANDLE, const WCHAR *, WCHAR *);
    const char16_t *name;
    std::u16string expected;
  };
  // A failed query does not look the same for each kind: the media status says Disconnected and a
  // counter says 0, while a radio query on a wired adapter leaves the buffer alone. The received
  // count of 4000000000 is above 2147483647 and would turn negative if read as a signed 32-bit
  // number.
  const Case cases[] = {
      {&getMediaStatus, u"WLAN1", u"Connected"},
      {&getLMac, u"WLAN1", u"00:1b:2c:00:00:01"},
      {&getLink, u"WLAN1", u"54000000"},
      {&getRssi, u"WLAN1", u"-57"},
      {&getChannel, u"WLAN1", u"2437000"},
      {&getSsid, u"WLAN1", u"Plant"},
      {&getMac, u"WLAN1", u"00:1a:2b:00:00:09"},
      {&getMediaStatus, u"eth1", u"Connected"},
      {&getReceived, u"eth1", u"4000000000"},  // unsigned
      {&getTransmitted, u"eth1", u"12"},
      {&getReceivedErrors, u"eth1", u"3"},
      {&getTransmittedErrors, u"eth1", u"4"},
      {&getFrame, u"eth1", u"1500"},
      {&getPacketSize, u"eth1", u"1514"},
      {&getLink, u"eth1", u"100000000"},
      {&getRssi, u"eth1", u"(untouched)"},  // wired: nothing written
      {&getSsid, u"eth1", u"(untouched)"},
      {&getMediaStatus, u"GONE", u"Disconnected"},  // a failed query is no link
      {&getReceived, u"GONE", u"0"},
      {&getReceived, nullptr, u"(untouched)"},
  };
  for (const Case &c : cases) EXPECT_EQ(Text(c.f, c.name), c.expected) << (c.name ? std::string(c.name, c.name + 4) : "null");
  EXPECT_TRUE(isDeviceWireless(uio_, u"WLAN1"));
  EXPECT_FALSE(isDeviceWireless(uio_, u"eth1"));
  EXPECT_TRUE(isDeviceWireless(uio_, u"NOT-SDCCF10G1")) << "by its name, without asking";
  EXPECT_FALSE(isDeviceWireless(uio_, nullptr));
  getLink(uio_, u"WLAN1", nullptr);  // a null output writes nothing
}

TEST_F(AdapterTest, SsidIsTakenFromItsLengthNeverPastTheAnswer) {
  auto *hw = vslemu::NdisuioHardware::Installed();
  // A name of 32 characters fills its field and leaves no place for a null, so only the length
  // tells where it ends.
  ASSERT_TRUE(hw->Update(u"WLAN1", [](vslemu::AdapterInfo &a) { a.radio.ssid.assign(32, 'S'); }));
  EXPECT_EQ(Text(&getSsid, u"WLAN1"), std::u16string(32, u'S'));
  // An answer that ends inside the name gives only what came back.
  hw->AnswerShortNext(uio::kOidDataOffset + 4 + 5, uio::IOCTL_NDISUIO_QUERY_OID_VALUE);
  // The answer held the 4 bytes of the length and 5 of the name. The length still says 32, so the
  // count of bytes that came back has to limit the copy.
  EXPECT_EQ(Text(&getSsid, u"WLAN1"), u"SSSSS");
  hw->AnswerGarbageNext(0xFF, 0xFFFFFFFFu, uio::IOCTL_NDISUIO_QUERY_OID_VALUE);
  EXPECT_EQ(Text(&getSsid, u"WLAN1").size(), 32u) << "a length of 0xFFFFFFFF is cut at the field";
}

TEST_F(AdapterTest, DiscoveryListsWholeNamesWithinItsBuffer) {
  WCHAR out[PERIPHERAL_ADAPTER_TEXT_CHARS];
  performInitialAdapterDiscovery(uio_, out);
  EXPECT_EQ(std::u16string(out), u"WLAN1\teth1");
  auto *hw = vslemu::NdisuioHardware::Installed();
  // Names up to 255 characters: a third never fits beside the first two.
  vslemu::AdapterInfo big;
  big.name = std::u16string(250, u'A');
  ASSERT_TRUE(hw->AddAdapter(big));
  // The two names take 10 characters with their tab; another tab and 250 more would make 261. The
  // name that does not fit is left out whole, not cut.
  performInitialAdapterDiscovery(uio_, out);
  EXPECT_EQ(std::u16string(out), u"WLAN1\teth1");
  // A binding answer whose name lies outside it ends the walk.
  hw->AnswerGarbageNext(0x7F, 20, uio::IOCTL_NDISUIO_QUERY_BINDING);
  // The buffer still holds the earlier list, so an empty result shows that the call ends its text
  // even when the first binding is bad.
  performInitialAdapterDiscovery(uio_, out);
  EXPECT_EQ(std::u16string(out), u"");
}

TEST_F(AdapterTest, EventsReadWithTheQueuesMessageSize) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwMaxMessages = 4;
  o.cbMaxMessage = 788;
  // A queue handle is for one direction only. This makes the write end for the driver, and the
  // same options with bReadAccess set then open the read end of the same unnamed queue.
  o.bReadAccess = FALSE;
  HANDLE write = CreateMsgQueue(nullptr, &o);
  ASSERT_NE(write, nullptr);
  o.bReadAccess = TRUE;
  HANDLE read = OpenMsgQueue(GetCurrentProcess(), write, &o);
  ASSERT_NE(read, nullptr);
  uio::NDISUIO_REQUEST_NOTIFICATION req{uio::QueueField(write), uio::kNotifyAll};
  ASSERT_TRUE(DeviceIoControl(uio_, uio::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &req, sizeof req, nullptr, 0, nullptr, nullptr));
  auto *hw = vslemu::NdisuioHardware::Installed();
  // Both notifications are queued before the first read and must come out in the order they were
  // raised.
  ASSERT_TRUE(hw->SetBound(u"eth1", false));
  ASSERT_TRUE(hw->Notify(u"WLAN1", uio::kNotifyResetStart));
  WCHAR text[PERIPHERAL_ADAPTER_TEXT_CHARS], name[PERIPHERAL_ADAPTER_TEXT_CHARS];
  ASSERT_TRUE(handleAdapterEvent(read, text, name));
  EXPECT_EQ(std::u16string(text), u"Adapter Unbind Received");
  // The event gives the name in capitals although the adapter is "eth1", so names from events and
  // from discovery cannot be compared by exact case.
  EXPECT_EQ(std::u16string(name), u"ETH1");
  // A notification without a text of its own still counts as an event: the call returns true with
  // a fixed text.
  ASSERT_TRUE(handleAdapterEvent(read, text, name));
  EXPECT_EQ(std::u16string(text), u"Unhandled Notification Type");
  EXPECT_FALSE(handleAdapterEvent(read, text, name)) << "none waiting";
  EXPECT_FALSE(handleAdapterEvent(read, nullptr, name));
  // A message shorter than the record is refused.
  const BYTE small[16] = {};
  // Written straight into the queue, past the driver. Sixteen bytes are a valid message for the
  // queue, so it is the reader that has to refuse them.
  ASSERT_TRUE(WriteMsgQueue(write, const_cast<BYTE *>(small), sizeof small, 0, 0));
  EXPECT_FALSE(handleAdapterEvent(read, text, name));
  // The driver was given the write end, so its request is cancelled before that handle is closed.
  DeviceIoControl(uio_, uio::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, nullptr, nullptr);
  CloseMsgQueue(read);
  CloseMsgQueue(write);
}

}  // namespace
