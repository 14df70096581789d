// Feeds arbitrary bytes to the registry journal reader, and writes back what
// it accepted: the reader must never read out of bounds or crash, and the
// records it accepts must read back the same after they are written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/journal.h"

namespace journal = vslhost::journal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  journal::Scan scan = journal::Read(bytes);
  if (!scan.headerValid) return 0;
  if (scan.goodEnd < journal::kHeaderBytes || scan.goodEnd > size) std::abort();
  std::string again = journal::EncodeHeader(scan.generation);
  for (const auto &ops : scan.records) journal::EncodeRecord(scan.generation, ops, &again);
  journal::Scan back = journal::Read(again);
  if (!back.headerValid || !back.tailClean || back.goodEnd != again.size() || back.records.size() != scan.records.size()) std::abort();
  for (size_t r = 0; r < scan.records.size(); ++r) {
    if (back.records[r].size() != scan.records[r].size()) std::abort();
    for (size_t i = 0; i < scan.records[r].size(); ++i) {
      const journal::Op &a = scan.records[r][i], &b = back.records[r][i];
      if (a.kind != b.kind || a.root != b.root || a.path != b.path || a.name != b.name || a.type != b.type || a.data != b.data)
        std::abort();
    }
  }
  // The accepted prefix is exactly what was written again.
  if (bytes.substr(0, scan.goodEnd) != again) std::abort();
  return 0;
}
