// System time: GetSystemTime, GetLocalTime and the SYSTEMTIME/FILETIME
// conversions (100 ns since 1601-01-01, UTC).
#include <time.h>

#include <cstdint>

#include "internal.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

namespace vslhost::system {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// 864,000,000,000, too large for 32 bits; the int64_t factor keeps the product in 64.
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDaysTo1970 = 134774;

// 2000 is a leap year, 1900 is not.
bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly, so it must be 1 to 12; SystemTimeToFileTime tests the
// month first in the same condition.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

// Days since 1601-01-01 of a civil date (proleptic Gregorian), and back;
// the civil-from-days arithmetic of Howard Hinnant's date algorithms,
// shifted to the platform's epoch.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls last. 1601-01-01 becomes year 1600, era 4, day 306 of that year, and the sum at the end
  // comes to 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Gives the days before a month counted from March: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + kDaysTo1970;
}

void CivilFromDays(int64_t days, int64_t &y, unsigned &m, unsigned &d) {
  // Undoes DaysFromCivil: day 0 becomes 584694, which is era 4 and day 306, and ends as
  // 1601-01-01.
  const int64_t z = days - kDaysTo1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Without this the last day of a 400-year era,
  // 146096, would land in year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Expects ticks below 2^63, as FileTimeToSystemTime ensures, so that the year fits a WORD.
void FromTicks(uint64_t ticks, SYSTEMTIME &st) {
  const auto days = static_cast<int64_t>(ticks / kTicksPerDay);
  const uint64_t inDay = ticks % kTicksPerDay;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // Sunday is 0, so day 0 gives 1.
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wHour = static_cast<WORD>(inDay / (3600 * kTicksPerSecond));
  st.wMinute = static_cast<WORD>(inDay / (60 * kTicksPerSecond) % 60);
  st.wSecond = static_cast<WORD>(inDay / kTicksPerSecond % 60);
  // A millisecond is 10000 ticks; anything finer is dropped.
  st.wMilliseconds = static_cast<WORD>(inDay / 10000 % 1000);
}

uint64_t NowTicks() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds are moved to the 1601 epoch before scaling, and nanoseconds become ticks by dividing
  // by 100.
  return static_cast<uint64_t>((static_cast<int64_t>(ts.tv_sec) + kDaysTo1970 * 86400) * kTicksPerSecond +
                               ts.tv_nsec / 100);
}

}  // namespace
}  // namespace vslhost::system

using namespace vslhost;
using namespace vslhost::system;

extern "C" VSLHOST_API void GetSystemTime(LPSYSTEMTIME systemTime) {
  // A null pointer is ignored; the call has no way to report it.
  if (systemTime != nullptr) FromTicks(NowTicks(), *systemTime);
}

extern "C" VSLHOST_API void GetLocalTime(LPSYSTEMTIME systemTime) {
  if (systemTime == nullptr) return;
  // The terminal's clock runs in the Linux process's time zone (TZ).
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  // The offset is in seconds east of UTC and includes daylight saving: two hours ahead adds 7200
  // seconds, or 72,000,000,000 ticks.
  const int64_t offset = static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
  FromTicks(static_cast<uint64_t>(static_cast<int64_t>(NowTicks()) + offset), *systemTime);
}

extern "C" VSLHOST_API BOOL SystemTimeToFileTime(const SYSTEMTIME *systemTime, LPFILETIME fileTime) {
  if (systemTime == nullptr || fileTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME &s = *systemTime;
  // The day of the week is not checked, as on the platform: it is ignored.
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
      s.wDay > DaysInMonth(s.wYear, s.wMonth) || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
      s.wMilliseconds > 999) {
    // 2023-02-29 is refused here, not rolled over to March, and the output is left as it was.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Not negative, because years before 1601 were refused, so the cast to unsigned below keeps the
  // value.
  const int64_t days = DaysFromCivil(s.wYear, s.wMonth, s.wDay);
  const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay +
                         ((s.wHour * 60u + s.wMinute) * 60u + s.wSecond) * static_cast<uint64_t>(kTicksPerSecond) +
                         s.wMilliseconds * 10000ull;
  fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return TRUE;
}

extern "C" VSLHOST_API BOOL FileTimeToSystemTime(const FILETIME *fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  const uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  // Times from 0x8000000000000000 on are not times (year 30828 and later).
  if (ticks >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FromTicks(ticks, *systemTime);
  return TRUE;
}
