// The copy rules of texts handed out in fixed buffers, and the length of a
// text a driver or caller left in one.
#pragma once

#include <cstddef>

#include "common/platform.h"

namespace vsl::common {

// Characters of a text held in a fixed buffer: up to its first NUL, never
// past the buffer, so an answer without a terminator cannot run over.
inline std::size_t BoundedLength(const WCHAR *text, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && text[n] != u'\0') ++n;
  return n;
}

// Copies up to `count` characters of text (length characters long), filling
// the rest of the count with NULs: the result is terminated only when the text
// is shorter than count.
inline void CopyPadded(const WCHAR *text, std::size_t length, WCHAR *buffer, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) buffer[i] = i < length ? text[i] : u'\0';
}

// Copies at most capacity - 1 characters padded with NULs and a NUL at
// capacity - 1: always terminated. capacity must be at least 1.
inline void CopyTerminated(const WCHAR *text, std::size_t length, WCHAR *buffer, std::size_t capacity) {
  CopyPadded(text, length, buffer, capacity - 1);
  buffer[capacity - 1] = u'\0';
}

// The copy rule of the flat string functions that take a buffer and a
// capacity in characters: at most capacity - 1 characters, padded with NULs,
// and a NUL at capacity - 1; *capacity is left as it was. TRUE when the text
// did not fit (its length is capacity or more), FALSE when it was copied
// whole. A null buffer or capacity, or a capacity of 0, writes nothing and
// gives TRUE: the text did not fit.
inline BOOL CopyByCapacity(const WCHAR *text, std::size_t length, WCHAR *buffer, const DWORD *capacity) {
  if (buffer == nullptr || capacity == nullptr || *capacity == 0) return TRUE;
  CopyTerminated(text, length, buffer, *capacity);
  return length >= *capacity ? TRUE : FALSE;
}

}  // namespace vsl::common
