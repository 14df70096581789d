// The scan-control service through the exported functions against a scripted
// "SCS0:": the instance's life, each request's records, and the copy rules.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "scanner_fixture.h"
#include "vslhost/kernel.h"

namespace {

using namespace scannertest;
using vslemu::RequestKind;

// Calls the exported Scanner_SCS functions against a ScanControlDriver and checks both ends: the
// status and outputs the caller gets, and the requests the driver recorded. A test usually sets
// the driver's state, puts it on the host with Start, makes its calls and reads the bytes back
// through IoControlRequests. The functions share one process-wide instance that opens the driver
// at first use and remembers a failed open, so it matters whether Start comes before or after the
// first call. A driver's error comes back as 0xE7020000 combined with the Win32 code. The
// parameterized suites reuse the fixture for the copy and name rules.
class ScanControlTest : public ScannerTest {
 protected:
  // Constructed with the fixture but not on the host until Start, so a test can first make calls
  // with no device present.
  ScanControlDriver driver;
};

TEST_F(ScanControlTest, NoDriverReportsTheOpenFailureAndKeepsTheFailedInstance) {
  // Starts as true so that the check below proves the call wrote the flag even though it failed.
  bool busy = true;
  EXPECT_EQ(Scanner_SCS_SoftScan(&busy), 0xE7020000u | ERROR_DEV_NOT_EXIST);
  EXPECT_FALSE(busy);

  // The driver appears, but the failed instance answers for it until it is discarded.
  Start(driver);
  // The error changes from the open failure to an invalid handle: the instance exists but holds no
  // open device, and the driver sees no request.
  EXPECT_EQ(Scanner_SCS_ReloadSettings(), 0xE7020000u | ERROR_INVALID_HANDLE);
  EXPECT_TRUE(driver.IoControlRequests().empty());

  Scanner_SCS_EndInstance();
  // With the failed instance gone, this call creates a new one, which opens the driver that is now
  // active.
  EXPECT_EQ(Scanner_SCS_ReloadSettings(), VSL_SUCCESS);
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_SCS_RELOAD_SETTINGS).size(), 1u);
}

TEST_F(ScanControlTest, SupportedOpensOnceAndDiscardsAFailedInstance) {
  EXPECT_FALSE(Scanner_SCS_Supported());
  EXPECT_EQ(Scanner_SCS_ReloadSettings(), 0xE7020000u | ERROR_DEV_NOT_EXIST);  // the failed instance was released
  // The reload call above left another failed instance behind, so the next Supported call has one
  // to discard before it can open the driver.
  Start(driver);
  // Supported retries a failed instance instead of answering for it.
  EXPECT_TRUE(Scanner_SCS_Supported());
  EXPECT_TRUE(Scanner_SCS_Supported());
  EXPECT_EQ(Scanner_SCS_ReloadSettings(), VSL_SUCCESS);

  std::vector<vslemu::RecordedRequest> opens;
  for (const auto &r : driver.Requests())
    if (r.kind == RequestKind::Open) opens.push_back(r);
  ASSERT_EQ(opens.size(), 1u);  // one open for the whole instance
  // Read access is all the library asks for, although it also sends requests that change settings.
  EXPECT_EQ(opens[0].access, GENERIC_READ);
}

TEST_F(ScanControlTest, EndInstanceClosesTheHandle) {
  const DWORD before = VslHostLiveHandleCount();
  Start(driver);
  // An active driver may account for host handles of its own, so there are two baselines: one to
  // return to after EndInstance and one after Deactivate.
  const DWORD withDriver = VslHostLiveHandleCount();
  ASSERT_TRUE(Scanner_SCS_Supported());
  EXPECT_EQ(driver.OpenHandleCount(), 1u);
  Scanner_SCS_EndInstance();
  Scanner_SCS_EndInstance();  // none left: nothing to do
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
  EXPECT_EQ(VslHostLiveHandleCount(), withDriver);
  driver.Deactivate();
  EXPECT_EQ(VslHostLiveHandleCount(), before);
}

TEST_F(ScanControlTest, RegisterAndDeregisterSendTheWindow) {
  Start(driver);
  // A made-up handle is enough, because the scripted driver checks only the size of the record and
  // never uses the window.
  HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234));
  ASSERT_EQ(Scanner_SCS_Register(window), VSL_SUCCESS);
  ASSERT_EQ(Scanner_SCS_DeRegister(window), VSL_SUCCESS);
  const auto reg = driver.IoControlRequests(proto::IOCTL_SCS_REGISTER);
  ASSERT_EQ(reg.size(), 1u);
  // The register record is two DWORDs, the window's low 32 bits and then the value 1.
  // Deregistering sends the window alone, in 4 bytes.
  EXPECT_EQ(reg[0].inSize, 8u);
  EXPECT_EQ(DwordAt(reg[0].input, 0), 0x1234u);
  EXPECT_EQ(DwordAt(reg[0].input, 4), 1u);
  const auto dereg = driver.IoControlRequests(proto::IOCTL_SCS_DEREGISTER);
  ASSERT_EQ(dereg.size(), 1u);
  EXPECT_EQ(dereg[0].inSize, 4u);
  EXPECT_EQ(DwordAt(dereg[0].input, 0), 0x1234u);
}

