// The emulated scan-control service "SCS0:" through the device manager:
// settings stored and active, enabled state, soft scans, window delivery,
// symbology names, detection, its control commands and its stop.
#include <gtest/gtest.h>

#include <thread>

#include "scanner_driver_fixture.h"

namespace {

using namespace emutest::scanner;
using emutest::ParseOrDie;
using vslemu::ScanStatus;
using namespace std::chrono_literals;
namespace proto = vsl::proto::scanner;

// --- settings --------------------------------------------------------------------

TEST_F(ScannerTest, SettingsAreEnumeratedByIndexAndReadByName) {
  Install();
  Device scs(u"SCS0:");
  ASSERT_TRUE(scs.ok());
  uint32_t count = 0;
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_GET_SETTING_COUNT, &count).ok);
  // The count over the device and the hardware's own list must agree, since an application walks
  // the keys from 0 up to this count.
  EXPECT_EQ(count, scanner_->Settings().size());
  EXPECT_GE(count, 10u) << "a realistic default set";

  std::vector<std::u16string> keys;
  for (uint32_t i = 0; i < count; ++i) {
    // Filled with a non-zero pattern, so that a missing terminator shows up and is not hidden by
    // zeros that were there before.
    std::vector<char16_t> key(proto::kNameChars, u'\xEEEE');
    Io io = scs.Call(proto::IOCTL_SCS_GET_SETTING_KEY, &i, sizeof i, key.data(), proto::kNameBytes);
    ASSERT_TRUE(io.ok) << i << " " << io.error;
    keys.push_back(TextOf(key));
    // The answer's length covers the terminator and is in bytes: "ScanTimeout" has 11 characters,
    // so 24 bytes come back.
    EXPECT_EQ(io.returned, (keys.back().size() + 1) * 2);
  }
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"EAN13Enable"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"ScanTimeout"), keys.end());

  std::vector<char16_t> key(proto::kNameChars);
  // Valid indexes run from 0 to count - 1, so count itself is the first one refused. An
  // enumeration without a count can end on this error.
  Io past = scs.Call(proto::IOCTL_SCS_GET_SETTING_KEY, &count, sizeof count, key.data(), proto::kNameBytes);
  EXPECT_FALSE(past.ok);
  EXPECT_EQ(past.error, static_cast<DWORD>(ERROR_NOT_FOUND));

  uint32_t value = 0;
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 5000u);
  ASSERT_TRUE(GetSetting(scs, u"scantimeout", &value).ok) << "keys compare case-blind";
  Io unknown = GetSetting(scs, u"NoSuchSetting", &value);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, static_cast<DWORD>(ERROR_NOT_FOUND));
  // Setting an unknown key does not create it; new keys come in through the profile, as
  // VendorTweak does further down.
  EXPECT_EQ(SetSetting(scs, u"NoSuchSetting", 1).error, static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(ScannerTest, SetChangesTheStoredValueAndReloadMakesItActive) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  // A scan with no registered window answers NoWindow, so the window has to be there before the
  // symbology checks mean anything.
  ASSERT_TRUE(Register(scs, win.window()).ok);

  // The driver keeps two copies of a setting. This changes the stored one, which GET reads back,
  // while decoding goes by the active one until a reload.
  ASSERT_TRUE(SetSetting(scs, u"EAN13Enable", 0).ok);
  uint32_t value = 1;
  ASSERT_TRUE(GetSetting(scs, u"EAN13Enable", &value).ok);
  EXPECT_EQ(value, 0u) << "GET answers the stored value";
  EXPECT_EQ(scanner_->ActiveSetting(u"EAN13Enable"), 1u);
  // The engine still decodes EAN 13 with its active settings.
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::Queued);
  // Waiting here makes sure that the first bar code got through under the old active value before
  // the reload switches it off.
  ASSERT_EQ(win.WaitFor(1).size(), 1u);

  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
  EXPECT_EQ(scanner_->ActiveSetting(u"EAN13Enable"), 0u);
  // The same bar code is now refused when it is played. Code 128 still passes, which shows that
  // the reload turned off one symbology and not the scanner.
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::SymbologyDisabled);
  EXPECT_EQ(scanner_->Scan(3, u"CODE128"), ScanStatus::Queued);
  // Once delivery has finished, Got() can be read without waiting, and a wrongly accepted EAN 13
  // would show as a third message.
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  auto got = win.Got();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].dwData, 3u);
}

