// The emulated-driver base through the real device manager: open contexts,
// the request log, fault injection and exception containment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "emulator_fixture.h"
#include "vslemu/driver.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"

namespace {

using vslemu::EmulatedDriver;
using vslemu::Fault;
using vslemu::OpenContext;
using vslemu::RequestKind;

// Exercises the emulated-driver base with a small driver whose answers are fixed by control code,
// so a test can tell the driver's own answer from one a fault has changed. Host file calls pass
// through the base, which logs each request and applies pending faults, before or instead of
// reaching the overrides here. The driver's counters and its written text show whether a request
// got that far. The fixture activates the driver before opening its handle, and closes the handle
// before deactivating.
constexpr DWORD kEcho = 0x10;     // output = input
constexpr DWORD kCounter = 0x20;  // output = 01 02 03 04 05 06 07 08
constexpr DWORD kThrow = 0x30;    // the handler throws
constexpr DWORD kHandleId = 0x40; // output = this handle's open number

// Per-handle state: the number given at open time lets kHandleId prove that a request arrived with
// the context of the handle it was sent on.
class TestOpen : public OpenContext {
 public:
  TestOpen(EmulatedDriver &d, DWORD access, DWORD share, DWORD n) : OpenContext(d, access, share), number(n) {}
  DWORD number;
};

class TestDriver : public EmulatedDriver {
 public:
  TestDriver() : EmulatedDriver(u"TST1:") {}
  // Deactivating closes handles that are still open, which calls OnClose. It has to happen here,
  // while this class's override and counters still exist; in the base destructor they would be
  // gone.
  ~TestDriver() override { Deactivate(); }

  // The counters are atomic because the concurrency test calls the driver from several threads at
  // once.
  std::atomic<int> handled{0};
  std::atomic<int> closed{0};
  std::atomic<DWORD> opens{0};
  std::atomic<bool> refuseOpen{false};
  // Write appends under writeMu. The tests read the text without the lock, which holds only
  // because they do so on the writing thread after the call has returned.
  std::string written;
  std::mutex writeMu;

