// The PC card socket driver "PCM1:": power of its two sockets, each request
// naming the socket by a 32-bit number.
#pragma once

#include "vslhost/types.h"

namespace vsl::proto::pcm {

inline constexpr WCHAR kStreamName[] = u"PCM1:";

// Input: the socket (4 bytes). GET answers its state (4 bytes, 1 = on).
inline constexpr DWORD IOCTL_PCM_GET_POWER = 0x80042403u;
inline constexpr DWORD IOCTL_PCM_POWER_ON = 0x80042407u;
inline constexpr DWORD IOCTL_PCM_POWER_OFF = 0x8004240Bu;

inline constexpr DWORD kSocketCount = 2;
inline constexpr DWORD kPowerOn = 1;

}  // namespace vsl::proto::pcm
