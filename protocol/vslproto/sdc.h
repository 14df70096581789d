// The SD/MMC slot driver "SDC1:": power of the slot.
#pragma once

#include "vslhost/types.h"

namespace vsl::proto::sdc {

inline constexpr WCHAR kStreamName[] = u"SDC1:";

// Input: the state (4 bytes, 0 or 1), no answer.
inline constexpr DWORD IOCTL_SDC_SET_POWER = 0x80082000u;
// No input; answers the state (4 bytes, non-zero = on).
inline constexpr DWORD IOCTL_SDC_GET_POWER = 0x80082004u;

}  // namespace vsl::proto::sdc
