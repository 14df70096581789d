// Protocol of the RFID readers: the device interface class they are announced
// under, the ten requests, their records, and the trigger report messages.
// Shared by the library and the emulated readers.
//
// A reader is a stream driver ("RFD1:") announced under RFID_READER_CLASS
// while it is attached. Records are little-endian; the window handle of the
// trigger record travels in a 32-bit field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::rfid {

// {FF4456D2-D1F9-42C4-9698-11649714EE6C}
inline constexpr GUID RFID_READER_CLASS = {
    0xFF4456D2u, 0xD1F9u, 0x42C4u, {0x96u, 0x98u, 0x11u, 0x64u, 0x97u, 0x14u, 0xEEu, 0x6Cu}};

// Output: RFID_READER_RECORD.
inline constexpr DWORD IOCTL_RFID_IDENTIFY = 0x81002023u;
// Output: RFID_READER_INFO.
inline constexpr DWORD IOCTL_RFID_GET_INFORMATION = 0x81002007u;
// Input: capacity (4 bytes), replaced with the number of types. Output: one
// byte per supported tag type.
inline constexpr DWORD IOCTL_RFID_GET_TAG_TYPES = 0x8100200Bu;
// Input: capacity in tags (4 bytes), replaced with the number found. Output:
// kTagIdBytes per tag in the field. No tag: fails with ERROR_BAD_COMMAND (22),
// the count 0.
inline constexpr DWORD IOCTL_RFID_SCAN = 0x8100200Fu;
// Input: a tag identifier. Output: RFID_BLOCK_LAYOUT.
inline constexpr DWORD IOCTL_RFID_GET_BLOCK_INFO = 0x81002013u;
// Input: RFID_READ_BLOCK (the lock state answered in place). Output: the
// block's bytes.
inline constexpr DWORD IOCTL_RFID_READ_BLOCK = 0x81002017u;
// Input: RFID_BLOCK_REF. Output buffer: the block's new bytes, read by the
// driver. A locked block fails with ERROR_ACCESS_DENIED.
inline constexpr DWORD IOCTL_RFID_WRITE_BLOCK = 0x8100201Fu;
// Input: RFID_BLOCK_REF. Locking is permanent.
inline constexpr DWORD IOCTL_RFID_LOCK_BLOCK = 0x81002027u;
// Input: RFID_TRIGGER. Reports go to the window until stopped or the handle
// that asked closes.
inline constexpr DWORD IOCTL_RFID_START_TRIGGER = 0x8100202Bu;
inline constexpr DWORD IOCTL_RFID_STOP_TRIGGER = 0x8100202Fu;

// Trigger reports, posted to the registered window: press and release, wParam
// the reader's unit number (the digit of its stream name), lParam 0.
inline constexpr UINT RFID_MSG_TRIGGER_PRESS = 15000;
inline constexpr UINT RFID_MSG_TRIGGER_RELEASE = 15001;

inline constexpr DWORD kTagIdBytes = 32;
inline constexpr DWORD kReaderNameChars = 7;      // in the record, without room for a terminator
inline constexpr DWORD kManufacturerChars = 64;
inline constexpr DWORD kMaxReaders = 10;          // a search records at most this many
inline constexpr DWORD kSearchQueueMessageBytes = 96;
inline constexpr DWORD kMaxTagBytes = 64 * 1024;  // blocks x block size of one tag
inline constexpr DWORD kMaxTagTypes = 30;         // asked for by the type list

// Windows CE's "the device does not recognise the command": a scan with no tag.
inline constexpr DWORD kErrorNoTag = 22;

struct TAG_ID {
  BYTE bytes[kTagIdBytes];
};
VSL_RECORD_SIZE_ALL(TAG_ID, 32);

struct RFID_READER_RECORD {
  DWORD reserved;
  WCHAR name[kReaderNameChars];  // bytes 4 to 17, the device name the library writes
  BYTE unused[6];
};
VSL_RECORD_SIZE_ALL(RFID_READER_RECORD, 24);
VSL_RECORD_OFFSET_ALL(RFID_READER_RECORD, name, 4);

struct RFID_READER_INFO {
  WCHAR manufacturer[kManufacturerChars];  // not always terminated
  DWORD majorVersion;
  DWORD minorVersion;
  BYTE unused[16];
};
VSL_RECORD_SIZE_ALL(RFID_READER_INFO, 152);
VSL_RECORD_OFFSET_ALL(RFID_READER_INFO, majorVersion, 128);
VSL_RECORD_OFFSET_ALL(RFID_READER_INFO, minorVersion, 132);

struct RFID_BLOCK_LAYOUT {
  DWORD blockCount;
  DWORD blockSize;
};
VSL_RECORD_SIZE_ALL(RFID_BLOCK_LAYOUT, 8);

struct RFID_BLOCK_REF {
  TAG_ID tag;
  DWORD block;
};
VSL_RECORD_SIZE_ALL(RFID_BLOCK_REF, 36);
VSL_RECORD_OFFSET_ALL(RFID_BLOCK_REF, block, 32);

struct RFID_READ_BLOCK {
  TAG_ID tag;
  DWORD block;
  DWORD wantLockState;  // 1: the lock state is answered in lockState
  DWORD lockState;      // 1 = locked
};
VSL_RECORD_SIZE_ALL(RFID_READ_BLOCK, 44);
VSL_RECORD_OFFSET_ALL(RFID_READ_BLOCK, wantLockState, 36);
VSL_RECORD_OFFSET_ALL(RFID_READ_BLOCK, lockState, 40);

struct RFID_TRIGGER {
  DWORD window;  // the HWND, 32 bits
  DWORD pressMessage;
  DWORD releaseMessage;
};
VSL_RECORD_SIZE_ALL(RFID_TRIGGER, 12);

// Tag types and their names, as RfidTagTypeToName gives them.
struct TagTypeName {
  int type;
  const char16_t *name;
};
inline constexpr TagTypeName kTagTypeNames[] = {
    {1, u"ISO-15693"},     {2, u"ANSI-256"},         {3, u"ICODE"},       {4, u"TAGIT"},
    {5, u"PICOTAG"},       {6, u"MICROCHIP"},        {7, u"EPC CLASS 0"}, {8, u"EPC CLASS 0 PLUS"},
    {9, u"EPC CLASS 1"},   {10, u"EPC CLASS 1 119"}, {12, u"ISO 18000"},  {13, u"EM"},
    {14, u"BISTAR"},
};
inline constexpr char16_t kUnknownTagType[] = u"Unknown";

}  // namespace vsl::proto::rfid
