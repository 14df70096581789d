/*
 * Checks that a test starts with no live host handles.
 */
#include "support/test_support.h"
#include "vslhost/platform.h"

class Smoke : public vsltest::HostTest {};
TEST_F(Smoke, ResetLeavesNoHandles) { EXPECT_EQ(VslHostLiveHandleCount(), 0u); }