TEST_F(ScannerTest, EveryFixedSizeCodeRefusesOtherSizes) {
  Install();
  Device scs(u"SCS0:");
  // The two numbers are the input size and the answer size. The key and name requests do answer
  // with text, but its length varies, so their answer size stays 0 here.
  const SizeCase cases[] = {
      {"register", proto::IOCTL_SCS_REGISTER, sizeof(proto::SCS_REGISTER_RECORD), 0},
      {"deregister", proto::IOCTL_SCS_DEREGISTER, 4, 0},
      {"setting key", proto::IOCTL_SCS_GET_SETTING_KEY, 4, 0},
      {"set setting", proto::IOCTL_SCS_SET_SETTING_VALUE, sizeof(proto::SCS_SETTING_RECORD), 0},
      {"symbology name", proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, 4, 0},
      {"is enabled", proto::IOCTL_SCS_IS_ENABLED, 0, 4},
      {"setting count", proto::IOCTL_SCS_GET_SETTING_COUNT, 0, 4},
      {"internal present", proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT, 0, 1},
      {"external present", proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT, 0, 1},
  };
  for (const auto &c : cases) ExpectWrongSizesRefused(scs, c);
  // A register request of the wrong size must fail before it has any effect, so no window may be
  // left on the list.
  EXPECT_TRUE(scanner_->Windows().empty());
}

TEST_F(ScannerTest, MalformedRequestsAreRefusedWithoutReadingPastTheirBuffers) {
  Install();
  Device scs(u"SCS0:");
  // A key buffer full of characters: no terminator within 260 characters.
  std::vector<char16_t> unterminated(proto::kNameChars, u'A');
  // A larger buffer whose terminator lies just past the 520-byte key.
  std::vector<char16_t> lateNul(proto::kNameChars + 8, u'A');
  // Index 260 is the 261st character and starts at byte 520, right behind the key. The buffer goes
  // on to 536 bytes, so the driver could reach the terminator but must not look that far.
  lateNul[proto::kNameChars] = u'\0';
  // 520 bytes are room for the key and nothing more, so the value that belongs behind it is
  // missing.
  std::vector<BYTE> shortSet(proto::kNameBytes, 0);
  // Serves two rows: cut to 4 bytes it fails on its size, at full length on what it holds.
  proto::SCS_REGISTER_RECORD badOne{1, 2};
  uint32_t index = 0;
  uint32_t out = 0;
  // Four characters are 8 bytes, too little for the key at index 0 with its terminator.
  std::vector<char16_t> keyOut(4);
  BYTE tiny = 0;

  struct Case {
    const char *name;
    DWORD code;
    const void *in;
    DWORD inSize;
    void *out;
    DWORD outSize;
    DWORD error;
  };
  // Faults in the input give ERROR_INVALID_PARAMETER, and an answer buffer that is too small gives
  // ERROR_INSUFFICIENT_BUFFER. Index 0 shows both: passed as 2 bytes it is malformed, passed as 4
  // it is accepted and the short answer buffer becomes the error.
  const Case cases[] = {
      {"value of an unterminated key", proto::IOCTL_SCS_GET_SETTING_VALUE, unterminated.data(), proto::kNameBytes, &out,
       4, ERROR_INVALID_PARAMETER},
      {"terminator past 520 bytes", proto::IOCTL_SCS_GET_SETTING_VALUE, lateNul.data(),
       static_cast<DWORD>(lateNul.size() * 2), &out, 4, ERROR_INVALID_PARAMETER},
      {"no key at all", proto::IOCTL_SCS_GET_SETTING_VALUE, nullptr, 0, &out, 4, ERROR_INVALID_PARAMETER},
      {"set record of 520 bytes", proto::IOCTL_SCS_SET_SETTING_VALUE, shortSet.data(), proto::kNameBytes, nullptr, 0,
       ERROR_INVALID_PARAMETER},
      {"register of 4 bytes", proto::IOCTL_SCS_REGISTER, &badOne, 4, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"register without the 1", proto::IOCTL_SCS_REGISTER, &badOne, sizeof badOne, nullptr, 0,
       ERROR_INVALID_PARAMETER},
      {"key index of 2 bytes", proto::IOCTL_SCS_GET_SETTING_KEY, &index, 2, keyOut.data(), 8, ERROR_INVALID_PARAMETER},
      {"key answer too small", proto::IOCTL_SCS_GET_SETTING_KEY, &index, 4, keyOut.data(), 8,
       ERROR_INSUFFICIENT_BUFFER},
      {"enabled answer of 1 byte", proto::IOCTL_SCS_IS_ENABLED, nullptr, 0, &tiny, 1, ERROR_INSUFFICIENT_BUFFER},
      {"count answer of 1 byte", proto::IOCTL_SCS_GET_SETTING_COUNT, nullptr, 0, &tiny, 1, ERROR_INSUFFICIENT_BUFFER},
      {"symbology code of 1 byte", proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, &index, 1, keyOut.data(), 8,
       ERROR_INVALID_PARAMETER},
      {"unknown request", 0x01042FFFu, nullptr, 0, nullptr, 0, ERROR_NOT_SUPPORTED},
  };
  for (const auto &c : cases) {
    Io io = scs.Call(c.code, c.in, c.inSize, c.out, c.outSize);
    EXPECT_FALSE(io.ok) << c.name;
    EXPECT_EQ(io.error, c.error) << c.name;
  }
}

