// The .NET binding's heap objects (phonebooks, entries, voice calls), handed
// out as opaque handles and released by WWANFreeHandle.
//
// Handles are checked against the objects alive: a freed or foreign handle
// is status 4, never a dereference. One process-wide lock covers the list.
#pragma once

#include <algorithm>
#include <vector>

#include "common/critical_section.h"

namespace vsl::wwan {

class CommonObjectDestruction {
 public:
  virtual ~CommonObjectDestruction() = default;
};

struct Objects {
  common::CriticalSection lock;
  std::vector<CommonObjectDestruction *> live;
  int newerThan10075 = -1;  // the phonebooks' driver question, not asked yet
};

inline Objects &TheObjects() {
  static Objects *const objects = new Objects();  // never destroyed: handles may outlive unload order
  return *objects;
}

// The live object of type T behind `handle`, or null. Under TheObjects().lock.
template <class T>
T *Live(void *handle) {
  if (handle == nullptr) return nullptr;
  for (CommonObjectDestruction *o : TheObjects().live)
    if (o == handle) return dynamic_cast<T *>(o);
  return nullptr;
}

// Under TheObjects().lock.
template <class T>
T *Keep(T *object) {
  TheObjects().live.push_back(object);
  return object;
}

// Under TheObjects().lock.
inline void Destroy(CommonObjectDestruction *object) {
  auto &live = TheObjects().live;
  live.erase(std::remove(live.begin(), live.end(), object), live.end());
  delete object;
}

}  // namespace vsl::wwan
