// Shared pieces of the emulated scanner drivers' tests: requests as a client
// sends them, a window on a thread of its own, and the installing fixture.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "emulator_fixture.h"
#include "support/window_thread.h"
#include "vslemu/control.h"
#include "vslemu/scanner.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslhost/windows.h"
#include "vslproto/imager.h"
#include "vslproto/scan_control.h"


namespace emutest::scanner {


namespace proto = vsl::proto::scanner;
using emutest::ParseOrDie;
using emutest::TerminalTest;
using vslemu::ScanStatus;
using namespace std::chrono_literals;

// --- requests ------------------------------------------------------------------

struct Io {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0;
};

inline Io Ioctl(HANDLE h, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize) {
  Io r;
  SetLastError(0);
  r.ok = DeviceIoControl(h, code, const_cast<void *>(in), inSize, out, outSize, &r.returned, nullptr);
  r.error = r.ok ? 0 : GetLastError();
  return r;
}

class Device {
 public:
  explicit Device(const char16_t *name, DWORD access = GENERIC_READ)
      : h_(CreateFileW(name, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Device() {
    if (ok()) CloseHandle(h_);
  }
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

  Io Call(DWORD code, const void *in = nullptr, DWORD inSize = 0, void *out = nullptr, DWORD outSize = 0) const {
    return Ioctl(h_, code, in, inSize, out, outSize);
  }
  Io Value(DWORD code, uint32_t *value) const { return Call(code, nullptr, 0, value, sizeof *value); }
  Io SetValue(DWORD code, uint32_t value) const { return Call(code, &value, sizeof value); }

 private:
  HANDLE h_;
};

inline std::array<char16_t, proto::kNameChars> Key(std::u16string_view key) {
  std::array<char16_t, proto::kNameChars> k{};
  std::copy(key.begin(), key.end(), k.begin());
  return k;
}

inline Io GetSetting(const Device &d, std::u16string_view key, uint32_t *value) {
  auto k = Key(key);
  return d.Call(proto::IOCTL_SCS_GET_SETTING_VALUE, k.data(), proto::kNameBytes, value, sizeof *value);
}

inline Io SetSetting(const Device &d, std::u16string_view key, uint32_t value) {
  proto::SCS_SETTING_RECORD r{};
  std::copy(key.begin(), key.end(), r.key);
  r.value = value;
  return d.Call(proto::IOCTL_SCS_SET_SETTING_VALUE, &r, sizeof r);
}

inline DWORD WindowField(HWND w) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(w)); }

inline Io Register(const Device &d, HWND w) {
  proto::SCS_REGISTER_RECORD r{WindowField(w), proto::kRegisterValue};
  return d.Call(proto::IOCTL_SCS_REGISTER, &r, sizeof r);
}

inline std::u16string TextOf(const std::vector<char16_t> &buffer) { return std::u16string(buffer.data()); }

// A request of fixed record sizes: input of exactly (or, for a variable
// input, at least) `in` bytes, output of at least `out`.
struct SizeCase {
  const char *what;
  DWORD code;
  DWORD in;
  DWORD out;
};

// Sends `c.code` with an input one byte short and one byte long (exact
// inputs) and an output one byte short, each in a buffer of just that size;
// every one must fail with the driver's error for it.
inline void ExpectWrongSizesRefused(const Device &d, const SizeCase &c) {
  struct Try {
    DWORD in, out, error;
  };
  std::vector<Try> tries;
  if (c.in > 0) {
    tries.push_back({c.in - 1, c.out, ERROR_INVALID_PARAMETER});
    tries.push_back({c.in + 1, c.out, ERROR_INVALID_PARAMETER});
  }
  if (c.out > 0) tries.push_back({c.in, c.out - 1, ERROR_INSUFFICIENT_BUFFER});
  for (const Try &t : tries) {
    std::vector<BYTE> in(t.in, 0), out(t.out, 0);
    Io io = d.Call(c.code, in.empty() ? nullptr : in.data(), t.in, out.empty() ? nullptr : out.data(), t.out);
    EXPECT_FALSE(io.ok) << c.what << " " << t.in << "/" << t.out;
    EXPECT_EQ(io.error, t.error) << c.what << " " << t.in << "/" << t.out;
    EXPECT_EQ(io.returned, 0u) << c.what;
  }
}

// --- a window on a thread of its own -------------------------------------------

struct Received {
  UINT message = 0;
  WPARAM wParam = 0;
  ULONG_PTR dwData = 0;
  DWORD cbData = 0;
  std::u16string text;  // WM_COPYDATA: cbData / 2 characters
};

// A window on a thread of its own that keeps every scanner message it gets.
class WindowThread {
 public:
  WindowThread() = default;
  WindowThread(const WindowThread &) = delete;
  WindowThread &operator=(const WindowThread &) = delete;

  HWND window() const { return thread_.window(); }
  // Ends the thread; its window goes with it.
  void Close() {
    thread_.Quit();
    EXPECT_TRUE(thread_.Join());
  }

  // Waits until `count` messages have arrived and returns all of them.
  std::vector<Received> WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait_for(lk, timeout, [&] { return got_.size() >= count; });
    return got_;
  }
  std::vector<Received> Got() {
    std::lock_guard<std::mutex> lk(mu_);
    return got_;
  }

 private:
  static LRESULT Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<WindowThread *>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (message) {
      case WM_COPYDATA: {
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Received r;
        r.message = message;
        r.dwData = cds->dwData;
        r.cbData = cds->cbData;
        if (cds->cbData > 0) {
          r.text.resize(cds->cbData / sizeof(char16_t));
          std::memcpy(r.text.data(), cds->lpData, r.text.size() * sizeof(char16_t));
        }
        self->Add(std::move(r));
        return 1;
      }
      case proto::SCS_MSG_SCAN_FAILED:
      case proto::SCS_MSG_TRIGGER_ACTIVE:
      case proto::SCS_MSG_TRIGGER_INACTIVE:
      case proto::SCS_MSG_SINGLE_CLICK:
      case proto::SCS_MSG_DOUBLE_CLICK:
      case vslemu::kImagerTriggerMessage: {
        Received r;
        r.message = message;
        r.wParam = wParam;
        self->Add(std::move(r));
        return 1;
      }
      default: return DefWindowProcW(w, message, wParam, lParam);
    }
  }

  void Add(Received r) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      got_.push_back(std::move(r));
    }
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Received> got_;
  // Last: the window goes (and its procedure stops) before what it fills.
  vsltest::WindowThread thread_{vsltest::WindowOptions(u"ScannerTestWindow", &Proc).Title(u"scanner test").UserData(this)};
};

// --- fixtures -------------------------------------------------------------------

class ScannerTest : public TerminalTest {
 protected:
  void Install(const std::string &profile = "[scanner]\n", const std::string &folder = "") {
    std::string error;
    ASSERT_TRUE(vslemu::InstallTerminal(ParseOrDie(profile), folder, &error)) << error;
    scanner_ = vslemu::ScannerHardware::Installed();
    ASSERT_NE(scanner_, nullptr);
  }
  vslemu::ScannerHardware *scanner_ = nullptr;
};

}  // namespace emutest::scanner