 protected:
  // An open is refused by setting the last error and returning null; the caller of CreateFileW
  // then sees that error.
  std::unique_ptr<OpenContext> CreateOpen(DWORD access, DWORD share) override {
    if (refuseOpen) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
    // Numbers start at 1, which goes to the handle opened in SetUp. A refused open returns earlier
    // and uses up no number.
    return std::make_unique<TestOpen>(*this, access, share, ++opens);
  }
  void OnClose(OpenContext &) override { ++closed; }

  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    ++handled;
    switch (code) {
      case kEcho:
        if (outSize < inSize) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        // memmove allows input and output to overlap, since a caller may pass one buffer for both.
        // The size check keeps null pointers out of the call when the input is empty.
        if (inSize > 0) std::memmove(out, in, inSize);
        *returned = inSize;
        return TRUE;
      case kCounter:
        if (outSize < 8) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        for (BYTE i = 0; i < 8; ++i) out[i] = static_cast<BYTE>(i + 1);
        *returned = 8;
        return TRUE;
      case kThrow:
        throw std::runtime_error("driver bug");
      case kHandleId: {
        // The downcast is valid because CreateOpen makes no other kind of context.
        DWORD n = static_cast<TestOpen &>(open).number;
        if (outSize < sizeof n) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        // Copied bytewise because the output buffer need not be aligned for a DWORD.
        std::memcpy(out, &n, sizeof n);
        *returned = sizeof n;
        return TRUE;
      }
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
  }
  DWORD Read(OpenContext &, BYTE *buffer, DWORD count) override {
    static const char text[] = "ABCDEFGH";
    // The limit of 8 leaves out the string's terminator; a request for 5 bytes gets "ABCDE". There
    // is no file position, so each read starts again at "A".
    DWORD n = std::min<DWORD>(count, 8);
    std::memcpy(buffer, text, n);
    return n;
  }
  DWORD Write(OpenContext &, const BYTE *buffer, DWORD count) override {
    std::lock_guard<std::mutex> lk(writeMu);
    written.append(reinterpret_cast<const char *>(buffer), count);
    return count;
  }
};

// A test driver of a bare host, opened once.
class DriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    std::string error;
    // The device name can be opened only once the driver is active, so this comes before Open.
    ASSERT_TRUE(driver.Activate(&error)) << error;
    handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    // A test that closes the handle itself sets it to INVALID_HANDLE_VALUE, which prevents a
    // second close here.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    driver.Deactivate();
    TerminalTest::TearDown();
  }
  static HANDLE Open() { return CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

  struct Result {
    BOOL ok;
    DWORD error;
    DWORD returned;
    std::vector<BYTE> out;
  };
  // Sends one I/O control on the fixture's handle. The output is filled with 0xEE and the count
  // with 0xDEADBEEF beforehand, so bytes or a count that nobody wrote stand out. Empty input and a
  // zero output size are passed as null pointers.
  Result Call(DWORD code, std::vector<BYTE> in = {}, DWORD outSize = 16) {
    Result r{};
    r.out.assign(outSize, 0xEE);
    r.returned = 0xDEADBEEF;
    SetLastError(0);
    r.ok = DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                           outSize ? r.out.data() : nullptr, outSize, &r.returned, nullptr);
    // A success is reported as error 0, whatever the last error holds, so test tables can compare
    // the field directly.
    r.error = r.ok ? 0 : GetLastError();
    return r;
  }

  TestDriver driver;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(DriverTest, RequestsReachTheDriverWithTheirOpenContext) {
  Result r = Call(kEcho, {1, 2, 3});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.returned, 3u);
  // The fourth byte is still the fill value: the echo wrote three bytes and no more.
  EXPECT_EQ(std::vector<BYTE>(r.out.begin(), r.out.begin() + 4), (std::vector<BYTE>{1, 2, 3, 0xEE}));

  HANDLE second = Open();
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver.OpenHandleCount(), 2u);
  DWORD id = 0, got = 0;
  // The newer handle is asked first and the older one second, so an answer taken from the latest
  // open would be caught.
  ASSERT_TRUE(DeviceIoControl(second, kHandleId, nullptr, 0, &id, sizeof id, &got, nullptr));
  EXPECT_EQ(id, 2u);
  ASSERT_TRUE(DeviceIoControl(handle, kHandleId, nullptr, 0, &id, sizeof id, &got, nullptr));
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(driver.closed, 1);
  EXPECT_EQ(driver.OpenHandleCount(), 1u);

  // The driver's own failures keep its last error.
  r = Call(kCounter, {}, 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(DriverTest, ReadAndWriteReachTheDriver) {
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(handle, buf, 5, &n, nullptr)) << GetLastError();
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, n), "ABCDE");
  ASSERT_TRUE(WriteFile(handle, "hello", 5, &n, nullptr)) << GetLastError();
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(driver.written, "hello");
}

TEST_F(DriverTest, TheLogRecordsEveryRequestInOrder) {
  // Drops what SetUp left in the log, so that index 0 is the echo.
  driver.ClearRequests();
  Call(kEcho, {9, 8, 7, 6}, 8);
  Call(0x99, {}, 0);
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;

  auto log = driver.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].kind, RequestKind::IoControl);
  EXPECT_EQ(log[0].code, kEcho);
  EXPECT_EQ(log[0].input, (std::vector<BYTE>{9, 8, 7, 6}));
  EXPECT_EQ(log[0].inSize, 4u);
  EXPECT_EQ(log[0].outSize, 8u);
  EXPECT_TRUE(log[0].result);
  EXPECT_EQ(log[0].returned, 4u);
  EXPECT_FALSE(log[0].injected);
  EXPECT_EQ(log[1].code, 0x99u);
  EXPECT_FALSE(log[1].result);
  EXPECT_EQ(log[1].lastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(log[2].kind, RequestKind::Close);
  // Equal times are allowed, since two requests can fall within one clock tick.
  EXPECT_LE(log[0].time, log[1].time);
  EXPECT_LE(log[1].time, log[2].time);
  EXPECT_EQ(driver.IoControlRequests(kEcho).size(), 1u);
  // Without a code the filter returns both I/O controls but leaves out the close, hence 2 and not
  // 3.
  EXPECT_EQ(driver.IoControlRequests().size(), 2u);

  driver.ClearRequests();
  EXPECT_TRUE(driver.Requests().empty());
}

