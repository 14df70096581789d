// Result codes and their texts, driven through the exported functions the
// bindings call.
#include "VslSdkCommon/errors.h"

#include <array>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

using vsltest::ToUtf16;
using vsltest::ToUtf8;

class Errors : public vsltest::HostTest {};

// Puts the facility in bits 16 and up and the code below: Make(2, 87) is 0xE7020057. Neither
// argument is masked, so a code above 0xFFFF would spill into the facility bits.
constexpr DWORD Make(DWORD facility, DWORD code) { return 0xE7000000u | (facility << 16) | code; }

// Pairs the text with the returned number, because the number printed in the text and the returned
// one have to agree.
struct Decoded {
  std::string details;
  int win32 = 0;
};

// Goes through the exported function with a buffer of exactly the size the bindings provide. The
// text is read up to its terminator, so the decoder must write one within that size.
Decoded Details(DWORD code) {
  std::array<char, VSL_ERROR_DETAILS_SIZE> buf{};
  Decoded d;
  d.win32 = vslsdkerrors_getErrorDetails(code, buf.data());
  d.details = buf.data();
  return d;
}

// Reads the name of the source on its own; the details text carries the same name after "Source:".
std::string Source(DWORD code) {
  std::array<char, VSL_ERROR_SOURCE_SIZE> buf{};
  vslsdkerrors_getFacilityName(code, buf.data());
  return buf.data();
}

// The message buffer is supplied but dropped, since KnownCodesEndToEnd compares the Java message
// itself.
std::string JavaClass(DWORD code) {
  std::array<char, VSL_ERROR_JAVA_CLASS_SIZE> cls{};
  std::array<char, VSL_ERROR_DETAILS_SIZE> msg{};
  vslsdkerrors_getJavaExceptionInfo(code, cls.data(), msg.data());
  return cls.data();
}

// Text stays in UTF-16 here, as the .NET entry point delivers it, so the tests compare it without
// converting.
struct DotNet {
  std::u16string typeName;
  std::u16string message;
  int win32 = 0;
};

// Bare numbers below 0x10000 take another path here than in Details, so for those the two helpers
// return different sources.
DotNet DotNetInfo(DWORD code) {
  std::array<WCHAR, VSL_ERROR_DOTNET_TYPE_SIZE> type{};
  std::array<WCHAR, VSL_ERROR_DETAILS_SIZE> msg{};
  DotNet d;
  d.win32 = vslsdkerrors_getDotNetExceptionInfo(code, type.data(), msg.data());
  d.typeName = type.data();
  d.message = msg.data();
  return d;
}

// Builds the complete details text. The number in brackets is the reported Win32 code, not the raw
// one: proprietary code 4 gives "Message:Not Found (1168) Source:" and then the source name.
std::string Expected(const std::string &message, int win32, const std::string &source) {
  return "Message:" + message + " (" + std::to_string(win32) + ") Source:" + source;
}

// --- The library's string table -------------------------------------------

struct IdText {
  DWORD id;
  const char *text;
};

