// Debug output: the sink, stderr and NKDbgPrintfW's formatting.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

// Follows debug text to where it ends up: whole at a registered sink, or on stderr when there is
// no sink and VSL_DEBUG asks for it. Most tests hold a DebugCapture while they print and then
// compare its lines, and Fmt does the same around one formatted call. The sink and the environment
// variable are shared by the process, so the tests that set them directly also clear them before
// they end.
class KernelDebug : public vsltest::HostTest {};

TEST_F(KernelDebug, SinkGetsEachTextWhole) {
  vsltest::DebugCapture debug;
  OutputDebugStringW(u"first line\r\n");
  OutputDebugStringW(u"sm\u00F8rrebr\u00F8d \u20AC");
  // A null text is dropped: two lines are expected from three calls.
  OutputDebugStringW(nullptr);
  auto lines = debug.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first line\r\n");
  // The literal is split after \xB8 because the following "d" is a hex digit and would otherwise
  // be read as part of the escape.
  EXPECT_EQ(lines[1], "sm\xC3\xB8rrebr\xC3\xB8" "d \xE2\x82\xAC");
}

TEST_F(KernelDebug, NoSinkMeansStderrOnlyWithVslDebug) {
  struct Case {
    const char *env;  // null: unset
    // On stderr the text comes out as UTF-8 and its "\r\n" as "\n", whereas a sink gets the line
    // ending untouched.
    std::string expected;
  } cases[] = {{nullptr, ""}, {"0", ""}, {"1", "to stderr \xC3\xA9\n"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env != nullptr ? c.env : "unset");
    if (c.env != nullptr) ::setenv("VSL_DEBUG", c.env, 1);
    else ::unsetenv("VSL_DEBUG");
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"to stderr \u00E9\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
  }
  ::unsetenv("VSL_DEBUG");
}

TEST_F(KernelDebug, OutputKeepsTheCallersLastError) {
  vsltest::DebugCapture debug;
  // Set before both calls, since callers often print an error message first and only then read the
  // last error.
  SetLastError(ERROR_DEV_NOT_EXIST);
  OutputDebugStringW(u"open failed");
  NKDbgPrintfW(u"open failed %u", 55u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
}

struct SinkThatPrints {
  static void Sink(void *self, LPCWSTR text) {
    auto *me = static_cast<SinkThatPrints *>(self);
    // Stored before printing, so the size stops the recursion: "outer" makes it 1 and prints
    // "nested", which makes it 2 and prints nothing.
    me->seen.push_back(vsltest::ToUtf8(text));
    // A sink may print itself (say, through a helper that logs) without
    // deadlocking; the nested text goes to the same sink.
    if (me->seen.size() == 1) OutputDebugStringW(u"nested");
  }
  std::vector<std::string> seen;
};

TEST_F(KernelDebug, SinkMayPrintAndAnotherSinkReplacesIt) {
  SinkThatPrints s;
  VslHostSetDebugSink(&SinkThatPrints::Sink, &s);
  OutputDebugStringW(u"outer");
  // The sink holds a pointer to s, so it has to be removed before s goes out of scope. "after"
  // must no longer reach it.
  VslHostSetDebugSink(nullptr, nullptr);
  OutputDebugStringW(u"after");
  EXPECT_EQ(s.seen, (std::vector<std::string>{"outer", "nested"}));
}

TEST_F(KernelDebug, ConcurrentOutputArrivesWhole) {
  vsltest::DebugCapture debug;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 100; ++i) NKDbgPrintfW(u"thread %d line %03d", t, i);
    });
  for (auto &t : ts) t.join();
  auto lines = debug.Lines();
  ASSERT_EQ(lines.size(), 400u);
  // One digit for the thread and three for the line make every text 17 characters long, so a torn
  // or merged one would show by its length.
  for (const auto &l : lines) EXPECT_EQ(l.size(), std::string("thread 0 line 000").size()) << l;
}

