// The emulated NDIS user-mode I/O driver through the real device manager:
// bindings, statistics and object queries as raw records, adapter
// notifications into registered queues, an attached radio, wrong sizes, and
// the control commands.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/control.h"
#include "vslemu/ndisuio.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/ndisuio.h"

namespace {

namespace proto = vsl::proto::ndisuio;
using vslemu::AdapterInfo;
using vslemu::NdisuioHardware;

// The three adapters cover the cases the tests need. WLAN1 is wireless with a fixed MAC address,
// ETH1 names no kind and is found to be wired and connected, and SPARE1 starts unbound, so it is
// missing from the binding list until a test binds it.
constexpr char kProfile[] = R"toml(
[terminal]
model = "T1"

[[adapter]]
name = "WLAN1"
kind = "wlan"
description = "Wireless"
mac = "00:1b:2c:aa:bb:01"

[[adapter]]
name = "ETH1"
link_speed = 10000000

[[adapter]]
name = "SPARE1"
bound = false
)toml";

// Owns one handle to "UIO1:" and wraps the control codes in calls that build the raw records. A
// refused call comes back as false or an empty optional, and the reason stays in GetLastError for
// the caller to read straight away. Copying is deleted because two owners would close the same
// handle twice.
class Uio {
 public:
  Uio() { h_ = CreateFileW(u"UIO1:", 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr); }
  ~Uio() {
    if (open()) CloseHandle(h_);
  }
  Uio(const Uio &) = delete;
  Uio &operator=(const Uio &) = delete;
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, while null is the member's initial
  // value, so both count as not open.
  bool open() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return h_; }

  // An object query of `size` data bytes; the data, or nothing on failure.
  std::optional<std::vector<BYTE>> Query(const std::u16string &adapter, DWORD oid, DWORD size, DWORD *error = nullptr) {
    // One buffer serves as input and output. The part before kOidDataOffset holds the object id
    // and the device name, and the `size` bytes after it are the room for the answer, so tests can
    // pick a size that is too small.
    std::vector<BYTE> buffer(proto::kOidDataOffset + size, 0);
    const vsl::proto::DevicePtr name = vsl::proto::ToDevicePtr(adapter.c_str());
    std::memcpy(buffer.data(), &oid, sizeof oid);
    // The fields are copied to their offsets because the buffer is a plain byte vector whose data
    // part varies in length; the adapter name travels as a DevicePtr, not as characters inside the
    // record.
    std::memcpy(buffer.data() + offsetof(proto::NDISUIO_QUERY_OID, ptcDeviceName), &name, sizeof name);
    DWORD returned = 0;
    if (!DeviceIoControl(h_, proto::IOCTL_NDISUIO_QUERY_OID_VALUE, buffer.data(), static_cast<DWORD>(buffer.size()), buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
      // The error is read directly after the failed call, since a later host call could overwrite
      // it.
      if (error != nullptr) *error = GetLastError();
      return std::nullopt;
    }
    // The returned count covers the header as well as the data. The slice below therefore holds
    // returned - kOidDataOffset bytes, which may be fewer than `size`.
    EXPECT_GE(returned, proto::kOidDataOffset);
    return std::vector<BYTE>(buffer.begin() + proto::kOidDataOffset, buffer.begin() + returned);
  }
  // Offers four data bytes and treats an answer of another length as a failure. In that case
  // `error` keeps its earlier value, because Query writes it when the call itself is refused and
  // not otherwise.
  std::optional<DWORD> QueryValue(const std::u16string &adapter, DWORD oid, DWORD *error = nullptr) {
    auto data = Query(adapter, oid, 4, error);
    if (!data || data->size() != 4) return std::nullopt;
    DWORD v = 0;
    std::memcpy(&v, data->data(), 4);
    return v;
  }
  // Sends the object id and name in a zeroed 512-byte record with no output buffer. The tests use
  // it for the scan request, which needs no data of its own.
  bool Set(const std::u16string &adapter, DWORD oid) {
    std::vector<BYTE> buffer(512, 0);
    const vsl::proto::DevicePtr name = vsl::proto::ToDevicePtr(adapter.c_str());
    std::memcpy(buffer.data(), &oid, sizeof oid);
    std::memcpy(buffer.data() + offsetof(proto::NDISUIO_SET_OID, ptcDeviceName), &name, sizeof name);
    DWORD returned = 0;
    return DeviceIoControl(h_, proto::IOCTL_NDISUIO_SET_OID_VALUE, buffer.data(), 512, nullptr, 0, &returned, nullptr) != FALSE;
  }
  // The index counts from zero. The answer is a fixed record followed by the text it describes
  // through offsets and lengths, so the record is copied out first and the name is then located
  // from it.
  std::optional<std::u16string> Binding(DWORD index) {
    std::vector<BYTE> out(1024, 0);
    proto::NDISUIO_QUERY_BINDING q{index, 0, 0, 0, 0};
    DWORD returned = 0;
    if (!DeviceIoControl(h_, proto::IOCTL_NDISUIO_QUERY_BINDING, &q, sizeof q, out.data(), 1024, &returned, nullptr)) return std::nullopt;
    proto::NDISUIO_QUERY_BINDING a{};
    std::memcpy(&a, out.data(), sizeof a);
    // The name has to lie inside the bytes the driver says it wrote; beyond them the copy would
    // pick up the vector's zero fill and hide the mistake.
    EXPECT_LE(a.DeviceNameOffset + a.DeviceNameLength, returned);
    // DeviceNameLength is in bytes and includes the terminator: "WLAN1" takes 12 bytes, and 12 / 2
    // - 1 gives its 5 characters.
    std::u16string name(a.DeviceNameLength / 2 - 1, u'\0');
    std::memcpy(name.data(), out.data() + a.DeviceNameOffset, name.size() * sizeof(char16_t));
    return name;
  }
  // This code takes its parameters from the buffer it answers into: Size and the device name are
  // filled in the output record, and the input is null.
  std::optional<proto::NIC_STATISTICS> Statistics(const std::u16string &adapter) {
    proto::NIC_STATISTICS s{};
    s.Size = sizeof s;
    s.ptcDeviceName = vsl::proto::ToDevicePtr(adapter.c_str());
    DWORD returned = 0;
    if (!DeviceIoControl(h_, proto::IOCTL_NDISUIO_NIC_STATISTICS, nullptr, 0, &s, sizeof s, &returned, nullptr)) return std::nullopt;
    return s;
  }
  // `types` is a bit mask of kNotify values; a change whose bit is missing posts nothing to the
  // queue.
  bool Register(HANDLE queue, DWORD types) {
    proto::NDISUIO_REQUEST_NOTIFICATION n{proto::QueueField(queue), types};
    DWORD returned = 0;
    return DeviceIoControl(h_, proto::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &n, sizeof n, nullptr, 0, &returned, nullptr) != FALSE;
  }
  // The request carries no queue and no type, so the driver has just the open handle to tell which
  // registration ends.
  bool Cancel() {
    DWORD returned = 0;
    return DeviceIoControl(h_, proto::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  }

 private:
  HANDLE h_ = nullptr;
};

// One end of a message queue. Without `from` it creates the queue; with `from` it opens another
// end of the queue behind that handle. The tests create the reader first and derive the writer
// from it, because the driver needs an end it can write to.
struct Queue {
  explicit Queue(bool read, HANDLE from = nullptr) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    // The overflow test counts on this limit: its sixth unread message has to be dropped.
    o.dwMaxMessages = 5;
    // Next reads into a buffer of the same 788 bytes, so the two sizes must change together.
    o.cbMaxMessage = 788;
    o.bReadAccess = read ? TRUE : FALSE;
    h = from == nullptr ? CreateMsgQueue(u"UioTestQueue", &o) : OpenMsgQueue(GetCurrentProcess(), from, &o);
  }
  ~Queue() {
    if (h != nullptr) CloseMsgQueue(h);
  }
  Queue(const Queue &) = delete;
  Queue &operator=(const Queue &) = delete;
  HANDLE h = nullptr;
};