TEST_F(DriverTest, TheLogKeepsTheNewestEntriesWithinItsCapacity) {
  driver.ClearRequests();
  driver.SetLogCapacity(3);
  // Inputs 0 to 4 go into a log of three: 0 and 1 are dropped, 2, 3 and 4 stay, and the drop count
  // is 2.
  for (BYTE i = 0; i < 5; ++i) Call(kEcho, {i});
  auto log = driver.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].input, std::vector<BYTE>{2});
  EXPECT_EQ(log[2].input, std::vector<BYTE>{4});
  EXPECT_EQ(driver.DroppedRequests(), 2u);
}

TEST_F(DriverTest, BigInputIsRecordedOnlyUpToTheLimit) {
  // Goes 100 bytes over the limit: the recorded size stays the full one while the recorded bytes
  // are cut.
  std::vector<BYTE> big(vslemu::RecordedRequest::kMaxRecordedInput + 100, 0x5A);
  Result r = Call(kEcho, big, static_cast<DWORD>(big.size()));
  ASSERT_TRUE(r.ok);
  auto log = driver.IoControlRequests(kEcho);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].inSize, big.size());
  EXPECT_EQ(log[0].input.size(), vslemu::RecordedRequest::kMaxRecordedInput);
}

// One fault, then the request it hits and the one after it.
struct FaultCase {
  const char *name;
  Fault fault;
  DWORD code;
  BOOL ok;
  DWORD error;
  DWORD returned;
  // Only as many bytes as are listed get compared. A trailing 0xEE in a case asserts that the
  // output was left untouched from there on.
  std::vector<BYTE> outStart;  // the first bytes of a 16-byte output
  // False where the fault answers in the driver's place, true where the driver runs and its answer
  // is then cut.
  bool driverCalled;
};

// Leaves the fault's kind at its default, which the cases below rely on to hit I/O controls.
// Values that an action doesn't use are passed as 0.
Fault MakeFault(Fault::Action action, std::optional<DWORD> code, DWORD lastError, DWORD shortBytes, BYTE pattern,
                DWORD reported) {
  Fault f;
  f.action = action;
  f.code = code;
  f.lastError = lastError;
  f.shortBytes = shortBytes;
  f.pattern = pattern;
  f.reportedSize = reported;
  return f;
}

class FaultTest : public DriverTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, HitsOneRequestOnly) {
  const FaultCase &c = GetParam();
  driver.InjectFault(c.fault);
  // The test checks the difference in this counter, so the result doesn't depend on earlier
  // requests.
  int before = driver.handled;
  Result r = Call(c.code);
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.returned, c.returned);
  EXPECT_EQ(std::vector<BYTE>(r.out.begin(), r.out.begin() + static_cast<long>(c.outStart.size())), c.outStart);
  EXPECT_EQ(driver.handled - before, c.driverCalled ? 1 : 0);
  auto log = driver.IoControlRequests(c.code);
  ASSERT_FALSE(log.empty());
  // The log marks the faulted request even when the driver itself was called.
  EXPECT_TRUE(log.back().injected);

  // Spent: the next request is the driver's own answer.
  EXPECT_EQ(driver.PendingFaults(), 0u);
  Result next = Call(kCounter);
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.returned, 8u);
}

