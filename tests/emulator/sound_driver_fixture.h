// Requests to the emulated sound and LED drivers as the platform sends
// them, and the check that a request of the wrong sizes is refused.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "emulator_fixture.h"
#include "vslhost/platform.h"

namespace emutest::sound {

struct Io {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0;
};

class Driver {
 public:
  explicit Driver(const char16_t *name)
      : h_(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~Driver() {
    if (ok()) CloseHandle(h_);
  }
  Driver(const Driver &) = delete;
  Driver &operator=(const Driver &) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

  Io Call(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize) const {
    Io r;
    SetLastError(0);
    r.ok = DeviceIoControl(h_, code, const_cast<void *>(in), inSize, out, outSize, &r.returned, nullptr);
    r.error = r.ok ? 0 : GetLastError();
    return r;
  }

 private:
  HANDLE h_;
};

// A request's sizes: input exactly `in` bytes when `exact`, else at least;
// output at least `out`.
struct SizeCase {
  const char *what;
  DWORD code;
  DWORD in;
  bool exact;
  DWORD out;
};

// An input one byte short (and one long when exact) fails with
// ERROR_INVALID_PARAMETER, an output one byte short with
// ERROR_INSUFFICIENT_BUFFER, each in a buffer of just that size.
inline void ExpectWrongSizesRefused(const Driver &d, const SizeCase &c) {
  struct Try {
    DWORD in, out, error;
  };
  std::vector<Try> tries = {{c.in - 1, c.out, ERROR_INVALID_PARAMETER}, {c.in, c.out - 1, ERROR_INSUFFICIENT_BUFFER}};
  if (c.exact) tries.push_back({c.in + 1, c.out, ERROR_INVALID_PARAMETER});
  for (const Try &t : tries) {
    std::vector<BYTE> in(t.in, 0), out(t.out, 0);
    const Io io = d.Call(c.code, in.empty() ? nullptr : in.data(), t.in, out.empty() ? nullptr : out.data(), t.out);
    EXPECT_FALSE(io.ok) << c.what << " " << t.in << "/" << t.out;
    EXPECT_EQ(io.error, t.error) << c.what << " " << t.in << "/" << t.out;
    EXPECT_EQ(io.returned, 0u) << c.what;
  }
}

}  // namespace emutest::sound
