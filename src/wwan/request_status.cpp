/*
 * Turns a request status number into a message and the name of a .NET exception type. The number
 * indexes a constant table, and numbers beyond it share one fallback entry, so a lookup always
 * yields two usable strings. The exported function copies them into the caller's buffers, cutting
 * what does not fit.
 */
#include "wwan/request_status.h"

#include <array>
#include <cstddef>

#include "VslSdkCommon/errors.h"

namespace vsl::wwan {
namespace {

// The position is the status code, so the order must not change and a new status goes at the end,
// with the array's size raised.
constexpr std::array<RequestStatusText, 11> kStatusTexts{{
    {u"Request made successfully", u""},
    {u"The request was not successfully issued.", u"System.SystemException"},
    {u"The request failed because the API was not initialized.", u"System.ApplicationException"},
    {u"The request failed because the driver is not running, or the version is incompatable.",
     u"System.SystemException"},
    {u"The request failed because a parameter specified by the application was not valid.",
     u"System.ApplicationException"},
    {u"The request failed because the handle specified was not a valid event (and not null).",
     u"System.ApplicationException"},
    {u"The request failed because of a memory allocation failure.", u"System.SystemException"},
    {u"The request failed because an internal buffer was too small.", u"System.SystemException"},
    {u"The request failed because the driver was not in the correct state at the time the request was issued.",
     u"System.SystemException"},
    {u"The request failed because the appropriate access flag was not set.", u"System.ApplicationException"},
    {u"The request failed because the requested functionality is not supported.", u"System.NotSupportedException"},
}};

constexpr RequestStatusText kInvalidStatus{u"The errorCode provided is not a valid WwanRequestStatus",
                                           u"System.SystemException"};

// Copies as much of text as fits, always terminated; chars is at least 1.
void CopyCut(WCHAR *out, unsigned chars, const char16_t *text) noexcept {
  // Leaves room for the terminator: with chars 4, "Request" becomes "Req" and a null; with chars 1
  // only the null is written.
  unsigned i = 0;
  for (; i + 1 < chars && text[i] != u'\0'; ++i) out[i] = text[i];
  out[i] = u'\0';
}

}  // namespace

RequestStatusText RequestStatusTextOf(unsigned code) noexcept {
  // Codes 0 to 10 are in the table; 11 and above get the fallback.
  return code < kStatusTexts.size() ? kStatusTexts[code] : kInvalidStatus;
}

}  // namespace vsl::wwan

extern "C" VSL_API void WWANRequestStatusToString(unsigned code, WCHAR *message, unsigned messageChars,
                                                  WCHAR *typeName, unsigned typeNameChars) {
  // Without room for a message nothing is written, not even the type name. The type name itself is
  // optional.
  if (message == nullptr || messageChars == 0) return;
  const vsl::wwan::RequestStatusText entry = vsl::wwan::RequestStatusTextOf(code);
  vsl::wwan::CopyCut(message, messageChars, entry.text);
  if (typeName != nullptr && typeNameChars != 0) vsl::wwan::CopyCut(typeName, typeNameChars, entry.typeName);
}