// Reads one notification with a timeout of 0, so an empty queue gives nothing at once. The tests
// can rely on this because a change posts its notification before the call that made it returns.
std::optional<proto::NDISUIO_DEVICE_NOTIFICATION> Next(HANDLE reader) {
  BYTE buffer[788];
  DWORD read = 0, flags = 0;
  if (!ReadMsgQueue(reader, buffer, sizeof buffer, &read, 0, &flags)) return std::nullopt;
  EXPECT_EQ(read, sizeof(proto::NDISUIO_DEVICE_NOTIFICATION));
  proto::NDISUIO_DEVICE_NOTIFICATION n{};
  // The smaller of the two sizes bounds the copy: a longer message cannot overrun `n`, and a
  // shorter one leaves the remaining fields zero.
  std::memcpy(&n, buffer, std::min<std::size_t>(read, sizeof n));
  return n;
}

class NdisuioDriverTest : public emutest::TerminalTest {
 protected:
  // The order matters: the base fixture comes first, then the terminal with its driver, and last
  // the handle, since "UIO1:" can be opened once the driver is there. A failed ASSERT here keeps
  // the test body from running with null pointers.
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(kProfile), &error)) << error;
    hw = NdisuioHardware::Installed();
    ASSERT_NE(hw, nullptr);
    uio = std::make_unique<Uio>();
    ASSERT_TRUE(uio->open());
  }
  void TearDown() override {
    // The handle is closed while the terminal is still installed. A test that has already closed
    // it leaves null here, and the reset then does nothing.
    uio.reset();
    emutest::TerminalTest::TearDown();
  }
  // Borrowed from the installed terminal; the fixture does not delete it.
  NdisuioHardware *hw = nullptr;
  std::unique_ptr<Uio> uio;
};

