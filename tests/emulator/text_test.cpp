// The text helpers the emulator and vsl share.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"

namespace {

using namespace std::string_literals;

TEST(TextTest, JsonStringEscapesEveryControlCharacter) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"a\0b"s, R"("a\u0000b")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80", "\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\""},  // UTF-8 as it is
  };
  for (const auto &c : cases) EXPECT_EQ(vslemu::JsonString(c.in), c.out) << c.out;
}

TEST(TextTest, ShownEscapesControlsOnly) {
  EXPECT_EQ(vslemu::Shown("a\0b\tc\nd"s), R"(a\u0000b\tc\nd)");
  EXPECT_EQ(vslemu::Shown("C:\\x \"q\""), "C:\\x \"q\"");
}

TEST(TextTest, HexPadsOnlyWhenAsked) {
  EXPECT_EQ(vslemu::Hex(0), "0x0");
  EXPECT_EQ(vslemu::Hex(0x1A2b), "0x1A2B");
  EXPECT_EQ(vslemu::Hex(0x57, 8), "0x00000057");
  EXPECT_EQ(vslemu::Hex(0xE7010057, 8), "0xE7010057");
}

class TextConversionTest : public vsltest::HostTest {};

TEST_F(TextConversionTest, RoundTripsAndReplacesIllFormedInput) {
  // One sample for each UTF-8 length: a and NUL take one byte, U+00FC two, U+20AC three, and the
  // surrogate pair of U+1F600 four.
  const std::u16string wide = u"a\0\u00FC\u20AC\U0001F600z"s;
  const std::string utf8 = vslemu::Utf16ToUtf8(wide);
  EXPECT_EQ(utf8, "a\0\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80z"s);
  EXPECT_EQ(vslemu::Utf8ToUtf16(utf8), wide);

  // 0xFF starts no sequence and the final 0xC3 lacks its second byte; each becomes one U+FFFD. The
  // other way, a lone surrogate becomes a question mark.
  EXPECT_EQ(vslemu::Utf8ToUtf16("x\xFFy\xC3"), u"x\uFFFDy\uFFFD");
  EXPECT_EQ(vslemu::Utf16ToUtf8(u"x\xD800y"), "x?y");
  EXPECT_EQ(vslemu::Utf8ToUtf16(""), u"");
}

TEST_F(TextConversionTest, LeavesTheLastErrorAlone) {
  SetLastError(1234);
  (void)vslemu::Utf8ToUtf16("text");
  (void)vslemu::Utf16ToUtf8(u"text");
  EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
