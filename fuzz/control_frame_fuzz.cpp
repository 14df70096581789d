// Arbitrary bytes, split into arbitrary pieces, as a control-socket request:
// the reader stops exactly at a frame's end, never keeps more than the
// bounds allow, and what it reads encodes back to the same frame.
#include <cstdlib>
#include <string>

#include "control/wire.h"

using vslemu::control::wire::RequestReader;

namespace {

void PutU32(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0];
  const char *bytes = reinterpret_cast<const char *>(data + 1);
  const size_t n = size - 1;
  RequestReader r;
  size_t used = 0;
  while (used < n && r.status() == RequestReader::Status::kMore) {
    const size_t take = piece < n - used ? piece : n - used;
    const size_t got = r.Feed(bytes + used, take);
    if (got > take) std::abort();
    used += got;
    if (got < take && r.status() == RequestReader::Status::kMore) std::abort();  // stopped early for nothing
  }
  if (r.status() == RequestReader::Status::kMore) {
    if (used != n) std::abort();
    return 0;
  }
  if (n > 0 && r.Feed(bytes, n) != 0) std::abort();  // nothing is taken after the end
  if (r.status() != RequestReader::Status::kDone || r.tooLarge()) return 0;

  std::string again;
  PutU32(&again, vslemu::control::wire::kRequestMagic);
  PutU32(&again, r.json() ? 1u : 0u);
  PutU32(&again, static_cast<uint32_t>(r.args().size()));
  for (const auto &a : r.args()) {
    PutU32(&again, static_cast<uint32_t>(a.size()));
    again += a;
  }
  if (again.size() != used) std::abort();
  RequestReader back;
  if (back.Feed(again.data(), again.size()) != again.size() || back.status() != RequestReader::Status::kDone ||
      back.args() != r.args())
    std::abort();
  return 0;
}
