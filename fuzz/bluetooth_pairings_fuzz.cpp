// Arbitrary bytes as the Bluetooth driver's pairings file: whatever it
// holds, only whole pairings come out, each of which writes back and reads
// again as itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vslemu/bluetooth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const auto pairings = vslemu::ParseBluetoothPairings(text);
  if (pairings.size() > vslemu::kMaxBluetoothPairings) std::abort();
  const auto again = vslemu::ParseBluetoothPairings(vslemu::FormatBluetoothPairings(pairings));
  if (again.size() != pairings.size()) std::abort();
  for (std::size_t i = 0; i < again.size(); ++i)
    if (again[i].address != pairings[i].address || again[i].name != pairings[i].name ||
        again[i].scanner != pairings[i].scanner)
      std::abort();
  return 0;
}
