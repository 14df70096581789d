// KernelIoControl and the handler the terminal installs behind it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

// Holds the arguments of the latest request and the number of requests so far, so a test can tell
// both what reached the handler and whether anything did.
struct Seen {
  int calls = 0;
  DWORD code = 0;
  LPVOID in = nullptr;
  DWORD inSize = 0;
  LPVOID out = nullptr;
  DWORD outSize = 0;
  LPDWORD returned = nullptr;
};

// Stands in for the terminal's handler. It notes each request first, so failed ones are counted
// too, and answers just one shape of request: device info with a four-byte input and room for at
// least 20 bytes. It does not look at the input's value.
BOOL Recording(void *context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  auto *s = static_cast<Seen *>(context);
  *s = {s->calls + 1, code, in, inSize, out, outSize, returned};
  if (code == IOCTL_HAL_GET_DEVICE_INFO && inSize == 4 && out != nullptr && outSize >= 20) {
    // Eight characters and the terminator, two bytes each, make 18.
    std::memcpy(out, u"PocketPC", 18);
    if (returned != nullptr) *returned = 18;
    return TRUE;
  }
  return FALSE;  // fails without saying why
}

class SystemTest : public vsltest::HostTest {};

TEST_F(SystemTest, WithoutAHandlerEveryRequestIsUnsupported) {
  DWORD spi = SPI_GETPLATFORMTYPE;
  BYTE out[64];
  DWORD returned = 0;
  // Clears the error first, so the code checked below must come from the call and not from
  // something earlier.
  SetLastError(0);
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &spi, sizeof spi, out, sizeof out, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(SystemTest, RequestsReachTheHandlerWithTheirArguments) {
  Seen seen;
  VslHostSetOalHandler(&Recording, &seen);
  DWORD spi = SPI_GETPLATFORMTYPE;
  WCHAR out[32] = {};
  DWORD returned = 0;
  ASSERT_TRUE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &spi, sizeof spi, out, sizeof out, &returned));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, IOCTL_HAL_GET_DEVICE_INFO);
  // The pointers must be the caller's own, not copies: the handler writes straight into the
  // caller's buffer and returned count.
  EXPECT_EQ(seen.in, &spi);
  EXPECT_EQ(seen.inSize, 4u);
  EXPECT_EQ(seen.out, out);
  EXPECT_EQ(seen.outSize, sizeof out);
  EXPECT_EQ(seen.returned, &returned);
  EXPECT_EQ(std::u16string(out), u"PocketPC");
  EXPECT_EQ(returned, 18u);

  // A handler failing silently still reports a reason.
  SetLastError(0);
  // Recording does not know this code and returns FALSE without setting an error. With the error
  // cleared just before, the host has to supply ERROR_GEN_FAILURE itself.
  EXPECT_FALSE(KernelIoControl(0x01013FFC, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));

  // A null handler removes the current one. After that the answer is the same as on a host that
  // never had one.
  VslHostSetOalHandler(nullptr, nullptr);
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &spi, sizeof spi, out, sizeof out, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // One answered request and one silent failure. The request made after the removal must not have
  // arrived.
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(SystemTest, ResetRemovesTheHandler) {
  Seen seen;
  VslHostSetOalHandler(&Recording, &seen);
  VslHostReset();
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // The handler must not be called after the reset, since its context belongs to whoever installed
  // it and may be gone by then.
  EXPECT_EQ(seen.calls, 0);
}

// A handler that blocks until told to finish.
struct Slow {
  // The three flags mark a fixed order: the handler sets entered, the test sets release, the
  // handler sets finished. They are atomic because different threads read and write them.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};

BOOL SlowHandler(void *context, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  auto *s = static_cast<Slow *>(context);
  // Set before the wait, so the test knows that the call is inside the handler before it tries to
  // remove it.
  s->entered = true;
  while (!s->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s->finished = true;
  return TRUE;
}

// Removing a handler must not return while a call is still running in it, because the caller may
// free the context right afterwards. One thread is held inside the handler, another removes it,
// and the test watches which finishes first.
TEST_F(SystemTest, RemovingTheHandlerWaitsForCallsStillInIt) {
  Slow slow;
  VslHostSetOalHandler(&SlowHandler, &slow);
  std::thread caller([] { KernelIoControl(1, nullptr, 0, nullptr, 0, nullptr); });
  while (!slow.entered.load()) std::this_thread::yield();

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    VslHostSetOalHandler(nullptr, nullptr);
    removed = true;
  });
  // Gives the remover time to return too early. If that thread starts late, the check below still
  // holds, so a slow machine cannot make the test fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed.load());  // the old handler's context is still in use
  // Must come before the join: the remover waits for the handler, and the handler waits for this
  // flag.
  slow.release = true;
  remover.join();
  // Checked before caller is joined, so it is the remover's wait, not the join of the other
  // thread, that guarantees the handler had finished.
  EXPECT_TRUE(slow.finished.load());
  caller.join();
}

