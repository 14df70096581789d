// Records as bytes: what a driver built elsewhere sees of them. The layouts
// themselves are compile-time checks (protocol headers, host_records.h); these
// tests drive the same records through real byte buffers and host calls.
#include <array>
#include <cstdint>
#include <cstring>

#include "common/platform.h"
#include "support/test_support.h"
#include "vslproto/driver_parameter.h"
#include "vslproto/host_records.h"
#include "vslproto/record.h"

namespace {

using vsl::proto::DevicePtr;

// A request shaped like the drivers' own: a size, two DWORDs and a pointer to
// a caller's buffer. On the terminal it is 16 bytes; on a 64-bit host the
// pointer field is wider, so its layout is asserted for the terminal only.
struct SampleRequest {
  DWORD size;
  DWORD flags;
  DWORD bufferBytes;
  DevicePtr buffer;
};
VSL_RECORD_SIZE(SampleRequest, 16);
VSL_RECORD_OFFSET(SampleRequest, flags, 4);
VSL_RECORD_OFFSET(SampleRequest, bufferBytes, 8);
VSL_RECORD_OFFSET(SampleRequest, buffer, 12);

struct SampleAnswer {
  DWORD size;
  WORD count;
  WORD flags;
  DWORD status;
};
VSL_RECORD_SIZE_ALL(SampleAnswer, 12);
VSL_RECORD_OFFSET_ALL(SampleAnswer, count, 4);
VSL_RECORD_OFFSET_ALL(SampleAnswer, flags, 6);
VSL_RECORD_OFFSET_ALL(SampleAnswer, status, 8);

uint32_t Get32(const uint8_t *bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint16_t Get16(const uint8_t *bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void Put32(uint8_t *bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(RecordLayout, DevicePtrIsExactlyAnAddressWide) {
  EXPECT_EQ(sizeof(DevicePtr), sizeof(void *));
  if (vsl::proto::kTerminalPointerWidth) {
    EXPECT_EQ(sizeof(DevicePtr), 4u);
    EXPECT_EQ(sizeof(SampleRequest), 16u);
  } else {
    EXPECT_GT(sizeof(SampleRequest), 16u);
  }
}

TEST(RecordLayout, DevicePtrCarriesAnAddressThroughTheRecordBytes) {
  std::array<char16_t, 8> name{u"TGR1:"};
  SampleRequest request{};
  request.size = sizeof request;
  request.bufferBytes = sizeof name;
  request.buffer = vsl::proto::ToDevicePtr(name.data());

  // The driver gets bytes, not a typed record.
  std::array<uint8_t, sizeof(SampleRequest)> wire{};
  std::memcpy(wire.data(), &request, sizeof request);
  SampleRequest seen{};
  std::memcpy(&seen, wire.data(), sizeof seen);

  const char16_t *text = vsl::proto::FromDevicePtr<const char16_t>(seen.buffer);
  ASSERT_EQ(text, name.data());
  EXPECT_EQ(std::u16string(text), u"TGR1:");
  if (vsl::proto::kTerminalPointerWidth) {
    EXPECT_EQ(Get32(wire.data(), 12), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name.data())));
  }
}

TEST(RecordLayout, NullDevicePtrMeansNoBuffer) {
  EXPECT_EQ(vsl::proto::ToDevicePtr(nullptr), DevicePtr{0});
  EXPECT_EQ(vsl::proto::FromDevicePtr<BYTE>(0), nullptr);
}

TEST(RecordLayout, FieldsAreStoredLittleEndianAtTheirOffsets) {
  SampleAnswer answer{};
  answer.size = sizeof answer;
  answer.count = 0x0102;
  answer.flags = 0xA0B0;
  answer.status = 0xE701000Du;
  std::array<uint8_t, sizeof(SampleAnswer)> wire{};
  std::memcpy(wire.data(), &answer, sizeof answer);

  const std::array<uint8_t, 12> expected{12, 0, 0, 0, 0x02, 0x01, 0xB0, 0xA0, 0x0D, 0x00, 0x01, 0xE7};
  EXPECT_EQ(wire, expected);
}

// Handles travel in 32-bit fields (records, Java ints); one cut to 32 bits and
// widened again must still name the same object.
class HandleInRecord : public vsltest::HostTest {};

HANDLE ThroughA32BitField(HANDLE handle) {
  const DWORD field = static_cast<DWORD>(reinterpret_cast<uintptr_t>(handle));
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(field));
}

BOOL Signal(HANDLE event) { return SetEvent(event); }
BOOL Release(HANDLE semaphore) { return ReleaseSemaphore(semaphore, 1, nullptr); }

TEST_F(HandleInRecord, HandlesSurviveA32BitField) {
  struct Case {
    const char *what;
    HANDLE handle;
    BOOL (*signal)(HANDLE);
  };
  const Case cases[] = {
      {"event", CreateEventW(nullptr, TRUE, FALSE, nullptr), Signal},
      {"named event", CreateEventW(nullptr, FALSE, FALSE, u"RecordLayoutEvent"), Signal},
      {"semaphore", CreateSemaphoreW(nullptr, 0, 1, nullptr), Release},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_LE(reinterpret_cast<uintptr_t>(c.handle), uintptr_t{0xFFFFFFFFu});
    HANDLE narrowed = ThroughA32BitField(c.handle);
    EXPECT_EQ(narrowed, c.handle);
    // Signal through the copy, observe through the original.
    EXPECT_TRUE(c.signal(narrowed));
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_OBJECT_0);
  }
  for (const Case &c : cases) EXPECT_TRUE(CloseHandle(c.handle));
}

// A driver writes the queue options as raw bytes at the terminal's offsets and
// reads the queue information back the same way.
class QueueRecords : public vsltest::HostTest {};

TEST_F(QueueRecords, OptionsAndInfoMatchTheTerminalBytes) {
  std::array<uint8_t, 20> wire{};
  Put32(wire.data(), 0, 20);  // dwSize
  Put32(wire.data(), 4, MSGQUEUE_ALLOW_BROKEN);
  Put32(wire.data(), 8, 60);    // dwMaxMessages
  Put32(wire.data(), 12, 12);   // cbMaxMessage
  Put32(wire.data(), 16, TRUE);  // bReadAccess
  MSGQUEUEOPTIONS options{};
  std::memcpy(&options, wire.data(), sizeof options);
  HANDLE reader = CreateMsgQueue(u"RecordLayoutQueue", &options);
  ASSERT_NE(reader, nullptr) << GetLastError();

  Put32(wire.data(), 16, FALSE);
  std::memcpy(&options, wire.data(), sizeof options);
  HANDLE writer = CreateMsgQueue(u"RecordLayoutQueue", &options);
  ASSERT_NE(writer, nullptr) << GetLastError();
  std::array<uint8_t, 12> message{12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(WriteMsgQueue(writer, message.data(), 12, 0, 0));

  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(reader, &info)) << GetLastError();
  std::array<uint8_t, 28> answer{};
  std::memcpy(answer.data(), &info, sizeof info);
  EXPECT_EQ(Get32(answer.data(), 8), 60u);   // dwMaxMessages
  EXPECT_EQ(Get32(answer.data(), 12), 12u);  // cbMaxMessage
  EXPECT_EQ(Get32(answer.data(), 16), 1u);   // dwCurrentMessages
  EXPECT_EQ(Get16(answer.data(), 24), 1u);   // wNumReaders
  EXPECT_EQ(Get16(answer.data(), 26), 1u);   // wNumWriters

  EXPECT_TRUE(CloseMsgQueue(writer));
  EXPECT_TRUE(CloseMsgQueue(reader));
}

}  // namespace