// The texts are compared character for character, so differences such as the missing full stop in
// row 1223 are part of what is pinned.
constexpr IdText kStringTable[] = {
    {0, "Success"},
    {5, "Access is denied."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {55, "The specified network resource or device is no longer available."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {126, "The specified module could not be found."},
    {160, "One or more arguments are not correct."},
    {170, "The requested resource is in use."},
    {1003, "Cannot complete this function."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1168, "Element not found."},
    {1223, "The operation was canceled"},
    {1225, "The remote system refused the network connection."},
    {1236, "The network connection was aborted by the local system."},
    {1243, "The specified service does not exist."},
    {1306, "Indicates two revision levels are incompatible."},
    {1460, "This operation returned because the timeout period expired."},
};

// Every facility whose message comes from the library's own table shows it.
TEST_F(Errors, StringTableGivesEveryTextUnderEveryWin32Facility) {
  // These six facilities share one table, so for a given number just the source name differs
  // between them.
  const struct {
    DWORD facility;
    const char *source;
  } facilities[] = {
      {FACILITY_SDK_COMMON, "VslSdkCommon.dll"},
      {FACILITY_WINCE, "WinCE function in VslSdkCommon.dll"},
      {FACILITY_REGISTRY, "Registry related function in VslSdkCommon.dll"},
      {FACILITY_SDK_CPP, "VslSdkCpp.dll"},
      {FACILITY_SDK_NET, "VantorSolvaneNet.dll"},
      {FACILITY_SUMMIT, "Summit sdc_sdk.lib"},
  };
  for (const auto &f : facilities) {
    // Crosses each facility with each table row. The trace names both, for example "2/87" for the
    // WinCE facility and row 87, so a failure can be placed without a debugger.
    for (const IdText &row : kStringTable) {
      SCOPED_TRACE(std::to_string(f.facility) + "/" + std::to_string(row.id));
      const Decoded d = Details(Make(f.facility, row.id));
      EXPECT_EQ(d.details, Expected(row.text, static_cast<int>(row.id), f.source));
      // Under these facilities the code already is a Win32 number and is returned unchanged,
      // unlike the facilities that map their codes first.
      EXPECT_EQ(d.win32, static_cast<int>(row.id));
    }
  }
}

TEST_F(Errors, NumbersWithoutAStringReadWinerror) {
  // None of these numbers has a row in kStringTable, so the text falls back to the word "Winerror"
  // while the number is kept. 1114 matters beyond this test: it is what the proprietary code
  // "Initializing" reports. 0xFFFF is the largest number the code field can hold.
  for (DWORD id : {1u, 2u, 8u, 31u, 1114u, 1062u, 0xFFFFu}) {
    SCOPED_TRACE(id);
    const Decoded d = Details(Make(FACILITY_WINCE, id));
    EXPECT_EQ(d.details, Expected("Winerror", static_cast<int>(id), "WinCE function in VslSdkCommon.dll"));
    EXPECT_EQ(d.win32, static_cast<int>(id));
  }
}

// --- Facilities and the code layout -----------------------------------------

TEST_F(Errors, FacilityNames) {
  // The facility is read from bits 27..16 as one field, which has to be 0x7 followed by a known
  // number. 0x87010057 still gives 0x701 and is recognised, while 0xE6010057 gives 0x601 and is
  // not. Two facilities, 0x07 and 0x08, share one source name although their messages come from
  // different tables.
  const struct {
    DWORD code;
    const char *source;
  } cases[] = {
      {0xE7010000u, "VslSdkCommon.dll"},
      {0xE7020000u, "WinCE function in VslSdkCommon.dll"},
      {0xE7030000u, "Proprietary WinCE function in VslSdkCommon.dll"},
      {0xE7040000u, "Registry related function in VslSdkCommon.dll"},
      {0xE7050000u, "VslSdkCpp.dll"},
      {0xE7060000u, "VantorSolvaneNet.dll"},
      {0xE7070000u, "VslImagerCommon.dll"},
      {0xE7080000u, "VslImagerCommon.dll"},
      {0xE7090000u, "Summit sdc_sdk.lib"},
      {0xE70A0000u, "WLAN related function in VslSdkCommon.dll"},
      {0xE70B0000u, "Vaultra related function in VslSdkCommon.dll"},
      {0xE70C0000u, "Unknown"},
      {0xE70D0000u, "Bluetooth related function in VslSdkCommon.dll"},
      // Bits 31..28 are not part of the facility.
      {0x87010057u, "VslSdkCommon.dll"},
      {0x0704FFFFu, "Registry related function in VslSdkCommon.dll"},
      {0xF70D0001u, "Bluetooth related function in VslSdkCommon.dll"},
      // Anything else in bits 27..16 names no facility.
      {0x00000000u, "Unknown"},
      {0x00000057u, "Unknown"},
      {0xE7000057u, "Unknown"},
      {0xE70E0001u, "Unknown"},
      {0xE7FF0001u, "Unknown"},
      {0xE6010057u, "Unknown"},
      {0xE8010057u, "Unknown"},
      {0x80070057u, "Unknown"},
      {0xFFFFFFFFu, "Unknown"},
  };
  for (const auto &c : cases) {
    // The code is the only thing that tells one row from another here, so it goes into the trace.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Source(c.code), c.source);
  }
}

TEST_F(Errors, UnknownFacilityLooksTheCodeUpAsWin32) {
  // With no facility to choose a table, the low 16 bits are still looked up: 0x0057 is 87 and
  // finds its text.
  EXPECT_EQ(Details(0xE70E0057u).details, "Message:The parameter is incorrect. (87) Source:Unknown");
  EXPECT_EQ(Details(0x80070005u).details, "Message:Access is denied. (5) Source:Unknown");
  // The low 16 bits of 0x12345678 are 0x5678, or 22136. That number has no text, but it is still
  // shown and returned.
  const Decoded d = Details(0x12345678u);
  EXPECT_EQ(d.details, "Message:Winerror (22136) Source:Unknown");
  EXPECT_EQ(d.win32, 0x5678);
}

// --- Proprietary codes (facilities 0x03 and 0x07) ----------------------------

struct NameWin32 {
  const char *name;
  int win32;
};

// Row order is the contract, because the index is the proprietary code. Row 16 is "Initializing"
// with 1114, which is why 0xE7030010 reports 1114. A row inserted in the middle would shift the
// code of every row after it.
constexpr NameWin32 kProprietary[] = {
    {"OK", 0},
    {"ERROR", 31},
    {"Out Of Memory", 14},
    {"Bad Parameter", 87},
    {"Not Found", 1168},
    {"Timed Out", 1460},
    {"Reached Limit", 5},
    {"Out Of Space", 14},
    {"Corrupt Data", 13},
    {"Bad Data", 13},
    {"Bad Data Type", 13},
    {"Unknown Version", 1306},
    {"Not Supported", 50},
    {"Software Error", 1003},
    {"Hardware Error", 1003},
    {"Access Denied", 5},
    {"Initializing", 1114},
    {"Service Unavailable", 1243},
    {"Not Enabled", 5},
    {"Not Configured", 1003},
    {"Wrong Size", 13},
    {"SetPriority Failed", 1003},
    {"Connection Attempt Failed", 1225},
    {"Connection Closed", 1236},
    {"Message Undeliverable", 1003},
    {"Write Failed", 29},
    {"Operation Cancelled", 1223},
    {"Bus Error", 170},
    {"Incoming Message Detected", 1003},
    {"Serial Access Only", 1003},
    {"Test Failed", 1003},
    {"Test Incomplete", 1003},
    {"Read Failed", 30},
    {"Still In Progress", 1003},
    {"Cannot Be Shared", 32},
    {"Not Ready", 21},
};

TEST_F(Errors, ProprietaryTableEveryRow) {
  // The loop below runs over the table's own length, so a dropped row would simply be tested less.
  // Fixing the count at 36 turns that into a build error.
  static_assert(std::size(kProprietary) == 36);
  for (unsigned code = 0; code < std::size(kProprietary); ++code) {
    SCOPED_TRACE(code);
    const NameWin32 &row = kProprietary[code];
    EXPECT_STREQ(proprietary_GetErrorString(code), row.name);
    EXPECT_EQ(proprietary_ToWinError(code), row.win32);
    // The two facilities share texts and numbers and differ in the source name alone. That name is
    // asked from the library here, because FacilityNames already pins it to literals.
    for (DWORD facility : {FACILITY_WINCE_PROPRIETARY, FACILITY_IMAGER}) {
      const Decoded d = Details(Make(facility, code));
      EXPECT_EQ(d.details, Expected(row.name, row.win32, Source(Make(facility, 0))));
      // The mapped number is returned, not the code that went in: code 3 comes back as 87.
      EXPECT_EQ(d.win32, row.win32);
    }
  }
}

TEST_F(Errors, ProprietaryCodesAbove35AreUndefined) {
  // 36 is the first number past the table. 0x10000 shows that the exported functions look at the
  // full value: cut to 16 bits it would be 0 and read as "OK".
  for (unsigned code : {36u, 37u, 100u, 0xFFFFu, 0x10000u, UINT_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(proprietary_GetErrorString(code), "Undefined Error");
    EXPECT_EQ(proprietary_ToWinError(code), 1003);
  }
  // 0x24 is 36, so the same default is reached through the details decoder, with 1003 as the
  // reported number.
  EXPECT_EQ(Details(0xE7070024u).details, "Message:Undefined Error (1003) Source:VslImagerCommon.dll");
}

// --- WLAN codes ---------------------------------------------------------------

constexpr NameWin32 kWlan[] = {
    {"Invalid SSID", 13},
    {"Invalid encryption", 13},
    {"Invalid infrastructure", 13},
    {"Invalid EAP", 13},
    {"Invalid Authentication", 13},
    {"Invalid PSK", 13},
    {"Invalid WEP key", 13},
    {"Invalid WEP key index", 13},
    {"Undefined WLAN error", 8},
    {"Unable to map encryption value", 50},
    {"Unable to map infrastructure value", 50},
    {"Unable to map EAP value", 50},
    {"Unable to map authentication value", 50},
    {"Unable to connect. Static configuration list is empty", 1003},
    {"Unable to connect. Static configuration list has no matching entry", 1003},
    {"Unable to save. SSID must be unique amongst saved configurations", 1003},
    {"Invalid Adhoc Configuration. Only WPA-PSK is supported for Network EAP", 13},
    {"Please specify open or shared for authentication", 13},
    {"Invalid user name", 13},
    {"Invalid user password", 13},
};

TEST_F(Errors, WlanTableEveryRow) {
  // As with the proprietary table, the index is the code, and the fixed count keeps a lost row
  // from going unnoticed.
  static_assert(std::size(kWlan) == 20);
  for (unsigned code = 0; code < std::size(kWlan); ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(wlan_GetErrorString(code), kWlan[code].name);
    // The two exported functions differ in signedness: the number mapping takes an int and the
    // text lookup an unsigned value, hence the cast here.
    EXPECT_EQ(wlan_ToWinError(static_cast<int>(code)), kWlan[code].win32);
    const Decoded d = Details(Make(FACILITY_WLAN, code));
    // Row 8 is a real entry whose text equals the fallback used outside the table. Its number, 8,
    // also equals its code, so inside and outside look alike there.
    EXPECT_EQ(d.details, Expected(kWlan[code].name, kWlan[code].win32, "WLAN related function in VslSdkCommon.dll"));
    EXPECT_EQ(d.win32, kWlan[code].win32);
  }
}

TEST_F(Errors, WlanCodesOutsideTheTable) {
  // Outside the table the number is passed through unchanged, negative values included, whereas
  // the proprietary mapping gives 1003. The text lookup sees -1 as a very large unsigned number
  // and must answer with the fallback.
  for (int code : {20, 21, 1000, INT_MAX, -1, -20, INT_MIN}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(wlan_ToWinError(code), code);
    EXPECT_STREQ(wlan_GetErrorString(static_cast<unsigned>(code)), "Undefined WLAN error");
  }
  // 0x14 is 20, the first code past the last row, and it comes back as 20.
  const Decoded d = Details(0xE70A0014u);
  EXPECT_EQ(d.details, "Message:Undefined WLAN error (20) Source:WLAN related function in VslSdkCommon.dll");
  EXPECT_EQ(d.win32, 20);
}

// --- Backup-profile codes -------------------------------------------------------

TEST_F(Errors, ProfileTable) {
  // The known codes are 0 to 3 and, far apart from them, 2011. The rows for 2010 and 2012 sit on
  // either side of it, so a range check in place of an exact match would fail. Unknown codes keep
  // their own number, as 4 does.
  const struct {
    int code;
    const char *text;
    unsigned win32;
  } rows[] = {
      {0, "Invalid filename", 13},
      {1, "Invalid content type", 13},
      {2, "Invalid profile type", 13},
      {3, "No active profile has been set", 3},
      {2011, "Invalid profile", 13},
      {4, "Undefined Vaultra error", 4},
      {2010, "Undefined Vaultra error", 2010},
      {2012, "Undefined Vaultra error", 2012},
      {0xFFFF, "Undefined Vaultra error", 0xFFFF},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(vaultra_GetErrorString(row.code), row.text);
    EXPECT_EQ(vaultra_ToWinError(row.code), row.win32);
    // The highest code in the rows is 0xFFFF, so each one fits the 16-bit code field and Make
    // needs no mask.
    const Decoded d = Details(Make(FACILITY_PROFILES, static_cast<DWORD>(row.code)));
    EXPECT_EQ(d.details,
              Expected(row.text, static_cast<int>(row.win32), "Vaultra related function in VslSdkCommon.dll"));
    EXPECT_EQ(d.win32, static_cast<int>(row.win32));
  }
  // Only the library's own decoder narrows codes to 16 bits; the exported
  // mapping passes any other number through unchanged.
  EXPECT_STREQ(vaultra_GetErrorString(-1), "Undefined Vaultra error");
  // The mapping returns an unsigned number, so -1 passed through unchanged appears as 0xFFFFFFFF.
  EXPECT_EQ(vaultra_ToWinError(-1), 0xFFFFFFFFu);
}

// --- Bluetooth codes ----------------------------------------------------------

TEST_F(Errors, BluetoothTable) {
  // Several texts end in a space, and that space is part of the expected value. Codes 13 and 1061
  // lie next to known ones and must still get the fallback text.
  const struct {
    unsigned code;
    const char *text;
  } rows[] = {
      {0, ""},
      {5, "Access Denied. If Pairing, is it already paired? If Unpairing, is it already unpaired? "},
      {12, "Failed to pair, or the port can't be openned"},
      {31, "General failure"},
      {50, "This operating system does not support the requested operation."},
      {55, "Remote device not found"},
      {87, "Invalid parameter"},
      {1062, "Bluetooth not ready"},
      {1, "Unexpected error code "},
      {13, "Unexpected error code "},
      {1061, "Unexpected error code "},
      {0xFFFF, "Unexpected error code "},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_STREQ(bluetooth_GetErrorString(row.code), row.text);
    const Decoded d = Details(Make(FACILITY_BLUETOOTH, row.code));
    EXPECT_EQ(d.details,
              Expected(row.text, static_cast<int>(row.code), "Bluetooth related function in VslSdkCommon.dll"));
    // Bluetooth codes are reported as they are, known or not; just the text is looked up.
    EXPECT_EQ(d.win32, static_cast<int>(row.code));
  }
  // The text lookup takes the full unsigned range, so the fallback is checked past the 16 bits
  // that Details can pass on.
  EXPECT_STREQ(bluetooth_GetErrorString(UINT_MAX), "Unexpected error code ");
}

// --- WWAN request statuses ----------------------------------------------------

struct StatusRow {
  // The code is stored in the row instead of being the index, which lets the table include 0xFFFF
  // beside the consecutive values.
  unsigned code;
  const char16_t *text;
  const char16_t *typeName;
};

// Codes 0 to 10 are the valid statuses. 11 is the first invalid one and 0xFFFF the last that fits
// a result code, and both give the same text and type name.
constexpr StatusRow kWwanStatuses[] = {
    {0, u"Request made successfully", u""},
    {1, u"The request was not successfully issued.", u"System.SystemException"},
    {2, u"The request failed because the API was not initialized.", u"System.ApplicationException"},
    {3, u"The request failed because the driver is not running, or the version is incompatable.",
     u"System.SystemException"},
    {4, u"The request failed because a parameter specified by the application was not valid.",
     u"System.ApplicationException"},
    {5, u"The request failed because the handle specified was not a valid event (and not null).",
     u"System.ApplicationException"},
    {6, u"The request failed because of a memory allocation failure.", u"System.SystemException"},
    {7, u"The request failed because an internal buffer was too small.", u"System.SystemException"},
    {8, u"The request failed because the driver was not in the correct state at the time the request was issued.",
     u"System.SystemException"},
    {9, u"The request failed because the appropriate access flag was not set.", u"System.ApplicationException"},
    {10, u"The request failed because the requested functionality is not supported.",
     u"System.NotSupportedException"},
    {11, u"The errorCode provided is not a valid WwanRequestStatus", u"System.SystemException"},
    {0xFFFF, u"The errorCode provided is not a valid WwanRequestStatus", u"System.SystemException"},
};

TEST_F(Errors, WwanRequestStatusTextsEveryRow) {
  for (const StatusRow &row : kWwanStatuses) {
    SCOPED_TRACE(row.code);
    std::array<WCHAR, 260> text{};
    std::array<WCHAR, 64> type{};
    // Both sizes are counted in UTF-16 units, not bytes. The buffers are longer than the longest
    // text and type name in the table, so nothing is cut in this test.
    WWANRequestStatusToString(row.code, text.data(), text.size(), type.data(), type.size());
    EXPECT_EQ(std::u16string(text.data()), row.text);
    EXPECT_EQ(std::u16string(type.data()), row.typeName);

    // Facility 0x0C shows the same text, reports -1 and has no source of its own.
    const Decoded d = Details(Make(FACILITY_WWAN, row.code));
    EXPECT_EQ(d.details, Expected(ToUtf8(row.text), -1, "Unknown"));
    // The -1 stands in place of a Win32 number for every status in the table, including 0. The
    // class lookups work on that number, so both exception types below stay at their general
    // default and do not follow the type name in the row.
    EXPECT_EQ(d.win32, -1);
    EXPECT_EQ(JavaClass(Make(FACILITY_WWAN, row.code)), "java/lang/RuntimeException");
    EXPECT_EQ(DotNetInfo(Make(FACILITY_WWAN, row.code)).typeName, u"System.ApplicationException");
  }
}

TEST_F(Errors, WwanRequestStatusBuffers) {
  // The fill character appears in neither the message nor the type name, so finding it again
  // proves that the position was not written.
  constexpr WCHAR kFill = u'#';
  std::array<WCHAR, 16> text{};
  std::array<WCHAR, 16> type{};
  // Refills both buffers, so that text from an earlier call cannot satisfy a later check.
  auto reset = [&] {
    text.fill(kFill);
    type.fill(kFill);
  };

  // Cut to the given sizes and terminated; nothing beyond them is touched.
  reset();
  // A size counts the terminator. With 5 units the message keeps four characters, "The " with its
  // space, and with 7 units the type name keeps the six of "System".
  WWANRequestStatusToString(1, text.data(), 5, type.data(), 7);
  EXPECT_EQ(std::u16string(text.data()), u"The ");
  EXPECT_EQ(text[5], kFill);
  EXPECT_EQ(std::u16string(type.data()), u"System");
  EXPECT_EQ(type[7], kFill);

  // A one-unit buffer holds only the terminator.
  reset();
  // With room for the terminator alone, the results are empty strings and the next unit is
  // untouched.
  WWANRequestStatusToString(1, text.data(), 1, type.data(), 1);
  EXPECT_EQ(text[0], u'\0');
  EXPECT_EQ(text[1], kFill);
  EXPECT_EQ(type[0], u'\0');
  EXPECT_EQ(type[1], kFill);

  // No message buffer: nothing is written, not even the type name.
  reset();
  // A null message buffer stops the whole call although the type buffer is usable.
  WWANRequestStatusToString(1, nullptr, 16, type.data(), type.size());
  EXPECT_EQ(type[0], kFill);
  // A size of 0 counts as having no buffer. No refill is needed in between, because the call above
  // must have left both buffers as they were.
  WWANRequestStatusToString(1, text.data(), 0, type.data(), type.size());
  EXPECT_EQ(text[0], kFill);
  EXPECT_EQ(type[0], kFill);

  // The type name needs both its buffer and its size.
  reset();
  // The reverse does not hold: without room for a type name the message is still written.
  WWANRequestStatusToString(1, text.data(), text.size(), type.data(), 0);
  EXPECT_NE(text[0], kFill);
  EXPECT_EQ(type[0], kFill);
  WWANRequestStatusToString(1, text.data(), text.size(), nullptr, 16);
  // Sixteen units hold fifteen characters and the terminator, and "The request was" is exactly
  // fifteen long.
  EXPECT_EQ(std::u16string(text.data()), u"The request was");
}

// --- Cases that pin the whole chain -------------------------------------------

TEST_F(Errors, KnownCodesEndToEnd) {
  // Each row follows one code through the text, the number and both exception mappings. Where a
  // facility maps its codes, the exception follows the mapped number: 0xE70B07DB carries 2011,
  // which maps to 13 and so becomes an illegal-argument exception. 0xE70B0003 maps to 3, which has
  // no exception of its own and gets the general one.
  const struct {
    DWORD code;
    const char *details;
    int win32;
    const char *javaClass;
    const char16_t *dotNetType;
  } cases[] = {
      {0, "Message:Success (0) Source:Unknown", 0, "", u""},
      {0xE7010057u, "Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll", 87,
       "java/lang/IllegalArgumentException", u"System.ArgumentException"},
      {0xE70403F3u,
       "Message:The configuration registry key could not be opened. (1011) Source:Registry related function in "
       "VslSdkCommon.dll",
       1011, "java/io/IOException", u"System.IO.IOException"},
      {0xE7030010u, "Message:Initializing (1114) Source:Proprietary WinCE function in VslSdkCommon.dll", 1114,
       "java/lang/RuntimeException", u"System.ApplicationException"},
      {0xE7030024u, "Message:Undefined Error (1003) Source:Proprietary WinCE function in VslSdkCommon.dll", 1003,
       "java/lang/RuntimeException", u"System.ApplicationException"},
      {0xE70A0008u, "Message:Undefined WLAN error (8) Source:WLAN related function in VslSdkCommon.dll", 8,
       "java/lang/RuntimeException", u"System.ApplicationException"},
      {0xE70B0003u, "Message:No active profile has been set (3) Source:Vaultra related function in VslSdkCommon.dll",
       3, "java/lang/RuntimeException", u"System.ApplicationException"},
      {0xE70B07DBu, "Message:Invalid profile (13) Source:Vaultra related function in VslSdkCommon.dll", 13,
       "java/lang/IllegalArgumentException", u"System.ArgumentException"},
      {0xE70C0004u,
       "Message:The request failed because a parameter specified by the application was not valid. (-1) "
       "Source:Unknown",
       -1, "java/lang/RuntimeException", u"System.ApplicationException"},
      {0xE7020008u, "Message:Winerror (8) Source:WinCE function in VslSdkCommon.dll", 8,
       "java/lang/RuntimeException", u"System.ApplicationException"},
      {0x00000057u, "Message:The parameter is incorrect. (87) Source:Unknown", 87,
       "java/lang/IllegalArgumentException", u"System.ArgumentException"},
      {0x87010057u, "Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll", 87,
       "java/lang/IllegalArgumentException", u"System.ArgumentException"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    const Decoded d = Details(c.code);
    EXPECT_EQ(d.details, c.details);
    EXPECT_EQ(d.win32, c.win32);

    std::array<char, VSL_ERROR_JAVA_CLASS_SIZE> cls{};
    std::array<char, VSL_ERROR_DETAILS_SIZE> msg{};
    // The Java entry point must return the same number and the same complete details text as the
    // plain decoder.
    EXPECT_EQ(vslsdkerrors_getJavaExceptionInfo(c.code, cls.data(), msg.data()), c.win32);
    EXPECT_STREQ(cls.data(), c.javaClass);
    EXPECT_STREQ(msg.data(), c.details);

    // The .NET message is left out on purpose. For the rows 0 and 0x57 it names a different source
    // than the other decoders do, and DotNetTakesBareNumbersAsItsOwnCodes covers that.
    EXPECT_EQ(DotNetInfo(c.code).typeName, c.dotNetType);
  }
}

// The .NET binding passes its own codes as bare numbers below 0x10000.
TEST_F(Errors, DotNetTakesBareNumbersAsItsOwnCodes) {
  // The same 0x57 passed to Details has the source "Unknown"; here it is decoded as if the .NET
  // facility had been set. Text lookup and exception type then work as for any other code.
  DotNet d = DotNetInfo(0x57u);
  EXPECT_EQ(d.message, u"Message:The parameter is incorrect. (87) Source:VantorSolvaneNet.dll");
  EXPECT_EQ(d.win32, 87);
  EXPECT_EQ(d.typeName, u"System.ArgumentException");

  d = DotNetInfo(0u);
  EXPECT_EQ(d.message, u"Message:Success (0) Source:VantorSolvaneNet.dll");
  EXPECT_EQ(d.win32, 0);
  EXPECT_EQ(d.typeName, u"");

  // This is the largest number still taken as bare. It has no text, so the fallback word appears,
  // but the .NET source is kept.
  d = DotNetInfo(0xFFFFu);
  EXPECT_EQ(d.message, u"Message:Winerror (65535) Source:VantorSolvaneNet.dll");

  // Any bit above 15 makes it a code of its own facility (here none).
  d = DotNetInfo(0x10057u);
  EXPECT_EQ(d.message, u"Message:The parameter is incorrect. (87) Source:Unknown");
  d = DotNetInfo(0xE7010057u);
  EXPECT_EQ(d.message, u"Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll");
}

// --- Exception mapping tables -------------------------------------------------

TEST_F(Errors, JavaClassForEveryWin32Row) {
  // 1010 and 1014 bracket the three registry numbers, so that range cannot grow unnoticed. The
  // proprietary rows show the order of steps: code 3 is first mapped to 87 and only then to a
  // class, and code 12 becomes 50 in the same way.
  const struct {
    DWORD code;
    const char *javaClass;
  } rows[] = {
      {Make(FACILITY_SDK_COMMON, 0), ""},
      {Make(FACILITY_SDK_COMMON, 13), "java/lang/IllegalArgumentException"},
      {Make(FACILITY_SDK_COMMON, 87), "java/lang/IllegalArgumentException"},
      {Make(FACILITY_SDK_COMMON, 122), "java/lang/IllegalArgumentException"},
      {Make(FACILITY_SDK_COMMON, 50), "java/lang/UnsupportedOperationException"},
      {Make(FACILITY_REGISTRY, 1011), "java/io/IOException"},
      {Make(FACILITY_REGISTRY, 1012), "java/io/IOException"},
      {Make(FACILITY_REGISTRY, 1013), "java/io/IOException"},
      {Make(FACILITY_REGISTRY, 1010), "java/lang/RuntimeException"},
      {Make(FACILITY_REGISTRY, 1014), "java/lang/RuntimeException"},
      {Make(FACILITY_SDK_COMMON, 14), "java/lang/RuntimeException"},
      {Make(FACILITY_SDK_COMMON, 160), "java/lang/RuntimeException"},
      {Make(FACILITY_SDK_COMMON, 5), "java/lang/RuntimeException"},
      {Make(FACILITY_WWAN, 0), "java/lang/RuntimeException"},
      // The class follows the reported Win32 code, not the raw code.
      {Make(FACILITY_WINCE_PROPRIETARY, 3), "java/lang/IllegalArgumentException"},
      {Make(FACILITY_WINCE_PROPRIETARY, 12), "java/lang/UnsupportedOperationException"},
      {Make(FACILITY_WINCE_PROPRIETARY, 0), ""},
      {Make(FACILITY_BLUETOOTH, 0), ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(JavaClass(row.code), row.javaClass);
  }
}

TEST_F(Errors, DotNetTypeForEveryWin32Row) {
  // This mapping is not a copy of the Java one. 160 counts as an argument error here, 14 has an
  // out-of-memory type and 122 a format type, while Java gives the general class for 160 and 14
  // and an argument class for 122. Proprietary code 2 again goes through its mapped number, 14.
  const struct {
    DWORD code;
    const char16_t *typeName;
  } rows[] = {
      {Make(FACILITY_SDK_COMMON, 0), u""},
      {Make(FACILITY_SDK_COMMON, 13), u"System.ArgumentException"},
      {Make(FACILITY_SDK_COMMON, 87), u"System.ArgumentException"},
      {Make(FACILITY_SDK_COMMON, 160), u"System.ArgumentException"},
      {Make(FACILITY_SDK_COMMON, 14), u"System.OutOfMemoryException"},
      {Make(FACILITY_SDK_COMMON, 50), u"System.NotSupportedException"},
      {Make(FACILITY_SDK_COMMON, 122), u"System.FormatException"},
      {Make(FACILITY_REGISTRY, 1011), u"System.IO.IOException"},
      {Make(FACILITY_REGISTRY, 1012), u"System.IO.IOException"},
      {Make(FACILITY_REGISTRY, 1013), u"System.IO.IOException"},
      {Make(FACILITY_REGISTRY, 1010), u"System.ApplicationException"},
      {Make(FACILITY_REGISTRY, 1014), u"System.ApplicationException"},
      {Make(FACILITY_SDK_COMMON, 5), u"System.ApplicationException"},
      {Make(FACILITY_WWAN, 3), u"System.ApplicationException"},
      {Make(FACILITY_WINCE_PROPRIETARY, 2), u"System.OutOfMemoryException"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(DotNetInfo(row.code).typeName, row.typeName);
  }
}

TEST_F(Errors, ThrowErrorChoosesTheStandardException) {
  // Zero is tested apart from the table below, because there a call that throws nothing is a
  // failure.
  EXPECT_NO_THROW(vslsdkerrors_throwError(0));
  // Nonzero codes that stand for Win32 0 report nothing either.
  EXPECT_NO_THROW(vslsdkerrors_throwError(0xE7010000u));
  EXPECT_NO_THROW(vslsdkerrors_throwError(0xE7030000u));
  EXPECT_NO_THROW(vslsdkerrors_throwError(0xE70D0000u));

  // The choice follows the reported number: 87 gives invalid_argument, 122 (0x7A) gives
  // length_error, and the other rows give runtime_error. 0xE70C0000 throws although its status is
  // 0, because that facility reports -1. 0xE7030003 throws invalid_argument since proprietary code
  // 3 maps to 87.
  const struct {
    DWORD code;
    // A reference can be kept here because type_info objects live until the program ends.
    const std::type_info &type;
  } cases[] = {
      {0xE7010057u, typeid(std::invalid_argument)},
      {0x00000057u, typeid(std::invalid_argument)},
      {0xE7030003u, typeid(std::invalid_argument)},
      {0xE701007Au, typeid(std::length_error)},
      {0xE7010032u, typeid(std::runtime_error)},
      {0xE70403F3u, typeid(std::runtime_error)},
      {0xE70C0000u, typeid(std::runtime_error)},
      {0xE70C0001u, typeid(std::runtime_error)},
      {0xE70A0008u, typeid(std::runtime_error)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    try {
      vslsdkerrors_throwError(c.code);
      // Reached when the call returns normally; without it a code that throws nothing would pass
      // unseen.
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception &e) {
      // typeid on the caught reference gives the dynamic type, so the match is exact. Catching by
      // a base class would not do: invalid_argument and length_error share logic_error as their
      // base. The name is printed because type_info has no readable output of its own.
      EXPECT_EQ(typeid(e), c.type) << typeid(e).name();
      EXPECT_EQ(std::string(e.what()), Details(c.code).details);
    }
  }
}

// --- Wide text ------------------------------------------------------------------

TEST_F(Errors, WideDetailsAreTheNarrowTextInUtf16) {
  // Starts with codes that carry no facility, an unusual top digit or an unknown facility, and
  // then adds a grid over the known ones.
  std::vector<DWORD> codes = {0, 0x57u, 0x87010057u, 0xE7020008u, 0xE70E1234u};
  // Counts from the first facility to the last, so it relies on the facility constants having no
  // gaps. The numbers mix ones that have a text, ones that lack it and ones that matter to a
  // single table, such as 2011.
  for (DWORD facility = FACILITY_SDK_COMMON; facility <= FACILITY_BLUETOOTH; ++facility) {
    for (DWORD code : {0u, 3u, 5u, 8u, 13u, 87u, 1011u, 2011u, 0xFFFFu}) codes.push_back(Make(facility, code));
  }
  for (DWORD code : codes) {
    SCOPED_TRACE(code);
    const Decoded narrow = Details(code);
    std::array<WCHAR, VSL_ERROR_DETAILS_SIZE> wide{};
    EXPECT_EQ(vslsdkerrors_getErrorDetailsW(code, wide.data()), narrow.win32);
    // The wide text is compared with the converted narrow one rather than with literals, so the
    // two decoders cannot drift apart for any code in the list.
    EXPECT_EQ(std::u16string(wide.data()), ToUtf16(narrow.details));
  }
}

// --- Bad input and buffer limits -------------------------------------------------

TEST_F(Errors, NullOutputsStillReturnTheWin32Code) {
  // This function returns nothing, so the check is simply that the call comes back.
  vslsdkerrors_getFacilityName(0xE7010057u, nullptr);
  // The number has to be worked out whether or not there is a place for the text; 0x3F4 in the
  // next call is 1012.
  EXPECT_EQ(vslsdkerrors_getErrorDetails(0xE7010057u, nullptr), 87);
  EXPECT_EQ(vslsdkerrors_getErrorDetailsW(0xE70403F4u, nullptr), 1012);
  EXPECT_EQ(vslsdkerrors_getJavaExceptionInfo(0xE7010032u, nullptr, nullptr), 50);
  EXPECT_EQ(vslsdkerrors_getDotNetExceptionInfo(0xE70C0001u, nullptr, nullptr), -1);
  WWANRequestStatusToString(1, nullptr, 0, nullptr, 0);

  // One output given, the other not.
  std::array<char, VSL_ERROR_JAVA_CLASS_SIZE> cls{};
  // Each output is optional by itself: a missing message must not suppress the class name, and
  // further down a missing type must not suppress the message.
  EXPECT_EQ(vslsdkerrors_getJavaExceptionInfo(0xE7010057u, cls.data(), nullptr), 87);
  EXPECT_STREQ(cls.data(), "java/lang/IllegalArgumentException");
  std::array<WCHAR, VSL_ERROR_DETAILS_SIZE> msg{};
  EXPECT_EQ(vslsdkerrors_getDotNetExceptionInfo(0xE7010057u, nullptr, msg.data()), 87);
  EXPECT_EQ(std::u16string(msg.data()), u"Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll");
}

// The outputs are fixed-size buffers of the bindings; nothing lands past them.
TEST_F(Errors, OutputsStayInsideTheirBuffers) {
  // A filler that is neither zero nor a character of the expected texts, so a stray terminator
  // just past the end shows up as well as stray text.
  constexpr char kFill = '\x7f';
  constexpr WCHAR kWideFill = u'\x7f';
  std::vector<DWORD> codes;
  // Runs from 0 to 0x0E, one number beyond the known facilities at each end, so the "Unknown"
  // source is covered as well.
  for (DWORD facility = 0; facility <= 0x0E; ++facility) {
    for (DWORD code : {0u, 5u, 13u, 50u, 87u, 122u, 1011u, 1062u, 2011u, 0xFFFFu}) codes.push_back(Make(facility, code));
  }
  for (DWORD code : codes) {
    SCOPED_TRACE(code);
    // Each array has eight elements more than the decoder is told of by contract. The element
    // right after the contract size is the guard: an overrun by a single terminator lands there,
    // inside the array, and is seen as a changed filler.
    std::array<char, VSL_ERROR_SOURCE_SIZE + 8> source;
    source.fill(kFill);
    vslsdkerrors_getFacilityName(code, source.data());
    EXPECT_EQ(source[VSL_ERROR_SOURCE_SIZE], kFill);

    std::array<char, VSL_ERROR_JAVA_CLASS_SIZE + 8> cls;
    std::array<char, VSL_ERROR_DETAILS_SIZE + 8> msg;
    cls.fill(kFill);
    msg.fill(kFill);
    vslsdkerrors_getJavaExceptionInfo(code, cls.data(), msg.data());
    EXPECT_EQ(cls[VSL_ERROR_JAVA_CLASS_SIZE], kFill);
    EXPECT_EQ(msg[VSL_ERROR_DETAILS_SIZE], kFill);

    // The .NET sizes count UTF-16 units, so the guard index is the size constant itself and needs
    // no conversion to bytes.
    std::array<WCHAR, VSL_ERROR_DOTNET_TYPE_SIZE + 8> type;
    std::array<WCHAR, VSL_ERROR_DETAILS_SIZE + 8> wmsg;
    type.fill(kWideFill);
    wmsg.fill(kWideFill);
    vslsdkerrors_getDotNetExceptionInfo(code, type.data(), wmsg.data());
    EXPECT_EQ(type[VSL_ERROR_DOTNET_TYPE_SIZE], kWideFill);
    EXPECT_EQ(wmsg[VSL_ERROR_DETAILS_SIZE], kWideFill);
  }
}

// The decoders keep no state: threads decoding different codes at once each
// get their own text.
TEST_F(Errors, DecodersRunConcurrently) {
  // Eight codes from eight different facilities, so that the threads work in different tables at
  // the same time.
  const std::vector<DWORD> codes = {0xE7010057u, 0xE70403F3u, 0xE7030010u, 0xE70A0008u,
                                    0xE70B07DBu, 0xE70C0004u, 0xE70D0005u, 0xE7020008u};
  // Worked out on one thread before the others start. The threads then only read this vector,
  // which needs no lock.
  std::vector<std::string> expected;
  for (DWORD code : codes) expected.push_back(Details(code).details);

  // One slot per thread. Each thread writes to its own element, so the counts need neither a lock
  // nor atomics, and the expectations can be left to the main thread.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // The start is shifted by the thread number: in round 0 the four threads take codes 0, 1,
        // 2 and 3, and in round 7 they take 7, 0, 1 and 2.
        const size_t i = (t + static_cast<size_t>(round)) % codes.size();
        std::array<WCHAR, VSL_ERROR_DETAILS_SIZE> wide{};
        std::array<WCHAR, VSL_ERROR_DOTNET_TYPE_SIZE> type{};
        vslsdkerrors_getDotNetExceptionInfo(codes[i], type.data(), wide.data());
        // Narrow and wide results are checked against the same expected text. That works for the
        // .NET decoder because all these codes have a facility and so keep their own source.
        if (Details(codes[i]).details != expected[i] || std::u16string(wide.data()) != ToUtf16(expected[i])) {
          ++mismatches[t];
        }
      }
    });
  }
  // Joining before the counts are read makes the threads' writes visible here.
  for (std::thread &thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// --- The imager library's string table (facility 0x08) -----------------------------

class ImagerStrings : public vsltest::HostTest {
 protected:
  // The string list is read up to an entry with a null text, so callers have to end it with one.
  // Registration must come before LoadLibraryW, which finds the module by the registered name.
  void Install(const VslModuleString *strings) {
    descriptor_.exports = exports_;
    descriptor_.strings = strings;
    ASSERT_TRUE(VslRegisterModule(u"VslImagerCommon.dll", &descriptor_));
    module_ = LoadLibraryW(u"VslImagerCommon.dll");
    ASSERT_NE(module_, nullptr);
  }
  // Also runs after the test that never calls Install, where module_ is still null. The module is
  // released before its registration is withdrawn, and the base class comes last.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    VslUnregisterModule(u"VslImagerCommon.dll");
    HostTest::TearDown();
  }

  // Holds nothing but the terminating pair: the module offers strings and no functions.
  static constexpr VslModuleExport exports_[] = {{nullptr, nullptr}};
  VslModuleDescriptor descriptor_{};
  HMODULE module_ = nullptr;
};

TEST_F(ImagerStrings, AbsentModuleReadsWinerror) {
  // 87 does have a text in the library's own table. Getting the fallback word here shows that
  // facility 0x08 does not borrow from that table when the module is absent.
  EXPECT_EQ(Details(0xE7080057u).details, "Message:Winerror (87) Source:VslImagerCommon.dll");
  EXPECT_EQ(Details(0xE7080000u).details, "Message:Winerror (0) Source:VslImagerCommon.dll");
}

TEST_F(ImagerStrings, TextsComeFromTheLoadedModule) {
  // The second text has a character outside ASCII, so it passes through UTF-8 in the narrow result
  // and must come back intact in the wide one.
  static const VslModuleString strings[] = {
      {87, u"Imager: bad parameter"},
      {1, u"Bildger\u00e4t nicht bereit"},
      {0, nullptr},
  };
  Install(strings);
  const Decoded d = Details(0xE7080057u);
  EXPECT_EQ(d.details, "Message:Imager: bad parameter (87) Source:VslImagerCommon.dll");
  EXPECT_EQ(d.win32, 87);
  EXPECT_EQ(Details(0xE7080001u).details, "Message:Bildger\u00e4t nicht bereit (1) Source:VslImagerCommon.dll");
  std::array<WCHAR, VSL_ERROR_DETAILS_SIZE> wide{};
  vslsdkerrors_getErrorDetailsW(0xE7080001u, wide.data());
  EXPECT_EQ(std::u16string(wide.data()), u"Message:Bildger\u00e4t nicht bereit (1) Source:VslImagerCommon.dll");

  // A string the module lacks, and the other facilities, are not taken from it.
  EXPECT_EQ(Details(0xE7080002u).details, "Message:Winerror (2) Source:VslImagerCommon.dll");
  EXPECT_EQ(Details(0xE7010057u).details, "Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll");
  // Facility 0x07 names the same source but keeps using the proprietary table, even with the
  // module loaded.
  EXPECT_EQ(Details(0xE7070003u).details, "Message:Bad Parameter (87) Source:VslImagerCommon.dll");
}

TEST_F(ImagerStrings, LongTextsAreCutToTheDetailBuffer) {
  // With "Message:" in front, 259 characters are already too long for the buffer, so the cut falls
  // inside the module's text and the number and source are lost.
  static const std::u16string ascii(259, u'x');
  // Two bytes each once narrowed: the cut must not split one.
  static const std::u16string accented(259, u'\u00e9');
  static const std::u16string longer(400, u'y');
  // The entries point into the strings above, which are static and unchanged, so the pointers stay
  // valid.
  static const VslModuleString strings[] = {
      {1, ascii.c_str()},
      {2, accented.c_str()},
      {3, longer.c_str()},
      {0, nullptr},
  };
  Install(strings);

  for (DWORD id : {1u, 2u, 3u}) {
    SCOPED_TRACE(id);
    std::array<char, VSL_ERROR_DETAILS_SIZE + 8> narrow;
    narrow.fill('\x7f');
    // Cutting the text does not affect the returned number.
    EXPECT_EQ(vslsdkerrors_getErrorDetails(Make(FACILITY_IMAGER_WIN, id), narrow.data()), static_cast<int>(id));
    EXPECT_EQ(narrow[VSL_ERROR_DETAILS_SIZE], '\x7f');
    const std::string text(narrow.data());
    EXPECT_LE(text.size(), VSL_ERROR_DETAILS_SIZE - 1);
    // A two-byte character that does not fit is left out whole, which can leave one byte unused.
    // In the accented case, 8 bytes of "Message:" and 125 characters of two bytes make 258; one
    // more character would need 260 and then a terminator.
    EXPECT_GE(text.size(), VSL_ERROR_DETAILS_SIZE - 2);  // at most half a character dropped
    EXPECT_EQ(text.rfind("Message:", 0), 0u);

    std::array<WCHAR, VSL_ERROR_DETAILS_SIZE + 8> wide;
    wide.fill(u'\x7f');
    EXPECT_EQ(vslsdkerrors_getErrorDetailsW(Make(FACILITY_IMAGER_WIN, id), wide.data()), static_cast<int>(id));
    EXPECT_EQ(wide[VSL_ERROR_DETAILS_SIZE], u'\x7f');
    const std::u16string wtext(wide.data());
    // The wide text ends where the narrow one does, although UTF-16 would have room for more: the
    // accented text has 8 + 125 = 133 units.
    EXPECT_EQ(wtext, ToUtf16(text));
    // U+FFFD is what a converter puts in place of broken input, so finding it would mean that a
    // character had been split.
    EXPECT_EQ(wtext.find(u'\uFFFD'), std::u16string::npos);
  }
  // The accented text is cut on a character boundary: "Message:" and 125 of them.
  EXPECT_EQ(Details(Make(FACILITY_IMAGER_WIN, 2)).details, "Message:" + ToUtf8(std::u16string(125, u'\u00e9')));
}

}  // namespace
