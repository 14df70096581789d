// Device manager: stream drivers in process, the file functions that reach
// them, deactivation while handles are open or calls are under way, and
// device interface notifications.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

using vsltest::DebugCapture;

// A small stream driver that records what reaches it. Open contexts point at
// records of the fake, so every entry point finds its fake again.
struct Fake;
// The address of such a record is the open context the driver hands out, so Of can get from any
// call back to its fake.
struct OpenRec {
  Fake *fake;
  int index;
};

// Holds both what the driver saw and how it should behave. mu guards the records that calls write,
// while the atomics are used outside it. The tests read the plain members without the lock, so
// they do that only when no driver call is running.
struct Fake {
  std::mutex mu;
  int inits = 0, deinits = 0;
  std::u16string activeKey;
  DWORD_PTR deinitContext = 0;
  // A deque's push_back leaves the existing elements where they are. In a vector, growth would
  // move them and break the contexts already handed out.
  std::deque<OpenRec> opens;  // stable addresses
  std::vector<std::pair<DWORD, DWORD>> openArgs;
  std::vector<DWORD_PTR> closed;
  // The input is copied, because the caller's buffer may be gone when the test looks. The output
  // and the count are kept as bare pointers, so that a test can compare them with the caller's own
  // addresses.
  struct Ioctl {
    DWORD_PTR open;
    DWORD code;
    std::vector<BYTE> in;
    BYTE *out;
    DWORD outSize;
    DWORD *returned;
  };
  std::vector<Ioctl> ioctls;
  std::vector<std::pair<LONG, DWORD>> seeks;
  std::string written;

  // Behaviour the test chooses.
  bool refuseOpen = false;
  DWORD openError = 0;
  bool failIoctl = false;
  DWORD ioctlError = 0;
  // Only whether it is zero matters. For any other value FakeInit returns the address of the fake,
  // not this number.
  DWORD_PTR initResult = 0x5000;  // 0 makes Init fail
  // Keeps each control call inside the driver for a while, so that a deactivation on another
  // thread can meet it there.
  std::atomic<int> ioctlDelayMs{0};

  // Safety checks for the concurrent test.
  std::atomic<int> inside{0};
  std::atomic<bool> deinitDone{false};
  std::atomic<bool> calledAfterDeinit{false};
  std::atomic<bool> deinitWhileInside{false};
};

// Undoes the cast made in FakeOpen, so it is valid only for a context that FakeOpen returned.
Fake *Of(DWORD_PTR open) { return reinterpret_cast<OpenRec *>(open)->fake; }

// What it returns is the device context, which comes back in Open and Deinit. That it is the
// address of the fake lets those find their records. A null key is recorded as an empty string.
DWORD_PTR FakeInit(void *driverContext, LPCWSTR activeKey) {
  auto *f = static_cast<Fake *>(driverContext);
  std::lock_guard<std::mutex> lk(f->mu);
  ++f->inits;
  f->activeKey = activeKey != nullptr ? activeKey : u"";
  return f->initResult == 0 ? 0 : reinterpret_cast<DWORD_PTR>(f);
}

BOOL FakeDeinit(DWORD_PTR device) {
  auto *f = reinterpret_cast<Fake *>(device);
  // Looked at before anything else: a control call still counted in inside at this moment means
  // that Deinit did not wait for it.
  if (f->inside.load() != 0) f->deinitWhileInside = true;
  // Set before taking the lock, so a call that arrives from now on is noticed even while Deinit is
  // waiting for mu.
  f->deinitDone = true;
  std::lock_guard<std::mutex> lk(f->mu);
  ++f->deinits;
  f->deinitContext = device;
  return TRUE;
}

// The arguments are recorded before the refusal, so refused opens appear in openArgs as well. Zero
// tells the host that the open failed.
DWORD_PTR FakeOpen(DWORD_PTR device, DWORD access, DWORD share) {
  auto *f = reinterpret_cast<Fake *>(device);
  std::lock_guard<std::mutex> lk(f->mu);
  f->openArgs.emplace_back(access, share);
  if (f->refuseOpen) {
    // With openError at 0 the last error is left alone, which is how a driver that fails without a
    // reason looks to the host.
    if (f->openError != 0) SetLastError(f->openError);
    return 0;
  }
  f->opens.push_back({f, static_cast<int>(f->opens.size())});
  return reinterpret_cast<DWORD_PTR>(&f->opens.back());
}

// Notes a Close that comes after Deinit, the order deactivation must not produce, and keeps the
// context so that tests can count closes and match them to opens.
BOOL FakeClose(DWORD_PTR open) {
  Fake *f = Of(open);
  if (f->deinitDone) f->calledAfterDeinit = true;
  std::lock_guard<std::mutex> lk(f->mu);
  f->closed.push_back(open);
  return TRUE;
}

