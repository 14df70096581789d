// The backlight manager's pieces that tests reach: the percent conversions
// and both variants made outside the singleton.
#pragma once

#include <cstdint>
#include <memory>

#include "VslSdkCommon/display.h"

namespace vsl::display {

// Bounds b0 (0 %) and b100 (100 %) are any 32-bit words, in either order.
uint32_t PercentToRaw(int64_t percent, uint32_t b0, uint32_t b100);
int32_t RawToPercent(uint32_t raw, uint32_t b0, uint32_t b100);

// A manager of either variant that the caller owns (the singleton's is
// never destroyed).
std::unique_ptr<VantorSolvane::BacklightManager, void (*)(VantorSolvane::BacklightManager *)> MakeBacklightManager(
    bool pocketPc);

// The timeout a Pocket PC keeps aside when always-on is switched on while its
// timeout is 0 (never off), so that always-on reads back on and can be switched
// off again to a real timeout: 60 seconds.
inline constexpr uint32_t kPpcRememberedTimeout = 60;

}  // namespace vsl::display
