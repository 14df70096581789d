// Device-notification messages: the parser trusts no size it was not given,
// and the reader refuses what its buffer cannot hold whole.
#include "common/device_detail.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/handle.h"
#include "support/test_support.h"

namespace {

using vsl::common::DeviceDetail;
using vsl::common::ParseDeviceDetail;

const GUID kClass = {0x7EAE56EAu, 0x143Cu, 0x4A04u, {0xB9u, 0x96u, 0xB6u, 0x4Du, 0x37u, 0x1Eu, 0x7Eu, 0xF4u}};
// Case lengths below count from here: the five UTF-16 characters of "PSD2:" take 10 bytes, so a
// message holding just that name ends at kFixed + 10.
const DWORD kFixed = offsetof(DEVDETAIL, szName);

// A message as a driver of the platform could deliver it: the fixed part,
// then the name's characters, whatever cbName claims.
std::vector<BYTE> Announcement(int cbName, const std::u16string &name, BOOL attached = TRUE) {
  // The buffer is sized from the name really given, so cbName can disagree with it:
  // Announcement(0x7FFFFFFF, u"PSD2:") still holds 10 bytes of name.
  std::vector<BYTE> m(kFixed + name.size() * 2, 0);
  DEVDETAIL fixed{};
  fixed.guidDevClass = kClass;
  fixed.fAttached = attached;
  fixed.cbName = cbName;
  // Copies kFixed bytes rather than sizeof fixed, because with an empty name the vector ends right
  // where szName would start.
  std::memcpy(m.data(), &fixed, kFixed);
  std::memcpy(m.data() + kFixed, name.data(), name.size() * 2);
  return m;
}

// bytesRead is kept apart from message.size() so that a case can report fewer bytes than the
// buffer holds.
struct DetailCase {
  const char *name;
  std::vector<BYTE> message;
  DWORD bytesRead;                       // what the queue said it delivered
  std::optional<std::u16string> expected;  // the name, or none
};

class DeviceDetailParse : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DeviceDetailParse, TrustsNoSizeItWasNotGiven) {
  const DetailCase &c = GetParam();
  const std::optional<DeviceDetail> detail = ParseDeviceDetail(c.message.data(), c.bytesRead);
  // Fatal on purpose: past this point both optionals agree, so dereferencing c.expected under
  // detail.has_value() is valid.
  ASSERT_EQ(detail.has_value(), c.expected.has_value());
  if (detail.has_value()) {
    EXPECT_EQ(detail->name, *c.expected);
  }
}

const std::vector<BYTE> kGood = Announcement(10, u"PSD2:\0");

// The cases set three lengths against each other: bytes reported, cbName, and the characters up to
// a NUL. With cbName 10 and kFixed + 8 reported, the name runs 2 bytes past the data and is
// refused. An odd cbName of 9 leaves four whole characters, "PSD2", and a NUL after "PS" ends the
// name there.
INSTANTIATE_TEST_SUITE_P(
    Messages, DeviceDetailParse,
    ::testing::Values(
        DetailCase{"WellFormed", kGood, static_cast<DWORD>(kGood.size()), u"PSD2:"},
        DetailCase{"NoTerminatorAfterName", Announcement(10, u"PSD2:"), kFixed + 10, u"PSD2:"},
        DetailCase{"ShorterThanFixedPart", kGood, kFixed - 1, std::nullopt},
        DetailCase{"NameBeyondBytesRead", kGood, kFixed + 8, std::nullopt},
        DetailCase{"NegativeNameSize", Announcement(-2, u"PSD2:"), kFixed + 10, std::nullopt},
        DetailCase{"EmptyName", Announcement(0, u""), kFixed, std::nullopt},
        DetailCase{"OnlyATerminator", Announcement(2, std::u16string(u"\0", 1)), kFixed + 2, std::nullopt},
        DetailCase{"HugeNameSize", Announcement(0x7FFFFFFF, u"PSD2:"), kFixed + 10, std::nullopt},
        DetailCase{"NulInsideName", Announcement(10, std::u16string(u"PS\0D2", 5)), kFixed + 10, u"PS"},
        DetailCase{"OddNameSize", Announcement(9, u"PSD2:"), kFixed + 10, u"PSD2"}),
    [](const ::testing::TestParamInfo<DetailCase> &c) { return std::string(c.param.name); });

TEST(DeviceDetailParse, KeepsClassAndAttachment) {
  const std::vector<BYTE> removed = Announcement(10, u"PSD2:", FALSE);
  const std::optional<DeviceDetail> detail = ParseDeviceDetail(removed.data(), static_cast<DWORD>(removed.size()));
  ASSERT_TRUE(detail.has_value());
  EXPECT_TRUE(vsl::common::SameGuid(detail->deviceClass, kClass));
  EXPECT_FALSE(detail->attached);
  // A null message must be refused even when the reported length, 100 here, is not zero.
  EXPECT_FALSE(ParseDeviceDetail(nullptr, 100).has_value());
}

class DeviceDetailRead : public vsltest::HostTest {
 protected:
  // A queue of the size the reader takes, with a write end of its own.
  void MakeQueue(DWORD maxMessage) {
    // One options block serves both ends and only bReadAccess changes between the calls. The queue
    // has no name, so the write end has to be opened through the read handle, which must exist
    // first.
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof options;
    options.dwMaxMessages = 4;
    options.cbMaxMessage = maxMessage;
    options.bReadAccess = TRUE;
    read_.Reset(CreateMsgQueue(nullptr, &options));
    ASSERT_TRUE(read_);
    options.bReadAccess = FALSE;
    write_.Reset(OpenMsgQueue(GetCurrentProcess(), read_.get(), &options));
    ASSERT_TRUE(write_);
  }
  void Write(const std::vector<BYTE> &m) {
    // A timeout of 0 makes a write to a full queue fail at once instead of blocking the test; the
    // queue holds four messages.
    ASSERT_TRUE(WriteMsgQueue(write_.get(), const_cast<BYTE *>(m.data()), static_cast<DWORD>(m.size()), 0, 0));
  }

  vsl::common::QueueHandle read_;
  vsl::common::QueueHandle write_;
};

TEST_F(DeviceDetailRead, ReadsOneMessageAndNothingWhenEmpty) {
  MakeQueue(vsl::common::kDeviceDetailMaxBytes);
  Write(kGood);
  const std::optional<DeviceDetail> detail = vsl::common::ReadDeviceDetail(read_.get(), 0);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->name, u"PSD2:");
  // The first read consumed the single message, so with a timeout of 0 this one finds the queue
  // empty and returns no detail.
  EXPECT_FALSE(vsl::common::ReadDeviceDetail(read_.get(), 0).has_value());
}

TEST_F(DeviceDetailRead, RefusesAMessageLargerThanADetailCanBe) {
  MakeQueue(vsl::common::kDeviceDetailMaxBytes + 64);
  // The queue takes 64 bytes more than the reader's limit, so this write succeeds and the refusal
  // comes from the reader. The name is 32 characters, or 64 bytes, longer than
  // MAX_DEVCLASS_NAMELEN.
  const std::u16string longName(MAX_DEVCLASS_NAMELEN + 32, u'A');
  Write(Announcement(static_cast<int>(longName.size() * 2), longName));
  EXPECT_FALSE(vsl::common::ReadDeviceDetail(read_.get(), 0).has_value());
  // The refused message does not block the next one.
  Write(kGood);
  EXPECT_TRUE(vsl::common::ReadDeviceDetail(read_.get(), 0).has_value());
}

}  // namespace
