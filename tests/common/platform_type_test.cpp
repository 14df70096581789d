/*
 * Tests GetPlatformType against a scripted handler for the host's device-information call. A test
 * sets a name or a failure in Oal, calls RecomputePlatformTypeForTest so that the library asks
 * again, then reads the kept result. Without that recompute a changed script goes unseen, because
 * GetPlatformType keeps its earlier answer.
 */
#include "VslSdkCommon/platform_type.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/platform_type_internal.h"
#include "support/test_support.h"
#include "vslhost/control.h"

namespace {

using vsl::common::RecomputePlatformTypeForTest;

// Plays the OEM layer's device-information answer.
struct Oal {
  bool fail = false;
  std::vector<BYTE> name;  // the bytes written into the caller's buffer
  int calls = 0;
  DWORD outSize = 0;

  static BOOL Handler(void *context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                      LPDWORD returned) {
    auto *self = static_cast<Oal *>(context);
    ++self->calls;
    self->outSize = outSize;
    DWORD what = 0;
    if (in != nullptr && inSize == sizeof(what)) std::memcpy(&what, in, sizeof(what));
    // Only the platform-type query succeeds, and a name longer than outSize fails here too, so the
    // copy below stays inside the caller's buffer.
    if (self->fail || code != IOCTL_HAL_GET_DEVICE_INFO || what != SPI_GETPLATFORMTYPE || out == nullptr ||
        outSize < self->name.size()) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    if (!self->name.empty()) std::memcpy(out, self->name.data(), self->name.size());
    if (returned != nullptr) *returned = static_cast<DWORD>(self->name.size());
    return TRUE;
  }

  void Answer(const std::u16string &text) {
    // The extra zeroed unit is the terminator: "CEPC" takes (4 + 1) * 2 = 10 bytes, the empty name
    // 2.
    name.assign((text.size() + 1) * 2, 0);
    std::memcpy(name.data(), text.data(), text.size() * 2);
  }
};

class PlatformTypeTest : public vsltest::HostTest {
 protected:
  void Install() { VslHostSetOalHandler(&Oal::Handler, &oal_); }
  void TearDown() override {
    // The host holds a pointer to oal_, so it is detached before the fixture is destroyed.
    VslHostSetOalHandler(nullptr, nullptr);
    HostTest::TearDown();
  }
  Oal oal_;
};

struct NameCase {
  std::u16string name;
  DWORD expected;
};

TEST_F(PlatformTypeTest, PocketPcInAnyCaseAndNothingElse) {
  // "POCKET" and "POCKETPC2" would catch a comparison that accepts a prefix in either direction.
  const NameCase cases[] = {
      {u"POCKETPC", VSL_PLATFORM_TYPE_POCKETPC}, {u"PocketPC", VSL_PLATFORM_TYPE_POCKETPC},
      {u"pocketpc", VSL_PLATFORM_TYPE_POCKETPC}, {u"CEPC", VSL_PLATFORM_TYPE_OTHER},
      {u"", VSL_PLATFORM_TYPE_OTHER},            {u"POCKETPC2", VSL_PLATFORM_TYPE_OTHER},
      {u"POCKET", VSL_PLATFORM_TYPE_OTHER},      {u"POCKETP\u00c7", VSL_PLATFORM_TYPE_OTHER},
      {u"SmartPhone", VSL_PLATFORM_TYPE_OTHER},
  };
  Install();
  for (const auto &c : cases) {
    oal_.Answer(c.name);
    RecomputePlatformTypeForTest();
    EXPECT_EQ(GetPlatformType(), c.expected) << vsltest::ToUtf8(c.name);
    EXPECT_EQ(oal_.outSize, 64u);
  }
}

TEST_F(PlatformTypeTest, FailingQueryIsUnknown) {
  // No OEM handler at all: the platform has nobody to ask.
  RecomputePlatformTypeForTest();
  EXPECT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_UNKNOWN);

  Install();
  oal_.fail = true;
  RecomputePlatformTypeForTest();
  EXPECT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_UNKNOWN);
  // The first recompute ran before Install, so this one call is the second recompute's;
  // GetPlatformType did not retry after the failure.
  EXPECT_EQ(oal_.calls, 1);
}

TEST_F(PlatformTypeTest, NameFillingTheBufferWithoutTerminatorIsReadNoFurther) {
  Install();
  // 32 units, no terminator: the first eight spell the word.
  std::u16string full = u"POCKETPC";
  // Eight letters plus 24 X fill all 64 bytes, leaving no zero unit to stop at.
  full.resize(32, u'X');
  oal_.name.assign(64, 0);
  std::memcpy(oal_.name.data(), full.data(), 64);
  RecomputePlatformTypeForTest();
  EXPECT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_OTHER);

  std::u16string letters(32, u'A');
  std::memcpy(oal_.name.data(), letters.data(), 64);
  RecomputePlatformTypeForTest();
  EXPECT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_OTHER);
}

TEST_F(PlatformTypeTest, AskedOnceAndKept) {
  Install();
  oal_.Answer(u"PocketPC");
  RecomputePlatformTypeForTest();
  const int asked = oal_.calls;
  oal_.Answer(u"CEPC");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetPlatformType(), VSL_PLATFORM_TYPE_POCKETPC);
  EXPECT_EQ(oal_.calls, asked);
  // QueryPlatformType asks the handler afresh, which shows that the new name was there to be seen
  // while the kept value stayed.
  EXPECT_EQ(vsl::common::QueryPlatformType(), VSL_PLATFORM_TYPE_OTHER);
}

}  // namespace
