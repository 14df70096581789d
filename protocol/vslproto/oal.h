// The OEM adaptation layer's device information requests
// (KernelIoControl, no input) that the system information asks, with the
// platform's processor record.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::oal {

// 32-bit size of the physical RAM in bytes (4 bytes).
inline constexpr DWORD IOCTL_HAL_GET_RAM_SIZE = 0x01013FECu;
// The unique identifier's two parts: up to 12 ASCII characters each, read
// into 13 bytes; an unprogrammed part is all 0xFF.
inline constexpr DWORD IOCTL_HAL_GET_UID_FIRST = 0x01013FE0u;
inline constexpr DWORD IOCTL_HAL_GET_UID_SECOND = 0x01013FDCu;
// 32-bit size of the physical flash in KB (exactly 4 bytes).
inline constexpr DWORD IOCTL_HAL_GET_FLASH_KB = 0x01013FCCu;
// ASCII texts, read into 100 bytes: the software version
// (IOCTL_HAL_GET_SOFTWARE_VERSION, vslhost/system.h) and the boot code version.
inline constexpr DWORD IOCTL_HAL_GET_BOOT_VERSION = 0x01013FF0u;
// UTF-16 text, read into 128 bytes: the machine model.
inline constexpr DWORD IOCTL_HAL_GET_MODEL = 0x01013FE8u;
// The platform's IOCTL_PROCESSOR_INFORMATION: a PROCESSOR_INFO.
inline constexpr DWORD IOCTL_PROCESSOR_INFORMATION = 0x01010064u;

inline constexpr DWORD kUidPartChars = 12;
inline constexpr DWORD kUidBufferBytes = 13;
inline constexpr DWORD kVersionBufferBytes = 100;
inline constexpr DWORD kModelBufferBytes = 128;

struct PROCESSOR_INFO {
  WORD wVersion;
  WCHAR szProcessCore[40];
  WORD wCoreRevision;
  WCHAR szProcessorName[40];
  WORD wProcessorRevision;
  WCHAR szCatalogNumber[100];
  WCHAR szVendor[100];
  DWORD dwInstructionSet;
  DWORD dwClockSpeed;  // MHz
};
VSL_RECORD_SIZE_ALL(PROCESSOR_INFO, 576);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, szProcessCore, 2);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, wCoreRevision, 82);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, szProcessorName, 84);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, szCatalogNumber, 166);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, szVendor, 366);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, dwInstructionSet, 568);
VSL_RECORD_OFFSET_ALL(PROCESSOR_INFO, dwClockSpeed, 572);

}  // namespace vsl::proto::oal
