// Holds a platform mutex for its scope. A timed hold may run out: the caller
// asks held() and must not touch what the mutex guards when it is false.
#pragma once

#include "common/platform.h"

namespace vsl::common {

class MutexLock {
 public:
  explicit MutexLock(HANDLE mutex, DWORD timeoutMs = INFINITE) : mutex_(mutex) {
    const DWORD w = WaitForSingleObject(mutex_, timeoutMs);
    // An abandoned mutex is owned all the same; what it guards is ours to fix.
    held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0;
  }
  ~MutexLock() {
    if (held_) ReleaseMutex(mutex_);
  }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace vsl::common
