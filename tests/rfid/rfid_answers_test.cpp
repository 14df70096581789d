// The readers of the reader's answers: counts, names and texts taken only
// within what the driver returned.
#include <gtest/gtest.h>

#include <cstring>

#include "rfid/rfid_internal.h"

namespace {

namespace proto = vsl::proto::rfid;
using vsl::rfid::ScanCount;

TEST(RfidAnswersTest, ScanCounts) {
  struct Case {
    bool ok;
    DWORD error, reported, capacity, returned;
    std::optional<DWORD> count;
  };
  const Case cases[] = {
      {true, 0, 2, 4, 64, 2},                     // two tags
      {true, 0, 2, 4, 63, std::nullopt},          // bytes short of the count
      {true, 0, 0, 4, 0, std::nullopt},           // success with no tag is no answer
      {true, 0, 5, 4, 160, std::nullopt},         // more than asked for
      {false, 22, 0, 4, 0, 0u},                   // no tag in the field
      {false, 22, 3, 4, 0, 3u},                   // the count the request left
      {false, 22, 9, 4, 0, 0u},                   // a count past the capacity is not taken
      {false, 31, 0, 4, 0, std::nullopt},         // any other failure
      {true, 0, 0x08000000, 0x08000000, 0, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ScanCount(c.ok, c.error, c.reported, c.capacity, c.returned), c.count) << c.reported << "/" << c.capacity;
}

TEST(RfidAnswersTest, NamesAndTexts) {
  proto::RFID_READER_RECORD answer{};
  std::memset(&answer, 0xEE, sizeof answer);
  const auto record = vsl::rfid::RecordWithName(answer, u"RFD1:");
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(vsl::rfid::RecordNames(*record, u"RFD1:"));
  EXPECT_FALSE(vsl::rfid::RecordNames(*record, u"RFD1"));
  EXPECT_TRUE(vsl::rfid::RecordWithName(answer, u"ABCDEFG").has_value());  // seven fill the field
  EXPECT_TRUE(vsl::rfid::RecordNames(*vsl::rfid::RecordWithName(answer, u"ABCDEFG"), u"ABCDEFG"));
  EXPECT_FALSE(vsl::rfid::RecordWithName(answer, u"ABCDEFGH").has_value());

  proto::RFID_READER_INFO info{};
  for (auto &c : info.manufacturer) c = u'M';  // no terminator
  info.majorVersion = 4294967295u;
  const std::u16string text = vsl::rfid::InformationText(info);
  EXPECT_EQ(text.substr(0, 14), u"Manufacturer: ");
  EXPECT_LT(text.size() + 1, RFID_INFORMATION_CHARS);
  const BYTE types[] = {1, 14, 0, 255};
  EXPECT_EQ(vsl::rfid::TypeNamesText(types, 4), u"ISO-15693\tBISTAR\tUnknown\tUnknown\t");
}

}  // namespace
