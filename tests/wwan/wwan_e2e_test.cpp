// The WWAN request layer through the library as applications link it, on
// the emulated modem behind "UIO2:".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/wwan.h"
#include "support/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

namespace {

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::IndicationsListener;
using VantorSolvane::WWANImpl::WirelessWANImpl;
using Params = VantorSolvane::WWAN::WWanRequestParameters;

// Turns a protocol record into the library's public type of the same layout, or back. Copying the
// bytes avoids reading one type through a pointer to another, and the assertion stops the build if
// the two sizes drift apart.
template <class To, class From>
To As(const From &from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

// Values that Initialize reads, such as the request timeout, are set before it. The access flags
// also take effect on an open channel.
void SetDword(const char16_t *name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, pw::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(key);
}

void SetText(const char16_t *name, const std::u16string &text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, pw::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
}

// The record starts as zeros, so the digits copied in stay terminated as long as they are shorter
// than the field; the length is not checked here. The new PIN is filled in only for the PUK form.
_WWAN_SET_PIN PinRecord(const std::u16string &pin, DWORD type = pw::kPinTypePin1, const std::u16string &next = u"") {
  pw::WWAN_SET_PIN p{};
  p.PinType = type;
  p.PinOperation = pw::kPinOpEnter;
  std::copy(pin.begin(), pin.end(), p.Pin);
  std::copy(next.begin(), next.end(), p.NewPin);
  return As<_WWAN_SET_PIN>(p);
}

// Records each call, in order.
class Recorder : public IndicationsListener {
 public:
  // Each callback has a slot number from 1 to 9, and the tests wait for these numbers.
  void OnReadyState(const _WWAN_READY_STATE *) override { Add(1); }
  void OnSignalState(const _WWAN_SIGNAL_STATE *s) override {
    // Stored before the slot is added, so a test that has seen slot 2 reads a value that is
    // already there. OnNewSmsMessage keeps the same order.
    rssi = As<pw::WWAN_SIGNAL_STATE>(*s).Rssi;
    Add(2);
  }
  void OnPinState(const _WWAN_PIN_STATE *) override { Add(3); }
  void OnRegisterState(const _WWAN_REGISTRATION *) override { Add(4); }
  void OnPacketService(const _WWAN_PACKET_SERVICE *) override { Add(5); }
  void OnNewSmsMessage(const SMS_LOCATION *l) override {
    sms = l->words[0];
    Add(6);
  }
  void OnStatusWanLineUp() override { Add(7); }
  void OnStatusWanLineDown() override { Add(8); }
  void OnStatusClosingIndicated() override { Add(9); }

  // Polls for up to 400 times 5 ms, about two seconds. The slots are never cleared, so a callback
  // that came earlier satisfies the wait at once.
  bool WaitFor(int slot) {
    for (int i = 0; i < 400; ++i) {
      if (Has(slot)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool Has(int slot) {
    std::lock_guard<std::mutex> lk(mu);
    return std::find(calls.begin(), calls.end(), slot) != calls.end();
  }

  std::mutex mu;
  std::vector<int> calls;
  // Atomic because it is read by the test without mu while a callback may be storing it.
  std::atomic<DWORD> rssi{0};
  std::atomic<DWORD> sms{0};

 private:
  void Add(int slot) {
    std::lock_guard<std::mutex> lk(mu);
    calls.push_back(slot);
  }
};

// Installs the emulated modem from a profile and leaves Initialize to each test, since many of
// them need registry values or a listener in place first.
class WwanTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    // Profile is virtual, so a derived fixture can change the modem before it is installed.
    ASSERT_TRUE(terminal.Install(Profile(), &error)) << error;
    modem_ = vslemu::WwanHardware::Installed();
    ASSERT_NE(modem_, nullptr);
  }
  void TearDown() override {
    // The listener and the indication switch are set through static calls and belong to no single
    // test, so they are put back here for the next one.
    WirelessWANImpl::SetIndicationsListener(nullptr);
    WirelessWANImpl::SetIndicationsState(false);
    WirelessWANImpl::Shutdown();
    vsltest::TerminalTest::TearDown();
  }
  virtual std::string Profile() const { return "[wwan]\n"; }

  // Needs an open channel. The flags are written first because SetPin is refused with status 9
  // without them, and the null event makes the call wait for the modem's result.
  void Unlock() {
    SetDword(pw::kAccessFlagsValue, 7);
    Params p{nullptr, 99};
    ASSERT_EQ(WirelessWANImpl::SetPin(p, PinRecord(u"1234")), 0u);
    ASSERT_EQ(p.resultCode, pw::kResultSuccess);
  }

  vslemu::WwanHardware *modem_ = nullptr;
};

TEST_F(WwanTest, RequestsBeforeInitializeAndWithoutAFlagAreRefusedAtOnce) {
  Params p{nullptr, 77};
  _WWAN_PIN_STATE pin{};
  EXPECT_EQ(WirelessWANImpl::GetPinState(p, pin), 2u);
  EXPECT_EQ(GetPinStateNative(&p, &pin), 2u);
  // A refused request leaves the caller's result code as it was.
  EXPECT_EQ(p.resultCode, 77u);
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  EXPECT_EQ(WirelessWANImpl::Initialize(), 0u);  // open already
  // Drops what Initialize itself asked, so that the check for submits below sees only the two
  // refused SetPin calls.
  modem_->ClearRequests();
  EXPECT_EQ(WirelessWANImpl::SetPin(p, PinRecord(u"1234")), 9u);  // no key at all
  SetDword(pw::kAccessFlagsValue, 0);
  EXPECT_EQ(WirelessWANImpl::SetPin(p, PinRecord(u"1234")), 9u);
  EXPECT_TRUE(modem_->IoControlRequests(pw::IOCTL_WWAN_SUBMIT).empty());
  // 5 is 4 + 1: enough for SetPin, but not for SetRegisterState, which is still refused with 9.
  ASSERT_EQ(WirelessWANImpl::SetCurrentAccessFlags(5), 0u);
  DWORD flags = 0;
  EXPECT_EQ(WirelessWANImpl::GetCurrentAccessFlags(flags), 0u);
  EXPECT_EQ(flags, 5u);
  EXPECT_EQ(WirelessWANImpl::SetPin(p, PinRecord(u"1234")), 0u);
  EXPECT_EQ(p.resultCode, pw::kResultSuccess);
  _WWAN_REGISTRATION reg{};
  EXPECT_EQ(WirelessWANImpl::SetRegisterState(p, reg), 9u);
  EXPECT_EQ(WirelessWANImpl::GetReadyState(p, nullptr), 4u);
  EXPECT_EQ(GetPinStateNative(nullptr, &pin), 4u);
}

TEST_F(WwanTest, TheAdapterNameComesFromMiniportName) {
  struct Case {
    const char16_t *miniport;  // null: no value
    DWORD status;
  } cases[] = {
      {nullptr, 0},                      // WWAN1, the modem's
      {u"wwan", 0},                      // names match ignoring case
      {u"ABC", 3},                       // ABC1 is not listed
      {u"ABCDEFGHIJKLMNOP", 0},          // over 15 characters: as if absent
  };
  // The adapter looked for is the registry value with a 1 appended, so ABC becomes ABC1 and is not
  // found, while wwan becomes wwan1 and matches WWAN1. The last case has 16 letters, one over the
  // limit, and falls back to the default name.
  for (const Case &c : cases) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, pw::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr);
    // Removes the value of the round before, so that the case without one really has none.
    RegDeleteValueW(key, pw::kMiniportNameValue);
    RegCloseKey(key);
    if (c.miniport != nullptr) SetText(pw::kMiniportNameValue, c.miniport);
    EXPECT_EQ(WirelessWANImpl::Initialize(), c.status) << (c.miniport ? "set" : "none");
    // An open channel would make the next Initialize return 0 without looking at the name again.
    WirelessWANImpl::Shutdown();
  }
  terminal.Uninstall();
  EXPECT_EQ(InitializeNative(), 1u);  // no "UIO2:"
}

TEST_F(WwanTest, ThreeWrongPinsAskForThePukThenTheModemRegisters) {
  SetDword(pw::kAccessFlagsValue, 1);
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  Params p{nullptr, 0};
  _WWAN_PIN_STATE raw{};
  ASSERT_EQ(WirelessWANImpl::GetPinState(p, raw), 0u);
  EXPECT_EQ(As<pw::WWAN_PIN_STATE>(raw).PinType, pw::kPinTypePin1);
  // The modem starts with three attempts: two wrong PINs give a bad-PIN result, and the third asks
  // for the PUK. Each request itself ends in status 0, as the modem did answer.
  const DWORD expected[] = {pw::kResultBadPin, pw::kResultBadPin, pw::kResultPukRequired};
  for (DWORD result : expected) {
    ASSERT_EQ(WirelessWANImpl::SetPin(p, PinRecord(u"9999")), 0u);
    EXPECT_EQ(p.resultCode, result);
    EXPECT_EQ(p.event, nullptr);  // the request's own event is gone again
  }
  ASSERT_EQ(GetPinStateNative(&p, &raw), 0u);
  EXPECT_EQ(As<pw::WWAN_PIN_STATE>(raw).PinType, pw::kPinTypePuk1);
  // The driver's request log kept the requests, not the codes.
  const std::u16string typed = u"9999";
  const auto submits = modem_->IoControlRequests(pw::IOCTL_WWAN_SUBMIT);
  // Without a logged submit the loop below would pass having checked nothing.
  ASSERT_FALSE(submits.empty());
  for (const auto &r : submits) {
    const std::string bytes(r.input.begin(), r.input.end());
    // The PIN is looked for as UTF-16 bytes, 8 of them for four digits, anywhere in the logged
    // input.
    EXPECT_EQ(bytes.find(std::string(reinterpret_cast<const char *>(typed.data()), typed.size() * 2)), std::string::npos);
  }
  // The PUK goes in the PIN field, and the new PIN beside it replaces the blocked one.
  const _WWAN_SET_PIN puk = PinRecord(u"12345678", pw::kPinTypePuk1, u"2468");
  ASSERT_EQ(SetPinNative(&p, &puk), 0u);
  EXPECT_EQ(p.resultCode, pw::kResultSuccess);

  _WWAN_REGISTRATION reg{};
  ASSERT_EQ(GetRegisterStateNative(&p, &reg), 0u);
  const auto r = As<pw::WWAN_REGISTRATION>(reg);
  EXPECT_EQ(r.RegisterState, pw::kRegisterHome);
  EXPECT_EQ(std::u16string(r.ProviderName), u"Telekom.de");
  _WWAN_PACKET_SERVICE packet{};
  ASSERT_EQ(GetPacketServiceNative(&p, &packet), 0u);
  EXPECT_EQ(As<pw::WWAN_PACKET_SERVICE>(packet).State, pw::kPacketAttached);
}

TEST_F(WwanTest, AnAsynchronousRequestReturnsAtOnceAndSignalsItsEventOnce) {
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // With an event of the caller's the request returns before it is answered. The parameters and
  // the PIN record are filled in later, so both have to live until the event is set.
  Params p{event, 99};
  _WWAN_PIN_STATE pin{};
  modem_->SetFault(vslemu::WwanFault::Twice);
  ASSERT_EQ(WirelessWANImpl::GetPinState(p, pin), 0u);
  // The event resets itself when this wait ends, so a second signal would be caught by the 100 ms
  // wait below.
  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(p.resultCode, 0u);
  EXPECT_EQ(As<pw::WWAN_PIN_STATE>(pin).AttemptsRemaining, 3u);
  modem_->Flush();
  EXPECT_EQ(WaitForSingleObject(event, 100), static_cast<DWORD>(WAIT_TIMEOUT));  // the second answer is dropped
  CloseHandle(event);
}

TEST_F(WwanTest, UnansweredRequestsEndAtTheTimeoutAndLateAnswersAreDropped) {
  // Written before Initialize, so the channel opens with the short timeout and the test need not
  // wait for the usual one.
  SetDword(u"RequestTimeoutMs", 150);
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  modem_->SetFault(vslemu::WwanFault::Silent, std::nullopt, 0);
  Params p{nullptr, 99};
  _WWAN_PIN_STATE pin{};
  // Without an event the timeout is the call's own status, 1. With one, as below, the call has
  // already returned 0, so the timeout arrives through the event with a failure result.
  EXPECT_EQ(WirelessWANImpl::GetPinState(p, pin), 1u);
  EXPECT_EQ(p.event, nullptr);

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Params a{event, 99};
  ASSERT_EQ(WirelessWANImpl::GetPinState(a, pin), 0u);
  ASSERT_EQ(WaitForSingleObject(event, 3000), WAIT_OBJECT_0);
  EXPECT_EQ(a.resultCode, pw::kResultFailure);

  // Garbage and unknown ids complete nothing wrongly.
  modem_->SetFault(vslemu::WwanFault::Garbage);
  // Set back to 99, so that the failure found afterwards belongs to this request and not to the
  // last.
  a.resultCode = 99;
  ASSERT_EQ(WirelessWANImpl::GetPinState(a, pin), 0u);
  ASSERT_EQ(WaitForSingleObject(event, 3000), WAIT_OBJECT_0);
  EXPECT_EQ(a.resultCode, pw::kResultFailure);
  CloseHandle(event);
}

TEST_F(WwanTest, ShutdownCompletesWhatIsPending) {
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  modem_->SetFault(vslemu::WwanFault::Silent, std::nullopt, 0);
  // A manual-reset event stays signalled, and the wait of 0 ms after Shutdown then shows that the
  // request was completed before Shutdown returned.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Params a{event, 99};
  _WWAN_PACKET_SERVICE packet{};
  ASSERT_EQ(WirelessWANImpl::GetPacketService(a, packet), 0u);
  EXPECT_EQ(WirelessWANImpl::Shutdown(), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(a.resultCode, pw::kResultFailure);
  EXPECT_EQ(WirelessWANImpl::Shutdown(), 0u);
  CloseHandle(event);
}

TEST_F(WwanTest, IndicationsReachTheListenerOnlyWhenEnabled) {
  Recorder listener;
  // The listener is set while indications are still off, which makes the first signal a test of
  // the switch and not of a missing listener.
  WirelessWANImpl::SetIndicationsListener(&listener);
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  modem_->SetSignal(25);
  modem_->Flush();
  Unlock();  // a request answered after the signal: the reader is past it
  EXPECT_FALSE(listener.Has(2));
  WirelessWANImpl::SetIndicationsState(true);
  ASSERT_TRUE(modem_->SetSignal(12));
  ASSERT_TRUE(listener.WaitFor(2));
  EXPECT_EQ(listener.rssi.load(), 12u);
  modem_->SetNetworkUp(false);
  ASSERT_TRUE(listener.WaitFor(4));
  modem_->SetLine(true);
  ASSERT_TRUE(listener.WaitFor(7));
  modem_->CloseAdapter();
  ASSERT_TRUE(listener.WaitFor(9));
  // The channel is closed some time after the callback, on another thread, so the test polls for
  // up to a second, first for the modem's registration to go and then for status 2.
  for (int i = 0; i < 200 && vslemu::WwanHardware::Installed()->State().registrations != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Params p{nullptr, 0};
  _WWAN_PIN_STATE pin{};
  for (int i = 0; i < 200 && WirelessWANImpl::GetPinState(p, pin) != 2u; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(WirelessWANImpl::GetPinState(p, pin), 2u);  // the adapter's closing closed the channel
  EXPECT_EQ(WirelessWANImpl::Initialize(), 0u);           // and it opens again
}

TEST_F(WwanTest, ADeliveredSmsIsIndicatedReadAndDeleted) {
  Recorder listener;
  WirelessWANImpl::SetIndicationsListener(&listener);
  WirelessWANImpl::SetIndicationsState(true);
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  Unlock();
  ASSERT_TRUE(modem_->DeliverSms(u"+4915112345", u"Hello there"));
  ASSERT_TRUE(listener.WaitFor(6));
  // The index the modem stored the message under, taken from the indication; the read and the
  // delete below use it.
  const DWORD index = listener.sms.load();

  Params p{nullptr, 0};
  pw::SMS_READ_REQUEST q{pw::kSmsReadIndex, index};
  SMS_READ_RESULT *result = nullptr;
  // The result is one block that the library allocates and the caller releases with std::free. The
  // text starts DataOffset bytes into it, and DataSize counts bytes, so 22 bytes are the 11 units
  // of the text.
  ASSERT_EQ(WirelessWANImpl::ReadSms(p, As<SMS_READ_REQUEST>(q), &result), 0u);
  ASSERT_EQ(p.resultCode, 0u);
  ASSERT_NE(result, nullptr);
  pw::SMS_READ_RESULT h;
  std::memcpy(&h, result, sizeof h);
  EXPECT_EQ(h.DataOffset, pw::kSmsReadResultHeaderBytes);
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(static_cast<const void *>(reinterpret_cast<const BYTE *>(result) + h.DataOffset)),
                           h.DataSize / 2),
            u"Hello there");
  std::free(result);

  // The .NET form: the header says how much room the data buffer has.
  pw::SMS_READ_RESULT header{};
  // On the way in this is the room in data, on the way out the bytes written: 10 bytes hold the
  // first five units, without a terminator.
  header.DataSize = 10;
  alignas(4) BYTE data[10];
  auto header2 = As<SMS_READ_RESULT>(header);
  const auto request = As<SMS_READ_REQUEST>(q);
  ASSERT_EQ(ReadSmsNative(&p, &request, &header2, data), 0u);
  header = As<pw::SMS_READ_RESULT>(header2);
  EXPECT_EQ(header.DataSize, 10u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(static_cast<const void *>(data)), 5), u"Hello");

  const SMS_LOCATION where{{index}};
  ASSERT_EQ(DeleteSmsNative(&p, &where), 0u);
  EXPECT_EQ(p.resultCode, 0u);
  // The second delete still has status 0, because the request was carried out; that the message is
  // gone is told by the result code.
  ASSERT_EQ(DeleteSmsNative(&p, &where), 0u);
  EXPECT_EQ(p.resultCode, pw::kResultInvalidMessageIndex);
}

TEST_F(WwanTest, ASentSmsReachesTheOutboxAndAnOverlongOneIsNotSent) {
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  Unlock();
  const std::u16string text = u"On my way";
  pw::SMS_SEND_REQUEST h{};
  std::u16string to = u"+4917000000";
  std::copy(to.begin(), to.end(), h.Address);
  // In bytes, not characters: 9 units make 18.
  h.DataSize = static_cast<DWORD>(text.size() * 2);
  h.DataOffset = 12345;  // the library sets its own
  Params p{nullptr, 99};
  const auto header = As<SMS_SEND_REQUEST>(h);
  ASSERT_EQ(SendSmsNative(&p, &header, reinterpret_cast<const BYTE *>(text.data())), 0u);
  EXPECT_EQ(p.resultCode, 0u);
  const vslemu::WwanState s = modem_->State();
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].status, pw::kSmsSent);
  EXPECT_EQ(s.messages[0].text, text);

  // One UTF-16 unit over the limit. The library refuses it with status 4 by itself, which is why
  // the modem must have seen no submit.
  std::vector<BYTE> big(pw::kMaxSmsBytes + 2, 0x41);
  h.DataSize = static_cast<DWORD>(big.size());
  const auto overlong = As<SMS_SEND_REQUEST>(h);
  modem_->ClearRequests();
  EXPECT_EQ(SendSmsNative(&p, &overlong, big.data()), 4u);
  EXPECT_TRUE(modem_->IoControlRequests(pw::IOCTL_WWAN_SUBMIT).empty());
}

