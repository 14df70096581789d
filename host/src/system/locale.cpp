// GetLocaleInfoW and the default locale ids, from a table of the locales a
// terminal is sold with. The terminal's locale comes from its profile
// (VslHostSetSystemInfo); a bare host is en-US.
#include <cstring>
#include <string>

#include "internal.h"
#include "system/system_internal.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslhost::system {
namespace {

// One row of answers. Numbers are kept as text as well, since text is what most queries want;
// GetLocaleInfoW parses them back when a number is asked for. The fields point at string literals,
// so a pointer taken from a row stays valid for the life of the process.
struct Locale {
  LCID id;
  const char16_t *language;     // LOCALE_ILANGUAGE, hexadecimal as the platform writes it
  const char16_t *englishLanguage;
  const char16_t *abbrevLanguage;
  const char16_t *englishCountry;
  const char16_t *country;      // LOCALE_ICOUNTRY, the international dialling code
  const char16_t *iso639;
  const char16_t *iso3166;
  const char16_t *ansiCodePage;
  const char16_t *oemCodePage;
  const char16_t *decimal;
  const char16_t *thousand;
  const char16_t *list;
};

// A row here is all it takes for VslHostSetSystemInfo to accept a locale. The language text must
// spell the same value as the id, because lookups compare the id while LOCALE_ILANGUAGE answers
// from the text. The row for 0x0409 has to stay: it is the default when no profile is set.
constexpr Locale kLocales[] = {
    {0x0409, u"0409", u"English", u"ENU", u"United States", u"1", u"en", u"US", u"1252", u"437", u".", u",", u","},
    {0x0809, u"0809", u"English", u"ENG", u"United Kingdom", u"44", u"en", u"GB", u"1252", u"850", u".", u",", u","},
    {0x0C09, u"0c09", u"English", u"ENA", u"Australia", u"61", u"en", u"AU", u"1252", u"850", u".", u",", u","},
    {0x1009, u"1009", u"English", u"ENC", u"Canada", u"2", u"en", u"CA", u"1252", u"850", u".", u",", u","},
    {0x0407, u"0407", u"German", u"DEU", u"Germany", u"49", u"de", u"DE", u"1252", u"850", u",", u".", u";"},
    {0x040C, u"040c", u"French", u"FRA", u"France", u"33", u"fr", u"FR", u"1252", u"850", u",", u"\u00A0", u";"},
    {0x0C0A, u"0c0a", u"Spanish", u"ESN", u"Spain", u"34", u"es", u"ES", u"1252", u"850", u",", u".", u";"},
    {0x0410, u"0410", u"Italian", u"ITA", u"Italy", u"39", u"it", u"IT", u"1252", u"850", u",", u".", u";"},
    {0x0413, u"0413", u"Dutch", u"NLD", u"Netherlands", u"31", u"nl", u"NL", u"1252", u"850", u",", u".", u";"},
    {0x0416, u"0416", u"Portuguese", u"PTB", u"Brazil", u"55", u"pt", u"BR", u"1252", u"850", u",", u".", u";"},
    {0x0411, u"0411", u"Japanese", u"JPN", u"Japan", u"81", u"ja", u"JP", u"932", u"932", u".", u",", u","},
    {0x0804, u"0804", u"Chinese", u"CHS", u"People's Republic of China", u"86", u"zh", u"CN", u"936", u"936", u".", u",", u","},
};

// Matches the whole id, so a bare language such as 0x0009 finds nothing rather than some English
// row.
const Locale *Find(LCID id) {
  for (const Locale &l : kLocales)
    if (l.id == id) return &l;
  return nullptr;
}

// The text of one LCTYPE, or null when the host does not answer it.
const char16_t *Text(const Locale &l, LCTYPE type) {
  // The type must arrive without its modifier bits, or no case matches and the query is refused.
  switch (type) {
    case LOCALE_ILANGUAGE: return l.language;
    case LOCALE_SENGLANGUAGE: return l.englishLanguage;
    case LOCALE_SABBREVLANGNAME: return l.abbrevLanguage;
    case LOCALE_SENGCOUNTRY: return l.englishCountry;
    case LOCALE_ICOUNTRY: return l.country;
    case LOCALE_SISO639LANGNAME: return l.iso639;
    case LOCALE_SISO3166CTRYNAME: return l.iso3166;
    case LOCALE_IDEFAULTANSICODEPAGE: return l.ansiCodePage;
    case LOCALE_IDEFAULTCODEPAGE: return l.oemCodePage;
    case LOCALE_SDECIMAL: return l.decimal;
    case LOCALE_STHOUSAND: return l.thousand;
    case LOCALE_SLIST: return l.list;
    default: return nullptr;
  }
}

// Lists the types whose text is digits throughout, which the parsing loop in GetLocaleInfoW
// depends on. A numeric type added to Text must be added here too before it can be returned as a
// number.
bool Numeric(LCTYPE type) {
  return type == LOCALE_ILANGUAGE || type == LOCALE_ICOUNTRY || type == LOCALE_IDEFAULTANSICODEPAGE ||
         type == LOCALE_IDEFAULTCODEPAGE;
}

}  // namespace

