// System information: what the terminal says about itself through the
// platform's system queries and the OEM layer.
#include "VslSdkCommon/system.h"

#include <string>

#include "common/guard.h"
#include "common/platform.h"
#include "common/text_copy.h"
#include "system/system_internal.h"

namespace vsl::system {

namespace {

constexpr std::size_t kOemChars = 260;

}  // namespace

const std::u16string &Unknown() {
  static const std::u16string kUnknown = u"Unknown";
  return kUnknown;
}

std::u16string MachineType() {
  WCHAR text[kOemChars] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0)) return Unknown();
  return std::u16string(text, common::BoundedLength(text, kOemChars));
}

BOOL CopyText(const std::u16string &text, WCHAR *buffer, DWORD *capacity) {
  return common::CopyByCapacity(text.data(), text.size(), buffer, capacity);
}

}  // namespace vsl::system

extern "C" {

VSL_API BOOL system_GetMachineType(WCHAR *buffer, DWORD *capacity) {
  return vsl::common::Guarded(TRUE, TRUE, [&] { return vsl::system::CopyText(vsl::system::MachineType(), buffer, capacity); });
}

}  // extern "C"
