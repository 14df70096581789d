// The platform's critical section as an owned object, and its scoped guard.
#pragma once

#include "common/platform.h"

namespace vsl::common {

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection &) = delete;
  CriticalSection &operator=(const CriticalSection &) = delete;

  CRITICAL_SECTION *get() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Holds a critical section for its scope.
class ScopedLock {
 public:
  explicit ScopedLock(CRITICAL_SECTION *section) : section_(section) { EnterCriticalSection(section_); }
  explicit ScopedLock(CriticalSection &section) : ScopedLock(section.get()) {}
  ~ScopedLock() { LeaveCriticalSection(section_); }
  ScopedLock(const ScopedLock &) = delete;
  ScopedLock &operator=(const ScopedLock &) = delete;

 private:
  CRITICAL_SECTION *section_;
};

}  // namespace vsl::common
