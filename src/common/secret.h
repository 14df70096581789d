// Memory that held a secret (a key, a pass phrase, a password) is cleared
// before it is given back, with writes the compiler may not drop.
#pragma once

#include <cstddef>

namespace vsl::common {

inline void ClearSecret(void *memory, std::size_t size) noexcept {
  volatile unsigned char *p = static_cast<volatile unsigned char *>(memory);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// A value of plain bytes (a record, an array) cleared when it goes.
template <typename T>
class Cleared {
 public:
  Cleared() : value_{} {}
  ~Cleared() { ClearSecret(&value_, sizeof value_); }
  Cleared(const Cleared &) = delete;
  Cleared &operator=(const Cleared &) = delete;
  T &operator*() { return value_; }
  T *operator->() { return &value_; }
  T *get() { return &value_; }

 private:
  T value_;
};

}  // namespace vsl::common
