// Symbology names and the two symbology numberings: the scan-control
// driver's (0..172, eight bits in a bar-code message) and the imager's (0..40).
#include <array>
#include <cstddef>

#include "scanner/scanner_internal.h"
#include "vslproto/scan_control.h"
#include "vslproto/symbology.h"

namespace vsl::scanner {

namespace {

constexpr WCHAR kUnknownName[] = u"Unknown";

// Scan-control code to imager code; 0 means no counterpart. The addendum
// forms map to their base symbology.
constexpr std::array<DWORD, 173> kScanControlToImager = {
    0, 4, 2, 3, 0, 35, 9, 5, 23, 24,  // 0..9
    8, 7, 26, 0, 31, 39, 24, 11, 0, 0,  // 10..19
    0, 38, 0, 0, 0, 0, 0, 6, 21, 0,  // 20..29
    18, 17, 28, 0, 14, 12, 15, 10, 0, 19,  // 30..39
    0, 0, 0, 0, 0, 0, 0, 0, 22, 0,  // 40..49
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 50..59
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 60..69
    0, 0, 23, 24, 8, 7, 0, 0, 0, 0,  // 70..79
    24, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80..89
    36, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90..99
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 100..109
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 110..119
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 120..129
    0, 0, 0, 0, 0, 0, 23, 24, 8, 7,  // 130..139
    0, 0, 0, 0, 24, 0, 0, 0, 0, 0,  // 140..149
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 150..159
    0, 16, 1, 30, 37, 0, 25, 33, 27, 29,  // 160..169
    0, 13, 34,  // 170..172
};

// Imager code to scan-control code; 0 means no counterpart. Not the inverse of
// the map above: where several scan-control codes share an imager code, one
// of them comes back.
constexpr std::array<DWORD, 41> kImagerToScanControl = {
    0, 162, 2, 3, 1, 7, 27, 11, 10, 6,  // 0..9
    37, 17, 35, 171, 34, 36, 161, 31, 30, 39,  // 10..19
    0, 28, 48, 8, 9, 166, 12, 168, 32, 169,  // 20..29
    163, 14, 14, 167, 172, 5, 90, 164, 21, 15,  // 30..39
    0,  // 40..40
};

static_assert(kScanControlToImager.size() == vsl::proto::scanner::kSymbologyCodeCount);

SdkErrorCode Lookup(const DWORD *table, std::size_t size, DWORD code, DWORD *out) {
  if (code >= size) return VSL_E_INVALID_ARG;
  *out = table[code];
  return *out != 0 ? VSL_SUCCESS : VSL_E_NOT_FOUND;
}

}  // namespace

const WCHAR *BuiltInSymbologyName(DWORD code) {
  const WCHAR *name = vsl::proto::scanner::FindSymbologyName(code);
  return name != nullptr ? name : kUnknownName;
}

DWORD SymbologyCodeOfCopyData(ULONG_PTR dwData) {
  return static_cast<DWORD>(dwData & vsl::proto::scanner::kCopyDataSymbologyMask);
}

SdkErrorCode ScanControlToImagerCode(DWORD code, DWORD *out) {
  return Lookup(kScanControlToImager.data(), kScanControlToImager.size(), code, out);
}

SdkErrorCode ImagerToScanControlCode(DWORD imagerCode, DWORD *out) {
  return Lookup(kImagerToScanControl.data(), kImagerToScanControl.size(), imagerCode, out);
}

}  // namespace vsl::scanner