TEST_F(ScannerTest, StoredSettingsPersistInTheTerminalFolder) {
  vsltest::TempDir dir;
  // One key overrides a built-in default and the other is unknown to the driver, so both ways a
  // profile can shape the settings are covered.
  Install("[scanner]\n[scanner.settings]\nScanTimeout = 300\nVendorTweak = 7\n", dir.path());
  {
    // The block closes this device before the terminal is uninstalled below.
    Device scs(u"SCS0:");
    uint32_t value = 0;
    ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
    EXPECT_EQ(value, 300u) << "the profile overrides a default";
    ASSERT_TRUE(GetSetting(scs, u"VendorTweak", &value).ok);
    EXPECT_EQ(value, 7u) << "the profile adds its own";
    // No reload follows. The file is checked next, so the set request itself has to do the saving.
    ASSERT_TRUE(SetSetting(scs, u"ScanTimeout", 1234).ok);
  }
  const std::string file = scanner_->SettingsFile();
  EXPECT_EQ(file, dir.path() + "/scanner-settings.txt");
  EXPECT_NE(emutest::ReadAll(file).find("ScanTimeout=1234\n"), std::string::npos);
  // A leftover ".new" file would mean that a save stopped halfway.
  EXPECT_FALSE(std::filesystem::exists(file + ".new"));

  vslemu::UninstallTerminal();
  // The same profile asks for 300 again, yet 1234 must win: the order is default, then profile,
  // then the saved file.
  Install("[scanner]\n[scanner.settings]\nScanTimeout = 300\nVendorTweak = 7\n", dir.path());
  Device scs(u"SCS0:");
  uint32_t value = 0;
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 1234u);
  // Installing fills the active copy as well, so no reload request is needed after a restart.
  EXPECT_EQ(scanner_->ActiveSetting(u"ScanTimeout"), 1234u) << "a restart loads the stored values";
}

TEST_F(ScannerTest, UnreadableLinesOfTheSettingsFileAreLeftOut) {
  vsltest::TempDir dir;
  // Good and bad lines are mixed to show that one bad line does not end the reading: the last line
  // counts although four others precede its key and it ends in CR LF. 99999999999 is above
  // 4294967295, the largest 32-bit value.
  emutest::WriteAll(dir.path() + "/scanner-settings.txt",
                    "# comment\nScanTimeout=700\ngarbage line\nBeepOnScan=99999999999\nNotOurs=3\nCode39Enable=0\r\n");
  // The file is read during the install, so the capture has to be running before it.
  vsltest::DebugCapture debug;
  Install("[scanner]\n", dir.path());
  EXPECT_EQ(scanner_->ActiveSetting(u"ScanTimeout"), 700u);
  EXPECT_EQ(scanner_->ActiveSetting(u"Code39Enable"), 0u);
  // The refused line leaves the default of 1 in place; the number is neither cut down to 32 bits
  // nor clamped.
  EXPECT_EQ(scanner_->ActiveSetting(u"BeepOnScan"), 1u) << "a value beyond 32 bits is not taken";
  // A key that neither the defaults nor the profile know is not added by the file, so the lookup
  // comes back empty.
  EXPECT_FALSE(scanner_->ActiveSetting(u"NotOurs").has_value());
  EXPECT_TRUE(debug.Contains("scanner-settings.txt:3")) << "the garbage line is reported";
  EXPECT_TRUE(debug.Contains("NotOurs"));
}

TEST_F(ScannerTest, ASettingTheFileCannotTakeIsRefusedAndNotKept) {
  vsltest::TempDir dir;
  // The install comes first, so the settings load normally and the obstacle made next affects
  // saving alone.
  Install("[scanner]\n", dir.path());
  // A folder where the file goes is not replaced, so the save fails.
  std::filesystem::create_directory(dir.path() + "/scanner-settings.txt");
  Device scs(u"SCS0:");
  // 42 is a fine value for a known key; what fails is writing it down, and the caller gets that as
  // the result of the request.
  Io io = SetSetting(scs, u"ScanTimeout", 42);
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  uint32_t value = 0;
  // The stored value must be back at the default of 5000. Otherwise the driver would answer with a
  // setting that is lost at the next start.
  ASSERT_TRUE(GetSetting(scs, u"ScanTimeout", &value).ok);
  EXPECT_EQ(value, 5000u);
}

