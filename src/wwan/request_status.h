// Texts of the WWAN request layer's own result (WwanRequestStatus). They live
// in the WWAN area; the error texts use them because the decoders of facility
// 0x0C show them too.
#pragma once

namespace vsl::wwan {

struct RequestStatusText {
  const char16_t *text;
  const char16_t *typeName;  // the .NET exception type; empty for success
};

// Never null: a value outside the vocabulary gets the "not a valid" text.
RequestStatusText RequestStatusTextOf(unsigned code) noexcept;

}  // namespace vsl::wwan
