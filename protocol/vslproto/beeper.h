// The beeper driver "BEP1:": one request sounds a tone of a frequency and a
// duration. The volume is not the driver's.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::beeper {

inline constexpr const WCHAR *kStreamName = u"BEP1:";

inline constexpr DWORD IOCTL_BEEPER_PLAY_TONE = 0x00012807u;

// What the library sends after clamping.
inline constexpr int32_t kMinFrequency = 800;   // hertz
inline constexpr int32_t kMaxFrequency = 3000;
inline constexpr int32_t kMaxDuration = 2000;   // milliseconds

// Input of IOCTL_BEEPER_PLAY_TONE; the answer is 4 bytes the library does
// not read.
struct BEEPER_TONE {
  int32_t frequency;  // hertz
  int32_t duration;   // milliseconds
};
inline constexpr DWORD kAnswerSize = 4;

VSL_RECORD_SIZE_ALL(BEEPER_TONE, 8);
VSL_RECORD_OFFSET_ALL(BEEPER_TONE, frequency, 0);
VSL_RECORD_OFFSET_ALL(BEEPER_TONE, duration, 4);

}  // namespace vsl::proto::beeper
