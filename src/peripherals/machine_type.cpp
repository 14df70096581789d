#include "peripherals/machine_type.h"

#include "common/platform.h"
#include "common/text_copy.h"

namespace vsl::peripherals {

std::u16string MachineType() {
  // The OEM text names the model; 260 characters as every reader of it.
  WCHAR text[260] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0)) return {};
  return std::u16string(text, common::BoundedLength(text, 260));
}

}  // namespace vsl::peripherals
