// The power controller's permanent data area "PCO1:": a small area of bytes
// that survives resets, read and written at offsets. The library keeps a
// 4-byte header at its start (PermanentDataHeader) and the data after it.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::pco {

inline constexpr const WCHAR *kStreamName = u"PCO1:";

// No input; the answer is the whole area's size in bytes (4 bytes).
inline constexpr DWORD IOCTL_PCO_GET_AREA_SIZE = 0x8007203Bu;
// Input PcoAccessHeader; the answer is the `length` bytes at `offset`.
inline constexpr DWORD IOCTL_PCO_READ = 0x8007203Fu;
// Input PcoAccessHeader followed by `length` bytes to store at `offset`; no
// answer, the bytes written reported.
inline constexpr DWORD IOCTL_PCO_WRITE = 0x80072043u;

struct PcoAccessHeader {
  DWORD size;    // always sizeof(PcoAccessHeader)
  DWORD offset;  // into the area
  DWORD length;  // bytes
};
VSL_RECORD_SIZE_ALL(PcoAccessHeader, 12);
VSL_RECORD_OFFSET_ALL(PcoAccessHeader, size, 0);
VSL_RECORD_OFFSET_ALL(PcoAccessHeader, offset, 4);
VSL_RECORD_OFFSET_ALL(PcoAccessHeader, length, 8);

// The first bytes of the area as the library keeps them.
struct PermanentDataHeader {
  BYTE signature;  // kSignature
  BYTE flags;      // kFlagLocked; every other bit 0
  int16_t storedLength;  // bytes of data after the header
};
VSL_RECORD_SIZE_ALL(PermanentDataHeader, 4);
VSL_RECORD_OFFSET_ALL(PermanentDataHeader, signature, 0);
VSL_RECORD_OFFSET_ALL(PermanentDataHeader, flags, 1);
VSL_RECORD_OFFSET_ALL(PermanentDataHeader, storedLength, 2);

inline constexpr BYTE kSignature = 0x6A;  // 'j'
inline constexpr BYTE kFlagLocked = 0x01;
// The header's stored length is signed 16-bit: no more data than this can be
// told apart from "nothing stored".
inline constexpr DWORD kMaxStoredLength = 32767;
// The flags byte's offset, which the lock writes alone.
inline constexpr DWORD kFlagsOffset = 1;

}  // namespace vsl::proto::pco