// Short reports the smaller of its limit and the driver's 8 bytes: 3 gives 3, 100 gives 8. Garbage
// fills all 16 bytes with the pattern but reports whatever size it was told, even 100000 for a
// 16-byte buffer.
const FaultCase kFaultCases[] = {
    {"Fail", MakeFault(Fault::Action::Fail, std::nullopt, ERROR_NOT_READY, 0, 0, 0), kCounter, FALSE, ERROR_NOT_READY, 0,
     {0xEE, 0xEE}, false},
    {"FailOfOneCode", MakeFault(Fault::Action::Fail, kEcho, 1167, 0, 0, 0), kEcho, FALSE, 1167, 0, {0xEE}, false},
    {"Short", MakeFault(Fault::Action::Short, std::nullopt, 0, 3, 0, 0), kCounter, TRUE, 0, 3, {1, 2, 3, 0xEE, 0xEE}, true},
    {"ShortToNothing", MakeFault(Fault::Action::Short, std::nullopt, 0, 0, 0, 0), kCounter, TRUE, 0, 0, {0xEE}, true},
    {"ShortLongerThanTheAnswer", MakeFault(Fault::Action::Short, std::nullopt, 0, 100, 0, 0), kCounter, TRUE, 0, 8,
     {1, 2, 3, 4, 5, 6, 7, 8, 0xEE}, true},
    {"Garbage", MakeFault(Fault::Action::Garbage, std::nullopt, 0, 0, 0xCC, 4), kCounter, TRUE, 0, 4,
     {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}, false},
    {"GarbageClaimingMoreThanTheBuffer", MakeFault(Fault::Action::Garbage, std::nullopt, 0, 0, 0x00, 100000), kCounter,
     TRUE, 0, 100000, {0, 0, 0}, false},
};

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

TEST_F(DriverTest, AFaultForOneCodeLetsOtherCodesThrough) {
  driver.FailNext(ERROR_NOT_READY, kEcho);
  // A request with another code neither triggers the fault nor uses it up, so it is still pending
  // afterwards.
  EXPECT_TRUE(Call(kCounter).ok);
  EXPECT_EQ(driver.PendingFaults(), 1u);
  EXPECT_FALSE(Call(kEcho, {1}).ok);
  EXPECT_TRUE(Call(kEcho, {1}).ok);
}

TEST_F(DriverTest, FailNthCountsEveryRequest) {
  driver.FailNth(3, ERROR_BUSY);
  std::vector<BOOL> results;
  // Codes alternate, starting with kCounter. The third request, at i = 2, is only the second
  // kCounter, so its failure shows that the count runs across codes.
  for (int i = 0; i < 5; ++i) results.push_back(Call(i % 2 ? kEcho : kCounter, {1}).ok);
  EXPECT_EQ(results, (std::vector<BOOL>{TRUE, TRUE, FALSE, TRUE, TRUE}));
  EXPECT_EQ(driver.IoControlRequests().at(2).lastError, static_cast<DWORD>(ERROR_BUSY));
}

TEST_F(DriverTest, FailEveryStaysUntilCleared) {
  // Unlike the one-shot faults, this one is not spent by a hit, so only ClearFaults ends it.
  driver.FailEvery(kEcho, ERROR_GEN_FAILURE);
  for (int i = 0; i < 3; ++i) {
    Result r = Call(kEcho, {1});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  }
  EXPECT_TRUE(Call(kCounter).ok);
  driver.ClearFaults();
  EXPECT_TRUE(Call(kEcho, {1}).ok);
}