TEST_F(ScannerTest, BadSettingsInTheProfileStopTheInstall) {
  std::string error;
  // Calls InstallTerminal directly because a failure is expected here. ParseOrDie accepts both
  // texts, so it is the install that refuses a negative number and a string.
  EXPECT_FALSE(vslemu::InstallTerminal(ParseOrDie("[scanner]\n[scanner.settings]\nScanTimeout = -1\n"), &error));
  EXPECT_NE(error.find("ScanTimeout"), std::string::npos) << error;
  EXPECT_FALSE(vslemu::InstallTerminal(ParseOrDie("[scanner]\n[scanner.settings]\nBeepOnScan = \"yes\"\n"), &error));
  // The second message is checked for the profile's file name, so that the user can find the
  // place.
  EXPECT_NE(error.find("test.toml:"), std::string::npos) << error;
}

// --- enabled state and soft scans -------------------------------------------------

TEST_F(ScannerTest, DisabledScannerRefusesScansAndDeliversNothing) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  uint32_t enabled = 0;
  // The answer is a 4-byte number: kEnabledValue while enabled and 0 while disabled.
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
  EXPECT_EQ(enabled, proto::kEnabledValue);

  // The one-byte flag is passed in the output argument for both requests, with 0 for disabling and
  // 1 for enabling.
  BYTE flag = 0;
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_DISABLE, nullptr, 0, &flag, 1).ok);
  ASSERT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
  EXPECT_EQ(enabled, 0u);
  // A window is registered, so the status can only come from the disabled state and not from a
  // missing receiver. The player calls, the driver request and the control command each report it
  // in their own way.
  EXPECT_EQ(scanner_->Scan(11, u"4006381333931"), ScanStatus::Disabled);
  EXPECT_EQ(scanner_->ScanFailed(2), ScanStatus::Disabled);
  EXPECT_EQ(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).error, static_cast<DWORD>(ERROR_NOT_READY));
  const auto result = vslemu::control::Execute({"scan", "EAN13", "4006381333931"}, false);
  EXPECT_EQ(result.exit, vslemu::control::kFailed);
  EXPECT_NE(result.err.find("disabled"), std::string::npos) << result.err;

  flag = 1;
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_ENABLE, nullptr, 0, &flag, 1).ok);
  // A single "1" is no real EAN 13, but the text is not checked against the symbology. It differs
  // from the refused bar code, so the text below tells which scan arrived.
  EXPECT_EQ(scanner_->Scan(11, u"1"), ScanStatus::Queued);
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u) << "only the scan after enabling arrives";
  EXPECT_EQ(got[0].text, u"1");
}

TEST_F(ScannerTest, ProfileCanStartTheScannerDisabled) {
  // No request is sent: the state has to come from the profile at install time.
  Install("[scanner]\nenabled = false\n");
  EXPECT_FALSE(scanner_->Enabled());
}

TEST_F(ScannerTest, SoftScanIsBusyUntilABarCodeEndsIt) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // No bar code is queued, so this soft scan stays open until one is played or the timeout of 5000
  // ms runs out.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  EXPECT_TRUE(scanner_->SoftScanInProgress());
  Io busy = scs.Call(proto::IOCTL_SCS_SOFT_SCAN);
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, static_cast<DWORD>(ERROR_BUSY));

  EXPECT_EQ(scanner_->Scan(28, u"https://example.org"), ScanStatus::Queued);
  // The soft scan is over as soon as Scan() returns, without waiting for the window to get the
  // message.
  EXPECT_FALSE(scanner_->SoftScanInProgress());
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, static_cast<UINT>(WM_COPYDATA));
  EXPECT_EQ(got[0].dwData, 28u);
  // Left running at the end of the test, so the clean-up also has to cope with a soft scan in
  // progress.
  EXPECT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok) << "the next soft scan starts";
}

TEST_F(ScannerTest, SoftScanWithoutABarCodeFailsAfterTheActiveTimeout) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // The timeout is taken from the active settings. Without the reload below, 30 would merely be
  // stored and the failure would come after 5000 ms.
  ASSERT_TRUE(SetSetting(scs, u"ScanTimeout", 30).ok);
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
  // Taken before the request, so the measured time includes the whole timeout. Only a lower bound
  // is checked, which a slow machine cannot break.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  auto got = win.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  // The window hears of the timeout through the same message as any failed scan; the reason in
  // wParam sets it apart.
  EXPECT_EQ(got[0].message, proto::SCS_MSG_SCAN_FAILED);
  EXPECT_EQ(got[0].wParam, vslemu::kScanFailedTimeout);
  EXPECT_FALSE(scanner_->SoftScanInProgress());
}

