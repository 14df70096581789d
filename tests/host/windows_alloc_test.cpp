// Small messages sent across threads cost no heap allocation each: counted
// with a replacement of the global operator new, which only counts while a
// test asks it to. Not in sanitizer builds, whose allocators must stay theirs.
#include <atomic>
#include <cstdlib>
#include <new>

#include "support/test_support.h"
#include "support/window_thread.h"
#include "vslhost/platform.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VSL_COUNT_ALLOCATIONS 1

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Out of line, so the compiler does not pair an inlined free with a new.
[[gnu::noinline]] void Release(void *p) { std::free(p); }
}  // namespace

void *operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
#endif

namespace {

class WindowsAllocation : public vsltest::HostTest {};

#ifdef VSL_COUNT_ALLOCATIONS
LRESULT CopyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    return static_cast<LRESULT>(cds->cbData);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(WindowsAllocation, SmallCopyDataAcrossThreadsAllocatesNothingPerMessage) {
  vsltest::WindowThread receiver(vsltest::WindowOptions(u"AllocTestWindow", CopyProc));
  ASSERT_NE(receiver.window(), nullptr);
  char16_t code[] = u"4006381333931";  // a 13-character bar code
  COPYDATASTRUCT cds{1, sizeof(code) - sizeof(char16_t), code};
  auto send = [&] { return SendMessageW(receiver.window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)); };
  // Warm up: each thread's queue, waiter and the first records.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(send(), 26);
  constexpr int kMessages = 400;
  g_allocations = 0;
  g_counting = true;
  int delivered = 0;
  for (int i = 0; i < kMessages; ++i) delivered += send() == 26 ? 1 : 0;
  g_counting = false;
  EXPECT_EQ(delivered, kMessages);
  // The queue's own containers may grow now and then; a record or a copy
  // per message would show as at least one allocation each.
  EXPECT_LT(g_allocations.load(), kMessages / 8) << g_allocations.load() << " allocations for " << kMessages;
}
#else
TEST_F(WindowsAllocation, SmallCopyDataAcrossThreadsAllocatesNothingPerMessage) {
  GTEST_SKIP() << "allocations are not counted under a sanitizer";
}
#endif

}  // namespace