TEST_F(ScanControlTest, SoftScanBusyIsSuccessWithTheFlag) {
  Start(driver);
  bool busy = true;
  EXPECT_EQ(Scanner_SCS_SoftScan(&busy), VSL_SUCCESS);
  EXPECT_FALSE(busy);

  driver.busy = true;
  // The driver refuses with ERROR_BUSY, and the library turns that one error into success with the
  // flag set.
  EXPECT_EQ(Scanner_SCS_SoftScan(&busy), VSL_SUCCESS);
  EXPECT_TRUE(busy);

  // Any other failure is the failure, with busy cleared.
  driver.FailNext(ERROR_GEN_FAILURE, proto::IOCTL_SCS_SOFT_SCAN);
  EXPECT_EQ(Scanner_SCS_SoftScan(&busy), 0xE7020000u | ERROR_GEN_FAILURE);
  EXPECT_FALSE(busy);
  EXPECT_EQ(Scanner_SCS_SoftScan(nullptr), VSL_E_INVALID_ARG);
}

TEST_F(ScanControlTest, EnableStateRoundTripsThroughTheFlagByte) {
  Start(driver);
  bool enabled = true;
  ASSERT_EQ(Scanner_SCS_IsEnabled(&enabled), VSL_SUCCESS);
  EXPECT_FALSE(enabled);  // the driver answers 2: anything but 1 is disabled

  ASSERT_EQ(Scanner_SCS_SetEnabled(true), VSL_SUCCESS);
  ASSERT_EQ(Scanner_SCS_IsEnabled(&enabled), VSL_SUCCESS);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(Scanner_SCS_SetEnabled(false), VSL_SUCCESS);
  // The flag byte travels in the output buffer, which the driver reads, so outSize is the size to
  // check here and not inSize.
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_SCS_ENABLE).at(0).outSize, 1u);
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_SCS_DISABLE).at(0).outSize, 1u);

  // The flag is written even when the request fails.
  driver.enabled = true;
  // Both the driver's state and the caller's flag are true before the failing call, so a false
  // result can only come from the library clearing it.
  enabled = true;
  driver.FailNext(ERROR_GEN_FAILURE, proto::IOCTL_SCS_IS_ENABLED);
  EXPECT_EQ(Scanner_SCS_IsEnabled(&enabled), 0xE7020000u | ERROR_GEN_FAILURE);
  EXPECT_FALSE(enabled);

  // An answer shorter than the value is not an answer.
  enabled = true;
  // Two bytes are claimed where the value needs four. The request itself succeeds, so the status
  // is invalid data and not a Win32 error.
  driver.AnswerShortNext(2, proto::IOCTL_SCS_IS_ENABLED);
  EXPECT_EQ(Scanner_SCS_IsEnabled(&enabled), VSL_E_INVALID_DATA);
  EXPECT_FALSE(enabled);
}

TEST_F(ScanControlTest, SettingsAreEnumeratedReadAndWritten) {
  driver.settings = {{u"BeepOnGoodRead", 1}, {u"Timeout", 3000}};
  Start(driver);
  DWORD count = 0;
  ASSERT_EQ(Scanner_SCS_GetSettingCount(&count), VSL_SUCCESS);
  EXPECT_EQ(count, 2u);

  std::array<WCHAR, SCANNER_SETTING_KEY_CHARS> key{};
  // Index 1 is the second entry, because the driver keeps its settings in a vector and answers in
  // that order.
  ASSERT_EQ(Scanner_SCS_GetSettingKey(1, key.data(), static_cast<DWORD>(key.size())), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(key.data()), u"Timeout");

  DWORD value = 0;
  ASSERT_EQ(Scanner_SCS_GetSettingValue(u"Timeout", &value), VSL_SUCCESS);
  EXPECT_EQ(value, 3000u);
  ASSERT_EQ(Scanner_SCS_SetSettingValue(u"Timeout", 5000), VSL_SUCCESS);
  // Read straight from the driver's state and not by a request, so the count of recorded value
  // requests further down stays at one.
  EXPECT_EQ(driver.SettingValue(u"Timeout"), 5000u);

  const auto set = driver.IoControlRequests(proto::IOCTL_SCS_SET_SETTING_VALUE);
  ASSERT_EQ(set.size(), 1u);
  // 520 bytes of key, which is 260 UTF-16 characters, followed by a 4-byte value at offset 520.
  ASSERT_EQ(set[0].inSize, 524u);
  EXPECT_EQ(DwordAt(set[0].input, 520), 5000u);
  // Zero-filled after the key's NUL.
  for (std::size_t i = 7 * 2; i < 520; ++i) ASSERT_EQ(set[0].input[i], 0) << i;
  const auto get = driver.IoControlRequests(proto::IOCTL_SCS_GET_SETTING_VALUE);
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].inSize, 520u);
  EXPECT_EQ(get[0].outSize, 4u);
}

