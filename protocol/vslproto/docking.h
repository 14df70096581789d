// The docking and tether driver "DTS0:": the state and device type of its two
// ports, and change messages posted into queues it names. Shared by the
// library's docking functions, the Java peripherals pump and the emulated driver.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::docking {

inline constexpr const WCHAR *kStreamName = u"DTS0:";

// Input: the port (4 bytes); output: DTS_STATUS (260 bytes).
inline constexpr DWORD IOCTL_DTS_GET_STATUS = 0x80152400u;
// No input; output: the queue name, NUL-terminated UTF-16 in 520 bytes.
inline constexpr DWORD IOCTL_DTS_REGISTER_QUEUE = 0x8015240Cu;
// Input: the queue name without its terminator (2 bytes a character).
inline constexpr DWORD IOCTL_DTS_UNREGISTER_QUEUE = 0x80152410u;

inline constexpr DWORD DTS_PORT_DOCKING_STATION = 0;
inline constexpr DWORD DTS_PORT_TETHER = 1;

// Device types hold at most 127 characters before their terminator.
inline constexpr DWORD kMaxDeviceTypeChars = 127;
// A registered queue's name holds at most 259 characters.
inline constexpr DWORD kMaxQueueNameChars = 259;
inline constexpr DWORD kQueueNameBytes = 520;

struct DTS_STATUS {
  DWORD state;             // non-zero: docked, or a device on the tether port
  WCHAR deviceType[128];   // NUL-terminated
};

// What the driver posts for each change into every registered queue. The
// library hands the three values on untouched; the emulated driver fills them
// as {port (DTS_PORT_*), new state (0 or 1), change number counting from 1}.
struct DTS_EVENT_MESSAGE {
  LONG value1;
  DWORD value2;
  DWORD value3;
};

// The registered queue, as the library opens its read end: one message of 12 bytes.
inline constexpr DWORD kEventQueueMaxMessages = 1;
inline constexpr DWORD kEventMessageBytes = 12;

VSL_RECORD_SIZE_ALL(DTS_STATUS, 260);
VSL_RECORD_OFFSET_ALL(DTS_STATUS, deviceType, 4);
VSL_RECORD_SIZE_ALL(DTS_EVENT_MESSAGE, 12);
VSL_RECORD_OFFSET_ALL(DTS_EVENT_MESSAGE, value2, 4);
VSL_RECORD_OFFSET_ALL(DTS_EVENT_MESSAGE, value3, 8);

}  // namespace vsl::proto::docking