// A handler may replace itself without waiting for its own call.
BOOL SelfRemoving(void *, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  // This runs inside the very call that a removal would wait for. If the host waited for that call
  // as well, it would never return.
  VslHostSetOalHandler(nullptr, nullptr);
  return TRUE;
}

TEST_F(SystemTest, AHandlerCanRemoveItself) {
  VslHostSetOalHandler(&SelfRemoving, nullptr);
  EXPECT_TRUE(KernelIoControl(1, nullptr, 0, nullptr, 0, nullptr));
  // The first call still gets its TRUE although the handler was removed during it; the second
  // finds no handler.
  EXPECT_FALSE(KernelIoControl(1, nullptr, 0, nullptr, 0, nullptr));
}

// --- version -------------------------------------------------------------------

TEST_F(SystemTest, VersionIsFiveZeroWithTheTerminalsBuildAndPlatform) {
  OSVERSIONINFOW v{};
  // The caller states the size of the structure before the call, and the call checks it: one byte
  // less is refused further down.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwMinorVersion, 0u);
  EXPECT_EQ(v.dwBuildNumber, 1400u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_CE));
  EXPECT_EQ(v.szCSDVersion[0], 0);

  // Replaces the build number, the platform and the default locale together; this test looks at
  // the build number.
  const VslSystemInfo info{2120, VER_PLATFORM_WIN32_CE, 0x0407};
  ASSERT_TRUE(VslHostSetSystemInfo(&info));
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwBuildNumber, 2120u);
  VslHostReset();
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwBuildNumber, 1400u) << "a reset host answers the defaults";

  v.dwOSVersionInfoSize = sizeof v - 1;
  EXPECT_FALSE(GetVersionExW(&v));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(GetVersionExW(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The locale is the field at fault: settings with a locale the host does not know are refused.
  const VslSystemInfo unknownLocale{1, 3, 0x7777};
  EXPECT_FALSE(VslHostSetSystemInfo(&unknownLocale));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// --- time ------------------------------------------------------------------------

struct TimeCase {
  // The fields run year, month, day of week, day, then the time. {1970, 1, 4, 1, ...} is thus 1
  // January 1970, a Thursday, with Sunday counted as 0.
  SYSTEMTIME st;  // wDayOfWeek as the conversion back fills it
  // Counted in steps of 100 nanoseconds from 1 January 1601, so one second is 10000000.
  uint64_t fileTime;
};

class SystemTimeTest : public vsltest::HostTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(SystemTimeTest, ConvertsBothWays) {
  const TimeCase &c = GetParam();
  SYSTEMTIME in = c.st;
  // None of the cases falls on a Saturday, so the comparison below also proves that the way back
  // works out the weekday from the date.
  in.wDayOfWeek = 6;  // ignored going in
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
  // The two halves are joined by shifting, which does not depend on how FILETIME is aligned or
  // laid out in memory.
  EXPECT_EQ((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  // A comparison of raw bytes is valid here because the structure is eight 16-bit fields with no
  // padding between them.
  EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0)
      << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow " << back.wDayOfWeek << " " << back.wHour << ":"
      << back.wMinute << ":" << back.wSecond << "." << back.wMilliseconds;
}

// The dates sit at edges of the calendar: the zero point, the Unix epoch at 11644473600 seconds,
// the day after February in 1900, which had no leap day, and the leap day of 2000, which did. The
// milliseconds count too: 789 of them add 7890000 steps.
INSTANTIATE_TEST_SUITE_P(System, SystemTimeTest,
                         ::testing::Values(TimeCase{{1601, 1, 1, 1, 0, 0, 0, 0}, 0},  // a Monday
                                           TimeCase{{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
                                           TimeCase{{1900, 3, 4, 1, 0, 0, 0, 0}, 94405824000000000ull},
                                           TimeCase{{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
                                           TimeCase{{9999, 12, 5, 31, 23, 59, 59, 999}, 2650467743999990000ull}));

TEST_F(SystemTest, FieldsOutOfRangeAreRefused) {
  // Each entry breaks one field and keeps the others valid. The third number is the weekday, so
  // {1900, 2, 0, 29, ...} is 29 February 1900, which did not exist. 1600 lies before the zero
  // point.
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0},  {2024, 0, 0, 1, 0, 0, 0, 0},   {2024, 13, 0, 1, 0, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0, 0, 0},    {1900, 2, 0, 29, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0},
      {2024, 4, 0, 31, 0, 0, 0, 0},   {2024, 1, 0, 1, 24, 0, 0, 0},  {2024, 1, 0, 1, 0, 60, 0, 0},
      {2024, 1, 0, 1, 0, 0, 60, 0},   {2024, 1, 0, 1, 0, 0, 0, 1000}, {30828, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const SYSTEMTIME &st : bad) {
    FILETIME ft{7, 7};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The counterpart to the refused 29 February 2023: 2024 is a leap year, so the same day must
  // pass.
  SYSTEMTIME leap{2024, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  // The top bit of the 64-bit count is set, which is beyond what the conversion accepts.
  const FILETIME tooLate{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
}

TEST_F(SystemTest, SystemTimeIsTheClocksUtc) {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Turns 100-nanosecond steps into seconds, then moves the zero point from 1601 to 1970. It is
  // the same distance as in the 1970 case above: 116444736000000000 / 10000000 = 11644473600.
  const auto unixSeconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The two clocks are read one after the other and cut to whole seconds, so a small difference is
  // normal.
  EXPECT_LE(std::abs(now - unixSeconds), 2);
}

TEST_F(SystemTest, LocalTimeIsInTheProcesssTimeZone) {
  const char *old = std::getenv("TZ");
  // The text is copied because setenv below may invalidate the pointer from getenv. After that,
  // old serves only to tell whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  auto ticksOf = [](const SYSTEMTIME &st) {
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  };
  // POSIX counts the offset westward, so the minus sign means east of UTC.
  setenv("TZ", "<+0230>-2:30", 1);  // two and a half hours east of UTC
  tzset();
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  // One minute is 600000000 steps of 100 nanoseconds, so the expected result is 2 * 60 + 30 = 150.
  // The tolerance of one minute below covers the time between the two reads.
  const int64_t minutes = (ticksOf(local) - ticksOf(utc)) / 600000000;
  // Puts the zone back before the check, for the tests that follow in this process. A variable
  // that was not set is removed again, because an empty TZ is not the same as none.
  if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_NEAR(static_cast<double>(minutes), 150.0, 1.0);
}

// --- locale -----------------------------------------------------------------------

struct LocaleCase {
  LCID locale;
  LCTYPE type;
  std::u16string text;
};

class LocaleTest : public vsltest::HostTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(LocaleTest, AnswersTheTextWithItsSizeRules) {
  const LocaleCase &c = GetParam();
  // The size counts characters, not bytes, and includes the terminator: 1252 needs 5.
  const int needed = static_cast<int>(c.text.size()) + 1;
  EXPECT_EQ(GetLocaleInfoW(c.locale, c.type, nullptr, 0), needed) << "size query counts the terminator";
  WCHAR buf[64];
  ASSERT_EQ(GetLocaleInfoW(c.locale, c.type, buf, 64), needed);
  EXPECT_EQ(std::u16string(buf), c.text);
  SetLastError(0);
  // One character too few must fail with 0 and must not return a shortened text.
  EXPECT_EQ(GetLocaleInfoW(c.locale, c.type, buf, needed - 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The first two cases go through the default locale and rely on it being 0x0409 at the start of a
// test. LOCALE_NOUSEROVERRIDE must be stripped before the type is looked up, and the language
// number is text of four lower-case hex digits, as in 040c.
INSTANTIATE_TEST_SUITE_P(
    System, LocaleTest,
    ::testing::Values(LocaleCase{LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, u"English"},
                      LocaleCase{LOCALE_SYSTEM_DEFAULT, LOCALE_SENGCOUNTRY, u"United States"},
                      LocaleCase{0x0409, LOCALE_SISO639LANGNAME, u"en"},
                      LocaleCase{0x0409, LOCALE_SISO3166CTRYNAME, u"US"},
                      LocaleCase{0x0409, LOCALE_IDEFAULTANSICODEPAGE, u"1252"},
                      LocaleCase{0x0409, LOCALE_SDECIMAL, u"."},
                      LocaleCase{0x0409, LOCALE_STHOUSAND | LOCALE_NOUSEROVERRIDE, u","},
                      LocaleCase{0x0409, LOCALE_ILANGUAGE, u"0409"},
                      LocaleCase{0x0407, LOCALE_SDECIMAL, u","},
                      LocaleCase{0x0407, LOCALE_STHOUSAND, u"."},
                      LocaleCase{0x040C, LOCALE_ILANGUAGE, u"040c"},
                      LocaleCase{0x0411, LOCALE_IDEFAULTANSICODEPAGE, u"932"}));

TEST_F(SystemTest, LocaleDefaultsFollowTheTerminalAndUnknownsAreRefused) {
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  const VslSystemInfo german{1400, VER_PLATFORM_WIN32_CE, 0x0407};
  ASSERT_TRUE(VslHostSetSystemInfo(&german));
  EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0407u);
  WCHAR buf[32];
  // LOCALE_USER_DEFAULT must be resolved at the time of the call, so it follows the locale that
  // was just set.
  ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, buf, 32), 0);
  EXPECT_EQ(std::u16string(buf), u"German");

  EXPECT_EQ(GetLocaleInfoW(0x7777, LOCALE_SENGLANGUAGE, buf, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The two failures are told apart: an unknown locale is a bad parameter, while an unknown type
  // for a known locale is bad flags.
  EXPECT_EQ(GetLocaleInfoW(0x0409, 0x0FFF, buf, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // A null buffer is allowed only with size 0, which asks for the length.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SENGLANGUAGE, nullptr, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  DWORD n = 0;
  // With LOCALE_RETURN_NUMBER the buffer receives a DWORD instead of text. Its size is still given
  // in characters, so 2 stands for four bytes, and 2 is also the result.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&n), 2), 2);
  EXPECT_EQ(n, 0x0409u);
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&n), 2), 2);
  // The code page text is read as decimal, while the language text 0409 above is read as hex and
  // gives 0x0409.
  EXPECT_EQ(n, 1252u);
  // The decimal separator has no numeric form, so asking for it as a number is refused.
  EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_SDECIMAL | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&n), 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// --- system parameters ------------------------------------------------------------

TEST_F(SystemTest, PlatformTypeAndOemInfoAreTheOemLayersAnswers) {
  WCHAR out[32] = {};
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof out, out, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << "no terminal, no OEM layer";

  Seen seen;
  VslHostSetOalHandler(&Recording, &seen);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof out, out, 0));
  EXPECT_EQ(std::u16string(out), u"PocketPC");
  // The call is passed on as the same device info request that KernelIoControl would send, so
  // Recording answers both.
  EXPECT_EQ(seen.code, IOCTL_HAL_GET_DEVICE_INFO);
  EXPECT_EQ(seen.inSize, 4u);
  EXPECT_EQ(seen.outSize, sizeof out) << "uiParam is the buffer's size in bytes";

  // With a handler installed, a null buffer is still refused by the host itself; the call count at
  // the end shows that neither bad request reached the handler.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof out, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SystemParametersInfoW(0x0030 /* a desktop action */, sizeof out, out, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(seen.calls, 1);
}

// --- local heap ---------------------------------------------------------------------

TEST_F(SystemTest, LocalAllocGivesFixedBlocksAndLocalFreeTakesOnlyThose) {
  auto *zeroed = static_cast<BYTE *>(LocalAlloc(LPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  HLOCAL fixed = LocalAlloc(LMEM_FIXED, 16);
  ASSERT_NE(fixed, nullptr);
  std::memset(fixed, 0xAB, 16);
  HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr) << "an empty block is a block";
  // A block of size 0 still needs an address of its own, so that it can be freed separately.
  EXPECT_NE(empty, fixed);

  EXPECT_EQ(LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(LocalFree(zeroed), nullptr);
  // Nothing is allocated between the two frees, so the address cannot have been given out again in
  // the meantime.
  EXPECT_EQ(LocalFree(zeroed), zeroed) << "freed already";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A stack variable has a valid address but is not a block of this heap.
  int local = 0;
  EXPECT_EQ(LocalFree(&local), &local);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_EQ(LocalFree(fixed), nullptr);
  EXPECT_EQ(LocalFree(empty), nullptr);
}

}  // namespace

namespace {

// An OEM layer that answers the memory requests with what a test set.
struct Memory {
  // The byte count the handler claims to have written. Lowering it turns a full answer into a
  // short one without touching the data.
  DWORD returnedStatus = sizeof(MEMORYSTATUS);
  DWORD division = SYSMEM_MUSTREBOOT;
  // Takes the number passed to SetSystemMemoryDivision, to show that it arrived.
  DWORD asked = 0;
};

// Answers the status request and the two division requests from the Memory object and refuses the
// rest. Store information falls into the refused group, which the test below uses.
BOOL MemoryLayer(void *context, DWORD code, LPVOID in, DWORD, LPVOID out, DWORD outSize, LPDWORD returned) {
  auto *m = static_cast<Memory *>(context);
  switch (code) {
    case VSL_OAL_MEMORY_STATUS: {
      MEMORYSTATUS s{};
      s.dwLength = 1;  // the host's own length wins
      s.dwAvailPhys = 77;
      // Copies no more than the caller's buffer holds, while the count reported on the next line
      // is whatever the test chose.
      std::memcpy(out, &s, outSize < sizeof s ? outSize : sizeof s);
      *returned = m->returnedStatus;
      return TRUE;
    }
    case VSL_OAL_GET_MEMORY_DIVISION: {
      // Store pages, RAM pages and page size, in the order in which GetSystemMemoryDivision hands
      // them out. Three different numbers would reveal a swap.
      const DWORD d[3] = {1, 2, 4096};
      std::memcpy(out, d, sizeof d);
      *returned = sizeof d;
      return TRUE;
    }
    case VSL_OAL_SET_MEMORY_DIVISION:
      std::memcpy(&m->asked, in, 4);
      std::memcpy(out, &m->division, 4);
      *returned = 4;
      return TRUE;
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
}

}  // namespace

TEST_F(SystemTest, MemoryQueriesAskTheOemLayerAndCheckItsAnswers) {
  MEMORYSTATUS status{};
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof status) << "no terminal: zeros";
  EXPECT_EQ(status.dwAvailPhys, 0u);
  STORE_INFORMATION store{};
  EXPECT_FALSE(GetStoreInformation(&store));
  EXPECT_EQ(SetSystemMemoryDivision(5), SYSMEM_FAILED);

  Memory m;
  VslHostSetOalHandler(&MemoryLayer, &m);
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwLength, sizeof status);
  EXPECT_EQ(status.dwAvailPhys, 77u);
  // The handler still writes the 77, but claims only 8 bytes. The host has to judge by the claimed
  // count and return zeros rather than half an answer.
  m.returnedStatus = 8;
  GlobalMemoryStatus(&status);
  EXPECT_EQ(status.dwAvailPhys, 0u) << "a short answer is no answer";
  DWORD storePages = 0, ramPages = 0, page = 0;
  ASSERT_TRUE(GetSystemMemoryDivision(&storePages, &ramPages, &page));
  EXPECT_EQ(ramPages, 2u);
  EXPECT_FALSE(GetSystemMemoryDivision(nullptr, &ramPages, &page));
  EXPECT_EQ(SetSystemMemoryDivision(9), SYSMEM_MUSTREBOOT);
  EXPECT_EQ(m.asked, 9u);
  // The request itself succeeds; it is the result value that the host does not recognise and turns
  // into SYSMEM_FAILED.
  m.division = 17;
  EXPECT_EQ(SetSystemMemoryDivision(9), SYSMEM_FAILED) << "an answer outside the four results";
  EXPECT_FALSE(GetStoreInformation(&store)) << "a request the layer does not answer";
  // m lives on this stack frame, so the handler must be taken out before the test returns.
  VslHostSetOalHandler(nullptr, nullptr);
}

TEST_F(SystemTest, TheListboxClassKeepsItsItemsSortedOrInOrder) {
  struct Case {
    DWORD style;
    std::vector<std::u16string> expected;
  };
  // Sorting ignores case: by plain character codes Banana would come before apple. Banana and
  // banana differ only in case, and the one added first comes first. Without LBS_SORT the items
  // stay in the order they were added.
  const Case cases[] = {
      {LBS_SORT, {u"apple", u"Banana", u"banana", u"cherry"}},
      {0, {u"cherry", u"Banana", u"apple", u"banana"}},
  };
  for (const Case &c : cases) {
    HWND list = CreateWindowExW(0, u"Listbox", nullptr, c.style, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    for (const char16_t *item : {u"cherry", u"Banana", u"apple", u"banana"})
      EXPECT_GE(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item)), 0);
    ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 4);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // The list gives lengths without the terminator, so the buffer must have room for one
      // character more.
      EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, i, 0), static_cast<LRESULT>(c.expected[i].size()));
      WCHAR text[16] = {};
      EXPECT_EQ(SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text)), static_cast<LRESULT>(c.expected[i].size()));
      EXPECT_EQ(std::u16string(text), c.expected[i]) << c.style << " " << i;
    }
    // With four items the valid indexes are 0 to 3, so 4 is the first bad one.
    EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 4, 0), LB_ERR);
    // The mark shows that a failed LB_GETTEXT leaves the buffer as it was.
    WCHAR text[16] = {u'#'};
    EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 9, reinterpret_cast<LPARAM>(text)), LB_ERR);
    EXPECT_EQ(text[0], u'#');
    EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(list, WM_CLOSE, 0, 0), 0);
    // WM_CLOSE destroys the window, so no list is left over for the next round.
    EXPECT_FALSE(IsWindow(list));
  }
}