// Formats through the real entry point and returns what reached the sink.
template <class... Args>
std::string Fmt(const char16_t *format, Args... args) {
  // A capture per call means that the first line belongs to this format. The marker returned for
  // no output differs from an empty text.
  vsltest::DebugCapture debug;
  NKDbgPrintfW(format, args...);
  auto lines = debug.Lines();
  return lines.empty() ? std::string("<nothing>") : lines[0];
}

TEST_F(KernelDebug, FormatsLikeThePlatformsDebugPrint) {
  const char16_t wide[] = u"TGR1:";
  const char narrow[] = "SCS0:";
  // Has no terminating zero, so "%.3s" must stop at its precision and not read a fourth character.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  void *ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(0xABCDu));
  // A pointer prints at full width: 16 digits on a 64-bit build, which is 12 zeros before ABCD.
  std::string ptrDigits(sizeof(void *) * 2 - 4, '0');
  struct Case {
    std::string got, want;
  } cases[] = {
      {Fmt(u"plain"), "plain"},
      {Fmt(u"%d|%i|%u", -42, 7, 4000000000u), "-42|7|4000000000"},
      {Fmt(u"%x|%X|%#x|%#X", 0xBEEFu, 0xBEEFu, 255u, 255u), "beef|BEEF|0xff|0XFF"},
      {Fmt(u"%ld|%lu|%lx", static_cast<LONG>(-5), static_cast<DWORD>(0xFFFFFFFFu), static_cast<DWORD>(16)),
       "-5|4294967295|10"},
      {Fmt(u"%lld|%I64x", static_cast<long long>(-1234567890123LL), static_cast<unsigned long long>(0x1122334455ULL)),
       "-1234567890123|1122334455"},
      {Fmt(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 3, 3), "[   42][42   ][-0042][+3][ 3]"},
      {Fmt(u"[%08X][%.3d][%*d][%-*d]", 0xA1u, 5, 4, 9, 3, 1), "[000000A1][005][   9][1  ]"},
      {Fmt(u"[%s][%S]", wide, narrow), "[TGR1:][SCS0:]"},
      {Fmt(u"[%8s][%-6S][%.2s]", wide, narrow, wide), "[   TGR1:][SCS0: ][TG]"},
      {Fmt(u"[%.3s]", unterminated), "[abc]"},
      {Fmt(u"[%ls][%hs][%hS]", wide, narrow, narrow), "[TGR1:][SCS0:][SCS0:]"},
      {Fmt(u"[%s][%S]", static_cast<const char16_t *>(nullptr), static_cast<const char *>(nullptr)),
       "[(null)][(null)]"},
      {Fmt(u"%c%c%C", static_cast<int>(u'O'), static_cast<int>(u'\u00E9'), static_cast<int>('k')),
       "O\xC3\xA9k"},
      {Fmt(u"%p", ptr), ptrDigits + "ABCD"},
      {Fmt(u"100%% %q done %"), "100% %q done %"},
      {Fmt(u"%S", "gr\xC3\xBC\xC3\x9F"), "gr\xC3\xBC\xC3\x9F"},
      {Fmt(u"%d %d", INT32_MIN, INT32_MAX), "-2147483648 2147483647"},
      {Fmt(u"%hd|%hu", 70000, 70000), "4464|4464"},
  };
  // In the last row, %hd and %hu keep only 16 bits: 70000 - 65536 = 4464.
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(KernelDebug, HugeWidthsAreBounded) {
  std::string out = Fmt(u"%999999999d|%.999999999d", 1, 2);
  EXPECT_LT(out.size(), 4096u);
  // The second number still comes out at the end, so the bound shortens the padding and does not
  // cut off the rest of the text.
  EXPECT_EQ(out.back(), '2');
  std::u16string big(100000, u'x');
  std::string long_ = Fmt(u"%s", big.c_str());
  // A very long string may be cut or passed whole; both are accepted as long as a good part
  // arrives and nothing is added.
  EXPECT_GT(long_.size(), 1000u);
  EXPECT_LE(long_.size(), 100000u);
}

}  // namespace