bool KnownLocale(LCID id) { return Find(id) != nullptr; }

}  // namespace vslhost::system

using namespace vslhost;
using namespace vslhost::system;

extern "C" VSLHOST_API LCID GetUserDefaultLCID(void) {
  EnsureBooted();
  // Read afresh on each call, so a later VslHostSetSystemInfo shows at once.
  return CurrentInfo().localeId;
}

extern "C" VSLHOST_API LCID GetSystemDefaultLCID(void) { return GetUserDefaultLCID(); }

extern "C" VSLHOST_API int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int dataChars) {
  EnsureBooted();
  // A null buffer is accepted only with a size of 0, which asks for the length needed.
  if (dataChars < 0 || (dataChars > 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The placeholder ids have no rows of their own, so they are resolved before the lookup.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL)
    locale = CurrentInfo().localeId;
  const Locale *l = Find(locale);
  // The terminal's own id was checked against the table when it was set, so a miss comes from an
  // id the caller named.
  if (l == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Has to be read before the modifier bits are cleared below.
  const bool asNumber = (type & LOCALE_RETURN_NUMBER) != 0;
  // No user overrides exist here, and the text is UTF-16 either way.
  type &= ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  const char16_t *text = Text(*l, type);
  // Asking for LOCALE_SDECIMAL as a number ends here, since "." has no numeric value.
  if (text == nullptr || (asNumber && !Numeric(type))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (asNumber) {
    // The number in place of the text: a DWORD, two characters' room.
    const std::u16string s(text);
    DWORD n = 0;
    // Only the language id is hexadecimal: "0c09" runs 0, 12, 192, 3081, which is 0x0C09, while
    // "1252" is read in base 10. Setting bit 0x20 lets letters of either case count.
    for (char16_t c : s) n = n * (type == LOCALE_ILANGUAGE ? 16u : 10u) + static_cast<DWORD>(c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10);
    // Sizes are in characters even for a number: 4 bytes over 2 gives 2.
    constexpr int kChars = sizeof(DWORD) / sizeof(WCHAR);
    if (dataChars == 0) return kChars;
    if (dataChars < kChars) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Copied bytewise because a character buffer need not be aligned for a DWORD.
    std::memcpy(data, &n, sizeof n);
    return kChars;
  }
  // Counts the terminator, so "1252" needs 5.
  const int needed = static_cast<int>(std::char_traits<char16_t>::length(text)) + 1;
  if (dataChars == 0) return needed;
  // A short buffer is left untouched; no part of the text is written.
  if (dataChars < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, text, static_cast<size_t>(needed) * sizeof(WCHAR));
  return needed;
}