TEST_F(ScanControlTest, SettingFailuresComeBackAndLeaveOutputsAlone) {
  driver.settings = {{u"Timeout", 3000}};
  Start(driver);
  std::array<WCHAR, 8> key;
  // The filler shows whether a failed call wrote anything to the caller's buffer.
  key.fill(u'#');
  EXPECT_EQ(Scanner_SCS_GetSettingKey(5, key.data(), 8), 0xE7020000u | ERROR_NOT_FOUND);
  for (WCHAR c : key) EXPECT_EQ(c, u'#');

  DWORD value = 77;
  EXPECT_EQ(Scanner_SCS_GetSettingValue(u"Missing", &value), 0xE7020000u | ERROR_NOT_FOUND);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(Scanner_SCS_SetSettingValue(u"Missing", 1), 0xE7020000u | ERROR_NOT_FOUND);

  DWORD count = 9;
  // Three bytes are too few for a DWORD count. Unlike the enabled flag, which is cleared on
  // failure, the count keeps the caller's 9.
  driver.AnswerShortNext(3, proto::IOCTL_SCS_GET_SETTING_COUNT);
  EXPECT_EQ(Scanner_SCS_GetSettingCount(&count), VSL_E_INVALID_DATA);
  EXPECT_EQ(count, 9u);
}

