// What the terminal is and has: machine type and model, identifiers,
// versions, memory and flash; the permanent data area of the power
// controller "PCO1:"; the standard shell's lock.
//
// Every flat function has C linkage and lets no exception out.
//
// The string functions take a buffer and its capacity in characters and copy
// by one rule: at most capacity - 1 characters and a NUL at capacity - 1
// (*capacity is not changed). They return TRUE when the text did not fit
// (its length is capacity or more) and FALSE when it was copied whole; a null
// buffer or capacity, or a capacity of 0, writes nothing and gives TRUE.
// A source that fails gives the text "Unknown".
#pragma once

#include "VslSdkCommon/sdk_types.h"

// One name/value pair of the system information (1040 bytes): each text at
// most 259 characters and terminated, the rest of the record zero.
typedef struct SystemInformationRecord {
  WCHAR name[260];
  WCHAR value[260];
} SystemInformationRecord;

// The permanent data area: the bytes it can hold (at most 32767), the bytes
// stored now, and whether it is locked against writes.
typedef struct PermanentDataStatus {
  int32_t capacity;
  int32_t storedLength;
  BYTE locked;
} PermanentDataStatus;

// SetProgramStorageMemoryRatio's results, the platform's
// SetSystemMemoryDivision's.
#define SYSTEM_RATIO_CHANGED 0u
#define SYSTEM_RATIO_MUST_REBOOT 1u
#define SYSTEM_RATIO_REBOOT_PENDING 2u
#define SYSTEM_RATIO_FAILED 3u

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of the flash disk ("Flash Disk", or "Storage" on a Pocket PC): its
// size, its free bytes, and the size less the bytes free to the caller; 0
// when the disk cannot be asked.
VSL_API ULONGLONG system_GetFlashSize(void);
VSL_API ULONGLONG system_GetFlashSizeFree(void);
VSL_API ULONGLONG system_GetFlashSizeUsed(void);
// Available physical memory, free object store and the physical RAM, in
// bytes; 0 when the source fails.
VSL_API DWORD system_GetFreeProgramMemorySize(void);
VSL_API DWORD system_GetFreeStorageMemorySize(void);
VSL_API DWORD system_GetTotalPhysicalRAMSize(void);
// Gives `percent` (0..100) of the memory to the object store: 0 changed, 1
// changed at the next reboot, 2 refused while an earlier change waits for a
// reboot, 3 failed (also for a percent outside 0..100, with no change).
VSL_API DWORD system_SetProgramStorageMemoryRatio(int percent);

VSL_API BOOL system_GetFlashDiskName(WCHAR *buffer, DWORD *capacity);
VSL_API BOOL system_GetUserSuppliedMachineDescription(WCHAR *buffer, DWORD *capacity);
VSL_API BOOL system_GetUserSuppliedMachineName(WCHAR *buffer, DWORD *capacity);
// SystemParametersInfoW(SPI_GETOEMINFO).
VSL_API BOOL system_GetMachineType(WCHAR *buffer, DWORD *capacity);
VSL_API BOOL system_GetMachineModel(WCHAR *buffer, DWORD *capacity);
VSL_API BOOL system_GetSoftwareVersion(WCHAR *buffer, DWORD *capacity);
VSL_API BOOL system_GetBootCodeVersion(WCHAR *buffer, DWORD *capacity);
// Always "Unknown".
VSL_API BOOL system_GetPCONVersion(WCHAR *buffer, DWORD *capacity);
// "FIRST-SECOND" from the two identifier parts; empty while the first part
// cannot be read.
VSL_API BOOL system_GetMachineUniqueIdentifier(WCHAR *buffer, DWORD *capacity);

// The system information's pairs in their order. When *count is smaller
// than their number n, *count = n and 0 with nothing written; otherwise n
// records, *count = n and 1. A null buffer or count writes nothing, 0.
VSL_API int system_GetSystemInformation(SystemInformationRecord *buffer, int *count);

// The permanent data area. Without "PCO1:" (or an area of 4 bytes or less)
// 0xE7010032; a null pointer or a negative length 0xE7010057; a request
// that fails 0xE7010000 | its last error, or 0xE701000D when it answered the
// wrong number of bytes without one.
VSL_API SdkErrorCode system_GetPermanentDataStatus(PermanentDataStatus *status);
// length must be the stored length exactly (else 0xE7010057).
VSL_API SdkErrorCode system_ReadPermanentData(void *buffer, int length);
// Replaces what is stored: 0xE7010005 once locked, 0xE701000E over the
// capacity.
VSL_API SdkErrorCode system_WritePermanentData(const void *data, int length);
// Locks the area for good; 0 also when it is locked already.
VSL_API SdkErrorCode system_LockPermanentData(void);

// Keeps the user from the shell: taps on the task bar ("HHTaskBar") and its
// first child, and keys while the Windows or Alt key is down, no longer reach
// it. The keyboard hook runs on the calling thread, which must run a message
// loop (or waits that let sent messages in) while the lock lasts.
// 0xE7010015 when the hook cannot be installed or the task bar is missing;
// 0 when the lock is in place already.
VSL_API SdkErrorCode Standardshell_Disable(void);
// Gives the shell back; 0 when it was not locked, 0xE7010015 (lock kept)
// when the replaced window procedures are not known.
VSL_API SdkErrorCode Standardshell_Enable(void);

#ifdef __cplusplus
}

#include <string>
#include <utility>
#include <vector>

namespace VantorSolvane {

// The terminal's facts, one process-wide object (never destroyed). Every
// operation returns a value: a text source that fails gives "Unknown",
// a number 0.
class VSL_API SystemManager {
 public:
  static SystemManager *GetInstance();

  DWORD GetTotalPhysicalRAMSize();
  DWORD GetFreeProgramMemorySize();
  DWORD GetFreeStorageMemorySize();
  DWORD SetProgramStorageMemoryRatio(int percent);
  std::u16string GetMachineUniqueIdentifier();
  // "%d MB" of the physical flash.
  std::u16string GetPhysicalFlashSize();
  std::u16string GetSoftwareVersion();
  std::u16string GetMachineType();
  std::u16string GetPCONVersion();
  std::u16string GetBootCodeVersion();
  // "Windows CE 5.0 (Build Code=1400)" ("Mobile" on a Pocket PC); empty when
  // the version cannot be read.
  std::u16string GetOSVersion();
  // The language's English name; for English "English (US)", "(CA)" or
  // "(UK)" by country.
  std::u16string GetLanguage();
  std::u16string GetMachineModel();
  // "Vendor, Core-Name" of the processor record.
  std::u16string GetProcessorName();
  std::u16string GetProcessorSpeed();
  std::u16string GetUserSuppliedMachineDescription();
  std::u16string GetUserSuppliedMachineName();
  std::u16string GetFlashDiskName();
  ULONGLONG GetFlashSize();
  ULONGLONG GetFlashSizeFree();
  ULONGLONG GetFlashSizeAvailableToCaller();
  ULONGLONG GetFlashSizeUsed();
  // The ordered name/value pairs, the about-device library's when it answers.
  std::vector<std::pair<std::u16string, std::u16string>> GetSystemInformation();

 private:
  SystemManager();
  ~SystemManager();
  SystemManager(const SystemManager &) = delete;
  SystemManager &operator=(const SystemManager &) = delete;

  // The about-device library's pairs, kept; refresh asks it again.
  std::vector<std::pair<std::u16string, std::u16string>> GetAboutDeviceProperties(bool refresh);
};

}  // namespace VantorSolvane
#endif
