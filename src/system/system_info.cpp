// The flat system information functions over SystemManager.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "VslSdkCommon/system.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/text_copy.h"
#include "system/system_internal.h"

// The flat records' layouts, as .NET callers declare them.
static_assert(sizeof(SystemInformationRecord) == 1040 && offsetof(SystemInformationRecord, value) == 520);
static_assert(sizeof(PermanentDataStatus) == 12 && offsetof(PermanentDataStatus, storedLength) == 4 &&
              offsetof(PermanentDataStatus, locked) == 8);

namespace vsl::system {

namespace {

constexpr std::size_t kOemChars = 260;
// Each field of a SystemInformationRecord holds 260 characters of two bytes, so `value` starts at
// 260 * 2 = 520 and the whole record takes 1040 bytes.
constexpr std::size_t kRecordChars = 260;

VantorSolvane::SystemManager &Manager() { return *VantorSolvane::SystemManager::GetInstance(); }

// The text comes as a callable, not as a finished string, so that the manager's query runs inside
// Guarded together with the copy.
template <typename Text>
BOOL CopyOf(WCHAR *buffer, DWORD *capacity, Text &&text) {
  return common::Guarded(TRUE, TRUE, [&] { return CopyText(text(), buffer, capacity); });
}

// Taking the field by reference to its array ties the limit to the real size: a field of another
// length does not compile.
void Fill(WCHAR (&field)[kRecordChars], const std::u16string &text) {
  common::CopyTerminated(text.data(), text.size(), field, kRecordChars);
}

}  // namespace

const std::u16string &Unknown() {
  static const std::u16string kUnknown = u"Unknown";
  return kUnknown;
}

std::u16string MachineType() {
  // Zeroed first. The call below is given the size in bytes (520), while the length is then
  // bounded in characters (260).
  WCHAR text[kOemChars] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0)) return Unknown();
  return std::u16string(text, common::BoundedLength(text, kOemChars));
}

BOOL CopyText(const std::u16string &text, WCHAR *buffer, DWORD *capacity) {
  return common::CopyByCapacity(text.data(), text.size(), buffer, capacity);
}

}  // namespace vsl::system

using vsl::common::Guarded;
using vsl::system::CopyOf;
using vsl::system::Manager;

extern "C" {

// For this and the other size functions 0 also stands for a query that failed, so a caller cannot
// tell it from a true zero.
VSL_API ULONGLONG system_GetFlashSize(void) { return Guarded<ULONGLONG>(0, 0, [] { return Manager().GetFlashSize(); }); }
VSL_API ULONGLONG system_GetFlashSizeFree(void) {
  return Guarded<ULONGLONG>(0, 0, [] { return Manager().GetFlashSizeFree(); });
}
VSL_API ULONGLONG system_GetFlashSizeUsed(void) {
  return Guarded<ULONGLONG>(0, 0, [] { return Manager().GetFlashSizeUsed(); });
}
VSL_API DWORD system_GetFreeProgramMemorySize(void) {
  return Guarded<DWORD>(0, 0, [] { return Manager().GetFreeProgramMemorySize(); });
}
VSL_API DWORD system_GetFreeStorageMemorySize(void) {
  return Guarded<DWORD>(0, 0, [] { return Manager().GetFreeStorageMemorySize(); });
}
VSL_API DWORD system_GetTotalPhysicalRAMSize(void) {
  return Guarded<DWORD>(0, 0, [] { return Manager().GetTotalPhysicalRAMSize(); });
}
// The result is a status and not a size, so the failure value is SYSMEM_FAILED where the functions
// above give 0.
VSL_API DWORD system_SetProgramStorageMemoryRatio(int percent) {
  return Guarded<DWORD>(SYSMEM_FAILED, SYSMEM_FAILED, [&] { return Manager().SetProgramStorageMemoryRatio(percent); });
}

VSL_API BOOL system_GetFlashDiskName(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetFlashDiskName(); });
}
VSL_API BOOL system_GetUserSuppliedMachineDescription(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetUserSuppliedMachineDescription(); });
}
VSL_API BOOL system_GetUserSuppliedMachineName(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetUserSuppliedMachineName(); });
}
VSL_API BOOL system_GetMachineType(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetMachineType(); });
}
VSL_API BOOL system_GetMachineModel(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetMachineModel(); });
}
VSL_API BOOL system_GetSoftwareVersion(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetSoftwareVersion(); });
}
VSL_API BOOL system_GetBootCodeVersion(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetBootCodeVersion(); });
}
VSL_API BOOL system_GetPCONVersion(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetPCONVersion(); });
}
// With no first identifier part the text is empty, not "Unknown".
VSL_API BOOL system_GetMachineUniqueIdentifier(WCHAR *buffer, DWORD *capacity) {
  return CopyOf(buffer, capacity, [] { return Manager().GetMachineUniqueIdentifier(); });
}

// `count` carries the capacity in records on entry and the number of pairs on return. With room
// for 10 and 20 pairs found, it becomes 20, nothing is written to `buffer` and the result is 0;
// the caller can then retry with a larger buffer.
VSL_API int system_GetSystemInformation(SystemInformationRecord *buffer, int *count) {
  return Guarded(0, 0, [&]() -> int {
    if (buffer == nullptr || count == nullptr) return 0;
    // The list is built afresh on every call, even one that only learns the count, so a retry can
    // meet a different number of pairs.
    const auto pairs = Manager().GetSystemInformation();
    const int n = static_cast<int>(pairs.size());
    if (n > *count) {
      *count = n;
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      SystemInformationRecord &r = buffer[i];
      // Clears what follows the two texts as well, so no old bytes of the caller's buffer remain
      // in a filled record.
      std::memset(&r, 0, sizeof r);
      vsl::system::Fill(r.name, pairs[static_cast<std::size_t>(i)].first);
      vsl::system::Fill(r.value, pairs[static_cast<std::size_t>(i)].second);
    }
    *count = n;
    return 1;
  });
}

}  // extern "C"
