// Scanner detection against a scripted "SCS0:": one open per question, the
// type buffers and their bounded copies.
#include <gtest/gtest.h>

#include <array>

#include "scanner_fixture.h"

namespace {

using namespace scannertest;
using vslemu::RequestKind;

// Asks the detection functions about internal and external scanners while a scripted driver
// answers, and checks both the answers and the requests that reached the driver. The driver is a
// member but is not started until a test calls Start, so a test that leaves this out sees a
// terminal with no scanner driver. Its public fields set the answers and are filled in before or
// between the calls. Opens counts how often the device was opened.
class DetectionTest : public ScannerTest {
 protected:
  ScanControlDriver driver;

  std::size_t Opens() {
    std::size_t n = 0;
    for (const auto &r : driver.Requests())
      if (r.kind == RequestKind::Open) ++n;
    return n;
  }
};

TEST_F(DetectionTest, NoDriverIsAbsentAndUnknown) {
  EXPECT_FALSE(scanDetect_IsInternalScannerPresent());
  EXPECT_FALSE(scanDetect_IsExternalScannerPresent());
  EXPECT_EQ(isScannerPresent(), FALSE);
  EXPECT_EQ(std::u16string(scanDetect_GetInternalScannerType()), u"Unknown");
  EXPECT_EQ(std::u16string(scanDetect_GetExternalScannerType()), u"Unknown");
  std::array<WCHAR, 10> buffer;
  buffer.fill(u'#');
  getInternalScannerType(buffer.data(), 10);
  // The count of 10 is used in full: seven characters of "Unknown" and three NULs, with no '#'
  // left.
  EXPECT_EQ(std::u16string(buffer.data(), 10), std::u16string(u"Unknown\0\0\0", 10));
}

TEST_F(DetectionTest, InternalPresentSkipsTheExternalQuestion) {
  // With both scanners present the result is TRUE whichever question was asked, so it is the
  // recorded requests that show the second was skipped.
  driver.internalPresent = 1;
  driver.externalPresent = 1;
  Start(driver);
  EXPECT_EQ(isScannerPresent(), TRUE);
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT).size(), 1u);
  EXPECT_TRUE(driver.IoControlRequests(proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT).empty());
}

TEST_F(DetectionTest, ExternalAloneIsPresentAndEachQuestionOpensAndCloses) {
  driver.externalPresent = 7;  // any non-zero byte
  Start(driver);
  EXPECT_EQ(isScannerPresent(), TRUE);
  EXPECT_FALSE(scanDetect_IsInternalScannerPresent());
  EXPECT_TRUE(scanDetect_IsExternalScannerPresent());
  // isScannerPresent opens the device twice here, because the internal answer is no, and the two
  // direct calls open it once each.
  EXPECT_EQ(Opens(), 4u);  // isScannerPresent asked both
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
  for (const auto &r : driver.Requests()) {
    if (r.kind == RequestKind::Open) {
      EXPECT_EQ(r.access, GENERIC_READ | GENERIC_WRITE);
    }
  }
  const auto asked = driver.IoControlRequests(proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].outSize, 1u);
  EXPECT_EQ(asked[0].inSize, 0u);
}

TEST_F(DetectionTest, FailedQuestionsAreAbsentAndUnknown) {
  // The scanner is there, so the answer "absent" below can come only from the failed request.
  driver.internalPresent = 1;
  Start(driver);
  driver.FailEvery(proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT, ERROR_GEN_FAILURE);
  driver.FailEvery(proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE, ERROR_GEN_FAILURE);
  EXPECT_FALSE(scanDetect_IsInternalScannerPresent());
  EXPECT_EQ(std::u16string(scanDetect_GetInternalScannerType()), u"Unknown");
  // The handle is closed on the failing path as well.
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

TEST_F(DetectionTest, TypesComeFromTheirOwnBuffers) {
  Start(driver);
  const WCHAR *internal = scanDetect_GetInternalScannerType();
  const WCHAR *external = scanDetect_GetExternalScannerType();
  EXPECT_EQ(std::u16string(internal), u"Internal engine");
  EXPECT_EQ(std::u16string(external), u"External engine");
  EXPECT_NE(internal, external);
  const auto asked = driver.IoControlRequests(proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE);
  // The earlier call made a single request, so index 0 is that call's.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].outSize, 260u);  // bytes offered

  // The next call overwrites the same buffer; a shorter text leaves no tail.
  driver.internalType = u"Short";
  // The pointer stays the same and its text changes under the caller, who must copy a type that
  // has to outlast the next call.
  EXPECT_EQ(scanDetect_GetInternalScannerType(), internal);
  EXPECT_EQ(std::u16string(internal), u"Short");
}

TEST_F(DetectionTest, AnAnswerWithoutTerminatorStaysInsideTheBuffer) {
  // The 600 bytes are more than the 260 the call offers, so the answer fills the offered space
  // without a terminator.
  driver.rawTypeAnswer = std::vector<BYTE>(600, 0x41);  // 'A' pairs, never a NUL
  Start(driver);
  const std::u16string type(scanDetect_GetInternalScannerType());
  EXPECT_LT(type.size(), static_cast<std::size_t>(SCANNER_TYPE_CHARS));
  // 260 bytes are 130 characters of 0x4141. The buffer is larger than what is offered to the
  // driver, so the text still ends inside it.
  EXPECT_EQ(type, std::u16string(130, u'\u4141'));
}

struct TypeCopyCase {
  const char *name;
  // Must stay below 20, because the test also reads the character at this index.
  DWORD count;
  std::u16string expected;
};

class TypeCopy : public DetectionTest, public ::testing::WithParamInterface<TypeCopyCase> {};

// The text has 12 characters: a count of 4 cuts it with no terminator, 12 takes it whole with no
// terminator, and 15 adds three NULs.
TEST_P(TypeCopy, BoundedCopyOfCountCharacters) {
  driver.internalType = u"LongTypeText";
  Start(driver);
  std::array<WCHAR, 20> buffer;
  buffer.fill(u'#');
  getInternalScannerType(buffer.data(), GetParam().count);
  EXPECT_EQ(std::u16string(buffer.data(), GetParam().count), GetParam().expected);
  // The first character after the count must still be the filler, so nothing was written past it.
  EXPECT_EQ(buffer[GetParam().count], u'#');
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TypeCopy,
    ::testing::Values(TypeCopyCase{"FourNoTerminator", 4, u"Long"}, TypeCopyCase{"ExactNoTerminator", 12, u"LongTypeText"},
                      TypeCopyCase{"Padded", 15, std::u16string(u"LongTypeText\0\0\0", 15)},
                      TypeCopyCase{"Zero", 0, u""}),
    [](const ::testing::TestParamInfo<TypeCopyCase> &c) { return std::string(c.param.name); });

TEST_F(DetectionTest, ExternalTypeCopyAndNullBuffer) {
  Start(driver);
  std::array<WCHAR, 20> buffer{};
  getExternalScannerType(buffer.data(), static_cast<DWORD>(buffer.size()));
  EXPECT_EQ(std::u16string(buffer.data()), u"External engine");
  getExternalScannerType(nullptr, 20);  // nothing to write into, nothing asked
  // One request for two calls: the null buffer is noticed before the driver is asked.
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE).size(), 1u);
}

}  // namespace
