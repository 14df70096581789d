#include "VslSdkCommon/platform_type.h"

#include <atomic>

#include "common/platform_type_internal.h"

namespace vsl::common {
namespace {

// The platform name comes back as UTF-16 in a buffer of this many bytes.
constexpr DWORD kNameBytes = 64;
constexpr DWORD kNameChars = kNameBytes / sizeof(WCHAR);

// Not asked yet.
constexpr DWORD kUnset = 0xFFFFFFFFu;

bool IsPocketPcName(const WCHAR *name, DWORD maxChars) {
  static constexpr char16_t kPocketPc[] = u"POCKETPC";
  DWORD i = 0;
  for (; i < maxChars && name[i] != u'\0'; ++i) {
    if (kPocketPc[i] == u'\0') return false;  // longer than the word
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kPocketPc[i]) return false;
  }
  return i < sizeof(kPocketPc) / sizeof(kPocketPc[0]) && kPocketPc[i] == u'\0';
}

// One holder for the process, never destroyed. It is made while the library
// loads but asks only on first use: asking means booting the terminal, which
// must not happen merely because a program linked the library (it would take
// the terminal's ownership, and tests reset the host between cases).
class PlatformTypeHolder {
 public:
  DWORD Value() {
    DWORD v = value_.load(std::memory_order_acquire);
    if (v != kUnset) return v;
    // Two first callers may both ask; the operating system answers them alike.
    DWORD asked = QueryPlatformType();
    DWORD expected = kUnset;
    if (value_.compare_exchange_strong(expected, asked, std::memory_order_acq_rel)) return asked;
    return expected;
  }

  void Recompute() { value_.store(QueryPlatformType(), std::memory_order_release); }

 private:
  std::atomic<DWORD> value_{kUnset};
};

PlatformTypeHolder &Holder() {
  static auto *holder = new PlatformTypeHolder;
  return *holder;
}

[[maybe_unused]] PlatformTypeHolder &g_madeAtLoad = Holder();

}  // namespace

DWORD QueryPlatformType() {
  DWORD request = SPI_GETPLATFORMTYPE;
  // Zeroed, so whatever the answer leaves unwritten reads as the end of the name.
  WCHAR name[kNameChars] = {};
  DWORD returned = 0;
  if (!KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &request, sizeof(request), name, kNameBytes, &returned))
    return VSL_PLATFORM_TYPE_UNKNOWN;
  // The name is the platform's answer: it may fill the buffer with no
  // terminator, so it is read no further than the buffer.
  return IsPocketPcName(name, kNameChars) ? VSL_PLATFORM_TYPE_POCKETPC : VSL_PLATFORM_TYPE_OTHER;
}

void RecomputePlatformTypeForTest() { Holder().Recompute(); }

}  // namespace vsl::common

extern "C" VSL_API DWORD GetPlatformType(void) { return vsl::common::Holder().Value(); }
