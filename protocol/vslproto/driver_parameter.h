// The parameter requests that the power extension driver "PMX1:" and the
// backlight driver "BKL1:" both answer: a numbered 32-bit parameter read,
// written, or asked for its range. Shared by the library's power and
// backlight code and the emulated drivers.
//
// The records keep the names the driver kit gives them; every word is an
// unsigned 32-bit little-endian value.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::driver_parameter {

inline constexpr DWORD IOCTL_GET_PARAMETER = 0x80103BF3u;
inline constexpr DWORD IOCTL_SET_PARAMETER = 0x80103BFBu;
inline constexpr DWORD IOCTL_GET_PARAMETER_RANGE = 0x80103BEFu;

// The only type a parameter has today: a 32-bit integer (size 4).
inline constexpr DWORD kTypeInteger = 1;
inline constexpr DWORD kIntegerSize = 4;

// Input of IOCTL_SET_PARAMETER.
struct DriverParameterWrite {
    DWORD id;
    DWORD type;
    DWORD size;
    DWORD value;
};

// Answer of IOCTL_GET_PARAMETER; readers take the value and leave type and
// size unchecked.
struct DriverParameterValue {
    DWORD type;
    DWORD size;
    DWORD value;
};

// Answer of IOCTL_GET_PARAMETER_RANGE: the bounds for 0 % and 100 % are the
// words at byte offsets 16 and 12; the rest is the driver's own.
inline constexpr DWORD kRangeAnswerSize = 120;
inline constexpr DWORD kRangeLowOffset = 16;
inline constexpr DWORD kRangeHighOffset = 12;

VSL_RECORD_SIZE_ALL(DriverParameterWrite, 16);
VSL_RECORD_OFFSET_ALL(DriverParameterWrite, id, 0);
VSL_RECORD_OFFSET_ALL(DriverParameterWrite, type, 4);
VSL_RECORD_OFFSET_ALL(DriverParameterWrite, size, 8);
VSL_RECORD_OFFSET_ALL(DriverParameterWrite, value, 12);
VSL_RECORD_SIZE_ALL(DriverParameterValue, 12);
VSL_RECORD_OFFSET_ALL(DriverParameterValue, value, 8);

}  // namespace vsl::proto::driver_parameter
