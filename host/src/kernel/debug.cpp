// Debug output: OutputDebugStringW, NKDbgPrintfW and the host's debug sink.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/kernel_internal.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/text.h"

namespace vslhost::kernel {
namespace {

// One lock serialises output, so lines from several threads never interleave
// and a sink being replaced is never called afterwards. Recursive, so a sink
// may itself print or replace the sink.
struct DebugState {
  std::recursive_mutex mu;
  VslDebugSink sink = nullptr;
  void *context = nullptr;
};

DebugState &State() {
  static auto *s = new DebugState;  // threads may print during process exit
  return *s;
}

void WriteStderr(const std::u16string &text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  // Debug texts end in "\r\n" by the platform's habit; a terminal wants "\n".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// --- formatter ---------------------------------------------------------------

// Bounds keep a hostile width or precision from asking for gigabytes.
constexpr int kMaxField = 1024;
constexpr size_t kMaxOutput = 16384;

struct Directive {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  bool longSize = false;  // 'l' seen: also makes %s and %c wide
  enum class Len { Int, Short, LongLong, Size } len = Len::Int;
};

class Writer {
 public:
  void Put(char16_t c) {
    if (out_.size() < kMaxOutput) out_.push_back(c);
  }
  void Put(const std::u16string &s) {
    for (char16_t c : s) Put(c);
  }
  void Pad(int n, char16_t c) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  // Places `body` (with `prefix` before any zero padding) in its field.
  void Field(const Directive &directive, const std::u16string &prefix, const std::u16string &body, bool zeroPad) {
    int len = static_cast<int>(prefix.size() + body.size());
    int pad = directive.width > len ? directive.width - len : 0;
    if (directive.left) {
      Put(prefix);
      Put(body);
      Pad(pad, u' ');
    } else if (zeroPad) {
      Put(prefix);
      Pad(pad, u'0');
      Put(body);
    } else {
      Pad(pad, u' ');
      Put(prefix);
      Put(body);
    }
  }
  std::u16string &Text() { return out_; }

 private:
  std::u16string out_;
};

std::u16string Digits(uint64_t v, unsigned base, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string d;
  do {
    d.insert(d.begin(), static_cast<char16_t>(set[v % base]));
    v /= base;
  } while (v != 0);
  return d;
}

void FormatInteger(Writer &w, const Directive &directive, char16_t conv, uint64_t magnitude, bool negative) {
  unsigned base = (conv == u'x' || conv == u'X' || conv == u'p') ? 16 : (conv == u'o' ? 8 : 10);
  bool upper = conv == u'X' || conv == u'p';
  std::u16string body;
  // A precision of 0 prints nothing for the value 0, as printf does.
  if (!(directive.precision == 0 && magnitude == 0)) body = Digits(magnitude, base, upper);
  if (directive.precision > static_cast<int>(body.size()))
    body.insert(0, static_cast<size_t>(directive.precision) - body.size(), u'0');
  std::u16string prefix;
  if (conv == u'd' || conv == u'i') {
    if (negative) prefix = u"-";
    else if (directive.plus) prefix = u"+";
    else if (directive.space) prefix = u" ";
  } else if (directive.alt && magnitude != 0 && base == 16 && conv != u'p') {
    prefix = conv == u'X' ? u"0X" : u"0x";
  } else if (directive.alt && base == 8 && (body.empty() || body[0] != u'0')) {
    prefix = u"0";
  }
  w.Field(directive, prefix, body, directive.zero && !directive.left && directive.precision < 0);
}

// Reads a UTF-16 string, never past `limit` units (a precision may bound a
// string that has no terminator).
std::u16string WideArg(const WCHAR *s, int limit) {
  if (s == nullptr) return u"(null)";
  std::u16string out;
  for (int i = 0; (limit < 0 || i < limit) && s[i] != 0; ++i) out.push_back(s[i]);
  return out;
}

std::u16string NarrowArg(const char *s, int limit) {
  if (s == nullptr) return u"(null)";
  size_t n = 0;
  while ((limit < 0 || n < static_cast<size_t>(limit)) && s[n] != 0) ++n;
  if (n == 0) return {};
  if (n > kMaxOutput) n = kMaxOutput;
  int chars = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0);
  if (chars <= 0) return {};
  std::u16string out(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(n), out.data(), chars);
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  return out;
}

int ReadNumber(const WCHAR *&p) {
  int v = 0;
  while (*p >= u'0' && *p <= u'9') {
    if (v < kMaxField) v = v * 10 + (*p - u'0');
    ++p;
  }
  return v > kMaxField ? kMaxField : v;
}

}  // namespace

// printf-style formatting with a UTF-16 format. Lengths are the terminal's:
// 'l' is 32 bits (its long), "ll" and "I64" 64 bits, 'z' and 'I' pointer-sized.
// An unknown conversion is copied out as written and takes no argument.
std::u16string FormatDebug(const WCHAR *format, va_list ap) {
  Writer w;
  if (format == nullptr) return {};
  for (const WCHAR *p = format; *p != 0;) {
    if (*p != u'%') {
      w.Put(*p++);
      continue;
    }
    const WCHAR *start = p++;
    Directive directive;
    for (;; ++p) {
      if (*p == u'-') directive.left = true;
      else if (*p == u'+') directive.plus = true;
      else if (*p == u' ') directive.space = true;
      else if (*p == u'#') directive.alt = true;
      else if (*p == u'0') directive.zero = true;
      else break;
    }
    if (*p == u'*') {
      int v = va_arg(ap, int);
      ++p;
      if (v < 0) {
        directive.left = true;
        v = v == INT32_MIN ? kMaxField : -v;
      }
      directive.width = v > kMaxField ? kMaxField : v;
    } else {
      directive.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        int v = va_arg(ap, int);
        ++p;
        directive.precision = v < 0 ? -1 : (v > kMaxField ? kMaxField : v);
      } else {
        directive.precision = ReadNumber(p);
      }
    }
    if (*p == u'h') {
      directive.len = Directive::Len::Short;
      ++p;
    } else if (*p == u'l') {
      directive.longSize = true;
      ++p;
      if (*p == u'l') {
        directive.len = Directive::Len::LongLong;
        ++p;
      }
    } else if (*p == u'z') {
      directive.len = Directive::Len::Size;
      ++p;
    } else if (*p == u'I') {
      if (p[1] == u'6' && p[2] == u'4') {
        directive.len = Directive::Len::LongLong;
        p += 3;
      } else if (p[1] == u'3' && p[2] == u'2') {
        p += 3;
      } else {
        directive.len = Directive::Len::Size;
        ++p;
      }
    }
    WCHAR conv = *p;
    // %hs/%hc are narrow and %ls/%lc wide whatever the case of the letter.
    if (conv == u's' || conv == u'S' || conv == u'c' || conv == u'C') {
      bool lower = conv == u's' || conv == u'c';
      if (directive.len == Directive::Len::Short) conv = lower ? static_cast<WCHAR>(conv - 0x20) : conv;
      else if (directive.longSize) conv = lower ? conv : static_cast<WCHAR>(conv + 0x20);
    }
    if (conv == 0) {
      // A lone '%' at the end is printed as it is.
      for (const WCHAR *q = start; q < p; ++q) w.Put(*q);
      break;
    }
    ++p;
    switch (conv) {
      case u'%':
        w.Put(u'%');
        break;
      case u'd':
      case u'i': {
        int64_t v;
        switch (directive.len) {
          case Directive::Len::LongLong: v = va_arg(ap, long long); break;
          case Directive::Len::Size: v = static_cast<int64_t>(va_arg(ap, intptr_t)); break;
          case Directive::Len::Short: v = static_cast<short>(va_arg(ap, int)); break;
          default: v = va_arg(ap, int); break;
        }
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        FormatInteger(w, directive, conv, mag, v < 0);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t v;
        switch (directive.len) {
          case Directive::Len::LongLong: v = va_arg(ap, unsigned long long); break;
          case Directive::Len::Size: v = va_arg(ap, uintptr_t); break;
          case Directive::Len::Short: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
          default: v = va_arg(ap, unsigned); break;
        }
        FormatInteger(w, directive, conv, v, false);
        break;
      }
      case u'p': {
        Directive ps = directive;
        // Pointers print as all their hex digits, as the platform's do.
        ps.precision = static_cast<int>(sizeof(void *) * 2);
        FormatInteger(w, ps, u'p', reinterpret_cast<uintptr_t>(va_arg(ap, void *)), false);
        break;
      }
      case u'c':
      case u'C': {
        int v = va_arg(ap, int);
        std::u16string one(1, conv == u'c' ? static_cast<char16_t>(v)
                                           : static_cast<char16_t>(static_cast<unsigned char>(v)));
        w.Field(directive, u"", one, false);
        break;
      }
      case u's':
        w.Field(directive, u"", WideArg(va_arg(ap, const WCHAR *), directive.precision), false);
        break;
      case u'S':
        w.Field(directive, u"", NarrowArg(va_arg(ap, const char *), directive.precision), false);
        break;
      default:
        for (const WCHAR *q = start; q < p; ++q) w.Put(*q);
        break;
    }
  }
  return std::move(w.Text());
}

}  // namespace vslhost::kernel

