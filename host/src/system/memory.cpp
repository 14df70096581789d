// LocalAlloc and LocalFree, and the memory the terminal reports. Every block
// is remembered, so a pointer that LocalAlloc did not hand out (or one freed
// already) is refused with ERROR_INVALID_HANDLE instead of corrupting the heap.
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "internal.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslhost::system {
namespace {

struct Blocks {
  std::mutex mu;
  std::unordered_set<void *> live;
};

Blocks &State() {
  static auto *b = new Blocks;  // blocks may be freed while the process exits
  return *b;
}

}  // namespace
}  // namespace vslhost::system

using namespace vslhost;
using namespace vslhost::system;

extern "C" VSLHOST_API HLOCAL LocalAlloc(UINT flags, UINT bytes) {
  // The platform's local heap knows fixed blocks only.
  if ((flags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A block of 0 bytes is still a block of its own.
  const size_t size = bytes == 0 ? 1 : bytes;
  void *p = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (p == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    Blocks &b = State();
    std::lock_guard<std::mutex> lk(b.mu);
    b.live.insert(p);
  } catch (...) {
    std::free(p);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return p;
}

extern "C" VSLHOST_API HLOCAL LocalFree(HLOCAL memory) {
  if (memory == nullptr) return nullptr;
  Blocks &b = State();
  {
    std::lock_guard<std::mutex> lk(b.mu);
    if (b.live.erase(memory) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}

// Memory and the store come from the terminal's OEM layer, which knows its
// memory and keeps its division, so a division waiting for a reboot lives
// with the terminal.
extern "C" VSLHOST_API void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (status == nullptr) return;
  const DWORD error = GetLastError();
  MEMORYSTATUS answer{};
  DWORD returned = 0;
  if (!KernelIoControl(VSL_OAL_MEMORY_STATUS, nullptr, 0, &answer, sizeof answer, &returned) ||
      returned != sizeof answer)
    answer = MEMORYSTATUS{};
  answer.dwLength = sizeof answer;
  *status = answer;
  SetLastError(error);  // the platform's call does not fail
}

extern "C" VSLHOST_API BOOL GetStoreInformation(LPSTORE_INFORMATION info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  STORE_INFORMATION answer{};
  DWORD returned = 0;
  if (!KernelIoControl(VSL_OAL_STORE_INFORMATION, nullptr, 0, &answer, sizeof answer, &returned)) return FALSE;
  if (returned != sizeof answer) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  *info = answer;
  return TRUE;
}

extern "C" VSLHOST_API BOOL GetSystemMemoryDivision(LPDWORD storePages, LPDWORD ramPages, LPDWORD pageSize) {
  if (storePages == nullptr || ramPages == nullptr || pageSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD answer[3] = {};
  DWORD returned = 0;
  if (!KernelIoControl(VSL_OAL_GET_MEMORY_DIVISION, nullptr, 0, answer, sizeof answer, &returned)) return FALSE;
  if (returned != sizeof answer) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  *storePages = answer[0];
  *ramPages = answer[1];
  *pageSize = answer[2];
  return TRUE;
}

extern "C" VSLHOST_API DWORD SetSystemMemoryDivision(DWORD storePages) {
  DWORD result = SYSMEM_FAILED;
  DWORD returned = 0;
  if (!KernelIoControl(VSL_OAL_SET_MEMORY_DIVISION, &storePages, sizeof storePages, &result, sizeof result, &returned) ||
      returned != sizeof result || result > SYSMEM_FAILED)
    return SYSMEM_FAILED;
  return result;
}
