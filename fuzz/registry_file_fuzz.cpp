// Feeds arbitrary bytes to the registry file reader, and writes back what it
// accepted: the reader must never read out of bounds or crash, and whatever
// it accepts must read back the same after a write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/regfile.h"

using vslhost::regfile::Parse;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto parsed = Parse(text);
  if (!parsed.errors.empty()) return 0;

  std::string out;
  vslhost::regfile::AppendHeader(&out);
  for (const auto &sec : parsed.sections) {
    if (sec.remove) continue;
    vslhost::regfile::AppendSectionHeader(&out, sec.root, sec.path);
    for (const auto &v : sec.values) {
      if (!v.remove) vslhost::regfile::AppendValue(&out, v.name, v.type, v.data.data(), v.data.size());
    }
    out.push_back('\n');
  }
  auto again = Parse(out);
  if (!again.errors.empty()) std::abort();
  size_t k = 0;
  for (const auto &sec : parsed.sections) {
    if (sec.remove) continue;
    const auto &back = again.sections.at(k++);
    if (back.root != sec.root || back.path != sec.path) std::abort();
    size_t j = 0;
    for (const auto &v : sec.values) {
      if (v.remove) continue;
      const auto &w = back.values.at(j++);
      if (w.name != v.name || w.type != v.type || w.data != v.data) std::abort();
    }
  }
  return 0;
}
