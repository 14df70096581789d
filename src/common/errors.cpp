// Result codes and their texts. Every function here is a lookup over constant
// tables; the only outside call is the string resource of the imager library.
// Nothing is allocated and no output is written past the size the interface
// promises, so the binding libraries can pass fixed buffers straight through.
#include "VslSdkCommon/errors.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/errors_internal.h"
#include "common/platform.h"
#include "wwan/request_status.h"

namespace vsl::errors {
namespace {

// The library's own string resources, looked up by Win32 number.
struct StringResource {
  DWORD id;
  const char *text;
};

// Searched by id, so order does not matter. Ids may be missing: 31 and 1114, which kProprietary
// maps to, have no text here.
constexpr StringResource kStringTable[] = {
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

// One row of a table indexed by the code itself: the text to show and the Win32 number that later
// selects an exception type.
struct CodeText {
  const char *text;
  int win32;
};

// The position is the code: 5 is "Timed Out" with Win32 1460. Inserting or removing a row in the
// middle renumbers every row after it. A row missing at the end would still compile and leave a
// null text, so the array size must match the list.
constexpr std::array<CodeText, 36> kProprietary{{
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
}};
constexpr CodeText kProprietaryUndefined{"Undefined Error", 1003};

// Code 8 is the WLAN table's own "undefined" entry; it maps to itself.
constexpr std::array<CodeText, 20> kWlan{{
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
}};
constexpr const char *kWlanUndefined = "Undefined WLAN error";

// Profile codes are sparse (0 to 3, then 2011), so rows carry their code and are found by search,
// not by index.
struct ProfileText {
  int code;
  const char *text;
};
constexpr ProfileText kProfiles[] = {
    {0, "Invalid filename"},
    {1, "Invalid content type"},
    {2, "Invalid profile type"},
    {3, "No active profile has been set"},
    {2011, "Invalid profile"},
};
constexpr const char *kProfileUndefined = "Undefined Vaultra error";

struct BluetoothText {
  unsigned code;
  const char *text;
};
constexpr BluetoothText kBluetooth[] = {
    {0, ""},
    {5, "Access Denied. If Pairing, is it already paired? If Unpairing, is it already unpaired? "},
    {12, "Failed to pair, or the port can't be openned"},
    {31, "General failure"},
    {50, "This operating system does not support the requested operation."},
    {55, "Remote device not found"},
    {87, "Invalid parameter"},
    {1062, "Bluetooth not ready"},
};
// No number is appended to this text; it follows from the format string in FormatDetails. Code 77
// reads "Message:Unexpected error code  (77)".
constexpr const char *kBluetoothUnexpected = "Unexpected error code ";

constexpr const char *kUnknownSource = "Unknown";
// Stands in for the message when LibraryString or ImagerString has no text for the number.
constexpr const char *kNoString = "Winerror";

// Indexed by facility; 0x0C has no source of its own.
constexpr std::array<const char *, 14> kSources{{
    kUnknownSource,
    "VslSdkCommon.dll",
    "WinCE function in VslSdkCommon.dll",
    "Proprietary WinCE function in VslSdkCommon.dll",
    "Registry related function in VslSdkCommon.dll",
    "VslSdkCpp.dll",
    "VantorSolvaneNet.dll",
    "VslImagerCommon.dll",
    "VslImagerCommon.dll",
    "Summit sdc_sdk.lib",
    "WLAN related function in VslSdkCommon.dll",
    "Vaultra related function in VslSdkCommon.dll",
    kUnknownSource,
    "Bluetooth related function in VslSdkCommon.dll",
}};

// Bits 27..16 together: a code this scheme formed reads 0x701..0x70D there.
// Bits 31..28 are deliberately not examined.
constexpr DWORD kFacilityBase = 0x700;

// For 0xE7020037 this gives 0x702, which is facility 2, and CodeField gives 0x37, which is 55. The
// top four bits are masked away.
DWORD FacilityField(DWORD code) { return (code >> 16) & 0xFFFu; }
DWORD CodeField(DWORD code) { return code & 0xFFFFu; }

// The facility number when the field names one of ours, else 0.
DWORD KnownFacility(DWORD code) {
  const DWORD field = FacilityField(code);
  // The lower bound also keeps the subtraction from wrapping. The result is at most
  // FACILITY_BLUETOOTH, the last index of kSources, so a new facility needs both this bound and
  // that table extended.
  if (field > kFacilityBase && field <= kFacilityBase + FACILITY_BLUETOOTH) return field - kFacilityBase;
  return 0;
}

// Copies at most size - 1 units and always terminates, so size 4 turns "Write" into "Wri". A null
// or zero-sized output is skipped, which lets callers of the exported functions leave out a
// buffer. The text itself must not be null.
template <typename Char>
void CopyCut(Char *out, size_t size, const Char *text) {
  if (out == nullptr || size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && text[i] != Char{}; ++i) out[i] = text[i];
  out[i] = Char{};
}

// A cut at a byte limit may split a multibyte sequence; drop the partial tail
// so that widening the text later does not produce a replacement character.
void TrimPartialSequence(char *text, size_t length) {
  // Steps back over continuation bytes (10xxxxxx) to the byte that should lead them, then compares
  // the length that byte announces with what is present. If E2 82 AC was cut to E2 82, one
  // continuation byte is found but E2 announces three bytes in all, so the terminator moves onto
  // E2.
  size_t lead = length;
  size_t continuation = 0;
  while (lead > 0 && continuation < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0u) == 0x80u) {
    --lead;
    ++continuation;
  }
  // Only continuation bytes, or an empty text: there is no lead byte to judge by, so the text
  // stays as it is.
  if (lead == 0) return;
  const auto b = static_cast<unsigned char>(text[lead - 1]);
  size_t expected = 1;
  if ((b & 0xE0u) == 0xC0u) expected = 2;
  else if ((b & 0xF0u) == 0xE0u) expected = 3;
  else if ((b & 0xF8u) == 0xF0u) expected = 4;
  // A complete sequence passes untouched, as does a last byte that is plain ASCII, since expected
  // stays 1 for it.
  if (expected > 1 && continuation + 1 < expected) text[lead - 1] = '\0';
}

// Narrows a string resource into message (messageSize bytes, terminated),
// cut at a character boundary. Returns false when nothing could be converted.
bool Narrow(const WCHAR *text, int chars, char *message, size_t messageSize) {
  // chars is a count, so text needs no terminator. On a false return message has not been written.
  // messageSize must be at least 1, because messageSize - 1 is computed below.
  if (chars <= 0) return false;
  if (chars > static_cast<int>(kMaxResourceChars)) chars = static_cast<int>(kMaxResourceChars);
  // Up to three bytes per UTF-16 unit: a resource of any length we accept fits.
  char wide[kMaxResourceChars * 3 + 1];
  int bytes = 0;
  try {
    // With an explicit count the platform does not add a terminator, so one byte is held back for
    // the one written below. An exception here counts as nothing converted and does not travel on
    // to the C interface.
    bytes = WideCharToMultiByte(CP_ACP, 0, text, chars, wide, static_cast<int>(sizeof wide - 1), nullptr, nullptr);
  } catch (...) {
    bytes = 0;
  }
  if (bytes <= 0) return false;
  wide[bytes] = '\0';
  // The terminator needs a place too: 10 bytes into a buffer of 8 keep 7, and 8 bytes also keep 7.
  // Only a text that was really cut goes on to be trimmed.
  const size_t kept = static_cast<size_t>(bytes) < messageSize ? static_cast<size_t>(bytes) : messageSize - 1;
  std::memcpy(message, wide, kept);
  message[kept] = '\0';
  if (kept < static_cast<size_t>(bytes)) TrimPartialSequence(message, kept);
  return true;
}

// The imager library keeps the texts of its Win32 codes in its own string
// table; when it is not loaded or lacks the string there is nothing to show.
bool ImagerString(DWORD id, char *message, size_t messageSize) {
  WCHAR text[kMaxResourceChars + 1] = {};
  int chars = 0;
  try {
    // GetModuleHandleW neither loads the library nor adds a reference, so there is no handle to
    // free on any path.
    HMODULE module = GetModuleHandleW(u"\\VslImagerCommon");
    if (module == nullptr) return false;
    // The size passed includes the terminator, and the returned count leaves it out. Zero means
    // the string is not there.
    chars = LoadStringW(module, id, text, static_cast<int>(kMaxResourceChars + 1));
  } catch (...) {
    return false;
  }
  if (chars <= 0) return false;
  if (chars > static_cast<int>(kMaxResourceChars)) chars = static_cast<int>(kMaxResourceChars);
  // A text cut by the resource loader may end in half a surrogate pair.
  if (chars > 1 && text[chars - 1] >= 0xD800 && text[chars - 1] <= 0xDBFF) --chars;
  return Narrow(text, chars, message, messageSize);
}

// The detail text into a buffer of kDetailsSize bytes; returns the Win32 code.
int FormatDetails(DWORD code, char *details) {
  // text may point into this buffer until the final snprintf, so it is declared outside the switch
  // and not in the branches that fill it.
  char message[kDetailsSize] = {};
  const char *text = nullptr;
  int win32 = 0;
  const DWORD value = CodeField(code);

  // The facility picks the table and the low 16 bits are the key in it. 0xE7020037 matches no
  // case, so the default branch finds 55, "The specified network resource or device is no longer
  // available.", and the source is "WinCE function in VslSdkCommon.dll". A plain 0 also lands
  // there and reads "Success" from "Unknown".
  switch (FacilityField(code)) {
    // Both facilities share one table; only the source text tells them apart.
    case kFacilityBase + FACILITY_WINCE_PROPRIETARY:
    case kFacilityBase + FACILITY_IMAGER:
      text = proprietary_GetErrorString(value);
      win32 = proprietary_ToWinError(value);
      break;
    // From 20 up the text is the undefined one, while the number is the code itself: 25 comes back
    // as 25.
    case kFacilityBase + FACILITY_WLAN:
      text = wlan_GetErrorString(value);
      win32 = wlan_ToWinError(static_cast<int>(value));
      break;
    case kFacilityBase + FACILITY_PROFILES:
      text = vaultra_GetErrorString(static_cast<int>(value));
      win32 = static_cast<int>(vaultra_ToWinError(static_cast<int>(value)));
      break;
    case kFacilityBase + FACILITY_WWAN: {
      // Zero-filled, so the length scan below finds an end even if nothing was written.
      WCHAR wide[kDetailsSize] = {};
      WWANRequestStatusToString(value, wide, kDetailsSize, nullptr, 0);
      const size_t chars = std::char_traits<char16_t>::length(wide);
      if (!Narrow(wide, static_cast<int>(chars), message, sizeof message)) message[0] = '\0';
      text = message;
      // These statuses have no Win32 number. -1 is nonzero and has no case of its own in the
      // exception mappings, so it gets their default type.
      win32 = -1;
      break;
    }
    case kFacilityBase + FACILITY_BLUETOOTH:
      text = bluetooth_GetErrorString(value);
      win32 = static_cast<int>(value);
      break;
    case kFacilityBase + FACILITY_IMAGER_WIN:
      win32 = static_cast<int>(value);
      text = ImagerString(value, message, sizeof message) ? message : kNoString;
      break;
    default:
      win32 = static_cast<int>(value);
      text = LibraryString(value);
      if (text == nullptr) text = kNoString;
      break;
  }

  // snprintf returns the length the whole text would have needed, so a result of kDetailsSize or
  // more means it was cut. text must be non-null here, and every branch sees to that.
  const int written = std::snprintf(details, kDetailsSize, "Message:%s (%d) Source:%s", text, win32, SourceText(code));
  if (written < 0) {
    details[0] = '\0';
  } else if (static_cast<size_t>(written) >= kDetailsSize) {
    // The last byte holds the terminator, so a cut text is kDetailsSize - 1 bytes long.
    TrimPartialSequence(details, kDetailsSize - 1);
  }
  return win32;
}

// The names use slashes, the form JNI's FindClass takes. An empty name for 0 means there is
// nothing to throw.
const char *JavaClassFor(int win32) {
  switch (win32) {
    case 0:
      return "";
    case 13:
    case 87:
    case 122:
      return "java/lang/IllegalArgumentException";
    case 50:
      return "java/lang/UnsupportedOperationException";
    case 1011:
    case 1012:
    case 1013:
      return "java/io/IOException";
    default:
      return "java/lang/RuntimeException";
  }
}

// Not the same grouping as JavaClassFor: 122 is a format error here but an illegal argument there,
// while 14 and 160 have types of their own here and fall to RuntimeException there.
const char16_t *DotNetTypeFor(int win32) {
  switch (win32) {
    case 0:
      return u"";
    case 13:
    case 87:
    case 160:
      return u"System.ArgumentException";
    case 14:
      return u"System.OutOfMemoryException";
    case 50:
      return u"System.NotSupportedException";
    case 122:
      return u"System.FormatException";
    case 1011:
    case 1012:
    case 1013:
      return u"System.IO.IOException";
    default:
      return u"System.ApplicationException";
  }
}

// The wide detail text into kDetailsSize units; returns the Win32 code.
int FormatDetailsW(DWORD code, WCHAR *details) {
  char narrow[kDetailsSize] = {};
  // The text is built once in narrow form and then widened, so both forms carry the same wording
  // and number.
  const int win32 = FormatDetails(code, narrow);
  int chars = 0;
  try {
    // The narrow text is at most kDetailsSize - 1 bytes, so it widens to at
    // most kDetailsSize units with its terminator.
    chars = MultiByteToWideChar(CP_ACP, 0, narrow, -1, details, static_cast<int>(kDetailsSize));
  } catch (...) {
    chars = 0;
  }
  // A failed conversion loses only the text; the caller still gets the Win32 code.
  if (chars <= 0) details[0] = u'\0';
  return win32;
}

}  // namespace

// Returns a constant string the caller must not free, or null for an unknown id. FormatDetails
// replaces that null before formatting.
const char *LibraryString(DWORD id) {
  for (const StringResource &entry : kStringTable) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}

const char *SourceText(DWORD code) { return kSources[KnownFacility(code)]; }

}  // namespace vsl::errors

