// The emulated cellular modem behind "UIO2:", through the host: the channel
// requests, answers on the registered queue, the SIM and its persistence,
// and the faults the modem can be told to make.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/wwan_modem_fixture.h"
#include "support/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

namespace {

namespace pw = vsl::proto::wwan;

using emutest::kAdapter;
using ModemTest = emutest::ModemTest;

// Exercises the modem at two levels: raw DeviceIoControl calls with their sizes and error codes,
// and submitted requests whose completions arrive later on the fixture's message queue. A submit
// can be refused at once through the last error, or accepted and then fail in the result code of
// its completion, so the two are checked separately. Tests that restart the modem go through Stop
// and Start, which carry the SIM's state across in a file in the terminal's folder. Profile
// parsing is tested on its own, without a terminal.
TEST_F(ModemTest, RequestsOfTheWrongSizeAreRefusedBeforeTheyAreServed) {
  struct Case {
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      {pw::IOCTL_WWAN_GET_ADAPTERS, 0, pw::kAdapterListBytes - 1, ERROR_INSUFFICIENT_BUFFER},
      {pw::IOCTL_WWAN_QUERY, pw::kQueryInputBytes - 1, 64, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_QUERY, pw::kQueryInputBytes + 4, 64, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_QUERY, pw::kQueryInputBytes, pw::kQueryInputBytes - 1, ERROR_INSUFFICIENT_BUFFER},
      {pw::IOCTL_WWAN_SUBMIT, sizeof(pw::WWAN_SUBMIT) - 1, 0, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_REGISTER_QUEUE, sizeof(pw::WWAN_REGISTER_QUEUE) - 1, 0, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_REGISTER_QUEUE, sizeof(pw::WWAN_REGISTER_QUEUE) + 1, 0, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_UNREGISTER_QUEUE, 3, 0, ERROR_INVALID_PARAMETER},
      {pw::IOCTL_WWAN_UNREGISTER_QUEUE, 5, 0, ERROR_INVALID_PARAMETER},
      {0x0012FFE8u, 4, 4, ERROR_NOT_SUPPORTED},
  };
  // Both buffers are larger than the sizes passed, so a row fails on the size it states and not on
  // the memory behind it.
  alignas(8) BYTE in[600] = {};
  alignas(8) BYTE out[600] = {};
  for (const auto &c : cases) {
    // Starts at 7 so that the zero expected below must have been written by the refused call.
    DWORD returned = 7;
    // Clears the error of the previous row, which could otherwise satisfy this row's check.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(device_, c.code, in, c.inSize, out, c.outSize, &returned, nullptr)) << std::hex << c.code;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << std::hex << c.code << " in " << c.inSize;
    EXPECT_EQ(returned, 0u);
  }
}

TEST_F(ModemTest, ListsItsAdapterAndAnswersQueriesInPlace) {
  // The size constant is in bytes and a WCHAR takes two, hence the halving.
  WCHAR list[pw::kAdapterListBytes / 2] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device_, pw::IOCTL_WWAN_GET_ADAPTERS, nullptr, 0, list, sizeof list, &returned, nullptr));
  EXPECT_EQ(std::u16string(list), u"WWAN1");
  // Five characters, a terminator and the empty string's terminator make 7 WCHARs, or 14 bytes.
  EXPECT_EQ(returned, 14u);  // the name, its terminator and the empty one

  // One buffer serves as input and output: the query header, then room for a 4-byte answer at
  // kQueryDataOffset.
  alignas(8) BYTE record[pw::QueryRecordBytes(4)] = {};
  pw::WWAN_QUERY q{};
  q.Oid = pw::OID_WWAN_DRIVER_VERSION;
  q.AdapterName = vsl::proto::ToDevicePtr(u"wwan1");  // names match ignoring case
  std::memcpy(record, &q, pw::kQueryDataOffset);
  ASSERT_TRUE(DeviceIoControl(device_, pw::IOCTL_WWAN_QUERY, record, pw::kQueryInputBytes, record, sizeof record,
                              &returned, nullptr));
  // The returned count covers the answer data only, without the header in front of it.
  EXPECT_EQ(returned, 4u);
  DWORD version = 0;
  std::memcpy(&version, record + pw::kQueryDataOffset, 4);
  // The version packs the major number in the high 16 bits and the minor in the low ones: 1 and
  // 10003 give 75539.
  EXPECT_EQ(version, (1u << 16) | 10003u);

  q.AdapterName = vsl::proto::ToDevicePtr(u"WWAN2");
  std::memcpy(record, &q, pw::kQueryDataOffset);
  EXPECT_FALSE(DeviceIoControl(device_, pw::IOCTL_WWAN_QUERY, record, pw::kQueryInputBytes, record, sizeof record,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ModemTest, ASubmitIsOneBlockWithItsInputRightBehindTheRecord) {
  const pw::SMS_LOCATION where{1};
  // Only the declared offset is moved by 4 here; Submit still places the bytes right behind the
  // record, so the offset alone causes the refusal.
  EXPECT_FALSE(Submit(pw::OID_WWAN_SMS_DELETE, 1, &where, sizeof where, pw::kSubmitInputOffset + 4));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Submit(pw::OID_WWAN_SMS_DELETE, 1, &where, 3));  // not the request's input size
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Submit(0x0E01FFFFu, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(Submit(pw::OID_WWAN_DEVICE_CAPS, 1));  // a query, not a request
  // The refused submits used id 1, so a completion with id 42 can only belong to this request.
  ASSERT_TRUE(Submit(pw::OID_WWAN_PIN_STATE, 42));
  std::vector<BYTE> answer;
  const pw::WWAN_COMPLETION c = Completion(42, &answer);
  EXPECT_EQ(c.Result, pw::kResultSuccess);
  // Fatal on purpose: the copy below reads exactly this many bytes from the answer.
  ASSERT_EQ(answer.size(), sizeof(pw::WWAN_PIN_STATE));
  pw::WWAN_PIN_STATE pin;
  std::memcpy(&pin, answer.data(), sizeof pin);
  EXPECT_EQ(pin.PinType, pw::kPinTypePin1);
  EXPECT_EQ(pin.AttemptsRemaining, 3u);
}

TEST_F(ModemTest, ThreeWrongPinsAskForThePukAndTheStatePersists) {
  // A SIM starts with three attempts. The first two failures leave 2 and 1 and report a bad PIN;
  // the third leaves none and already reports that the PUK is needed.
  EXPECT_EQ(EnterPin(u"0000", 1), pw::kResultBadPin);
  EXPECT_EQ(EnterPin(u"1111", 2), pw::kResultBadPin);
  EXPECT_EQ(EnterPin(u"2222", 3), pw::kResultPukRequired);
  EXPECT_TRUE(modem_->State().blocked);
  EXPECT_EQ(modem_->State().readyState, pw::kReadyDeviceLocked);
  EXPECT_EQ(EnterPin(u"1234", 4), pw::kResultPukRequired);  // the right PIN no longer helps

  // The file never leaves the folder's discipline, and the codes stay out of what is shown.
  Stop();
  // The reinstalled terminal uses the same folder, so the block must come back from the state file
  // and not from memory.
  Start();
  EXPECT_TRUE(modem_->State().blocked);
  // For a PUK entry the first argument is the PUK and the last the new PIN. A wrong PUK costs one
  // attempt, leaving 9, and changes nothing else.
  EXPECT_EQ(EnterPin(u"11111111", 5, pw::kPinTypePuk1, u"4321"), pw::kResultBadPin);
  EXPECT_EQ(modem_->State().pukAttempts, 9u);
  EXPECT_EQ(EnterPin(u"12345678", 6, pw::kPinTypePuk1, u"4321"), pw::kResultSuccess);
  // The right PUK does three things at once: it lifts the block, readies the SIM and lets the
  // modem register, all without a separate PIN entry.
  const vslemu::WwanState s = modem_->State();
  EXPECT_FALSE(s.blocked);
  EXPECT_EQ(s.readyState, pw::kReadyInitialized);
  EXPECT_EQ(s.registerState, pw::kRegisterHome);
  EXPECT_EQ(s.provider, u"Telekom.de");

  Stop();
  Start();
  EXPECT_EQ(EnterPin(u"4321", 7), pw::kResultSuccess);  // the new PIN was kept
}

TEST_F(ModemTest, ChangesAreIndicatedToEveryQueue) {
  EXPECT_EQ(EnterPin(u"1234", 1), pw::kResultSuccess);
  // Unlocking posts indications of its own. Reading until 50 ms pass in silence keeps them out of
  // the list collected below.
  while (!Next(50).empty()) {
  }
  modem_->InsertSim(false);
  std::vector<DWORD> types;
  // The first message gets the full default wait; after it, 200 ms of silence ends the collection.
  for (std::vector<BYTE> m = Next(); !m.empty(); m = Next(200)) {
    pw::WWAN_INDICATION i{};
    std::memcpy(&i, m.data(), sizeof i);
    ASSERT_EQ(i.Status, pw::kStatusIndication);
    // DataOffset counts from kMessageOffsetBase, not from the start of the message, so the base
    // belongs in every bounds check.
    ASSERT_LE(pw::kMessageOffsetBase + i.DataOffset + i.DataSize, m.size());
    types.push_back(i.Type);
  }
  // The comparison covers order as well as content: ready state first, then registration, then
  // packet service.
  EXPECT_EQ(types, (std::vector<DWORD>{pw::kIndicationReadyState, pw::kIndicationRegisterState,
                                       pw::kIndicationPacketService}));
  // The submit itself is accepted without a SIM; the failure only shows in the completion's
  // result.
  ASSERT_TRUE(Submit(pw::OID_WWAN_SIM_ID, 9));
  EXPECT_EQ(Completion(9).Result, pw::kResultSimNotInserted);

  modem_->SetLine(true);
  std::vector<BYTE> m = Next();
  ASSERT_EQ(m.size(), sizeof(pw::WWAN_MESSAGE_HEADER));
  DWORD status = 0;
  // A line message is a bare header, with its status at byte 4.
  std::memcpy(&status, m.data() + 4, 4);
  EXPECT_EQ(status, pw::kStatusLineUp);
}

TEST_F(ModemTest, FaultsShapeTheAnswers) {
  // The fault is tied to one OID. The silenced submit still returns TRUE, and requests with other
  // OIDs are answered as usual.
  modem_->SetFault(vslemu::WwanFault::Silent, pw::OID_WWAN_PIN_STATE);
  ASSERT_TRUE(Submit(pw::OID_WWAN_PIN_STATE, 1));
  ASSERT_TRUE(Submit(pw::OID_WWAN_REGISTER_STATE, 2));
  EXPECT_EQ(Completion(2).RequestId, 2u);  // only the second is answered

  // Setting a fault replaces the one before it, so PIN state requests are answered again. Two are
  // needed, since the swap shows only between a pair.
  modem_->SetFault(vslemu::WwanFault::OutOfOrder);
  ASSERT_TRUE(Submit(pw::OID_WWAN_PIN_STATE, 3));
  ASSERT_TRUE(Submit(pw::OID_WWAN_PIN_STATE, 4));
  pw::WWAN_COMPLETION first{}, second{};
  // Reads the queue directly, because Completion would skip messages with other ids and hide the
  // order.
  std::vector<BYTE> m = Next();
  std::memcpy(&first, m.data(), sizeof first);
  m = Next();
  std::memcpy(&second, m.data(), sizeof second);
  EXPECT_EQ(first.RequestId, 4u);
  EXPECT_EQ(second.RequestId, 3u);

  modem_->SetFault(vslemu::WwanFault::Twice);
  ASSERT_TRUE(Submit(pw::OID_WWAN_PACKET_SERVICE, 5));
  EXPECT_EQ(Completion(5).RequestId, 5u);
  // Completion removes what it reads, so this second call succeeds only if the modem posted a
  // second message.
  EXPECT_EQ(Completion(5).RequestId, 5u);

  modem_->SetFault(vslemu::WwanFault::UnknownId);
  ASSERT_TRUE(Submit(pw::OID_WWAN_PACKET_SERVICE, 6));
  m = Next();
  std::memcpy(&first, m.data(), sizeof first);
  EXPECT_NE(first.RequestId, 6u);

  modem_->SetFault(vslemu::WwanFault::Garbage);
  ASSERT_TRUE(Submit(pw::OID_WWAN_PACKET_SERVICE, 7));
  m = Next();
  std::memcpy(&first, m.data(), sizeof first);
  // The answer is said to start beyond the end of the message, so a reader has to check the offset
  // against the message size before using it.
  EXPECT_GT(pw::kMessageOffsetBase + first.AnswerOffset, m.size());
}

TEST_F(ModemTest, ADamagedStateFileKeepsWhatIsSound) {
  Stop();
  // Each line is judged by itself: a refused line is skipped and the following ones still count.
  // Text fields are hexadecimal, so 2b3439 is "+49" and 6869 is "hi".
  emutest::WriteAll(terminal.folder() + "/wwan-state.txt",
                    "pin=12\n"                 // too short: dropped
                    "pin_attempts=7\n"         // more than a SIM has
                    "pin_attempts=1\n"
                    "sms=1 0 0 2b3439 6869\n"  // +49, "hi"
                    "sms=1 0 0 2b3439 6869\n"  // the same index again
                    "sms=2 0 0 2b3439 zz\n"    // not hexadecimal
                    "sms=3 0 0 -\n"            // a field missing
                    "voice=101 0 1 0\n"        // a volume over 100
                    "voice=30 1 0 2\n"
                    "forward=6 1 20 2b3439\n"  // no such reason
                    "forward=1 1 20 3b\n"      // ";" is no dial string
                    "garbage\n");
  Start();
  const vslemu::WwanState s = modem_->State();
  // The line with 7 is refused and the later one with 1 is taken.
  EXPECT_EQ(s.pinAttempts, 1u);
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].address, u"+49");
  EXPECT_EQ(s.messages[0].text, u"hi");
  // The fields of "voice=30 1 0 2" begin with volume, mute and call waiting, which gives 30, true
  // and false.
  EXPECT_EQ(s.volume, 30u);
  EXPECT_TRUE(s.mute);
  EXPECT_FALSE(s.callWaiting);
  // With a single attempt left, the first PIN entered has to be the right one.
  EXPECT_EQ(EnterPin(u"1234", 1), pw::kResultSuccess);  // the profile's PIN, as the file's was refused
}

TEST(ModemProfile, BadSectionsAreRefusedWithTheirPlace) {
  const char *bad[] = {
      "[wwan]\nminiport = \"ABCDEFGHIJKLMNOP\"\n",  // 16 characters
      "[wwan]\ndriver_version = \"1\"\n",
      "[wwan]\npin = \"12a4\"\n",
      "[wwan]\nrssi = 40\n",
      "[wwan]\n[[wwan.network]]\nid = \"12\"\n",
  };
  for (const char *text : bad) {
    vslemu::Profile p;
    std::string error;
    EXPECT_FALSE(vslemu::Profile::Parse(text, "t.toml", p, error)) << text;
    // The name passed to Parse is used in the message, and the colon after it introduces the
    // position.
    EXPECT_NE(error.find("t.toml:"), std::string::npos) << error;
  }
}

}  // namespace
