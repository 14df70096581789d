/*
 * Runs driver requests against a fake stream driver registered as TST1: and checks what reaches
 * the driver and which result code comes back. The fixture hands its Recorder to the driver as
 * context, the callbacks count opens, closes and requests in it, and the tests compare those
 * counts afterwards. Handle leaks are caught by comparing the live handle count with a baseline
 * taken after the driver is activated. TST2: is not registered by the fixture and stands for a
 * missing device. The last test needs no driver and checks the mapping from last error to result
 * code alone.
 */
#include "common/driver_request.h"

#include <cstring>
#include <utility>

#include "support/test_support.h"
#include "vslhost/control.h"

namespace {

using vsl::common::DriverRequest;
using vsl::common::OpenFailure;

constexpr DWORD kEcho = 0x00220004u;

// A stream driver that records what reaches it. Its echo request copies the
// input to the output; any request fails with failError when that is set.
struct Recorder {
  // The counters run for a whole test and are not reset between requests, so the expected values
  // are totals.
  int opens = 0;
  int closes = 0;
  int requests = 0;
  DWORD lastAccess = 0;
  DWORD lastShare = 0;
  DWORD lastCode = 0;
  DWORD failError = 0;
};

// The context pointer becomes the device value, and RecOpen returns that same value for the open
// instance. This is why the later callbacks can cast what they receive back to Recorder. A zero
// from Init or Open would mean failure to the device manager.
DWORD_PTR RecInit(void *driverContext, LPCWSTR) { return reinterpret_cast<DWORD_PTR>(driverContext); }
BOOL RecDeinit(DWORD_PTR) { return TRUE; }
DWORD_PTR RecOpen(DWORD_PTR device, DWORD access, DWORD share) {
  auto *r = reinterpret_cast<Recorder *>(device);
  ++r->opens;
  r->lastAccess = access;
  r->lastShare = share;
  return device;
}
BOOL RecClose(DWORD_PTR open) {
  ++reinterpret_cast<Recorder *>(open)->closes;
  return TRUE;
}
BOOL RecIoControl(DWORD_PTR open, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned) {
  auto *r = reinterpret_cast<Recorder *>(open);
  ++r->requests;
  r->lastCode = code;
  // Checked before the code and sizes, so a test that sets failError gets that error whatever else
  // it passes. The request has already been counted.
  if (r->failError != 0) {
    SetLastError(r->failError);
    return FALSE;
  }
  if (code != kEcho || outSize < inSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The guard matters for requests without input, where in may be null and must not reach memcpy.
  if (inSize > 0) std::memcpy(out, in, inSize);
  if (returned != nullptr) *returned = inSize;
  return TRUE;
}

class DriverRequestTest : public vsltest::HostTest {
 protected:
  // The base set-up runs first, before the driver is activated on the host.
  void SetUp() override {
    HostTest::SetUp();
    VslStreamDriver d{};
    d.Init = RecInit;
    d.Deinit = RecDeinit;
    d.Open = RecOpen;
    d.Close = RecClose;
    d.IOControl = RecIoControl;
    d.driverContext = &rec_;
    device_ = VslActivateStreamDriver(u"TST1:", &d, nullptr);
    ASSERT_NE(device_, nullptr) << GetLastError();
    // Taken after activation, so handles belonging to the active device are part of the baseline
    // and the tests see just what the channel itself holds.
    baseline_ = VslHostLiveHandleCount();
  }

  Recorder rec_;
  HANDLE device_ = nullptr;
  DWORD baseline_ = 0;
};

TEST_F(DriverRequestTest, IssueMakesOneRequestAndCloses) {
  const DWORD in = 0x12345678u;
  DWORD out = 0;
  DWORD returned = 0;
  // A single call covers open, request and close; the counts below must each be 1 and no handle
  // may stay behind.
  EXPECT_EQ(DriverRequest::Issue(u"TST1:", GENERIC_READ, kEcho, &in, sizeof(in), &out, sizeof(out), &returned),
            VSL_SUCCESS);
  EXPECT_EQ(out, in);
  EXPECT_EQ(returned, sizeof(in));
  EXPECT_EQ(rec_.opens, 1);
  EXPECT_EQ(rec_.lastAccess, GENERIC_READ);
  EXPECT_EQ(rec_.lastShare, 0u);
  EXPECT_EQ(rec_.requests, 1);
  EXPECT_EQ(rec_.lastCode, kEcho);
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, IssueOnMissingDeviceReportsLastErrorAndMakesNoRequest) {
  DWORD out = 0;
  // The expected code is facility 0x02 with the last error in the low 16 bits: ERROR_DEV_NOT_EXIST
  // is 55, or 0x37, giving 0xE7020037.
  EXPECT_EQ(DriverRequest::Issue(u"TST2:", 0, kEcho, nullptr, 0, &out, sizeof(out), nullptr), 0xE7020037u);
  EXPECT_EQ(rec_.opens, 0);
  EXPECT_EQ(rec_.requests, 0);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, RejectedRequestReportsDriverErrorAndStillCloses) {
  rec_.failError = ERROR_GEN_FAILURE;
  DWORD out = 0;
  // ERROR_GEN_FAILURE is 31, or 0x1F. The driver's error has to survive the close that follows the
  // failed request.
  EXPECT_EQ(DriverRequest::Issue(u"TST1:", 0, kEcho, nullptr, 0, &out, sizeof(out), nullptr), 0xE702001Fu);
  EXPECT_EQ(rec_.requests, 1);
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, ChannelKeepsItsHandleUntilDestroyed) {
  {
    // The inner scope ends the channel's life before the final checks, so the close they count
    // comes from the destructor.
    DriverRequest driver;
    EXPECT_FALSE(driver.IsOpen());
    ASSERT_EQ(driver.Open(u"TST1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          FILE_ATTRIBUTE_NORMAL),
              VSL_SUCCESS);
    EXPECT_EQ(rec_.lastShare, FILE_SHARE_READ | FILE_SHARE_WRITE);
    for (DWORD v : {1u, 2u}) {
      DWORD out = 0;
      // No count wanted: the channel still gives the platform somewhere to put it.
      EXPECT_EQ(driver.Control(kEcho, &v, sizeof(v), &out, sizeof(out), nullptr), VSL_SUCCESS);
      EXPECT_EQ(out, v);
    }
    // Two requests have gone through one open, and the channel accounts for exactly one handle
    // above the baseline.
    EXPECT_EQ(rec_.opens, 1);
    EXPECT_EQ(rec_.closes, 0);
    EXPECT_EQ(VslHostLiveHandleCount(), baseline_ + 1);
  }
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, ReopenClosesTheOldHandleFirst) {
  DriverRequest driver;
  ASSERT_EQ(driver.Open(u"TST1:", 0, 0, 0), VSL_SUCCESS);
  ASSERT_EQ(driver.Open(u"TST1:", 0, 0, 0), VSL_SUCCESS);
  // The second Open released the first handle, so one close is recorded and one handle remains
  // live.
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_ + 1);
  // A failed re-open leaves the channel closed, not holding the old handle.
  EXPECT_EQ(driver.Open(u"TST2:", 0, 0, 0), 0xE7020037u);
  EXPECT_FALSE(driver.IsOpen());
  EXPECT_EQ(rec_.closes, 2);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, MovedChannelOwnsTheHandleOnce) {
  DriverRequest a;
  ASSERT_EQ(a.Open(u"TST1:", 0, 0, 0), VSL_SUCCESS);
  // Ownership goes from a to b to c. Three objects are destroyed and Close runs twice on c, yet
  // the driver must see a single close.
  DriverRequest b(std::move(a));
  EXPECT_FALSE(a.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(b.IsOpen());
  DriverRequest c;
  c = std::move(b);
  EXPECT_TRUE(c.IsOpen());
  c.Close();
  c.Close();
  EXPECT_EQ(rec_.closes, 1);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(DriverRequestTest, ControlOnClosedChannelFailsWithoutARequest) {
  DriverRequest driver;
  DWORD out = 0;
  // The closed channel reports code 6, ERROR_INVALID_HANDLE, and the driver is not reached.
  EXPECT_EQ(driver.Control(kEcho, nullptr, 0, &out, sizeof(out), nullptr), 0xE7020006u);
  EXPECT_EQ(rec_.requests, 0);
}

TEST_F(DriverRequestTest, NullStreamNameIsAFailedOpen) {
  DriverRequest driver;
  // Without a chosen report the null name gives 0x57, which is 87, ERROR_INVALID_PARAMETER; a
  // fixed report replaces that too.
  EXPECT_EQ(driver.Open(nullptr, 0, 0, 0), 0xE7020057u);
  EXPECT_EQ(driver.Open(nullptr, 0, 0, 0, OpenFailure::Fixed(0xE7010032u)), 0xE7010032u);
  EXPECT_FALSE(driver.IsOpen());
}

TEST_F(DriverRequestTest, OpenFailureReportsAreChosenByTheCaller) {
  DriverRequest driver;
  // The missing device's 0x37 is turned into 0x32, ERROR_NOT_SUPPORTED. Issue accepts the same
  // kind of report as its last argument.
  EXPECT_EQ(driver.Open(u"TST2:", 0, 0, 0, OpenFailure::MissingAsNotSupported()), 0xE7020032u);
  DWORD out = 0;
  EXPECT_EQ(DriverRequest::Issue(u"TST2:", 0, kEcho, nullptr, 0, &out, sizeof(out), nullptr,
                                 OpenFailure::Fixed(0xE7010015u)),
            0xE7010015u);
  EXPECT_EQ(rec_.requests, 0);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

struct ReportCase {
  const char *name;
  OpenFailure report;
  DWORD lastError;
  SdkErrorCode expected;
};

TEST(OpenFailureTest, MapsLastErrorAsConfigured) {
  // The wide case keeps the low 16 bits of 0x00120005, which is 5. Combined unmasked with
  // 0xE7020000 it would give 0xE7120005, a different facility.
  const ReportCase cases[] = {
      {"last error of a missing device", OpenFailure::LastError(), ERROR_DEV_NOT_EXIST, 0xE7020037u},
      {"last error of a busy device", OpenFailure::LastError(), ERROR_SHARING_VIOLATION, 0xE7020020u},
      {"missing device as not supported", OpenFailure::MissingAsNotSupported(), ERROR_DEV_NOT_EXIST, 0xE7020032u},
      {"other failure kept", OpenFailure::MissingAsNotSupported(), ERROR_ACCESS_DENIED, 0xE7020005u},
      {"fixed code for a missing device", OpenFailure::Fixed(0xE7010032u), ERROR_DEV_NOT_EXIST, 0xE7010032u},
      {"fixed code for any failure", OpenFailure::Fixed(0xE7010032u), ERROR_ACCESS_DENIED, 0xE7010032u},
      // A number too wide for the code field must not spill into the facility.
      {"wide last error", OpenFailure::LastError(), 0x00120005u, 0xE7020005u},
  };
  for (const auto &c : cases) EXPECT_EQ(c.report.Report(c.lastError), c.expected) << c.name;
}

}  // namespace