TEST_F(WwanTest, SynchronousQueriesAndTheSimId) {
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  int major = 0, minor = 0;
  ASSERT_EQ(WirelessWANImpl::GetDriverVersion(major, minor), 0u);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 10003);
  // This version, 1.10003, has unique request ids; 1.10002, used by the fixture further down, does
  // not.
  EXPECT_TRUE(WirelessWANImpl::WWANDrv_IsUniqueOIDSupported());
  _WWAN_DEVICE_CAPS caps{};
  ASSERT_EQ(GetDeviceCapsNative(&caps), 0u);
  EXPECT_EQ(std::u16string(As<pw::WWAN_DEVICE_CAPS>(caps).Manufacturer), u"Solvane");
  SMS_CAPS *smsCaps = nullptr;
  ASSERT_EQ(WirelessWANImpl::GetSmsCaps(&smsCaps), 0u);
  ASSERT_NE(smsCaps, nullptr);
  EXPECT_EQ(smsCaps->words[1], vslemu::WwanHardware::kMaxSmsMessages);
  std::free(smsCaps);

  Params p{nullptr, 0};
  // Room for five units gives four characters and the terminator. A room of 0 is refused with 4,
  // as not even the terminator would fit.
  WCHAR id[5];
  std::fill(std::begin(id), std::end(id), u'x');
  ASSERT_EQ(wwan_GetSIMID(&p, id, 5), 0u);
  EXPECT_EQ(std::u16string(id), u"8949");  // chars - 1, terminated
  WCHAR full[40];
  ASSERT_EQ(wwan_GetSIMID(&p, full, 40), 0u);
  EXPECT_EQ(std::u16string(full), u"89490200001234567890");
  EXPECT_EQ(wwan_GetSIMID(&p, full, 0), 4u);

  // The ready state, header and data into the caller's buffers.
  Unlock();
  pw::WWAN_READY_STATE header{};
  header.DataSize = 8;  // room for 4 characters of the 16-unit number
  alignas(4) BYTE data[8];
  auto h = As<_WWAN_READY_STATE>(header);
  ASSERT_EQ(GetReadyStateNative(&p, &h, data), 0u);
  header = As<pw::WWAN_READY_STATE>(h);
  EXPECT_EQ(header.Flags & pw::kReadyFlagVoice, pw::kReadyFlagVoice);
  EXPECT_EQ(header.DataSize, 8u);
  // The cut data has no terminator, so the string is built from an explicit length of 4.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(static_cast<const void *>(data)), 4), u"+491");
}