using namespace vsl::errors;

extern "C" {

// Assumes source has room for VSL_ERROR_SOURCE_SIZE bytes; no size is passed in to check.
VSL_API void vslsdkerrors_getFacilityName(DWORD code, char *source) {
  CopyCut(source, VSL_ERROR_SOURCE_SIZE, SourceText(code));
}

VSL_API int vslsdkerrors_getErrorDetails(DWORD code, char *details) {
  char text[kDetailsSize] = {};
  // Formatting goes to a local buffer first, because FormatDetails writes without a null check. A
  // caller that passes null details still receives the Win32 code.
  const int win32 = FormatDetails(code, text);
  CopyCut(details, kDetailsSize, text);
  return win32;
}

VSL_API int vslsdkerrors_getErrorDetailsW(DWORD code, WCHAR *details) {
  WCHAR text[kDetailsSize] = {};
  const int win32 = FormatDetailsW(code, text);
  CopyCut(details, kDetailsSize, text);
  return win32;
}

// Either output may be null independently of the other. The class follows from the Win32 number
// and not from the original code, so a proprietary 3 ("Bad Parameter", 87) gives
// IllegalArgumentException.
VSL_API int vslsdkerrors_getJavaExceptionInfo(DWORD code, char *className, char *message) {
  char text[kDetailsSize] = {};
  const int win32 = FormatDetails(code, text);
  CopyCut(className, VSL_ERROR_JAVA_CLASS_SIZE, JavaClassFor(win32));
  CopyCut(message, kDetailsSize, text);
  return win32;
}

VSL_API int vslsdkerrors_getDotNetExceptionInfo(DWORD code, WCHAR *typeName, WCHAR *message) {
  // The .NET binding passes its own codes as bare numbers.
  if ((code & 0xFFFF0000u) == 0) code |= VSL_MAKE_ERROR(FACILITY_SDK_NET, 0);
  // The facility added above changes the source, not the number. A bare 87 still yields
  // System.ArgumentException, and a bare 0 still yields an empty type name.
  WCHAR text[kDetailsSize] = {};
  const int win32 = FormatDetailsW(code, text);
  CopyCut(typeName, VSL_ERROR_DOTNET_TYPE_SIZE, DotNetTypeFor(win32));
  CopyCut(message, kDetailsSize, text);
  return win32;
}

VSL_API int wlan_ToWinError(int code) {
  // Negative codes are refused before the cast, which would otherwise turn them into huge sizes.
  // Codes without a row come back unchanged.
  if (code < 0 || static_cast<size_t>(code) >= kWlan.size()) return code;
  return kWlan[static_cast<size_t>(code)].win32;
}

VSL_API const char *wlan_GetErrorString(unsigned int code) {
  return code < kWlan.size() ? kWlan[code].text : kWlanUndefined;
}

// Profile code 0 is a real error ("Invalid filename"), so it must become 13; left at 0 it would
// read as success in the exception mappings. Code 3 has a text but no mapping and returns 3.
VSL_API unsigned int vaultra_ToWinError(int code) {
  if ((code >= 0 && code < 3) || code == 2011) return 13;
  return static_cast<unsigned int>(code);
}

VSL_API const char *vaultra_GetErrorString(int code) {
  for (const ProfileText &entry : kProfiles) {
    if (entry.code == code) return entry.text;
  }
  return kProfileUndefined;
}

VSL_API const char *bluetooth_GetErrorString(unsigned int code) {
  for (const BluetoothText &entry : kBluetooth) {
    if (entry.code == code) return entry.text;
  }
  return kBluetoothUnexpected;
}

// Uses the same bound as proprietary_ToWinError, so text and number always come from the same row.
// Codes from 36 up give "Undefined Error" and 1003.
VSL_API const char *proprietary_GetErrorString(unsigned int code) {
  return code < kProprietary.size() ? kProprietary[code].text : kProprietaryUndefined.text;
}

VSL_API int proprietary_ToWinError(unsigned int code) {
  return code < kProprietary.size() ? kProprietary[code].win32 : kProprietaryUndefined.win32;
}

}  // extern "C"

// Throws C++ exceptions, so it stands outside the extern "C" block. invalid_argument and
// length_error derive from logic_error and the default type does not, so a caller that wants them
// all must catch std::exception.
VSL_API void vslsdkerrors_throwError(DWORD code) {
  if (code == 0) return;
  char text[kDetailsSize] = {};
  const int win32 = FormatDetails(code, text);
  // A code can be nonzero and still mean success: 0xE7020000 has a facility but the number 0, and
  // nothing is thrown for it.
  if (win32 == 0) return;
  // Coarser than the Java and .NET mappings: 13, for example, is a plain runtime_error here. The
  // exception copies the text, so the local buffer may go out of scope.
  switch (win32) {
    case 87:
      throw std::invalid_argument(text);
    case 122:
      throw std::length_error(text);
    default:
      throw std::runtime_error(text);
  }
}