// The call is counted in inside from before its first check until after its last, so Deinit can
// tell that a call is under way. The delay is spent outside the lock; otherwise it would hold up
// the other calls, and Deinit with them.
BOOL FakeIoctl(DWORD_PTR open, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned) {
  Fake *f = Of(open);
  f->inside++;
  if (f->deinitDone) f->calledAfterDeinit = true;
  if (int ms = f->ioctlDelayMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  BOOL ok = TRUE;
  {
    std::lock_guard<std::mutex> lk(f->mu);
    f->ioctls.push_back({open, code, in != nullptr ? std::vector<BYTE>(in, in + inSize) : std::vector<BYTE>{}, out, outSize, returned});
    if (f->failIoctl) {
      if (f->ioctlError != 0) SetLastError(f->ioctlError);
      ok = FALSE;
    } else {
      // The answer is four bytes or nothing, so a smaller output buffer is left untouched and the
      // count is 0.
      if (out != nullptr && outSize >= 4) std::memcpy(out, "ansr", 4);
      *returned = outSize >= 4 ? 4 : 0;  // written without a check, as drivers do
    }
  }
  // Checked a second time on the way out: a Deinit that ran during the delay would not have been
  // seen by the check on entry.
  if (f->deinitDone) f->calledAfterDeinit = true;
  f->inside--;
  return ok;
}

// Gives at most the five letters and no terminator: asked for 3 bytes it returns "hel". It does
// not move a position, so each read starts again at the first letter.
DWORD FakeRead(DWORD_PTR open, LPVOID buffer, DWORD count) {
  (void)open;
  const char text[] = "hello";
  DWORD n = count < 5 ? count : 5;
  std::memcpy(buffer, text, n);
  return n;
}

DWORD FakeWrite(DWORD_PTR open, LPCVOID buffer, DWORD count) {
  Fake *f = Of(open);
  std::lock_guard<std::mutex> lk(f->mu);
  f->written.append(static_cast<const char *>(buffer), count);
  return count;
}

// The added 100 makes the answer differ from the distance, so the test can tell that the driver's
// own result came back: 5 gives 105. Seeking from the end answers (DWORD)-1, the failure value.
DWORD FakeSeek(DWORD_PTR open, LONG amount, DWORD type) {
  Fake *f = Of(open);
  std::lock_guard<std::mutex> lk(f->mu);
  f->seeks.emplace_back(amount, type);
  return type == FILE_END ? static_cast<DWORD>(-1) : static_cast<DWORD>(100 + amount);
}

// The structure starts zeroed, so entries not set here, PreDeinit among them, are null. The fake
// is passed by address and has to outlive the activation.
VslStreamDriver FullDriver(Fake *f) {
  VslStreamDriver d{};
  d.Init = FakeInit;
  d.Deinit = FakeDeinit;
  d.Open = FakeOpen;
  d.Close = FakeClose;
  d.Read = FakeRead;
  d.Write = FakeWrite;
  d.Seek = FakeSeek;
  d.IOControl = FakeIoctl;
  d.driverContext = f;
  return d;
}

// Opens through the same function programs use, for an existing name, with no sharing unless the
// test asks for it.
HANDLE Open(LPCWSTR name, DWORD access = GENERIC_READ | GENERIC_WRITE, DWORD share = 0) {
  return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class DevicesTest : public vsltest::HostTest {
 protected:
  // The count is taken before the base class cleans up, while a handle the test forgot can still
  // be seen. Each test therefore has to close its handles or reset the host.
  void TearDown() override {
    EXPECT_EQ(VslHostLiveHandleCount(), 0u) << "a test left handles open";
    vsltest::HostTest::TearDown();
  }
};

// --- opening by name ---

struct NameCase {
  const char16_t *name;
  DWORD error;
};

// A name is a stream name here only as three letters, one digit and a colon, in either case, and
// then a missing driver is the reason given. Any other text is taken for a file: TGR12: has a
// digit too many, so it gets the path error and not the device one.
TEST_F(DevicesTest, OpenOfAMissingNameFailsWithTheErrorTheLibraryRelieson) {
  const NameCase cases[] = {
      {u"TGR1:", ERROR_DEV_NOT_EXIST},  // a stream name without a driver
      {u"scs0:", ERROR_DEV_NOT_EXIST},
      // No colon: a file name, and a bare host has no file system.
      {u"TGR1", ERROR_PATH_NOT_FOUND},
      {u"TGR12:", ERROR_PATH_NOT_FOUND},
      {u"\\Windows\\x.txt", ERROR_PATH_NOT_FOUND},
      {u"", ERROR_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    // Cleared for each row, so an error left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE) << vsltest::ToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << vsltest::ToUtf8(c.name);
  }
  EXPECT_EQ(Open(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Follows one driver from activation to deactivation and checks at each step that the host passes
// on what it was given: the active key to Init, Init's result to Deinit, Open's result to every
// call on the handle.
TEST_F(DevicesTest, EveryEntryPointGetsItsContextsAndArguments) {
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  HANDLE dev = VslActivateStreamDriver(u"TGR1:", &d, u"Drivers\\Active\\07");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(f.inits, 1);
  EXPECT_EQ(f.activeKey, u"Drivers\\Active\\07");

  HANDLE h = Open(u"tgr1:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);  // names are case-blind
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(f.openArgs.size(), 1u);
  EXPECT_EQ(f.openArgs[0], std::make_pair(static_cast<DWORD>(GENERIC_READ), FILE_SHARE_READ | FILE_SHARE_WRITE));
  // The address FakeOpen returned for its first record. The calls on h have to carry exactly this
  // value.
  const DWORD_PTR openContext = reinterpret_cast<DWORD_PTR>(&f.opens[0]);

  BYTE in[3] = {1, 2, 3};
  BYTE out[8] = {};
  DWORD returned = 77;
  ASSERT_TRUE(DeviceIoControl(h, 0x220004, in, sizeof in, out, sizeof out, &returned, nullptr));
  ASSERT_EQ(f.ioctls.size(), 1u);
  EXPECT_EQ(f.ioctls[0].open, openContext);
  EXPECT_EQ(f.ioctls[0].code, 0x220004u);
  EXPECT_EQ(f.ioctls[0].in, std::vector<BYTE>({1, 2, 3}));
  // The driver gets the caller's buffer itself, not a copy in between, so what it writes is in
  // place without a further step.
  EXPECT_EQ(f.ioctls[0].out, out);
  EXPECT_EQ(f.ioctls[0].outSize, sizeof out);
  EXPECT_EQ(f.ioctls[0].returned, &returned);  // the caller's own count
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::memcmp(out, "ansr", 4), 0);

  // No count wanted: the driver still gets somewhere to write it.
  ASSERT_TRUE(DeviceIoControl(h, 0x220008, nullptr, 0, out, sizeof out, nullptr, nullptr));
  // The fake writes its count without checking the pointer, so passing the caller's null on would
  // already have crashed in the call above.
  EXPECT_NE(f.ioctls[1].returned, nullptr);

  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 3), "hel");
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(f.written, "abc");
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 105u);
  ASSERT_EQ(f.seeks.size(), 1u);
  EXPECT_EQ(f.seeks[0], std::make_pair(static_cast<LONG>(5), static_cast<DWORD>(FILE_BEGIN)));

  // Nothing so far may have closed the context. It has to be CloseHandle that does it, once and
  // with the same value.
  EXPECT_TRUE(f.closed.empty());
  ASSERT_TRUE(CloseHandle(h));
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0], openContext);

  ASSERT_TRUE(DeactivateDevice(dev));
  EXPECT_EQ(f.deinits, 1);
  // FakeInit returned the address of the fake, so finding it here shows that Init's result is kept
  // as the device context.
  EXPECT_EQ(f.deinitContext, reinterpret_cast<DWORD_PTR>(&f));
  // A deactivated name answers like one that never had a driver.
  EXPECT_EQ(Open(u"TGR1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
}

// Only Init and Open are set, the two entries that activation insists on. The other functions have
// to report the gap instead of calling through a null pointer.
TEST_F(DevicesTest, AMissingEntryPointIsNotSupported) {
  Fake f;
  VslStreamDriver d{};
  d.Init = FakeInit;
  d.Open = FakeOpen;
  d.driverContext = &f;
  HANDLE dev = VslActivateStreamDriver(u"BEP1:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  HANDLE h = Open(u"BEP1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE b[4];
  DWORD n = 9;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, b, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(ReadFile(h, b, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // n was 9 before: a failed read also sets the count to zero, so a caller that looks only at the
  // count sees no data.
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h, b, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(CloseHandle(h));  // no Close entry: closing still works
  // Deinit is missing as well, and deactivation still succeeds.
  EXPECT_TRUE(DeactivateDevice(dev));
}

// Whatever error the driver sets reaches the caller unchanged. If it sets none, the host puts a
// general failure in its place. The test goes through this for control calls, seeks and opens.
TEST_F(DevicesTest, DriverFailuresKeepTheDriversReason) {
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  HANDLE dev = VslActivateStreamDriver(u"BAT1:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  HANDLE h = Open(u"BAT1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE out[4];
  DWORD n = 0;

  f.failIoctl = true;
  f.ioctlError = ERROR_INSUFFICIENT_BUFFER;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, out, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // A driver that fails without a reason is not reported as "no error".
  f.ioctlError = 0;
  SetLastError(ERROR_ACCESS_DENIED);  // stale, from before the call
  // For this the host has to tell an error set by the driver from one that was there before;
  // passing on the last error as it stands would report access denied.
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, out, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));

  // Seek answering (DWORD)-1 is a failure too.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // A 64-bit distance a stream driver cannot take is refused, not cut short.
  LONG high = 1;
  // With 1 in the high half and 5 in the low half the distance is 4294967301, and the driver's
  // Seek takes only a LONG. Cut short, it would become a seek to 5 that seems to succeed.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The one recorded seek is the one from the end. The 64-bit one was refused before it reached
  // the driver.
  EXPECT_EQ(f.seeks.size(), 1u);

  EXPECT_TRUE(CloseHandle(h));

  f.refuseOpen = true;
  f.openError = ERROR_SHARING_VIOLATION;
  EXPECT_EQ(Open(u"BAT1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  f.openError = 0;
  EXPECT_EQ(Open(u"BAT1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // One handle was really opened and closed. The two refused opens gave no context, so there was
  // nothing to close.
  EXPECT_EQ(f.closed.size(), 1u);  // a refused open is never closed
  EXPECT_TRUE(DeactivateDevice(dev));
}

// Bad arguments are refused before the driver is touched, a taken name before its Init runs again,
// and a failed Init leaves nothing behind.
TEST_F(DevicesTest, ActivationChecksItsArguments) {
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  VslStreamDriver noInit = d;
  noInit.Init = nullptr;
  VslStreamDriver noOpen = d;
  noOpen.Open = nullptr;
  struct Case {
    const char16_t *name;
    const VslStreamDriver *driver;
  };
  // The names fail for different reasons: no index, no colon, a digit among the three letters,
  // text after the colon, an index too high at 256, a leading zero, and a namespace path where the
  // bare name is wanted. The null driver and the drivers without Init or Open have a good name, so
  // only the driver can be at fault.
  const Case bad[] = {{nullptr, &d},  {u"TGR:", &d},      {u"TGR1", &d},          {u"TG11:", &d},
                      {u"TGR1:x", &d}, {u"TGR1:", nullptr}, {u"TGR1:", &noInit},   {u"TGR1:", &noOpen},
                      {u"TGR256:", &d}, {u"TGR01:", &d},   {u"\\$device\\TGR1", &d}};
  for (const auto &c : bad) {
    SetLastError(0);
    EXPECT_EQ(VslActivateStreamDriver(c.name, c.driver, nullptr), nullptr) << (c.name ? vsltest::ToUtf8(c.name) : "null");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(f.inits, 0);

  HANDLE dev = VslActivateStreamDriver(u"TGR1:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  // The other spelling is the same name, as case does not count. inits stays at 1, so the clash is
  // found without starting the driver a second time.
  EXPECT_EQ(VslActivateStreamDriver(u"tgr1:", &d, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(f.inits, 1);
  EXPECT_TRUE(DeactivateDevice(dev));
  // The first deactivation used up the handle, so a repeat is an error and does not run Deinit
  // again.
  EXPECT_FALSE(DeactivateDevice(dev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Init refusing leaves the name free.
  f.initResult = 0;
  EXPECT_EQ(VslActivateStreamDriver(u"TGR1:", &d, nullptr), nullptr);
  // The fake's Init returns 0 without setting an error, so the general failure stands in here too.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  f.initResult = 1;
  dev = VslActivateStreamDriver(u"TGR1:", &d, nullptr);
  EXPECT_NE(dev, nullptr);
  EXPECT_TRUE(DeactivateDevice(dev));
}

// An active driver can be reached in two ways. The short form, as in COM3:, has room for one
// digit; the $device form takes any index the driver was activated with. Both lead to the same
// driver.
TEST_F(DevicesTest, EveryIndexIsReachedInTheDeviceNamespaceAndTheLegacyNameOnlyUpToNine) {
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  HANDLE com3 = VslActivateStreamDriver(u"COM3:", &d, nullptr);
  HANDLE com12 = VslActivateStreamDriver(u"COM12:", &d, nullptr);
  ASSERT_NE(com3, nullptr);
  ASSERT_NE(com12, nullptr);
  EXPECT_EQ(VslActivateStreamDriver(u"com12:", &d, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // In the $device form the leading backslash and one final colon may be left out, and case does
  // not count. Once the prefix matches, a bad name is a missing device, not a missing path. COM012
  // is not read as 12, and an index of 19 digits, far beyond 32 bits, must not wrap round to one
  // that exists.
  const NameCase cases[] = {
      {u"COM3:", ERROR_SUCCESS},
      {u"\\$device\\COM3", ERROR_SUCCESS},
      {u"$device\\COM3", ERROR_SUCCESS},
      {u"\\$DEVICE\\com3:", ERROR_SUCCESS},
      {u"\\$device\\COM12", ERROR_SUCCESS},
      {u"\\$device\\COM12:", ERROR_SUCCESS},
      {u"COM12:", ERROR_PATH_NOT_FOUND},  // no legacy name past 9: a file name
      {u"\\$device\\COM4", ERROR_DEV_NOT_EXIST},
      {u"\\$device\\COM012", ERROR_DEV_NOT_EXIST},
      {u"\\$device\\COM12::", ERROR_DEV_NOT_EXIST},
      {u"\\$device\\", ERROR_DEV_NOT_EXIST},
      {u"\\$device\\COM1234567890123456789", ERROR_DEV_NOT_EXIST},
  };
  for (const auto &c : cases) {
    SetLastError(0);
    HANDLE h = Open(c.name);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << vsltest::ToUtf8(c.name);
      // Closed at once, since the tear-down counts what is left open. The check above does not
      // stop the test, so the remaining rows still run.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << vsltest::ToUtf8(c.name);
      EXPECT_EQ(GetLastError(), c.error) << vsltest::ToUtf8(c.name);
    }
  }
  EXPECT_TRUE(DeactivateDevice(com12));
  EXPECT_TRUE(DeactivateDevice(com3));
}

// Tries a live handle of another kind, null and the failure value of CreateFileW. The event
// matters most: it is a good handle, so the functions have to check the kind and not only that the
// handle exists.
TEST_F(DevicesTest, HandlesThatAreNotOpenDevicesAreInvalid) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  BYTE b[4];
  DWORD n = 5;
  for (HANDLE h : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, b, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(h, b, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(h, b, 4, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(DeactivateDevice(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_TRUE(CloseHandle(event));
}

// --- deactivation ---

TEST_F(DevicesTest, DeactivationClosesOpenContextsBeforeDeinitAndOrphansTheHandles) {
  // Two handles are left open on purpose while the device goes away. Deactivation has to close
  // both contexts in the driver and leave the handles themselves to their owners.
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  HANDLE dev = VslActivateStreamDriver(u"SCS0:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  // Both opens ask for no sharing and both succeed, as FakeOpen accepts them: refusing a second
  // open is up to the driver.
  HANDLE a = Open(u"SCS0:");
  HANDLE b = Open(u"SCS0:");
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(DeactivateDevice(dev));
  EXPECT_EQ(f.closed.size(), 2u);
  EXPECT_EQ(f.deinits, 1);
  // FakeClose would have set this if Deinit had already run.
  EXPECT_FALSE(f.calledAfterDeinit);  // both Close calls came before Deinit

  BYTE out[4];
  DWORD n = 0;
  // The error is that of a missing device, not of an invalid handle: the handle is still the
  // caller's to close, only the driver behind it is gone.
  EXPECT_FALSE(DeviceIoControl(a, 1, nullptr, 0, out, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_FALSE(ReadFile(b, out, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_EQ(Open(u"SCS0:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));

  // The handles still close, without reaching the driver again.
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(f.closed.size(), 2u);
  // The failed control call above did not reach the driver either.
  EXPECT_TRUE(f.ioctls.empty());

  // The name is free again for a new instance.
  Fake g;
  VslStreamDriver d2 = FullDriver(&g);
  // The new driver has a fake of its own, so nothing of the old instance is needed to use the name
  // again.
  dev = VslActivateStreamDriver(u"SCS0:", &d2, nullptr);
  ASSERT_NE(dev, nullptr);
  EXPECT_TRUE(DeactivateDevice(dev));
}

// Four threads keep calling while the device is deactivated. Each should have its calls served up
// to some point and then get the missing-device error. The flags in the fake show whether Deinit
// overlapped a call or a call followed it.
TEST_F(DevicesTest, DeactivationWaitsForCallsUnderWayAndNoCallReachesTheDriverAfterDeinit) {
  Fake f;
  f.ioctlDelayMs = 2;
  VslStreamDriver d = FullDriver(&f);
  HANDLE dev = VslActivateStreamDriver(u"TGR1:", &d, nullptr);
  ASSERT_NE(dev, nullptr);

  constexpr int kThreads = 4;
  std::atomic<int> started{0};
  std::atomic<int> goneErrors{0};
  std::atomic<int> otherErrors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      HANDLE h = Open(u"TGR1:");
      if (h == INVALID_HANDLE_VALUE) {
        otherErrors++;
        // Counted even when the open failed; otherwise the main thread would wait for ever for the
        // fourth start.
        started++;
        return;
      }
      started++;
      // 200 calls of at least 2 ms take 400 ms or more, while deactivation begins about 10 ms
      // after the last thread has started. It therefore falls in the middle of the loop.
      for (int i = 0; i < 200; ++i) {
        BYTE out[4];
        DWORD n = 0;
        if (!DeviceIoControl(h, 7, nullptr, 0, out, 4, &n, nullptr)) {
          if (GetLastError() == ERROR_DEV_NOT_EXIST)
            goneErrors++;
          else
            otherErrors++;
          break;
        }
      }
      // By now the handle usually has no device behind it. Closing it must not add a second Close
      // for the same context, which the count at the end would show.
      CloseHandle(h);
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  // Gives the threads time to get from their open into the control calls, so that deactivation
  // finds some under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(DeactivateDevice(dev));
  for (auto &t : threads) t.join();

  EXPECT_EQ(f.deinits, 1);
  EXPECT_FALSE(f.deinitWhileInside);
  EXPECT_FALSE(f.calledAfterDeinit);
  EXPECT_EQ(otherErrors.load(), 0);
  // Every thread ended by losing the device. A smaller number would mean that some thread finished
  // its 200 calls first and the overlap was not tested for it.
  EXPECT_EQ(goneErrors.load(), kThreads);
  EXPECT_EQ(f.closed.size(), static_cast<size_t>(kThreads));  // every open closed exactly once
}

// A call that blocks until the driver is told it is going.
std::atomic<bool> g_released{false};
// Set on entry to the driver, so the test can wait until the call is really blocked before it
// deactivates.
std::atomic<bool> g_entered{false};
// Polls every millisecond and returns success once it is released, so a released call ends
// normally and not with an error.
BOOL BlockingIoctl(DWORD_PTR, DWORD, BYTE *, DWORD, BYTE *, DWORD, DWORD *) {
  g_entered = true;
  while (!g_released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return TRUE;
}
// Serves as the driver's PreDeinit. It needs no context, because the flag is shared by the whole
// file.
void ReleaseBlockedCalls(DWORD_PTR) { g_released = true; }

// Deactivation waits for calls under way, and this call ends only when the driver lets it go.
// PreDeinit therefore has to run before the wait, or each would wait for the other.
TEST_F(DevicesTest, PreDeinitReleasesBlockedCallsBeforeDeactivationWaitsForThem) {
  Fake f;
  // The flags are globals and keep their values when the test is repeated in one process. A
  // g_released left true would let the call through without blocking.
  g_released = false;
  g_entered = false;
  VslStreamDriver d = FullDriver(&f);
  d.IOControl = BlockingIoctl;
  d.PreDeinit = ReleaseBlockedCalls;
  HANDLE dev = VslActivateStreamDriver(u"DTS0:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  HANDLE h = Open(u"DTS0:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Runs on another thread because the call blocks. It is expected to succeed: being released by
  // PreDeinit is not a failure of the call.
  std::thread waiter([h] { EXPECT_TRUE(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr)); });
  while (!g_entered.load()) std::this_thread::yield();
  EXPECT_TRUE(DeactivateDevice(dev));  // would wait for ever without PreDeinit
  waiter.join();
  EXPECT_EQ(f.deinits, 1);
  EXPECT_TRUE(CloseHandle(h));
}

// Deactivating its own device from inside a call would wait for itself.
BOOL SelfDeactivatingIoctl(DWORD_PTR, DWORD, BYTE *in, DWORD, BYTE *, DWORD, DWORD *) {
  // The handle of the device arrives as the input bytes of the call. It is copied out with memcpy,
  // as a byte buffer need not be aligned for a pointer.
  HANDLE dev = nullptr;
  std::memcpy(&dev, in, sizeof dev);
  // The error set by the refused deactivation is left as it is, so the host passes it on as the
  // driver's reason and the test sees ERROR_BUSY.
  if (DeactivateDevice(dev)) return TRUE;
  return FALSE;
}

// The call made here would be among those deactivation has to wait for. The host notices this and
// answers busy at once, and the refusal leaves the device as it was.
TEST_F(DevicesTest, ADriverCannotDeactivateItselfFromInsideACall) {
  Fake f;
  VslStreamDriver d = FullDriver(&f);
  d.IOControl = SelfDeactivatingIoctl;
  HANDLE dev = VslActivateStreamDriver(u"PMX1:", &d, nullptr);
  ASSERT_NE(dev, nullptr);
  HANDLE h = Open(u"PMX1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeviceIoControl(h, 1, &dev, sizeof dev, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DeactivateDevice(dev));  // still active, and the handle still good
}

// One driver has an open handle and the other has none. The reset has to treat both as
// deactivation would, closing the context before Deinit.
TEST_F(DevicesTest, ResetDeinitialisesEveryDriver) {
  Fake f, g;
  VslStreamDriver d1 = FullDriver(&f);
  VslStreamDriver d2 = FullDriver(&g);
  ASSERT_NE(VslActivateStreamDriver(u"TGR1:", &d1, nullptr), nullptr);
  ASSERT_NE(VslActivateStreamDriver(u"BKL1:", &d2, nullptr), nullptr);
  HANDLE h = Open(u"BKL1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The handle from the open above and those of the two activations are not closed by the test.
  // The reset takes them away, which the count in the tear-down confirms.
  VslHostReset();
  EXPECT_EQ(f.deinits, 1);
  EXPECT_EQ(g.deinits, 1);
  EXPECT_EQ(g.closed.size(), 1u);
  EXPECT_FALSE(g.calledAfterDeinit);
  EXPECT_EQ(Open(u"TGR1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
}

// --- device interfaces and notifications ---

const GUID kClassA = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kClassB = {0x9abcdef0, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};

// Comparing the bytes is enough, as a GUID has no padding: 4 + 2 + 2 + 8 are its full 16 bytes.
bool operator==(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One notification, copied out of the message buffer. size is the number of bytes the queue
// delivered, cbName what the record itself says about its name, and the two are checked
// separately.
struct Note {
  GUID devClass;
  bool attached;
  std::u16string name;
  DWORD size;
  int cbName;
};

// Gives each test a message queue to receive notifications in, on top of the handle check of
// DevicesTest.
class NotificationsTest : public DevicesTest {
 protected:
  void SetUp() override {
    DevicesTest::SetUp();
    // Eight messages of up to 160 bytes, more than the tests using it let pile up between reads.
    read_ = MakeQueue(8, 160);
    ASSERT_NE(read_, nullptr);
  }
  // Closes the queue before the base class counts the handles. A test that has lost the queue to a
  // reset sets read_ to null, so that it is not closed twice.
  void TearDown() override {
    if (read_ != nullptr) CloseMsgQueue(read_);
    DevicesTest::TearDown();
  }

  // Makes the reading end of an unnamed queue. The request for notifications opens its own writing
  // end on it. A maximum of 0 messages means no limit.
  static HANDLE MakeQueue(DWORD maxMessages, DWORD maxBytes) {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.dwMaxMessages = maxMessages;
    o.cbMaxMessage = maxBytes;
    o.bReadAccess = TRUE;
    return CreateMsgQueue(nullptr, &o);
  }

  // Everything waiting in the queue now.
  std::vector<Note> Drain() {
    std::vector<Note> out;
    for (;;) {
      // Aligned, because the name is read in place as 16-bit characters further down.
      alignas(DEVDETAIL) BYTE buf[160];
      DWORD n = 0, flags = 0;
      // The timeout of 0 makes an empty queue fail at once, which is what ends the loop. It sees
      // only what has been sent by now.
      if (!ReadMsgQueue(read_, buf, sizeof buf, &n, 0, &flags)) break;
      DEVDETAIL head;
      // A message stops right after its name and is usually shorter than a whole DEVDETAIL. So
      // only the part before the name is copied, and the name is read from the buffer up to its
      // terminator.
      std::memcpy(&head, buf, offsetof(DEVDETAIL, szName));
      const auto *name = static_cast<const char16_t *>(static_cast<const void *>(buf + offsetof(DEVDETAIL, szName)));
      out.push_back({head.guidDevClass, head.fAttached != FALSE, std::u16string(name), n, head.cbName});
    }
    return out;
  }

  HANDLE read_ = nullptr;
};

// A request that asks for existing interfaces gets them first, in the order they were advertised,
// and then the changes as they happen. Interfaces of the other class are left out in both phases.
TEST_F(NotificationsTest, ExistingInterfacesComeFirstThenArrivalsAndRemovalsOfTheClass) {
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"COM3:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD2:", TRUE));

  // At this point PSD1: and PSD2: are sent as arrivals, and COM3: is passed over because of its
  // class.
  HANDLE n = RequestDeviceNotifications(&kClassA, read_, TRUE);
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"COM4:", TRUE));  // other class: not seen
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD3:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"psd1:", FALSE));  // removed under its advertised name

  auto notes = Drain();
  ASSERT_EQ(notes.size(), 4u);
  const std::pair<const char16_t *, bool> expected[] = {
      {u"PSD1:", true}, {u"PSD2:", true}, {u"PSD3:", true}, {u"PSD1:", false}};
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].name, expected[i].first) << i;
    EXPECT_EQ(notes[i].attached, expected[i].second) << i;
    EXPECT_TRUE(notes[i].devClass == kClassA) << i;
    // The record ends with the terminated name; cbName leaves the terminator out.
    EXPECT_EQ(notes[i].size, offsetof(DEVDETAIL, szName) + 6 * sizeof(WCHAR)) << i;
    // "PSD1:" has five characters, so 10 bytes. With the terminator the name takes up 12 in the
    // message, which is the six characters counted above.
    EXPECT_EQ(notes[i].cbName, 10) << i;
  }
  EXPECT_TRUE(StopDeviceNotifications(n));
}

// A null class stands for all classes, and FALSE leaves out what is already there: PSD1: is not
// reported until it is removed.
TEST_F(NotificationsTest, AllClassesWithoutExistingOnesAndStop) {
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  HANDLE n = RequestDeviceNotifications(nullptr, read_, FALSE);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(Drain().empty());
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"COM3:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", FALSE));
  auto notes = Drain();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].name, u"COM3:");
  EXPECT_TRUE(notes[0].devClass == kClassB);
  EXPECT_FALSE(notes[1].attached);

  const DWORD before = VslHostLiveHandleCount();
  EXPECT_TRUE(StopDeviceNotifications(n));
  // The request holds a handle of its own and one for the writing end of the queue. read_ belongs
  // to the test and stays open.
  EXPECT_EQ(VslHostLiveHandleCount(), before - 2);  // the request and its write end
  ASSERT_TRUE(AdvertiseInterface(&kClassB, u"COM3:", FALSE));
  EXPECT_TRUE(Drain().empty());
  // Stopping closed the handle, so a second stop finds nothing to end.
  EXPECT_FALSE(StopDeviceNotifications(n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A program may close the handle like any other instead of stopping the request. The effect has to
// be the same, or the next change would still be sent.
TEST_F(NotificationsTest, ClosingTheNotificationHandleAlsoEndsTheRequest) {
  HANDLE n = RequestDeviceNotifications(&kClassA, read_, TRUE);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(CloseHandle(n));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  EXPECT_TRUE(Drain().empty());
  // Removing succeeds only for an interface that is advertised, so this also shows that the change
  // above took place although nobody was told of it.
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", FALSE));
}

// Advertising does not wait for a slow reader. When a message cannot be delivered, the interface
// is still recorded, the call still succeeds, and the loss is told only in the debug output.
TEST_F(NotificationsTest, AFullQueueLosesTheNotificationAndSaysSo) {
  HANDLE small = MakeQueue(1, 160);
  ASSERT_NE(small, nullptr);
  HANDLE n = RequestDeviceNotifications(&kClassA, small, FALSE);
  ASSERT_NE(n, nullptr);
  DebugCapture debug;
  // A value none of the calls would set by themselves, so it can be recognised again after a send
  // that failed inside.
  SetLastError(ERROR_ACCESS_DENIED);
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD2:", TRUE));  // no room: lost
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // the caller's error survives
  EXPECT_TRUE(debug.Contains("PSD2: arrived"));
  EXPECT_TRUE(debug.Contains("full"));

  // A record larger than the queue's messages is lost the same way.
  HANDLE tiny = MakeQueue(4, 32);
  ASSERT_NE(tiny, nullptr);
  // PSD1: and PSD2: already exist, so this request tries to send them before it returns. Each
  // record needs at least 16 + 4 + 4 bytes and 12 for the name, 36 in all, against a limit of 32.
  // The request itself succeeds.
  HANDLE n2 = RequestDeviceNotifications(&kClassA, tiny, TRUE);
  ASSERT_NE(n2, nullptr);
  EXPECT_TRUE(debug.Contains("larger"));

  // The first record is intact and the request goes on after reading.
  alignas(DEVDETAIL) BYTE buf[160];
  DWORD got = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(small, buf, sizeof buf, &got, 0, &flags));
  EXPECT_EQ(std::u16string(static_cast<const char16_t *>(static_cast<const void *>(buf + offsetof(DEVDETAIL, szName)))), u"PSD1:");
  // There is room again after the read, so this removal is delivered although the arrival of PSD2:
  // was lost. A reader whose queue overflowed can see a removal without its arrival.
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD2:", FALSE));
  EXPECT_TRUE(ReadMsgQueue(small, buf, sizeof buf, &got, 0, &flags));

  EXPECT_TRUE(StopDeviceNotifications(n));
  EXPECT_TRUE(StopDeviceNotifications(n2));
  EXPECT_TRUE(CloseMsgQueue(small));
  EXPECT_TRUE(CloseMsgQueue(tiny));
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", FALSE));
}

// An interface is known by its class together with its name, without regard to case. What is
// already there cannot arrive again, and what is not there cannot be removed.
TEST_F(NotificationsTest, AdvertiseAndRequestRejectWhatTheyCannotTrack) {
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  EXPECT_FALSE(AdvertiseInterface(&kClassA, u"psd1:", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(AdvertiseInterface(&kClassB, u"PSD1:", TRUE));  // same name, other class
  EXPECT_FALSE(AdvertiseInterface(&kClassA, u"PSD9:", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  // The limit includes the terminator, so the longest name allowed has one character less than the
  // constant, and a name of the full length is refused.
  const std::u16string longest(MAX_DEVCLASS_NAMELEN - 1, u'x');
  const std::u16string tooLong(MAX_DEVCLASS_NAMELEN, u'x');
  EXPECT_TRUE(AdvertiseInterface(&kClassA, longest.c_str(), TRUE));
  struct Bad {
    const GUID *g;
    const char16_t *name;
  };
  for (const Bad &b : {Bad{nullptr, u"PSD1:"}, Bad{&kClassA, nullptr}, Bad{&kClassA, u""}, Bad{&kClassA, tooLong.c_str()}}) {
    EXPECT_FALSE(AdvertiseInterface(b.g, b.name, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }

  // The longest name still fits the record the library reads into 160 bytes.
  HANDLE n = RequestDeviceNotifications(&kClassA, read_, TRUE);
  ASSERT_NE(n, nullptr);
  auto notes = Drain();
  // PSD1: and the long name. The PSD1: of the other class is an entry of its own and is filtered
  // out.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].name, longest);
  EXPECT_LE(notes[1].size, 160u);
  EXPECT_TRUE(StopDeviceNotifications(n));

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // A live handle that is no message queue is refused just like null, with no request made.
  EXPECT_EQ(RequestDeviceNotifications(&kClassA, event, TRUE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RequestDeviceNotifications(&kClassA, nullptr, TRUE), nullptr);
  EXPECT_TRUE(CloseHandle(event));
}

// Three threads advertise and withdraw names of their own while a request starts in the middle of
// it. Taking stock of the existing interfaces and beginning to listen must act as one step, or a
// change between the two would be lost or told twice.
TEST_F(NotificationsTest, ConcurrentChangesReachARequestInOrderWithoutLossOrRepeat) {
  HANDLE big = MakeQueue(0, 160);  // no limit: nothing is lost
  ASSERT_NE(big, nullptr);
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  HANDLE n = nullptr;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The names carry the thread and the number, such as T2_17, so no two threads touch the
        // same interface and the reader can tell where a message came from.
        std::u16string name = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"_" +
                              vsltest::ToUtf16(std::to_string(i));
        AdvertiseInterface(&kClassA, name.c_str(), TRUE);
        AdvertiseInterface(&kClassA, name.c_str(), FALSE);
      }
    });
  }
  n = RequestDeviceNotifications(&kClassA, big, TRUE);  // starts while changes go on
  ASSERT_NE(n, nullptr);
  // All sends are over after this, so the loop below can read without waiting and take an empty
  // queue for the end.
  for (auto &th : threads) th.join();

  // Per name the request sees an arrival before its removal, each once.
  std::vector<int> state(3 * kPerThread, 0);
  // state goes from 0, not seen, to 1, attached, to 2, removed. Any repeat, loss of an arrival or
  // change of order meets the wrong number in the checks below.
  for (;;) {
    alignas(DEVDETAIL) BYTE buf[160];
    DWORD got = 0, flags = 0;
    if (!ReadMsgQueue(big, buf, sizeof buf, &got, 0, &flags)) break;
    DEVDETAIL head;
    std::memcpy(&head, buf, offsetof(DEVDETAIL, szName));
    std::string name = vsltest::ToUtf8(static_cast<const char16_t *>(static_cast<const void *>(buf + offsetof(DEVDETAIL, szName))));
    // Turns the name back into its place in state: T2_17 gives 2 * 50 + 17 = 117.
    int idx = (name[1] - '0') * kPerThread + std::stoi(name.substr(3));
    if (head.fAttached) {
      EXPECT_EQ(state[static_cast<size_t>(idx)], 0) << name;
      state[static_cast<size_t>(idx)] = 1;
    } else {
      EXPECT_EQ(state[static_cast<size_t>(idx)], 1) << name;  // a removal only after its arrival
      state[static_cast<size_t>(idx)] = 2;
    }
  }
  // 2 is a full pair, and 0 is allowed too: the name came and went before the request began. Only
  // a 1 shows a lost removal, as each thread withdraws everything it advertised.
  for (int s : state) EXPECT_NE(s, 1);  // nothing left attached
  EXPECT_TRUE(StopDeviceNotifications(n));
  EXPECT_TRUE(CloseMsgQueue(big));
}

// Nothing is closed or stopped by hand here. The reset has to free the queue, the request and its
// writing end, and forget the advertised interface.
TEST_F(NotificationsTest, ResetDropsInterfacesAndRequests) {
  ASSERT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));
  ASSERT_NE(RequestDeviceNotifications(&kClassA, read_, FALSE), nullptr);
  // Cleared so that the tear-down does not close a handle which is no longer valid.
  read_ = nullptr;  // the reset closes it
  VslHostReset();
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
  // Would fail with ERROR_ALREADY_EXISTS if the interface had outlived the reset.
  EXPECT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", TRUE));  // the old one is gone
  EXPECT_TRUE(AdvertiseInterface(&kClassA, u"PSD1:", FALSE));
}

}  // namespace