// The same modem with a driver one step older, for which the library uses the OID as the request
// id.
class OldDriverTest : public WwanTest {
  std::string Profile() const override { return "[wwan]\ndriver_version = \"1.10002\"\n"; }
};

TEST_F(OldDriverTest, RequestsOfOneOidWaitForEachOtherWhenTheIdIsTheOid) {
  ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  EXPECT_FALSE(WirelessWANImpl::WWANDrv_IsUniqueOIDSupported());
  modem_->SetFault(vslemu::WwanFault::OutOfOrder);  // would swap two answers of one OID
  HANDLE e1 = CreateEventW(nullptr, FALSE, FALSE, nullptr), e2 = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Params a{e1, 99}, b{e2, 99};
  _WWAN_PIN_STATE pin1{}, pin2{};
  ASSERT_EQ(WirelessWANImpl::GetPinState(a, pin1), 0u);
  // Runs on its own thread because a second request of the same OID blocks until the first has
  // completed, even though it has an event.
  std::thread second([&] { EXPECT_EQ(WirelessWANImpl::GetPinState(b, pin2), 0u); });
  // The first is held back by the modem until another answer is posted.
  _WWAN_PACKET_SERVICE packet{};
  Params c{nullptr, 99};
  // A request of another OID is not held up. Its answer makes the modem release the first one,
  // which in turn lets the second thread go on; without it the test would wait for the timeout.
  ASSERT_EQ(WirelessWANImpl::GetPacketService(c, packet), 0u);
  EXPECT_EQ(WaitForSingleObject(e1, 2000), WAIT_OBJECT_0);
  second.join();
  EXPECT_EQ(WaitForSingleObject(e2, 2000), WAIT_OBJECT_0);
  CloseHandle(e1);
  CloseHandle(e2);
}