using namespace vslhost;
using namespace vslhost::kernel;

extern "C" VSLHOST_API void VslHostSetDebugSink(VslDebugSink sink, void *context) {
  DebugState &s = State();
  std::lock_guard<std::recursive_mutex> lk(s.mu);
  s.sink = sink;
  s.context = sink != nullptr ? context : nullptr;
}

extern "C" VSLHOST_API void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  try {
    // Callers print on their error paths and read the last error afterwards.
    const DWORD error = GetLastError();
    DebugState &s = State();
    {
      std::lock_guard<std::recursive_mutex> lk(s.mu);
      if (s.sink != nullptr) {
        s.sink(s.context, text);
      } else {
        const char *env = std::getenv("VSL_DEBUG");
        if (env != nullptr && std::strcmp(env, "1") == 0) WriteStderr(text);
      }
    }
    SetLastError(error);
  } catch (...) {
    // Debug output is best effort; it never fails its caller.
  }
}

extern "C" VSLHOST_API void NKDbgPrintfW(LPCWSTR format, ...) {
  if (format == nullptr) return;
  try {
    const DWORD error = GetLastError();
    va_list ap;
    va_start(ap, format);
    std::u16string text;
    try {
      text = FormatDebug(format, ap);
    } catch (...) {
      va_end(ap);
      throw;
    }
    va_end(ap);
    OutputDebugStringW(text.c_str());
    SetLastError(error);
  } catch (...) {
  }
}
