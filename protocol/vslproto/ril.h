// The GSM radio's 32-bit setting, on the radio interface driver "RIL1:" or,
// where that does not open, on the radio power driver "PWR1:". Both requests
// of a driver carry the value in the 4-byte answer buffer: a set reads it
// from there, a get writes it there; neither has input.
#pragma once

#include "vslhost/types.h"

namespace vsl::proto::ril {

inline constexpr WCHAR kStreamName[] = u"RIL1:";
inline constexpr DWORD IOCTL_RIL_SET_SETTING = 0x80232000u;
inline constexpr DWORD IOCTL_RIL_GET_SETTING = 0x80232004u;

}  // namespace vsl::proto::ril

namespace vsl::proto::radio_power {

inline constexpr WCHAR kStreamName[] = u"PWR1:";
inline constexpr DWORD IOCTL_PWR_SET_SETTING = 0x800B2000u;
inline constexpr DWORD IOCTL_PWR_GET_SETTING = 0x800B2004u;

}  // namespace vsl::proto::radio_power