TEST_F(WwanTest, TheNetPumpHandsIndicationsOverOneAtATime) {
  SetIndicationsListenerNative();
  SetIndicationsStateNative(true);
  ASSERT_EQ(InitializeNative(), 0u);
  std::atomic<unsigned> kind{0};
  std::atomic<unsigned> size{0};
  std::atomic<DWORD> rssi{0};
  // Started before Unlock, because an indication holds the reader until it is collected, and the
  // reader also delivers the answers Unlock waits for.
  std::thread pump([&] {
    for (;;) {
      const unsigned k = WaitForIndicationNative();
      if (k == 0x402) {
        size = GetIndicationDataSizeNative();
        pw::WWAN_SIGNAL_STATE s{};
        // The data is copied before FinishedDataCopyNative, which gives the reader leave to move
        // on to the next indication.
        std::memcpy(&s, GetIndicationDataPointerNative(), sizeof s);
        rssi = s.Rssi;
        kind = k;
        FinishedDataCopyNative();
        return;
      }
      // Indications of other kinds have to be finished too, or the reader would stay held and the
      // signal state would never come.
      FinishedDataCopyNative();
    }
  });
  Unlock();
  ASSERT_TRUE(modem_->SetSignal(17));
  pump.join();
  EXPECT_EQ(kind.load(), 0x402u);
  EXPECT_EQ(size.load(), 12u);
  EXPECT_EQ(rssi.load(), 17u);

  // An indication nobody collects holds the reader; Shutdown lets it go.
  ASSERT_TRUE(modem_->SetSignal(3));
  modem_->Flush();
  EXPECT_EQ(ShutdownNative(), 0u);
  SetIndicationsListenerNative();  // a new adapter; the old one goes
  StopWaitingForIndicationNative();
  // The stop came before this wait and is not lost: the wait returns at once instead of blocking
  // the test.
  WaitForIndicationNative();  // woken by the stop
  WirelessWANImpl::SetIndicationsListener(nullptr);
}