TEST_F(DriverTest, ShortAnswerLeavesTheRestOfASharedBufferAlone) {
  // Callers of the platform may pass one buffer as input and output.
  driver.AnswerShortNext(2);
  BYTE buf[6] = {1, 2, 3, 4, 5, 6};
  DWORD got = 0;
  // Echoing a buffer onto itself changes no byte, so any difference afterwards would come from
  // cutting the answer from 4 bytes to 2.
  ASSERT_TRUE(DeviceIoControl(handle, kEcho, buf, 4, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::vector<BYTE>(buf, buf + 6), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
}

TEST_F(DriverTest, ReadFaults) {
  char buf[8];
  DWORD n = 0;
  Fault f;
  f.kind = RequestKind::Read;
  f.action = Fault::Action::Short;
  f.shortBytes = 2;
  driver.InjectFault(f);
  // The dots mark bytes the read did not deliver: six are asked for, two arrive, and the third and
  // fourth stay dots.
  std::memset(buf, '.', sizeof buf);
  ASSERT_TRUE(ReadFile(handle, buf, 6, &n, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 4), "AB..");

  f.action = Fault::Action::Garbage;
  f.pattern = '#';
  f.reportedSize = 7;
  driver.InjectFault(f);
  // The pattern fills the 3 bytes asked for while the count claims 7. The fourth byte is still a
  // dot, so the false count did not cause a write past the request.
  ASSERT_TRUE(ReadFile(handle, buf, 3, &n, nullptr));
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(std::string(buf, 4), "###.");

  f.action = Fault::Action::Fail;
  f.lastError = ERROR_HANDLE_EOF;
  driver.InjectFault(f);
  EXPECT_FALSE(ReadFile(handle, buf, 3, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(DriverTest, WriteFaults) {
  DWORD n = 0;
  Fault f;
  f.kind = RequestKind::Write;
  f.action = Fault::Action::Short;
  f.shortBytes = 3;
  driver.InjectFault(f);
  // The shortened count is what the driver receives: it appends "abc", not the whole text.
  ASSERT_TRUE(WriteFile(handle, "abcdef", 6, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(driver.written, "abc");
  f.action = Fault::Action::Fail;
  f.lastError = ERROR_NOT_READY;
  driver.InjectFault(f);
  EXPECT_FALSE(WriteFile(handle, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  // A failed write never reaches the driver, so the text is the same as before.
  EXPECT_EQ(driver.written, "abc");
}

TEST_F(DriverTest, OpenFaultsAndRefusals) {
  Fault f;
  f.kind = RequestKind::Open;
  // The action is left at its default, which makes the open fail with this error.
  f.lastError = ERROR_NOT_READY;
  driver.InjectFault(f);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

  driver.refuseOpen = true;
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The remaining handle is the one from SetUp; neither failed open is counted.
  EXPECT_EQ(driver.OpenHandleCount(), 1u);
  auto log = driver.Requests();
  ASSERT_GE(log.size(), 2u);
  // The last two entries are the failed opens in order: first the injected one, then the driver's
  // own refusal.
  EXPECT_TRUE(log[log.size() - 2].injected);
  EXPECT_EQ(log.back().kind, RequestKind::Open);
  EXPECT_FALSE(log.back().result);
}

TEST_F(DriverTest, AnExceptionBecomesAGeneralFailure) {
  vsltest::DebugCapture debug;
  Result r = Call(kThrow);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  // The base catches the exception and reports the device name, the code in hex and the
  // exception's text, while the caller sees only a general failure.
  EXPECT_TRUE(debug.Contains("TST1: I/O control 0x30 threw: driver bug"));
  EXPECT_TRUE(Call(kCounter).ok) << "the driver goes on working";
}

TEST_F(DriverTest, NullBuffersWithASizeAreRefusedBeforeTheDriver) {
  int before = driver.handled;
  DWORD got = 0;
  // A size with a null pointer is refused for input here and for output below. The unchanged
  // counter shows that neither request got to the driver, which would have used the pointer.
  EXPECT_FALSE(DeviceIoControl(handle, kEcho, nullptr, 4, nullptr, 0, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BYTE in[2] = {1, 2};
  EXPECT_FALSE(DeviceIoControl(handle, kCounter, in, 2, nullptr, 8, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(driver.handled, before);
  // A caller that does not want the byte count still gets the answer.
  BYTE out[8];
  // The driver writes its count without checking the pointer, so the base has to supply one when
  // the caller passes null.
  EXPECT_TRUE(DeviceIoControl(handle, kCounter, nullptr, 0, out, sizeof out, nullptr, nullptr));
  EXPECT_EQ(out[7], 8);
}

TEST_F(DriverTest, UnhandledEntryPointsAreNotSupported) {
  // Overrides no request handler, so the answers below are the base's defaults. Opening still
  // works without a CreateOpen of its own.
  class Bare : public EmulatedDriver {
   public:
    Bare() : EmulatedDriver(u"BAR1:") {}
    ~Bare() override { Deactivate(); }
  } bare;
  ASSERT_TRUE(bare.Activate(nullptr));
  HANDLE h = CreateFileW(u"BAR1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BYTE b[4];
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, b, sizeof b, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(ReadFile(h, b, sizeof b, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(h);
}

TEST_F(DriverTest, ActivationIsOncePerName) {
  std::string error;
  EXPECT_FALSE(driver.Activate(&error));
  EXPECT_NE(error.find("active already"), std::string::npos) << error;
  // Has the same device name as the fixture's driver, so activation fails on the name and not on
  // the object's own state. Its destructor still calls Deactivate, although it never became
  // active.
  TestDriver other;
  EXPECT_FALSE(other.Activate(&error));
  EXPECT_NE(error.find("TST1: cannot be activated: the name is taken"), std::string::npos) << error;
  EXPECT_FALSE(other.active());
}

TEST_F(DriverTest, DeactivateClosesOpenHandlesAndNewOpensFail) {
  // The fixture's handle is still open at this point, and closing it is what brings the closed
  // count to 1.
  driver.Deactivate();
  EXPECT_FALSE(driver.active());
  EXPECT_EQ(driver.closed, 1);
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
  EXPECT_FALSE(Call(kCounter).ok);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  driver.Deactivate();  // idempotent
  // And it can come back.
  std::string error;
  ASSERT_TRUE(driver.Activate(&error)) << error;
  HANDLE h = Open();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(DriverTest, AHostResetTakesTheDriverDown) {
  // Closed by hand so that TearDown does not use a handle from before the reset.
  CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  VslHostReset();
  EXPECT_FALSE(driver.active());
  driver.Deactivate();  // nothing left to do, and nothing of a later host touched
  std::string error;
  EXPECT_TRUE(driver.Activate(&error)) << error;
}

TEST_F(DriverTest, ConcurrentRequestsAreAllRecordedAndFaulted) {
  driver.ClearRequests();
  // The log must hold everything: 4 threads × 200 rounds × 2 requests is 1600, plus the opens and
  // closes. With a smaller capacity the count below would fall short.
  driver.SetLogCapacity(100000);
  driver.FailEvery(kEcho, ERROR_BUSY);
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> echoFailed{0}, counterOk{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own handle, so requests run on separate open contexts and the closed
      // count ends at 4. The fixture's handle stays open and is not in that count.
      HANDLE h = Open();
      for (int i = 0; i < kEach; ++i) {
        BYTE out[8];
        BYTE in = 1;
        DWORD got = 0;
        // The error is read on the thread that made the request, straight after it, before the
        // counter request can change it.
        if (!DeviceIoControl(h, kEcho, &in, 1, out, sizeof out, &got, nullptr) && GetLastError() == ERROR_BUSY) ++echoFailed;
        if (DeviceIoControl(h, kCounter, nullptr, 0, out, sizeof out, &got, nullptr) && got == 8) ++counterOk;
      }
      CloseHandle(h);
    });
  }
  for (auto &t : threads) t.join();
  // Each total is 800. A fault that leaked onto kCounter or missed a kEcho would change one of
  // them.
  EXPECT_EQ(echoFailed, kThreads * kEach);
  EXPECT_EQ(counterOk, kThreads * kEach);
  EXPECT_EQ(driver.IoControlRequests().size(), static_cast<std::size_t>(2 * kThreads * kEach));
  EXPECT_EQ(driver.closed, kThreads);
}

TEST_F(DriverTest, WaitForRequestsSeesRequestsOfAnotherThread) {
  driver.ClearRequests();
  // With the log just cleared, the wait has to run out and report false.
  EXPECT_FALSE(driver.WaitForRequests(1, RequestKind::IoControl, std::chrono::milliseconds(1)));
  std::thread t([&] { Call(kCounter); });
  // The request may arrive before or after the wait begins, and both must count. EXPECT is used
  // rather than ASSERT so that a failure still reaches the join; destroying a joinable thread
  // would end the program.
  EXPECT_TRUE(driver.WaitForRequests(1, RequestKind::IoControl, std::chrono::seconds(10)));
  t.join();
}

}  // namespace