// The index is a position among the bound adapters. SPARE1 has no index while unbound and becomes
// number 2 after SetBound, which also finds it by its lower-case name.
TEST_F(NdisuioDriverTest, ListsBoundAdaptersInProfileOrder) {
  EXPECT_EQ(uio->Binding(0), u"WLAN1");
  EXPECT_EQ(uio->Binding(1), u"ETH1");
  EXPECT_FALSE(uio->Binding(2)) << "an unbound adapter is not listed";
  // This error marks the end of the list, so a caller can walk the indexes from 0 until it
  // appears.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  ASSERT_TRUE(hw->SetBound(u"spare1", true));
  EXPECT_EQ(uio->Binding(2), u"SPARE1");

  // An answer that does not fit is refused, not cut.
  std::vector<BYTE> out(24, 0);
  proto::NDISUIO_QUERY_BINDING q{0, 0, 0, 0, 0};
  DWORD returned = 0;
  // The 24 bytes hold the 20-byte record but not the 12 bytes of "WLAN1" with its terminator, so
  // the refusal comes from the text and not from the record.
  EXPECT_FALSE(DeviceIoControl(uio->handle(), proto::IOCTL_NDISUIO_QUERY_BINDING, &q, sizeof q, out.data(), 24, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(NdisuioDriverTest, StatisticsTellWirelessFromWired) {
  auto wlan = uio->Statistics(u"WLAN1");
  ASSERT_TRUE(wlan);
  EXPECT_EQ(wlan->PhysicalMediaType, proto::kPhysicalMediumWirelessLan);
  // The profile says nothing of a link: a wireless adapter starts disconnected, while the wired
  // one below starts connected.
  EXPECT_EQ(wlan->MediaState, proto::kMediaStateDisconnected);
  auto eth = uio->Statistics(u"eth1");
  ASSERT_TRUE(eth) << "names are case-blind";
  EXPECT_EQ(eth->PhysicalMediaType, proto::kPhysicalMediumUnspecified);
  EXPECT_EQ(eth->MediaState, proto::kMediaStateConnected);
  // Link speed is reported in units of 100 bits per second, so the profile's 10000000 becomes
  // 100000.
  EXPECT_EQ(eth->LinkSpeed, 100000u);
  EXPECT_FALSE(uio->Statistics(u"SPARE1")) << "unbound";
  EXPECT_FALSE(uio->Statistics(u"NONE"));

  proto::NIC_STATISTICS s{};
  // The buffer is full size and the record's own Size field is four too small. That is an invalid
  // parameter, whereas a buffer that is too short gives ERROR_INSUFFICIENT_BUFFER.
  s.Size = sizeof s - 4;
  s.ptcDeviceName = vsl::proto::ToDevicePtr(u"WLAN1");
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(uio->handle(), proto::IOCTL_NDISUIO_NIC_STATISTICS, nullptr, 0, &s, sizeof s, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(NdisuioDriverTest, AnswersGeneralObjects) {
  // The counters are listed as received, sent, receive errors and send errors, which the last four
  // cases below read back as 10, 20, 1 and 2.
  ASSERT_TRUE(hw->Update(u"ETH1", [](AdapterInfo &a) { a.counters = {10, 20, 1, 2}; }));
  struct Case {
    DWORD oid;
    DWORD value;
  };
  // The two sizes differ by the 14-byte Ethernet header: 1500 + 14 = 1514.
  const Case cases[] = {
      {proto::OID_GEN_MEDIA_CONNECT_STATUS, proto::kMediaStateConnected},
      {proto::OID_GEN_LINK_SPEED, 100000},
      {proto::OID_GEN_MAXIMUM_FRAME_SIZE, 1500},
      {proto::OID_GEN_MAXIMUM_TOTAL_SIZE, 1514},
      {proto::OID_GEN_RCV_OK, 10},
      {proto::OID_GEN_XMIT_OK, 20},
      {proto::OID_GEN_RCV_ERROR, 1},
      {proto::OID_GEN_XMIT_ERROR, 2},
  };
  for (const Case &c : cases) EXPECT_EQ(uio->QueryValue(u"ETH1", c.oid), c.value) << std::hex << c.oid;
  // The address takes six bytes, so QueryValue with its four cannot fetch it. The expected bytes
  // are those of the profile's mac line.
  auto mac = uio->Query(u"WLAN1", proto::OID_802_3_PERMANENT_ADDRESS, 6);
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, (std::vector<BYTE>{0x00, 0x1B, 0x2C, 0xAA, 0xBB, 0x01}));

  // Three refusals with three reasons: an object this kind of adapter lacks, an adapter that does
  // not exist, and a known object with too little room.
  DWORD error = 0;
  EXPECT_FALSE(uio->QueryValue(u"ETH1", proto::OID_802_11_RSSI, &error)) << "no 802.11 objects on a wired adapter";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(uio->QueryValue(u"NONE", proto::OID_GEN_LINK_SPEED, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Query is used directly because QueryValue offers four bytes, exactly what the link speed
  // needs; three are one too few.
  EXPECT_FALSE(uio->Query(u"ETH1", proto::OID_GEN_LINK_SPEED, 3, &error)) << "data room below the answer";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(NdisuioDriverTest, AnswersTheAssociationWhileConnected) {
  DWORD error = 0;
  // A wireless adapter knows this object but has no association to report yet, hence not ready, as
  // opposed to the not supported that a wired adapter gives for 802.11 objects.
  EXPECT_FALSE(uio->Query(u"WLAN1", proto::OID_802_11_SSID, sizeof(proto::NDIS_802_11_SSID), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_READY));
  // Update hands the adapter's record to the callback for editing. No radio is attached in this
  // test, so the values set here are the ones the queries below return.
  ASSERT_TRUE(hw->Update(u"WLAN1", [](AdapterInfo &a) {
    a.connected = true;
    a.radio.ssid = {'l', 'a', 'b'};
    a.radio.bssid = {1, 2, 3, 4, 5, 6};
    a.radio.rssi = -55;
    // The frequency is kept in kHz, and DSConfig reports it in the same unit: 2437000 is 2437 MHz,
    // channel 6 of the 2.4 GHz band.
    a.radio.frequencyKHz = 2437000;
    a.radio.authMode = proto::kAuthWpa2Psk;
    a.radio.encryption = proto::kEncryptionAes;
  }));
  EXPECT_EQ(uio->QueryValue(u"WLAN1", proto::OID_GEN_MEDIA_CONNECT_STATUS), proto::kMediaStateConnected);
  auto ssid = uio->Query(u"WLAN1", proto::OID_802_11_SSID, sizeof(proto::NDIS_802_11_SSID));
  ASSERT_TRUE(ssid);
  proto::NDIS_802_11_SSID s{};
  std::memcpy(&s, ssid->data(), sizeof s);
  // The text is taken by its length, 3 here, because an SSID is a run of bytes without a
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.Ssid), s.SsidLength), "lab");
  EXPECT_EQ(uio->Query(u"WLAN1", proto::OID_802_11_BSSID, 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  // The signal strength is a signed value carried in a DWORD: -55 arrives as 0xFFFFFFC9 and has to
  // be cast back before comparing.
  EXPECT_EQ(static_cast<LONG>(*uio->QueryValue(u"WLAN1", proto::OID_802_11_RSSI)), -55);
  EXPECT_EQ(uio->QueryValue(u"WLAN1", proto::OID_802_11_AUTHENTICATION_MODE), proto::kAuthWpa2Psk);
  EXPECT_EQ(uio->QueryValue(u"WLAN1", proto::OID_802_11_ENCRYPTION_STATUS), proto::kEncryptionAes);
  auto config = uio->Query(u"WLAN1", proto::OID_802_11_CONFIGURATION, sizeof(proto::NDIS_802_11_CONFIGURATION));
  ASSERT_TRUE(config);
  proto::NDIS_802_11_CONFIGURATION c{};
  std::memcpy(&c, config->data(), sizeof c);
  EXPECT_EQ(c.DSConfig, 2437000u);
}

// The two networks sit at the ends of the length range: one SSID of a single byte and one of 32,
// the longest 802.11 allows and one that fills its field.
TEST_F(NdisuioDriverTest, ScanListsTheVisibleNetworks) {
  ASSERT_TRUE(hw->Update(u"WLAN1", [](AdapterInfo &a) {
    vslemu::BssInfo one;
    one.ssid = {'a'};
    one.bssid = {0xA, 0, 0, 0, 0, 1};
    one.rssi = -40;
    vslemu::BssInfo two;
    two.ssid.assign(32, 'z');
    two.privacy = proto::kEncryptionWep;
    a.visible = {one, two};
  }));
  EXPECT_TRUE(uio->Set(u"WLAN1", proto::OID_802_11_BSSID_LIST_SCAN));
  // Without a radio the adapter itself counts the scan, and the visible list stays as the test set
  // it. The wired adapter refuses the request.
  EXPECT_EQ(hw->Adapter(u"WLAN1")->scans, 1u);
  EXPECT_FALSE(uio->Set(u"ETH1", proto::OID_802_11_BSSID_LIST_SCAN));

  // The answer is the list header plus two whole records. With one byte less the query must fail
  // rather than return a list with one network.
  const DWORD need = proto::kBssidListItemsOffset + 2 * sizeof(proto::NDIS_WLAN_BSSID_EX);
  DWORD error = 0;
  EXPECT_FALSE(uio->Query(u"WLAN1", proto::OID_802_11_BSSID_LIST, need - 1, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto list = uio->Query(u"WLAN1", proto::OID_802_11_BSSID_LIST, 12124);
  ASSERT_TRUE(list);
  // The room offered is larger than needed, yet the size must be exact: the driver reports the
  // bytes it used and not the bytes it was given.
  ASSERT_EQ(list->size(), need);
  DWORD count = 0;
  std::memcpy(&count, list->data(), 4);
  EXPECT_EQ(count, 2u);
  proto::NDIS_WLAN_BSSID_EX second{};
  // The records have a fixed size, so the second starts one record after the first, whatever the
  // length of the SSIDs.
  std::memcpy(&second, list->data() + proto::kBssidListItemsOffset + sizeof second, sizeof second);
  EXPECT_EQ(second.Length, sizeof second);
  EXPECT_EQ(second.Ssid.SsidLength, 32u);
  EXPECT_EQ(second.Privacy, proto::kEncryptionWep);
}

// A radio with fixed readings. Fill overwrites the link state, the signal strength and one counter
// and leaves the other fields alone, so a query shows whether the radio was consulted.
class Radio : public vslemu::AdapterRadio {
 public:
  void Fill(AdapterInfo &info) override {
    info.connected = true;
    info.radio.rssi = -70;
    info.counters.receivedOk = 99;
  }
  void Scan() override { ++scans; }
  int scans = 0;
};

TEST_F(NdisuioDriverTest, AttachedRadioDecidesTheLink) {
  // Ownership is shared so that the test can still read the scan count after handing the radio to
  // the hardware.
  auto radio = std::make_shared<Radio>();
  EXPECT_FALSE(hw->AttachRadio(u"ETH1", radio)) << "wired adapters have no radio";
  ASSERT_TRUE(hw->AttachRadio(u"WLAN1", radio));
  EXPECT_EQ(static_cast<LONG>(*uio->QueryValue(u"WLAN1", proto::OID_802_11_RSSI)), -70);
  EXPECT_EQ(uio->QueryValue(u"WLAN1", proto::OID_GEN_RCV_OK), 99u);
  // With a radio attached the scan request is passed on to it, which its own counter shows.
  EXPECT_TRUE(uio->Set(u"WLAN1", proto::OID_802_11_BSSID_LIST_SCAN));
  EXPECT_EQ(radio->scans, 1);
  // Attaching null detaches the radio. The adapter then reads as disconnected again, so the state
  // that Fill reported does not outlive it.
  ASSERT_TRUE(hw->AttachRadio(u"WLAN1", nullptr));
  EXPECT_EQ(uio->QueryValue(u"WLAN1", proto::OID_GEN_MEDIA_CONNECT_STATUS), proto::kMediaStateDisconnected);
}

TEST_F(NdisuioDriverTest, PostsNotificationsToRegisteredQueues) {
  Queue reader(true);
  // Held by pointer so that the test can close this end halfway, while the registration made with
  // it goes on working.
  auto writer = std::make_unique<Queue>(false, reader.h);
  // Media connect is left out of the mask, so the four changes below give three messages: bind for
  // SPARE1, disconnect for ETH1 and unbind for SPARE1, in that order.
  ASSERT_TRUE(uio->Register(writer->h, proto::kNotifyBind | proto::kNotifyUnbind | proto::kNotifyMediaDisconnect));
  EXPECT_EQ(hw->Registrations(), 1u);
  writer.reset();  // the driver keeps its own end

  ASSERT_TRUE(hw->SetBound(u"SPARE1", true));
  ASSERT_TRUE(hw->Update(u"ETH1", [](AdapterInfo &a) { a.connected = false; }));
  ASSERT_TRUE(hw->Update(u"ETH1", [](AdapterInfo &a) { a.connected = true; }));  // connect: not asked for
  // Removing an adapter that is bound reports an unbind; SPARE1 was bound above for this reason.
  ASSERT_TRUE(hw->RemoveAdapter(u"SPARE1"));

  auto n = Next(reader.h);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dwNotificationType, proto::kNotifyBind);
  EXPECT_EQ(std::u16string(n->ptcDeviceName), u"SPARE1");
  n = Next(reader.h);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dwNotificationType, proto::kNotifyMediaDisconnect);
  EXPECT_EQ(std::u16string(n->ptcDeviceName), u"ETH1");
  n = Next(reader.h);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dwNotificationType, proto::kNotifyUnbind);
  EXPECT_FALSE(Next(reader.h));

  ASSERT_TRUE(uio->Cancel());
  EXPECT_EQ(hw->Registrations(), 0u);
  // Notify succeeds for a known adapter even with nobody registered, so its result does not show
  // delivery; Posted staying at 3 and the empty queue do.
  ASSERT_TRUE(hw->Notify(u"WLAN1", proto::kNotifyBind));
  EXPECT_FALSE(Next(reader.h)) << "nothing after the cancel";
  EXPECT_EQ(hw->Posted(), 3u);
}

TEST_F(NdisuioDriverTest, ClosingTheHandleEndsItsRegistrationAndAFullQueueDrops) {
  Queue reader(true);
  Queue writer(false, reader.h);
  ASSERT_TRUE(uio->Register(writer.h, proto::kNotifyAll));
  // Nobody reads meanwhile and the queue holds five, so of six messages five are posted and one is
  // dropped. Notify returns true for the dropped one as well.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(hw->Notify(u"WLAN1", proto::kNotifyResetStart));
  EXPECT_EQ(hw->Posted(), 5u);
  EXPECT_EQ(hw->Dropped(), 1u) << "the queue holds five";
  // The registration belongs to the open handle, so closing it ends the registration without a
  // Cancel.
  uio.reset();
  EXPECT_EQ(hw->Registrations(), 0u);

  // A new handle is needed because the fixture's own was just closed.
  Uio again;
  EXPECT_FALSE(again.Register(nullptr, proto::kNotifyAll)) << "not a queue";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NdisuioDriverTest, EveryCodeRefusesRecordsShorterThanItsOwn) {
  struct Case {
    const char *what;
    DWORD code;
    DWORD in;
    DWORD out;
    DWORD error;
  };
  // In these rows one length is wrong while the other is acceptable, so the error tells which
  // check refused the call. The notification record is tested from both sides: it must be exactly
  // 8 bytes, and 7 and 9 are refused alike.
  const Case cases[] = {
      {"query in", proto::IOCTL_NDISUIO_QUERY_OID_VALUE, proto::kOidDataOffset - 1, 64, ERROR_INVALID_PARAMETER},
      {"query out", proto::IOCTL_NDISUIO_QUERY_OID_VALUE, 64, proto::kOidDataOffset - 1, ERROR_INSUFFICIENT_BUFFER},
      {"set in", proto::IOCTL_NDISUIO_SET_OID_VALUE, proto::kOidDataOffset - 1, 0, ERROR_INVALID_PARAMETER},
      {"binding in", proto::IOCTL_NDISUIO_QUERY_BINDING, sizeof(proto::NDISUIO_QUERY_BINDING) - 1, 1024, ERROR_INVALID_PARAMETER},
      {"binding out", proto::IOCTL_NDISUIO_QUERY_BINDING, sizeof(proto::NDISUIO_QUERY_BINDING), 19, ERROR_INSUFFICIENT_BUFFER},
      {"statistics out", proto::IOCTL_NDISUIO_NIC_STATISTICS, 0, sizeof(proto::NIC_STATISTICS) - 1, ERROR_INSUFFICIENT_BUFFER},
      {"notification short", proto::IOCTL_NDISUIO_REQUEST_NOTIFICATION, 7, 0, ERROR_INVALID_PARAMETER},
      {"notification long", proto::IOCTL_NDISUIO_REQUEST_NOTIFICATION, 9, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // The spare byte keeps the array from being empty when the length is 0; the call then passes
    // null instead of the array.
    auto in = std::make_unique<BYTE[]>(c.in + 1);
    auto out = std::make_unique<BYTE[]>(c.out + 1);
    DWORD returned = 0;
    // Cleared so that an error left by the previous row cannot pass for the result of this one.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(uio->handle(), c.code, c.in ? in.get() : nullptr, c.in, c.out ? out.get() : nullptr, c.out,
                                 &returned, nullptr))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  DWORD returned = 0;
  // A code the driver does not handle gets its own error, distinct from a bad length.
  EXPECT_FALSE(DeviceIoControl(uio->handle(), 0x00120FFCu, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(NdisuioDriverTest, ControlCommandsChangeTheAdapters) {
  Queue reader(true);
  Queue writer(false, reader.h);
  ASSERT_TRUE(uio->Register(writer.h, proto::kNotifyAll));
  // A command takes the same path as a change made in code: the lower-case name finds ETH1, and
  // the registered queue receives the disconnect.
  auto r = vslemu::control::Execute({"adapter", "link", "eth1", "down"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  auto n = Next(reader.h);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dwNotificationType, proto::kNotifyMediaDisconnect);
  // Counts may be written in hexadecimal; the second one is the sent frames, so 0x10 reads back as
  // 16.
  r = vslemu::control::Execute({"adapter", "traffic", "ETH1", "5", "0x10"}, false);
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(uio->QueryValue(u"ETH1", proto::OID_GEN_XMIT_OK), 16u);
  // The second argument asks for JSON. The text searched for below depends on the order of the
  // keys, and its false `connected` is the effect of the link command above.
  r = vslemu::control::Execute({"adapter", "list"}, true);
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("\"name\":\"ETH1\",\"description\":\"\",\"kind\":\"ethernet\",\"bound\":true,\"connected\":false"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"mac\":\"00:1B:2C:AA:BB:01\""), std::string::npos) << r.out;

  struct Bad {
    std::vector<std::string> args;
    int exit;
  };
  // Arguments that make no sense, such as a negative count or an empty notification mask, are
  // usage errors. A well-formed command for an adapter that does not exist is a failure.
  const Bad bad[] = {
      {{"adapter"}, vslemu::control::kUsage},
      {{"adapter", "link", "ETH1", "sideways"}, vslemu::control::kUsage},
      {{"adapter", "traffic", "ETH1", "-1", "2"}, vslemu::control::kUsage},
      {{"adapter", "notify", "ETH1", "0"}, vslemu::control::kUsage},
      {{"adapter", "bind", "NONE"}, vslemu::control::kFailed},
  };
  for (const Bad &b : bad) EXPECT_EQ(vslemu::control::Execute(b.args, false).exit, b.exit) << b.args.back();
}

// Installs no profile of its own, because its cases each bring one that must be refused.
class NdisuioProfileTest : public emutest::TerminalTest {};

TEST_F(NdisuioProfileTest, RefusesBadAdapterEntries) {
  struct Case {
    const char *text;
    const char *needle;
  };
  // The needle is a word the error message must contain, so that the refusal is for the right
  // reason. In the last row "A" and "a" clash because adapter names ignore case.
  const Case cases[] = {
      {"[[adapter]]\nkind = \"wlan\"\n", "name"},
      {"[[adapter]]\nname = \"A\"\nkind = \"token ring\"\n", "kind"},
      {"[[adapter]]\nname = \"A\"\nmac = \"00:11:22:33:44\"\n", "mac"},
      {"[[adapter]]\nname = \"A\"\n[[adapter]]\nname = \"a\"\n", "listed twice"},
  };
  for (const Case &c : cases) {
    // The text itself must parse; the refusal is expected one step later, from InstallTerminal.
    vslemu::Profile p = emutest::ParseOrDie(std::string("[terminal]\nmodel = \"T\"\n") + c.text);
    std::string error;
    EXPECT_FALSE(vslemu::InstallTerminal(p, &error)) << c.text;
    EXPECT_NE(error.find(c.needle), std::string::npos) << error;
    // Called even after a refused install, so that nothing carries over into the next case.
    vslemu::UninstallTerminal();
  }
}

TEST(NdisuioMacTest, ParsesAndFormats) {
  vslemu::MacAddress m{};
  // Dashes and mixed case are accepted on input, while the formatted text uses colons and
  // capitals.
  EXPECT_TRUE(vslemu::ParseMac("0a-1B-2c-3D-4e-5F", &m));
  EXPECT_EQ(vslemu::FormatMac(m), "0A:1B:2C:3D:4E:5F");
  // The rejected forms are an empty text, five groups, a digit that is not hexadecimal, a trailing
  // separator and dots as separators.
  for (const char *bad : {"", "0a:1b:2c:3d:4e", "0a:1b:2c:3d:4e:5g", "0a:1b:2c:3d:4e:5f:", "0a.1b.2c.3d.4e.5f"})
    EXPECT_FALSE(vslemu::ParseMac(bad, &m)) << bad;
}

}  // namespace
