// Symbology names and the two numbering maps, entry by entry: the tables are
// data the driver and applications agree on, so every entry is pinned.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "VslSdkCommon/scanner.h"
#include "scanner/scanner_internal.h"

namespace {

using vsl::scanner::BuiltInSymbologyName;
using vsl::scanner::SymbologyCodeOfCopyData;

// Checks the built-in symbology names and the two code-numbering maps against tables written out
// by hand. Each test walks a whole range of codes, looks the code up in the matching table and
// compares the library's answer, so a gap is checked as well as an entry. A code missing from this
// first table, such as 13 or 18, is expected to be named Unknown. The parameterised cases at the
// end cover the edges: codes past the end of a map, gaps, and several codes that share one target.
const std::map<DWORD, std::u16string> kNames = {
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

// The loop runs to 299, well past the last named code, 172, so both the gaps and the codes above
// the table are covered. For example, 28 must give QR Code, while 29 and 173 must give Unknown.
TEST(SymbologyNames, EveryEntryAndUnknownOtherwise) {
  for (DWORD code = 0; code < 300; ++code) {
    auto it = kNames.find(code);
    // The expected text is built from kNames alone, so an entry added to the library but not to
    // this table fails here too.
    const std::u16string expected = it != kNames.end() ? it->second : u"Unknown";
    EXPECT_EQ(std::u16string(BuiltInSymbologyName(code)), expected) << code;
  }
  // The largest DWORD stands for codes far outside any table: the lookup must still return a
  // string.
  EXPECT_EQ(std::u16string(BuiltInSymbologyName(0xFFFFFFFFu)), u"Unknown");
}

// A bar-code message carries the code in the low eight bits of dwData.
TEST(SymbologyNames, CopyDataCodeIsTheLowEightBits) {
  // 0x1A1 is 417; dropping everything above the low byte leaves 0xA1, which is 161.
  EXPECT_EQ(SymbologyCodeOfCopyData(0x1A1), 0xA1u);
  EXPECT_EQ(std::u16string(BuiltInSymbologyName(SymbologyCodeOfCopyData(0x1A1))), u"Korean Post");
  // The cast from an unsigned literal keeps the value free of sign extension where ULONG_PTR is
  // wider than 32 bits. All the upper bits that are set must be ignored, leaving 3.
  EXPECT_EQ(SymbologyCodeOfCopyData(static_cast<ULONG_PTR>(0xFFFFFF03u)), 3u);
}

// Scan-control code to imager code: the non-zero entries.
const std::map<DWORD, DWORD> kToImager = {
    {1, 4},
    {2, 2},
    {3, 3},
    {5, 35},
    {6, 9},
    {7, 5},
    {8, 23},
    {9, 24},
    {10, 8},
    {11, 7},
    {12, 26},
    {14, 31},
    {15, 39},
    {16, 24},
    {17, 11},
    {21, 38},
    {27, 6},
    {28, 21},
    {30, 18},
    {31, 17},
    {32, 28},
    {34, 14},
    {35, 12},
    {36, 15},
    {37, 10},
    {39, 19},
    {48, 22},
    {72, 23},
    {73, 24},
    {74, 8},
    {75, 7},
    {80, 24},
    {90, 36},
    {136, 23},
    {137, 24},
    {138, 8},
    {139, 7},
    {144, 24},
    {161, 16},
    {162, 1},
    {163, 30},
    {164, 37},
    {166, 25},
    {167, 33},
    {168, 27},
    {169, 29},
    {171, 13},
    {172, 34},
};

// Imager code to scan-control code: every entry.
const std::map<DWORD, DWORD> kToScanControl = {
    {0, 0},
    {1, 162},
    {2, 2},
    {3, 3},
    {4, 1},
    {5, 7},
    {6, 27},
    {7, 11},
    {8, 10},
    {9, 6},
    {10, 37},
    {11, 17},
    {12, 35},
    {13, 171},
    {14, 34},
    {15, 36},
    {16, 161},
    {17, 31},
    {18, 30},
    {19, 39},
    {20, 0},
    {21, 28},
    {22, 48},
    {23, 8},
    {24, 9},
    {25, 166},
    {26, 12},
    {27, 168},
    {28, 32},
    {29, 169},
    {30, 163},
    {31, 14},
    {32, 14},
    {33, 167},
    {34, 172},
    {35, 5},
    {36, 90},
    {37, 164},
    {38, 21},
    {39, 15},
    {40, 0},
};

// The map is many to one: 8, 72 and 136 all give 23, so the addendum forms of UPC A lose their
// addendum on the way to an imager code.
TEST(SymbologyMaps, ScanControlToImagerEveryEntry) {
  for (DWORD code = 0; code < SCANNER_SCS_SYMBOLOGY_COUNT; ++code) {
    // Neither table holds 0xDEAD, so a call that returns without writing its output is noticed. It
    // is set again for each code so that no earlier answer can pass for the current one.
    DWORD out = 0xDEAD;
    auto it = kToImager.find(code);
    if (it != kToImager.end()) {
      EXPECT_EQ(Scanner_KORVAtoImagerBarcodeSymbology(code, &out), VSL_SUCCESS) << code;
      EXPECT_EQ(out, it->second) << code;
    } else {
      // A code in range but without a counterpart, such as 4 or 13, is reported as not found, and
      // the output is still overwritten with 0. An out-of-range code differs: it leaves the output
      // alone.
      EXPECT_EQ(Scanner_KORVAtoImagerBarcodeSymbology(code, &out), VSL_E_NOT_FOUND) << code;
      EXPECT_EQ(out, 0u) << code;
    }
  }
}

// This direction does not undo the other. 72 goes to 23, and 23 comes back as 8; 31 and 32 both
// give 14, while 14 goes only to 31.
TEST(SymbologyMaps, ImagerToScanControlEveryEntry) {
  // The table lists 0 to 40 without a gap, 41 entries. Comparing that with the library's count
  // makes a change of range fail here, before the loop could pass over the new codes.
  ASSERT_EQ(kToScanControl.size(), SCANNER_IMAGER_SYMBOLOGY_COUNT);
  for (const auto &[imager, expected] : kToScanControl) {
    DWORD out = 0xDEAD;
    // A zero in the table, as for 0, 20 and 40, means that the imager code has no counterpart, so
    // the expected result is derived from the value.
    EXPECT_EQ(Scanner_ImagerToKorvaBarcodeSymbology(imager, &out), expected != 0 ? VSL_SUCCESS : VSL_E_NOT_FOUND)
        << imager;
    EXPECT_EQ(out, expected) << imager;
  }
}

// One call to either map: toImager picks the direction, code is the input, and result and out are
// what must come back.
struct MapCase {
  bool toImager;
  DWORD code;
  SdkErrorCode result;
  DWORD out;  // 0xDEAD: untouched
};

class SymbologyMapCases : public ::testing::TestWithParam<MapCase> {};

// Result and output are compared together, because the two kinds of failure differ in what they
// leave in the output.
TEST_P(SymbologyMapCases, ResultAndOutput) {
  const MapCase &c = GetParam();
  DWORD out = 0xDEAD;
  const SdkErrorCode r = c.toImager ? Scanner_KORVAtoImagerBarcodeSymbology(c.code, &out)
                                    : Scanner_ImagerToKorvaBarcodeSymbology(c.code, &out);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(out, c.out);
}

// 173 and 41 are the first codes past the end of their maps and leave the output untouched. 41 is
// valid in the other direction, where it is merely a gap and gives 0, so each direction needs its
// own limit.
INSTANTIATE_TEST_SUITE_P(
    Listed, SymbologyMapCases,
    ::testing::Values(MapCase{true, 173, VSL_E_INVALID_ARG, 0xDEAD}, MapCase{true, 0xFFFFFFFFu, VSL_E_INVALID_ARG, 0xDEAD},
                      MapCase{true, 0, VSL_E_NOT_FOUND, 0}, MapCase{true, 29, VSL_E_NOT_FOUND, 0},
                      MapCase{true, 41, VSL_E_NOT_FOUND, 0}, MapCase{true, 30, VSL_SUCCESS, 18},
                      MapCase{true, 136, VSL_SUCCESS, 23}, MapCase{false, 31, VSL_SUCCESS, 14},
                      MapCase{false, 32, VSL_SUCCESS, 14}, MapCase{false, 20, VSL_E_NOT_FOUND, 0},
                      MapCase{false, 40, VSL_E_NOT_FOUND, 0}, MapCase{false, 41, VSL_E_INVALID_ARG, 0xDEAD}));

// 30 and 4 both have counterparts, 18 and 1, so the null pointer is the only reason for the error.
TEST(SymbologyMaps, NullOutputIsRejected) {
  EXPECT_EQ(Scanner_KORVAtoImagerBarcodeSymbology(30, nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_ImagerToKorvaBarcodeSymbology(4, nullptr), VSL_E_INVALID_ARG);
}

}  // namespace
