#include <cerrno>
#include <cstdlib>

#include "vsl.h"

namespace vsl {

bool ParseCode(const std::string &text, uint32_t *code) {
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *code = static_cast<uint32_t>(v);
  return true;
}

}  // namespace vsl