TEST_F(ScannerTest, SoftScanDeliversTheQueuedBarCodes) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // Queued codes wait for a soft scan and are used up in order, one for each request: 11 first,
  // then 1.
  scanner_->QueueSoftScanCode(11, u"4006381333931");
  scanner_->QueueSoftScanCode(1, u"CODE39");
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);
  // Sent right after the first, without waiting for delivery. It would get ERROR_BUSY if the first
  // were still open until its message arrived.
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok) << "a decoded soft scan is over";
  auto got = win.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dwData, 11u);
  EXPECT_EQ(got[0].text, u"4006381333931");
  EXPECT_EQ(got[1].dwData, 1u);
  EXPECT_EQ(got[1].text, u"CODE39");
  EXPECT_EQ(scanner_->QueuedSoftScanCodes(), 0u);
}

// --- delivery ---------------------------------------------------------------------

TEST_F(ScannerTest, BarCodesArriveAsCopyDataWithSymbologyAndByteCount) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // If the window were listed twice, every bar code below would arrive double and the message
  // count would be wrong.
  ASSERT_TRUE(Register(scs, win.window()).ok) << "registering twice is harmless";

  struct Case {
    const char *name;
    uint32_t symbology;
    std::u16string data;
  };
  const std::vector<Case> cases = {
      {"text", 11, u"4006381333931"},
      {"binary bytes", 27, vslemu::BarcodeFromBytes({0x00, 0xFF, 0x0A, 0x80})},
      {"empty", 3, u""},
      {"non-ASCII", 28, u"Gr\u00fc\u00dfe \u20ac"},
      {"longest", 17, std::u16string(vslemu::kMaxBarcodeChars, u'x')},
  };
  for (const auto &c : cases) ASSERT_EQ(scanner_->Scan(c.symbology, c.data), ScanStatus::Queued) << c.name;
  // One character over the limit is refused whole and not shortened; the "longest" row is the
  // limit itself.
  EXPECT_EQ(scanner_->Scan(17, std::u16string(vslemu::kMaxBarcodeChars + 1, u'x')), ScanStatus::TooLong);
  // 173 is one above 172, the highest code that the name test below finds in the table.
  EXPECT_EQ(scanner_->Scan(173, u"x"), ScanStatus::BadSymbology);

  auto got = win.WaitFor(cases.size());
  ASSERT_EQ(got.size(), cases.size()) << "one message per bar code, and none for the refused ones";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].message, static_cast<UINT>(WM_COPYDATA)) << cases[i].name;
    // The symbology is compared under the mask, so other bits of dwData would not disturb the
    // check.
    EXPECT_EQ(got[i].dwData & proto::kCopyDataSymbologyMask, cases[i].symbology) << cases[i].name;
    EXPECT_EQ(got[i].cbData, cases[i].data.size() * 2) << cases[i].name;
    EXPECT_EQ(got[i].text, cases[i].data) << cases[i].name;
  }
  // The window can hold the last message before the driver has counted it, so the counter is read
  // only after delivery is finished.
  EXPECT_TRUE(scanner_->WaitDelivered(5s));
  EXPECT_EQ(scanner_->Counters().sent, cases.size());
}

TEST_F(ScannerTest, ScannerMessagesArriveInOrderWithTheirParameters) {
  Install();
  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  EXPECT_EQ(scanner_->Trigger(true), ScanStatus::Queued);
  EXPECT_EQ(scanner_->Scan(3, u"A1"), ScanStatus::Queued);
  EXPECT_EQ(scanner_->Trigger(false), ScanStatus::Queued);
  EXPECT_EQ(scanner_->ScanFailed(7), ScanStatus::Queued);
  EXPECT_EQ(scanner_->SingleClick(), ScanStatus::Queued);
  EXPECT_EQ(scanner_->DoubleClick(u'x'), ScanStatus::Queued);
  // Six events were played, one bar code and five posted messages, and all must be in before they
  // are sorted into the two kinds.
  auto got = win.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  // Posted messages keep their order; the sent bar code may overtake posted
  // ones still waiting in the window's queue, as sent messages do.
  std::vector<Received> posted;
  std::size_t copies = 0;
  for (const auto &r : got) {
    if (r.message == WM_COPYDATA)
      ++copies;
    else
      posted.push_back(r);
  }
  EXPECT_EQ(copies, 1u);
  ASSERT_EQ(posted.size(), 5u);
  // The order played, with the bar code left out: trigger on, trigger off, failure, single click,
  // double click.
  const UINT expected[] = {proto::SCS_MSG_TRIGGER_ACTIVE, proto::SCS_MSG_TRIGGER_INACTIVE, proto::SCS_MSG_SCAN_FAILED,
                           proto::SCS_MSG_SINGLE_CLICK, proto::SCS_MSG_DOUBLE_CLICK};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(posted[i].message, expected[i]) << i;
  // Index 2 is the failed scan with its reason, and index 4 the double click, whose character sits
  // in the low 16 bits of wParam.
  EXPECT_EQ(posted[2].wParam, 7u);
  EXPECT_EQ(posted[4].wParam & 0xFFFF, static_cast<WPARAM>(u'x'));
}

