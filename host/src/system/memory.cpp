// LocalAlloc and LocalFree. Every block is remembered, so a pointer that
// LocalAlloc did not hand out (or one freed already) is refused with
// ERROR_INVALID_HANDLE instead of corrupting the heap.
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "internal.h"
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
