// Arbitrary bytes as the terminal folder's RFID tag file, read when the
// readers start: every tag the terminal keeps of it must be one a reader can
// serve (an identifier of 1 to 32 bytes, at most 64 KiB, locks within its
// blocks), and all of them within the terminal's limits.
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "vslemu/rfid.h"

namespace {

const std::string &Folder() {
  static const vslfuzz::TempFolder folder("vsl-fuzz-rfid");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vslfuzz::BootBareHost();
  const std::string &folder = Folder();
  {
    std::ofstream out(folder + "/rfid-tags.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  vslfuzz::InstallBuiltInTerminal(folder);
  if (auto rfid = vslemu::RfidHardware::Installed()) {
    const auto tags = rfid->Tags();
    std::size_t memory = 0;
    if (tags.size() > 64) std::abort();
    for (const auto &t : tags) {
      const uint64_t bytes = uint64_t{t.blocks} * t.blockSize;
      if (t.id.size() != 32 || t.blocks == 0 || bytes == 0 || bytes > vsl::proto::rfid::kMaxTagBytes ||
          t.data.size() != bytes)
        std::abort();
      for (uint32_t b : t.locked)
        if (b >= t.blocks) std::abort();
      memory += t.data.size();
    }
    if (memory > 256 * 1024) std::abort();
  }
  vslemu::UninstallTerminal();
  return 0;
}