TEST_F(ScannerTest, WindowsRegisterAndDeregister) {
  Install();
  Device scs(u"SCS0:");
  // With no receiver the event is refused at once and not kept for a window that registers later.
  EXPECT_EQ(scanner_->Scan(11, u"1"), ScanStatus::NoWindow);
  EXPECT_EQ(scanner_->Trigger(true), ScanStatus::NoWindow);
  // A handle value that no window was created with; the driver checks it when registering, not at
  // the first delivery.
  Io invalid = Register(scs, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0001)));
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  WindowThread a;
  WindowThread b;
  ASSERT_TRUE(Register(scs, a.window()).ok);
  ASSERT_TRUE(Register(scs, b.window()).ok);
  // The list keeps the order of registration, so the comparison is exact.
  EXPECT_EQ(scanner_->Windows(), (std::vector<HWND>{a.window(), b.window()}));
  EXPECT_EQ(scanner_->Scan(11, u"both"), ScanStatus::Queued);
  EXPECT_EQ(a.WaitFor(1).size(), 1u);
  EXPECT_EQ(b.WaitFor(1).size(), 1u);

  DWORD field = WindowField(a.window());
  ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_DEREGISTER, &field, sizeof field).ok);
  // The first call removed the window, so the second has nothing to find. Unlike registering, this
  // request is not harmless when repeated.
  Io again = scs.Call(proto::IOCTL_SCS_DEREGISTER, &field, sizeof field);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.error, static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(scanner_->Scan(11, u"b only"), ScanStatus::Queued);
  // WaitFor counts from the start: b has "both" and "b only", two in all.
  ASSERT_EQ(b.WaitFor(2).size(), 2u);
  // Waiting for the driver rules out a late message, so a count of 1 really means that a got
  // nothing after it deregistered.
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  EXPECT_EQ(a.Got().size(), 1u);

  // A window that goes away is dropped when a delivery to it fails.
  b.Close();
  // Still Queued, because the driver does not yet know that the window is gone. The delivery
  // thread finds out, drops it and counts one failure.
  EXPECT_EQ(scanner_->Scan(11, u"gone"), ScanStatus::Queued);
  ASSERT_TRUE(scanner_->WaitDelivered(5s));
  EXPECT_TRUE(scanner_->Windows().empty());
  EXPECT_EQ(scanner_->Counters().failed, 1u);
}

// --- names and detection -------------------------------------------------------------

TEST_F(ScannerTest, SymbologyNamesComeFromTheDriversTable) {
  Install();
  Device scs(u"SCS0:");
  struct Case {
    uint32_t code;
    const char16_t *name;  // null: refused
  };
  // Codes with a name and codes without: 0, 13 and 250 show that the table has gaps between and
  // around its entries and that a gap is an error, not an empty name.
  const Case cases[] = {{3, u"Code 128"}, {11, u"EAN 13"}, {161, u"Korean Post"}, {172, u"China Post"},
                        {0, nullptr},     {13, nullptr},   {250, nullptr}};
  for (const auto &c : cases) {
    std::vector<char16_t> name(proto::kNameChars, u'\xEEEE');
    // Takes the code as exactly 4 bytes and gives the name the full room that a key gets as well.
    Io io = scs.Call(proto::IOCTL_SCS_GET_SYMBOLOGY_NAME, &c.code, sizeof c.code, name.data(), proto::kNameBytes);
    if (c.name == nullptr) {
      EXPECT_FALSE(io.ok) << c.code;
      EXPECT_EQ(io.error, static_cast<DWORD>(ERROR_NOT_FOUND)) << c.code;
    } else {
      ASSERT_TRUE(io.ok) << c.code;
      EXPECT_EQ(TextOf(name), c.name);
    }
  }
}

