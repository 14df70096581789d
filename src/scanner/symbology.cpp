// Symbology names and the two symbology numberings: the scan-control
// driver's (0..172, eight bits in a bar-code message) and the imager's (0..40).
#include <array>
#include <cstddef>

#include "scanner/protocol/ScanControl.h"
#include "scanner/scanner_internal.h"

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

static_assert(kScanControlToImager.size() == protocol::kSymbologyCodeCount);

SdkErrorCode Lookup(const DWORD *table, std::size_t size, DWORD code, DWORD *out) {
  if (code >= size) return VSL_E_INVALID_ARG;
  *out = table[code];
  return *out != 0 ? VSL_SUCCESS : VSL_E_NOT_FOUND;
}

}  // namespace

const WCHAR *BuiltInSymbologyName(DWORD code) {
  switch (code) {
    case 1:
      return u"Code 39";
    case 2:
      return u"Codabar";
    case 3:
      return u"Code 128";
    case 4:
      return u"D25 / Code 2 of 5 (Straight)";
    case 5:
      return u"IATA 25";
    case 6:
      return u"ITF / Interleaved 2 of 5";
    case 7:
      return u"Code 93";
    case 8:
      return u"UPC A";
    case 9:
      return u"UPC E";
    case 10:
      return u"EAN 8";
    case 11:
      return u"EAN 13";
    case 12:
      return u"Code 11";
    case 14:
      return u"MSI / Plessey";
    case 15:
      return u"EAN 128";
    case 16:
      return u"UPC E1";
    case 17:
      return u"PDF-417";
    case 19:
      return u"Code 39 Full Ascii";
    case 21:
      return u"Trioptic";
    case 22:
      return u"Bookland";
    case 23:
      return u"Coupon Code";
    case 25:
      return u"ISBT-128";
    case 26:
      return u"Micro PDF";
    case 27:
      return u"Data Matrix";
    case 28:
      return u"QR Code";
    case 30:
      return u"PostNET (US)";
    case 31:
      return u"PlaNET (US)";
    case 32:
      return u"Code 32";
    case 33:
      return u"ISBT-128 Concat";
    case 34:
      return u"Japan Post";
    case 35:
      return u"Australian Post";
    case 36:
      return u"Dutch Post";
    case 37:
      return u"Maxicode";
    case 38:
      return u"Postbar (CA)";
    case 39:
      return u"Royal Mail Post (UK)";
    case 40:
      return u"Macro PDF-417";
    case 48:
      return u"RSS-14";
    case 49:
      return u"RSS Limited";
    case 50:
      return u"RSS Expanded";
    case 51:
      return u"Parameter (FNC3)";
    case 55:
      return u"Scanlet Webcode";
    case 56:
      return u"Cue CAT Code";
    case 72:
      return u"UPC A + 2 (addendum)";
    case 73:
      return u"UPC E + 2 (addendum)";
    case 74:
      return u"EAN-8 + 2 (addendum)";
    case 75:
      return u"EAN-13 + 2 (addendum)";
    case 80:
      return u"UPC E1 + 2 (addendum)";
    case 81:
      return u"Composite CC-A + EAN-128";
    case 82:
      return u"Composite CC-A + EAN-13";
    case 83:
      return u"Composite CC-A + EAN-8";
    case 84:
      return u"Composite CC-A + RSS Expanded";
    case 85:
      return u"Composite CC-A + RSS Limited";
    case 86:
      return u"Composite CC-A + RSS-14";
    case 87:
      return u"Composite CC-A + UPC-A";
    case 88:
      return u"Composite CC-A + UPC-E";
    case 89:
      return u"Composite CC-C + EAN-128";
    case 90:
      return u"TLC-39";
    case 97:
      return u"Composite CC-B + EAN-128";
    case 98:
      return u"Composite CC-B + EAN-13";
    case 99:
      return u"Composite CC-B + EAN-8";
    case 100:
      return u"Composite CC-B + RSS Expanded";
    case 101:
      return u"Composite CC-B + RSS Limited";
    case 102:
      return u"Composite CC-B + RSS-14";
    case 103:
      return u"Composite CC-B + UPC-A";
    case 104:
      return u"Composite CC-B + UPC-E";
    case 136:
      return u"UPC A + 5 (addendum)";
    case 137:
      return u"UPC E + 5 (addendum)";
    case 138:
      return u"EAN-8 + 5 (addendum)";
    case 139:
      return u"EAN-13 + 5 (addendum)";
    case 144:
      return u"UPC E1 + 5 (addendum)";
    case 154:
      return u"Macro Micro PDF";
    case 160:
      return u"Undetermined UPC/EAN catch-all";
    case 161:
      return u"Korean Post";
    case 162:
      return u"2-D Aztec scanner";
    case 163:
      return u"Matrix 2 of 5";
    case 164:
      return u"Telepen";
    case 165:
      return u"Codablock A";
    case 166:
      return u"Codablock F";
    case 167:
      return u"PosiCode";
    case 168:
      return u"Code 16K";
    case 169:
      return u"Code 49";
    case 170:
      return u"EAN-UCC Composite";
    case 171:
      return u"Canadian Post";
    case 172:
      return u"China Post";
    default:
      return kUnknownName;
  }
}

DWORD SymbologyCodeOfCopyData(ULONG_PTR dwData) {
  return static_cast<DWORD>(dwData & protocol::kCopyDataSymbologyMask);
}

SdkErrorCode ScanControlToImagerCode(DWORD code, DWORD *out) {
  return Lookup(kScanControlToImager.data(), kScanControlToImager.size(), code, out);
}

SdkErrorCode ImagerToScanControlCode(DWORD imagerCode, DWORD *out) {
  return Lookup(kImagerToScanControl.data(), kImagerToScanControl.size(), imagerCode, out);
}

}  // namespace vsl::scanner
