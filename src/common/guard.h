// The library's boundaries (flat functions, Java natives, window procedures)
// let no C++ exception out: the body runs here, and whatever it throws turns
// into the boundary's own report.
#pragma once

#include <new>

#include "VslSdkCommon/sdk_types.h"
#include "common/platform.h"

namespace vsl::common {

// Runs body(); a std::bad_alloc gives noMemory(), anything else failed().
// Both handlers give the result the boundary returns and must not throw.
template <typename Body, typename NoMemory, typename Failed>
auto GuardedBy(Body &&body, NoMemory &&noMemory, Failed &&failed) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return noMemory();
  } catch (...) {
    return failed();
  }
}

// The form of the flat functions: body() gives a status or result code, and
// a throw gives noMemory or failed.
template <typename Result, typename Body>
Result Guarded(Result noMemory, Result failed, Body &&body) noexcept {
  return GuardedBy(
      [&]() -> Result { return body(); }, [&] { return noMemory; }, [&] { return failed; });
}

// The form of the functions that give an SdkErrorCode: lack of memory is the
// code that says so, anything else a general failure.
template <typename Body>
SdkErrorCode SdkGuarded(Body &&body) noexcept {
  return Guarded(VSL_E_NOT_ENOUGH_MEMORY, VSL_MAKE_ERROR(FACILITY_SDK_COMMON, ERROR_GEN_FAILURE), body);
}

}  // namespace vsl::common