TEST_F(ScanControlTest, BadArgumentsAreRejectedWithoutTheDriver) {
  // The driver is active on purpose: an empty request list then shows that the arguments were
  // rejected before the library even opened the device.
  Start(driver);
  WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
  DWORD value = 0;
  EXPECT_EQ(Scanner_SCS_GetSettingKey(0, buffer, 0), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSettingKey(0, nullptr, 4), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSymbologyName(3, buffer, 0), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSymbologyName(3, nullptr, 4), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSettingValue(nullptr, &value), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSettingValue(u"Timeout", nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_SetSettingValue(nullptr, 1), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_IsEnabled(nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(Scanner_SCS_GetSettingCount(nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_TRUE(driver.Requests().empty());
}

// One buffer size and the exact contents expected for it. The name becomes the test's suffix, and
// the capacity must stay below the test buffer's 16 characters, because the test also reads the
// character just past it.
struct KeyCopyCase {
  const char *name;
  DWORD capacity;
  std::u16string expected;  // the capacity characters the caller sees
};

class SettingKeyCopy : public ScanControlTest, public ::testing::WithParamInterface<KeyCopyCase> {};

TEST_P(SettingKeyCopy, CopiesCapacityLessOneAndTerminates) {
  driver.settings = {{u"Seven77", 1}};
  Start(driver);
  std::array<WCHAR, 16> buffer;
  buffer.fill(u'#');
  // A capacity of 5 for "Seven77" leaves room for four characters and the NUL, giving "Seve". The
  // cut copy still counts as success.
  ASSERT_EQ(Scanner_SCS_GetSettingKey(0, buffer.data(), GetParam().capacity), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data(), GetParam().capacity), GetParam().expected);
  EXPECT_EQ(buffer[GetParam().capacity], u'#');  // nothing past the capacity
}

// The expected strings carry explicit lengths so that their trailing NULs are compared too. With
// capacity 10 the seven characters are followed by three NULs, so the rest of the buffer is zeroed
// and not just terminated.
INSTANTIATE_TEST_SUITE_P(Capacities, SettingKeyCopy,
                         ::testing::Values(KeyCopyCase{"One", 1, std::u16string(1, u'\0')},
                                           KeyCopyCase{"Five", 5, std::u16string(u"Seve\0", 5)},
                                           KeyCopyCase{"Exact", 8, std::u16string(u"Seven77\0", 8)},
                                           KeyCopyCase{"Padded", 10, std::u16string(u"Seven77\0\0\0", 10)}),
                         [](const ::testing::TestParamInfo<KeyCopyCase> &c) { return std::string(c.param.name); });

TEST_F(ScanControlTest, LongKeysAreSentCutTo259Characters) {
  Start(driver);
  const std::u16string longKey(300, u'k');
  DWORD value = 0;
  // The driver has no settings, so both calls fail. Their results are ignored because only the
  // recorded requests matter here.
  Scanner_SCS_GetSettingValue(longKey.c_str(), &value);
  Scanner_SCS_SetSettingValue(longKey.c_str(), 1);
  for (DWORD code : {proto::IOCTL_SCS_GET_SETTING_VALUE, proto::IOCTL_SCS_SET_SETTING_VALUE}) {
    const auto requests = driver.IoControlRequests(code);
    ASSERT_EQ(requests.size(), 1u);
    // The first 520 bytes are the key in both records, so one check serves the 520-byte read
    // request and the 524-byte write request.
    const std::u16string sent = FromBytes(std::vector<BYTE>(requests[0].input.begin(), requests[0].input.begin() + 520));
    EXPECT_EQ(sent.substr(0, sent.find(u'\0')), std::u16string(259, u'k'));
    // 259 characters fill indexes 0 to 258, which leaves the last of the 260 places for the NUL.
    EXPECT_EQ(sent[259], u'\0');
  }
}

TEST_F(ScanControlTest, DriverNamesWinOverTheBuiltInTable) {
  // Code 3 also has a built-in name, "Code 128", so the different text proves which source was
  // used.
  driver.names = {{3, u"Code-128 (driver)"}};
  Start(driver);
  std::array<WCHAR, SCANNER_SYMBOLOGY_NAME_CHARS> name{};
  ASSERT_EQ(Scanner_SCS_GetSymbologyName(3, name.data(), static_cast<DWORD>(name.size())), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(name.data()), u"Code-128 (driver)");
  const auto requests = driver.IoControlRequests(proto::IOCTL_SCS_GET_SYMBOLOGY_NAME);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(DwordAt(requests[0].input, 0), 3u);
  EXPECT_EQ(requests[0].outSize, 520u);
}

struct FallbackCase {
  DWORD code;
  const char16_t *expected;
};

class SymbologyNameFallback : public ScanControlTest, public ::testing::WithParamInterface<FallbackCase> {};

// The driver refuses with ERROR_NOT_SUPPORTED, and the library hides that behind success and its
// own table. The filler makes sure that the text was really written.
TEST_P(SymbologyNameFallback, RefusedRequestGivesTheBuiltInName) {
  Start(driver);  // knows no names: every name request is refused
  std::array<WCHAR, SCANNER_SYMBOLOGY_NAME_CHARS> name;
  name.fill(u'#');
  ASSERT_EQ(Scanner_SCS_GetSymbologyName(GetParam().code, name.data(), static_cast<DWORD>(name.size())), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(name.data()), GetParam().expected);
}

// 13 and 250 have no entry of their own and give "Unknown". 0xA1 is 161, which shows that codes
// above 127 are looked up correctly.
INSTANTIATE_TEST_SUITE_P(Codes, SymbologyNameFallback,
                         ::testing::Values(FallbackCase{3, u"Code 128"}, FallbackCase{13, u"Unknown"},
                                           FallbackCase{250, u"Unknown"}, FallbackCase{0xA1, u"Korean Post"}));

TEST_F(ScanControlTest, SymbologyNameNeedsTheInstance) {
  WCHAR name[8] = {u'#'};
  // No driver is started, so this first call creates the instance, reports the failed open and
  // leaves the buffer alone.
  EXPECT_EQ(Scanner_SCS_GetSymbologyName(3, name, 8), 0xE7020000u | ERROR_DEV_NOT_EXIST);
  EXPECT_EQ(name[0], u'#');
  // Once the (failed) instance exists, the table answers.
  EXPECT_EQ(Scanner_SCS_GetSymbologyName(3, name, 8), VSL_SUCCESS);
  // Eight places hold seven characters and the NUL, so "Code 128" loses its last digit.
  EXPECT_EQ(std::u16string(name), u"Code 12");
}

TEST_F(ScanControlTest, ConcurrentCallsAndEndInstanceShareOneSafeInstance) {
  driver.settings = {{u"Timeout", 3000}};
  Start(driver);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run; the rest is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 discards the instance at every tenth step, 20 times in its 200, while the other
        // threads are in the middle of calls.
        if (t == 0 && i % 10 == 0) {
          Scanner_SCS_EndInstance();
          continue;
        }
        DWORD value = 0;
        // A call that meets a discarded instance must get a new one and still succeed. Failures go
        // into an atomic flag, which is checked once after the threads have joined.
        if (Scanner_SCS_GetSettingValue(u"Timeout", &value) != VSL_SUCCESS || value != 3000) wrong = true;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_FALSE(wrong);
  // The last value request may have reopened the device after the last discard, so the instance is
  // ended once more before the handles are counted.
  Scanner_SCS_EndInstance();
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

}  // namespace