TEST_F(WwanTest, InitializeAndShutdownWithRequestsInFlightLeaveNothingBehind) {
  modem_->SetFault(vslemu::WwanFault::Silent, std::nullopt, 0);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
    Params a{event, 99};
    _WWAN_PIN_STATE pin{};
    // The parameters and the record live for one round only, so Shutdown has to be done with them
    // before it returns; the failure result checked below shows that it completed the request.
    ASSERT_EQ(WirelessWANImpl::GetPinState(a, pin), 0u);
    ASSERT_EQ(WirelessWANImpl::Shutdown(), 0u);
    ASSERT_EQ(a.resultCode, pw::kResultFailure);
    // The event is a manual-reset one, so it is cleared by hand for the next round.
    ResetEvent(event);
  }
  CloseHandle(event);
  // Looks from the modem's side: after 1000 rounds no open handle and no queue registration may be
  // left.
  EXPECT_EQ(modem_->OpenHandleCount(), 0u);
  EXPECT_EQ(modem_->State().registrations, 0u);
}

// Needs no fixture, as these functions turn numbers into text without a modem or an open channel.
TEST(WwanTexts, ResultCodesAndStatuses) {
  struct Case {
    unsigned code;
    const char16_t *text;
    const char16_t *type;
  } cases[] = {
      {0, u"Succeeded", u""},
      {14, u"Failed, password/PIN is incorrect", u"System.ApplicationException"},
      {22, u"The errorCode provided is not a valid WWAN_RESULT_CODE or WWAN_SMS_RESULT_CODE", u"System.SystemException"},
      {0x10C, u"SMSResultListStart", u""},
      {0x102, u"The data coding scheme of the message can't be converted to the requested data coding scheme",
       u"System.FormatException"},
      {0x112, u"The errorCode provided is not a valid WWAN_RESULT_CODE or WWAN_SMS_RESULT_CODE", u"System.SystemException"},
  };
  // An unknown code gets a text and a type of its own instead of an error: 22 and 0x112 both fall
  // outside the known codes and give the same pair. Codes that are no failure have an empty type.
  for (const Case &c : cases) {
    WCHAR text[200], type[64];
    WWANResultCodeToString(c.code, text, 200, type, 64);
    EXPECT_EQ(std::u16string(text), c.text) << c.code;
    EXPECT_EQ(std::u16string(type), c.type) << c.code;
  }
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  WCHAR type[4] = {u'y', u'y', u'y', u'y'};
  // Room for 4 units gives three letters and the terminator. The type has a size of 0 here, so its
  // buffer stays untouched.
  WWANResultCodeToString(2, small, 4, type, 0);
  EXPECT_EQ(std::u16string(small), u"Fai");
  EXPECT_EQ(type[0], u'y');  // no size: not written
  // A null text buffer ends the call before the type is written, although that buffer has room.
  WWANResultCodeToString(2, nullptr, 4, type, 4);
  EXPECT_EQ(type[0], u'y');
  WCHAR text[100], tname[40];
  WWANRequestStatusToString(11, text, 100, tname, 40);
  EXPECT_EQ(std::u16string(text), u"The errorCode provided is not a valid WwanRequestStatus");
  EXPECT_EQ(std::u16string(tname), u"System.SystemException");
}

}  // namespace
