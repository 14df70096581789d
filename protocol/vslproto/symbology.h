// The names of the scan-control symbology codes: what the driver answers to
// IOCTL_SCS_GET_SYMBOLOGY_NAME unless configured otherwise, and the library's
// built-in English name of a code. Codes without an entry have no name.
#pragma once

#include <array>
#include <cstddef>

#include "vslhost/types.h"
#include "vslproto/scan_control.h"

namespace vsl::proto::scanner {

// Pairs scan-control symbology codes with display names and turns the sparse list into a direct
// lookup. The rows are written once as code and name; a lambda evaluated at compile time spreads
// them over an array with one slot per code, and the lookup function indexes that array after a
// range check. Nothing is built at run time, and the returned names are string literals, so
// callers never free them.
struct SymbologyNameEntry {
  DWORD code;
  const WCHAR *name;
};

// Gaps in the numbering, such as 13 or 18, are codes without a name. Each code must stay below
// kSymbologyCodeCount, since it becomes an array index.
inline constexpr SymbologyNameEntry kSymbologyNames[] = {
    {1, u"Code 39"},
    {2, u"Codabar"},
    {3, u"Code 128"},
    {4, u"D25 / Code 2 of 5 (Straight)"},
    {5, u"IATA 25"},
    {6, u"ITF / Interleaved 2 of 5"},
    {7, u"Code 93"},
    {8, u"UPC A"},
    {9, u"UPC E"},
    {10, u"EAN 8"},
    {11, u"EAN 13"},
    {12, u"Code 11"},
    {14, u"MSI / Plessey"},
    {15, u"EAN 128"},
    {16, u"UPC E1"},
    {17, u"PDF-417"},
    {19, u"Code 39 Full Ascii"},
    {21, u"Trioptic"},
    {22, u"Bookland"},
    {23, u"Coupon Code"},
    {25, u"ISBT-128"},
    {26, u"Micro PDF"},
    {27, u"Data Matrix"},
    {28, u"QR Code"},
    {30, u"PostNET (US)"},
    {31, u"PlaNET (US)"},
    {32, u"Code 32"},
    {33, u"ISBT-128 Concat"},
    {34, u"Japan Post"},
    {35, u"Australian Post"},
    {36, u"Dutch Post"},
    {37, u"Maxicode"},
    {38, u"Postbar (CA)"},
    {39, u"Royal Mail Post (UK)"},
    {40, u"Macro PDF-417"},
    {48, u"RSS-14"},
    {49, u"RSS Limited"},
    {50, u"RSS Expanded"},
    {51, u"Parameter (FNC3)"},
    {55, u"Scanlet Webcode"},
    {56, u"Cue CAT Code"},
    {72, u"UPC A + 2 (addendum)"},
    {73, u"UPC E + 2 (addendum)"},
    {74, u"EAN-8 + 2 (addendum)"},
    {75, u"EAN-13 + 2 (addendum)"},
    {80, u"UPC E1 + 2 (addendum)"},
    {81, u"Composite CC-A + EAN-128"},
    {82, u"Composite CC-A + EAN-13"},
    {83, u"Composite CC-A + EAN-8"},
    {84, u"Composite CC-A + RSS Expanded"},
    {85, u"Composite CC-A + RSS Limited"},
    {86, u"Composite CC-A + RSS-14"},
    {87, u"Composite CC-A + UPC-A"},
    {88, u"Composite CC-A + UPC-E"},
    {89, u"Composite CC-C + EAN-128"},
    {90, u"TLC-39"},
    {97, u"Composite CC-B + EAN-128"},
    {98, u"Composite CC-B + EAN-13"},
    {99, u"Composite CC-B + EAN-8"},
    {100, u"Composite CC-B + RSS Expanded"},
    {101, u"Composite CC-B + RSS Limited"},
    {102, u"Composite CC-B + RSS-14"},
    {103, u"Composite CC-B + UPC-A"},
    {104, u"Composite CC-B + UPC-E"},
    {136, u"UPC A + 5 (addendum)"},
    {137, u"UPC E + 5 (addendum)"},
    {138, u"EAN-8 + 5 (addendum)"},
    {139, u"EAN-13 + 5 (addendum)"},
    {144, u"UPC E1 + 5 (addendum)"},
    {154, u"Macro Micro PDF"},
    {160, u"Undetermined UPC/EAN catch-all"},
    {161, u"Korean Post"},
    {162, u"2-D Aztec scanner"},
    {163, u"Matrix 2 of 5"},
    {164, u"Telepen"},
    {165, u"Codablock A"},
    {166, u"Codablock F"},
    {167, u"PosiCode"},
    {168, u"Code 16K"},
    {169, u"Code 49"},
    {170, u"EAN-UCC Composite"},
    {171, u"Canadian Post"},
    {172, u"China Post"},
};
// Adding or removing a row means changing this number too. It checks only the row count, so a
// repeated code still passes.
static_assert(std::size(kSymbologyNames) == 83);

// The same names indexed by code; null where a code has none.
inline constexpr std::array<const WCHAR *, kSymbologyCodeCount> kSymbologyNameByCode = [] {
  // The empty braces set every slot to null, which is what marks a code without a row.
  std::array<const WCHAR *, kSymbologyCodeCount> byCode{};
  // Row order does not matter unless a code is repeated, when the later row wins. A code of 173 or
  // more stops the build, because constant evaluation rejects the out-of-bounds write.
  for (const SymbologyNameEntry &entry : kSymbologyNames) byCode[entry.code] = entry.name;
  return byCode;
}();

// The name of a code, or null when it has none (or is out of range).
constexpr const WCHAR *FindSymbologyName(DWORD code) {
  // 172 gives "China Post", 13 gives the null of its empty slot, and 173 fails the comparison
  // before the array is touched.
  return code < kSymbologyNameByCode.size() ? kSymbologyNameByCode[code] : nullptr;
}

}  // namespace vsl::proto::scanner
