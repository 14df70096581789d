// The emulated RFID reader through the device manager: record sizes, the
// announcement, tags that leave, locks that stay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/terminal.h"
#include "vslemu/rfid.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/rfid.h"

namespace {

namespace proto = vsl::proto::rfid;

// Opens one reader whose field holds a single tag, so a test starts from known contents and talks
// to the driver through Call().
class RfidDriverTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    // Tag 01 has blocks 0 and 1 of 4 bytes each, and block 1 is locked. The tests below rely on
    // exactly this layout.
    ASSERT_TRUE(terminal.Install("[terminal]\n[rfid]\n[[rfid.reader]]\nname = \"RFD1:\"\n[[rfid.tag]]\nid = \"01\"\n"
                                 "blocks = 2\nblock_size = 4\nlocked = [1]\n",
                                 &error))
        << error;
    device_ = CreateFileW(u"RFD1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
  }
  // SetUp may stop before the device is open, hence the check. The handle is closed before the
  // base class takes its turn.
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    vsltest::TerminalTest::TearDown();
  }
  // Folds success and failure into one number: 0 for success, otherwise the last error, read
  // before another call can change it. DeviceIoControl needs somewhere to put the byte count, so
  // got stands in when the caller wants none.
  DWORD Call(DWORD code, void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned = nullptr) {
    DWORD got = 0;
    if (DeviceIoControl(device_, code, in, inSize, out, outSize, returned != nullptr ? returned : &got, nullptr)) return 0;
    return GetLastError();
  }
  HANDLE device_ = INVALID_HANDLE_VALUE;
};

TEST_F(RfidDriverTest, RefusesRecordsOfTheWrongSize) {
  BYTE in[64] = {};
  BYTE out[256] = {};
  struct Case {
    DWORD code;
    DWORD inSize;
    DWORD outSize;
    DWORD error;
  };
  // Wrong input sizes give ERROR_INVALID_PARAMETER and short answer buffers
  // ERROR_INSUFFICIENT_BUFFER. The two block-info rows show the edge: 31 bytes of input are
  // refused as such, while 32 pass and the 7-byte answer is what fails.
  const Case cases[] = {
      {proto::IOCTL_RFID_IDENTIFY, 0, 23, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_RFID_GET_INFORMATION, 0, 151, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_RFID_GET_TAG_TYPES, 3, 30, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_SCAN, 5, 32, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_GET_BLOCK_INFO, 31, 8, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_GET_BLOCK_INFO, 32, 7, ERROR_INSUFFICIENT_BUFFER},
      {proto::IOCTL_RFID_READ_BLOCK, 43, 4, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_WRITE_BLOCK, 37, 4, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_LOCK_BLOCK, 35, 0, ERROR_INVALID_PARAMETER},
      {proto::IOCTL_RFID_START_TRIGGER, 11, 0, ERROR_INVALID_PARAMETER},
      {0x81002FFFu, 0, 0, ERROR_NOT_SUPPORTED},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Call(c.code, in, c.inSize, out, c.outSize), c.error) << std::hex << c.code;
}

TEST_F(RfidDriverTest, ReadsLockStateAndRefusesLockedWrites) {
  // The lock state comes back inside the input record, while the block's 4 bytes go to the output
  // buffer; returned counts the latter alone.
  proto::RFID_READ_BLOCK read{};
  read.tag.bytes[0] = 0x01;
  read.block = 1;
  read.wantLockState = 1;
  BYTE block[4] = {};
  DWORD returned = 0;
  ASSERT_EQ(Call(proto::IOCTL_RFID_READ_BLOCK, &read, sizeof read, block, sizeof block, &returned), 0u);
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(read.lockState, 1u);
  proto::RFID_BLOCK_REF ref{};
  ref.tag.bytes[0] = 0x01;
  ref.block = 1;
  // The data to write travels in the output argument. Block 1 exists but is locked, so the refusal
  // is about access and not about the parameters.
  EXPECT_EQ(Call(proto::IOCTL_RFID_WRITE_BLOCK, &ref, sizeof ref, block, sizeof block), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Two blocks are numbered 0 and 1, so 2 is the first index past the end.
  ref.block = 2;
  EXPECT_EQ(Call(proto::IOCTL_RFID_WRITE_BLOCK, &ref, sizeof ref, block, sizeof block), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // No tag in the field: the scan fails with 22 and a count of 0.
  std::string error;
  ASSERT_TRUE(vslemu::RfidHardware::Installed()->LeaveField({0x01}, &error));
  // Goes in as the number of tags there is room for and comes back as the number found, so 4 must
  // turn into 0.
  DWORD capacity = 4;
  BYTE tags[128];
  EXPECT_EQ(Call(proto::IOCTL_RFID_SCAN, &capacity, sizeof capacity, tags, sizeof tags), proto::kErrorNoTag);
  EXPECT_EQ(capacity, 0u);
  // Block 0 is not locked, so what makes the lock fail is that the tag has left the field.
  ref.block = 0;
  EXPECT_NE(Call(proto::IOCTL_RFID_LOCK_BLOCK, &ref, sizeof ref, nullptr, 0), 0u);
}

TEST_F(RfidDriverTest, SeedsTheSwitchAndRefusesBadTags) {
  HKEY key = nullptr;
  // The profile says nothing about this value, so finding 1 shows that installing the reader wrote
  // it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\VantorSolvane", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"RfidEnabled", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(value, 1u);
  auto rfid = vslemu::RfidHardware::Installed();
  std::string error;
  // 65 blocks of 1024 bytes make 66560, which is 1024 more than 64 KiB. The id is unused, so the
  // refusal comes from the size.
  vslemu::RfidTagDefinition big;
  big.id = {0x02};
  big.blocks = 65;
  big.blockSize = 1024;
  EXPECT_FALSE(rfid->AddTag(big, &error));
  vslemu::RfidTagDefinition dup;
  // Tag 01 is already there from SetUp, so a second one with otherwise acceptable values is a
  // duplicate.
  dup.id = {0x01};
  dup.blocks = 1;
  dup.blockSize = 4;
  EXPECT_FALSE(rfid->AddTag(dup, &error));
  // 33 bytes of value 1 are a different id from the single byte 01, so this refusal is about
  // length and not about the duplicate.
  dup.id = std::vector<uint8_t>(33, 1);
  EXPECT_FALSE(rfid->AddTag(dup, &error));
}

}  // namespace
