// The kept program/store division (system-state.txt in the terminal folder):
// a division it accepts is consistent and written back reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vslemu/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  vslemu::MemoryDivision d;
  if (!vslemu::ParseDivision(text, &d)) return 0;
  if (d.pageSize == 0 || uint64_t{d.storePages} + d.ramPages > 0xFFFFFFFFu) std::abort();
  if (d.pendingStorePages >= uint64_t{d.storePages} + d.ramPages) std::abort();
  vslemu::MemoryDivision again;
  if (!vslemu::ParseDivision(vslemu::DivisionText(d), &again) || again.storePages != d.storePages ||
      again.ramPages != d.ramPages || again.pageSize != d.pageSize || again.pendingStorePages != d.pendingStorePages)
    std::abort();
  return 0;
}