TEST_F(ScannerTest, DetectionAnswersFromTheProfile) {
  struct Case {
    std::string profile;
    BYTE internal;
    const char16_t *internalType;  // null: refused
    BYTE external;
    const char16_t *externalType;
  };
  // The internal scanner is there unless the profile turns it off, and has a default type. The
  // external one exists only when its type is named, so one key decides both presence and name.
  const Case cases[] = {
      {"[scanner]\n", 1, u"Imager SE4500", 0, nullptr},
      {"[scanner]\nengine = \"Laser SE955\"\nexternal_type = \"Ring Scanner RS-1\"\n", 1, u"Laser SE955", 1,
       u"Ring Scanner RS-1"},
      {"[scanner]\ninternal = false\nexternal_type = \"Tethered\"\n", 0, nullptr, 1, u"Tethered"},
  };
  for (const auto &c : cases) {
    Install(c.profile);
    Device scs(u"SCS0:", GENERIC_READ | GENERIC_WRITE);
    // Starts as neither 0 nor 1, so the first check fails if the driver leaves the byte untouched.
    BYTE present = 0xEE;
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_IS_INTERNAL_SCANNER_PRESENT, nullptr, 0, &present, 1).ok);
    EXPECT_EQ(present, c.internal) << c.profile;
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_IS_EXTERNAL_SCANNER_PRESENT, nullptr, 0, &present, 1).ok);
    EXPECT_EQ(present, c.external) << c.profile;
    const std::pair<DWORD, const char16_t *> types[] = {{proto::IOCTL_SCS_GET_INTERNAL_SCANNER_TYPE, c.internalType},
                                                        {proto::IOCTL_SCS_GET_EXTERNAL_SCANNER_TYPE, c.externalType}};
    // A scanner that is absent has no type to report: the request fails and does not answer with
    // empty text.
    for (const auto &[code, expected] : types) {
      std::vector<char16_t> text(proto::kNameChars, 0);
      Io io = scs.Call(code, nullptr, 0, text.data(), proto::kTypeAnswerBytes);
      if (expected == nullptr) {
        EXPECT_FALSE(io.ok) << c.profile;
      } else {
        ASSERT_TRUE(io.ok) << c.profile;
        EXPECT_EQ(TextOf(text), expected);
      }
    }
  }
}

// --- control commands -------------------------------------------------------------------

TEST_F(ScannerTest, ControlCommandsPlayTheScanner) {
  using vslemu::control::Execute;
  Install();
  // The command is well formed, so the result is kFailed with a reason and not kUsage.
  auto none = Execute({"scan", "EAN13", "4006381333931"}, false);
  EXPECT_EQ(none.exit, vslemu::control::kFailed);
  EXPECT_NE(none.err.find("no window"), std::string::npos) << none.err;

  Device scs(u"SCS0:");
  WindowThread win;
  ASSERT_TRUE(Register(scs, win.window()).ok);
  // The symbology may be a name in either case or a number, also in hex: "EAN13" is 11, "qr" is 28
  // and "0x3" is 3. An empty text is a valid bar code.
  EXPECT_EQ(Execute({"scan", "EAN13", "4006381333931"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan", "qr", "--hex", "00ff41"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan", "0x3", ""}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scan-fail", "4"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scanner-trigger", "on"}, false).exit, vslemu::control::kOk);
  EXPECT_EQ(Execute({"scanner-click", "double", "z"}, false).exit, vslemu::control::kOk);
  // None of these may reach the scanner: an unknown name, a code past the table, half a hex byte
  // and an unknown click. The exact count of 6 below would catch one that did.
  EXPECT_EQ(Execute({"scan", "NOPE", "1"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scan", "173", "1"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scan", "QR", "--hex", "0"}, false).exit, vslemu::control::kUsage);
  EXPECT_EQ(Execute({"scanner-click", "triple"}, false).exit, vslemu::control::kUsage);

  // The bar codes are sent and the other three posted. Sent messages can overtake posted ones, but
  // here they were played first anyway, so the order is fixed and indexes can be used.
  auto got = win.WaitFor(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].dwData, 11u);
  EXPECT_EQ(got[0].text, u"4006381333931");
  EXPECT_EQ(got[1].dwData, 28u);
  // Built from single characters because a string literal would end at the leading zero. 00 ff 41
  // becomes three characters, one for each byte.
  EXPECT_EQ(got[1].text, (std::u16string{u'\0', u'\u00ff', u'A'}));
  EXPECT_EQ(got[2].dwData, 3u);
  EXPECT_EQ(got[2].cbData, 0u);
  EXPECT_EQ(got[3].message, proto::SCS_MSG_SCAN_FAILED);
  EXPECT_EQ(got[3].wParam, 4u);
  EXPECT_EQ(got[4].message, proto::SCS_MSG_TRIGGER_ACTIVE);
  EXPECT_EQ(got[5].wParam, static_cast<WPARAM>(u'z'));

  auto state = Execute({"scanner-state"}, true);
  EXPECT_EQ(state.exit, vslemu::control::kOk);
  EXPECT_NE(state.out.find("\"ScanTimeout\""), std::string::npos) << state.out;
}

