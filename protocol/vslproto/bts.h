// The Bluetooth serial-profile driver "BTS1:": pairing and unpairing a
// serial device or a scanner. Each request answers a 32-bit status, a Win32
// number (0 paired or unpaired).
//
// The pair record holds three texts the driver reads as: the remote device's
// address (twelve hexadecimal digits, with or without colons), the name the
// pairing is kept under, and the passkey. The passkey is a secret: a caller
// clears the record after the request, and the driver keeps no copy.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::bts {

inline constexpr WCHAR kStreamName[] = u"BTS1:";

inline constexpr DWORD IOCTL_BTS_PAIR_SPP = 0x8026204Fu;    // in: SppPairRecord
inline constexpr DWORD IOCTL_BTS_UNPAIR_SPP = 0x80262053u;  // in: the address text (kTextChars units)

// Each text is at most 19 characters, NUL-padded to 20 units.
inline constexpr DWORD kTextChars = 20;

struct SppPairRecord {
  WCHAR address[kTextChars];
  WCHAR name[kTextChars];
  WCHAR passkey[kTextChars];
  DWORD scanner;  // 0 a serial device, 1 a scanner
};
VSL_RECORD_SIZE_ALL(SppPairRecord, 124);
VSL_RECORD_OFFSET_ALL(SppPairRecord, name, 40);
VSL_RECORD_OFFSET_ALL(SppPairRecord, passkey, 80);
VSL_RECORD_OFFSET_ALL(SppPairRecord, scanner, 120);

inline constexpr DWORD kUnpairInputBytes = kTextChars * sizeof(WCHAR);

// Statuses the driver answers.
inline constexpr DWORD kStatusOk = 0;
inline constexpr DWORD kStatusAlreadyPaired = 5;     // pair: kept already; unpair: not paired
inline constexpr DWORD kStatusWrongPasskey = 12;
inline constexpr DWORD kStatusNotInRange = 55;
inline constexpr DWORD kStatusRadioOff = 1062;

}  // namespace vsl::proto::bts
