// KernelIoControl and the handler the terminal installs behind it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

struct Seen {
  int calls = 0;
  DWORD code = 0;
  LPVOID in = nullptr;
  DWORD inSize = 0;
  LPVOID out = nullptr;
  DWORD outSize = 0;
  LPDWORD returned = nullptr;
};

BOOL Recording(void *context, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
  auto *s = static_cast<Seen *>(context);
  *s = {s->calls + 1, code, in, inSize, out, outSize, returned};
  if (code == IOCTL_HAL_GET_DEVICE_INFO && inSize == 4 && out != nullptr && outSize >= 20) {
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
  EXPECT_EQ(seen.in, &spi);
  EXPECT_EQ(seen.inSize, 4u);
  EXPECT_EQ(seen.out, out);
  EXPECT_EQ(seen.outSize, sizeof out);
  EXPECT_EQ(seen.returned, &returned);
  EXPECT_EQ(std::u16string(out), u"PocketPC");
  EXPECT_EQ(returned, 18u);

  // A handler failing silently still reports a reason.
  SetLastError(0);
  EXPECT_FALSE(KernelIoControl(0x01013FFC, nullptr, 0, out, sizeof out, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));

  VslHostSetOalHandler(nullptr, nullptr);
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &spi, sizeof spi, out, sizeof out, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(SystemTest, ResetRemovesTheHandler) {
  Seen seen;
  VslHostSetOalHandler(&Recording, &seen);
  VslHostReset();
  EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(seen.calls, 0);
}

// A handler that blocks until told to finish.
struct Slow {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};

BOOL SlowHandler(void *context, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  auto *s = static_cast<Slow *>(context);
  s->entered = true;
  while (!s->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s->finished = true;
  return TRUE;
}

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
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(removed.load());  // the old handler's context is still in use
  slow.release = true;
  remover.join();
  EXPECT_TRUE(slow.finished.load());
  caller.join();
}

// A handler may replace itself without waiting for its own call.
BOOL SelfRemoving(void *, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
  VslHostSetOalHandler(nullptr, nullptr);
  return TRUE;
}

TEST_F(SystemTest, AHandlerCanRemoveItself) {
  VslHostSetOalHandler(&SelfRemoving, nullptr);
  EXPECT_TRUE(KernelIoControl(1, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_FALSE(KernelIoControl(1, nullptr, 0, nullptr, 0, nullptr));
}

}  // namespace
