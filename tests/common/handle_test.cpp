// The owned handle: closed exactly once, by whoever holds it last.
#include "common/handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/test_support.h"
#include "vslhost/control.h"

namespace {

using vsl::common::DeviceHandle;
using vsl::common::KernelHandle;

class HandleTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    baseline_ = VslHostLiveHandleCount();
  }
  DWORD Live() const { return VslHostLiveHandleCount() - baseline_; }
  static HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

  DWORD baseline_ = 0;
};

TEST_F(HandleTest, ClosesOnScopeEndResetAndMoveAssignment) {
  {
    KernelHandle a(NewEvent());
    ASSERT_TRUE(a);
    EXPECT_EQ(Live(), 1u);
    a.Reset(NewEvent());  // the first one goes
    EXPECT_EQ(Live(), 1u);
    KernelHandle b(NewEvent());
    EXPECT_EQ(Live(), 2u);
    b = std::move(a);  // b's own goes, a's moves over
    EXPECT_EQ(Live(), 1u);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_TRUE(b);
  }
  EXPECT_EQ(Live(), 0u);
}

TEST_F(HandleTest, ReleaseGivesUpWithoutClosing) {
  KernelHandle a(NewEvent());
  const HANDLE raw = a.Release();
  EXPECT_FALSE(a);
  EXPECT_EQ(Live(), 1u);
  EXPECT_TRUE(CloseHandle(raw));
  EXPECT_EQ(Live(), 0u);
}

TEST_F(HandleTest, EitherFailureValueIsNone) {
  // CreateFileW fails with INVALID_HANDLE_VALUE, other creators with null:
  // neither is closed or counted as held.
  DeviceHandle device(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(device);
  KernelHandle kernel(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(kernel);
  EXPECT_EQ(DeviceHandle().get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(KernelHandle().get(), nullptr);
}

}  // namespace