TEST_F(ScannerTest, TerminalWithoutScannerHasNeitherDriver) {
  // A profile without a scanner section is valid, so the install succeeds and simply sets up no
  // scanner.
  ASSERT_TRUE(vslemu::InstallTerminal(ParseOrDie("[terminal]\nmodel = \"X\"\n"), nullptr));
  EXPECT_EQ(vslemu::ScannerHardware::Installed(), nullptr);
  Device scs(u"SCS0:");
  EXPECT_FALSE(scs.ok());
  Device psd(u"PSD1:");
  EXPECT_FALSE(psd.ok());
  // The command is known and its arguments are right, so it reports a failure and not a usage
  // error.
  EXPECT_EQ(vslemu::control::Execute({"scan", "EAN13", "1"}, false).exit, vslemu::control::kFailed);
}

// --- concurrency ---------------------------------------------------------------------------

TEST_F(ScannerTest, ConcurrentRequestsAndScansAllArrive) {
  Install();
  WindowThread win;
  {
    // Closed again at the end of the block. The bar codes must arrive all the same, since a
    // registration belongs to the window and not to the handle that made it.
    Device scs(u"SCS0:");
    ASSERT_TRUE(Register(scs, win.window()).ok);
  }
  constexpr int kScans = 100;
  // This thread alone plays bar codes, so their order is known, C0 to C99, and any loss, repeat or
  // swap shows up in the comparison below.
  std::thread player([&] {
    for (int i = 0; i < kScans; ++i) EXPECT_EQ(scanner_->Scan(3, u"C" + vsltest::ToUtf16(std::to_string(i))), ScanStatus::Queued);
  });
  std::thread application([&] {
    // Uses a device of its own and touches a Code 39 setting, while the bar codes played are Code
    // 128 and so stay accepted across the reloads.
    Device scs(u"SCS0:");
    for (int i = 0; i < kScans; ++i) {
      EXPECT_TRUE(SetSetting(scs, u"Code39MinLength", static_cast<uint32_t>(i)).ok);
      EXPECT_TRUE(scs.Call(proto::IOCTL_SCS_RELOAD_SETTINGS).ok);
      uint32_t enabled = 0;
      EXPECT_TRUE(scs.Value(proto::IOCTL_SCS_IS_ENABLED, &enabled).ok);
      // Registers the same window again while deliveries run, which must neither drop it nor add
      // it a second time.
      EXPECT_TRUE(Register(scs, win.window()).ok);
    }
  });
  // Both threads have to end before the checks, as the last reload decides the active value.
  player.join();
  application.join();
  auto got = win.WaitFor(kScans);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kScans));
  for (int i = 0; i < kScans; ++i) EXPECT_EQ(vsltest::ToUtf8(got[static_cast<std::size_t>(i)].text), "C" + std::to_string(i));
  // The loop runs from 0 to 99 with a reload after each set, so the last value active is 99.
  EXPECT_EQ(scanner_->ActiveSetting(u"Code39MinLength"), static_cast<uint32_t>(kScans - 1));
}

// --- stop -----------------------------------------------------------------------------------

TEST_F(ScannerTest, StopJoinsTheDeliveryThreadAndLeavesNoHandles) {
  // Taken before the install, so handles opened by the service itself count as leaks if they
  // remain.
  const DWORD before = VslHostLiveHandleCount();
  Install();
  {
    // Declared before the devices and therefore destroyed after them, so the window outlives the
    // handles that were used to register it.
    WindowThread win;
    Device scs(u"SCS0:");
    Device psd(u"PSD1:", GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(Register(scs, win.window()).ok);
    // The results are not checked: the point is to have many deliveries under way. Waiting for a
    // single one below leaves the rest to overlap with what follows.
    for (int i = 0; i < 50; ++i) scanner_->Scan(11, u"4006381333931");
    ASSERT_GE(win.WaitFor(1).size(), 1u);
    ASSERT_TRUE(scs.Call(proto::IOCTL_SCS_SOFT_SCAN).ok);  // 5 s timeout: still running at stop
  }
  // Closing the device does not end its soft scan, so the uninstall really meets one that is still
  // waiting.
  ASSERT_TRUE(scanner_->SoftScanInProgress());
  const auto start = std::chrono::steady_clock::now();
  vslemu::UninstallTerminal();
  // The soft scan would run for 5 s. Staying below 2 s shows that the stop cuts the wait short and
  // does not sit it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a pending soft scan does not hold up the stop";
  // The window and both devices are gone since the block ended, so any difference comes from the
  // service.
  EXPECT_EQ(VslHostLiveHandleCount(), before);
}

}  // namespace
