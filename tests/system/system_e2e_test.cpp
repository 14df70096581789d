// System information, permanent data and the standard shell's lock through
// the library as applications get it, on emulated terminals.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "VslSdkCommon/system.h"
#include "support/terminal.h"
#include "support/window_thread.h"
#include "vslemu/scanner.h"
#include "vslemu/system.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslproto/oal.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Builds profile texts for small terminals and picks names and values out of the listed pairs;
// installing and tearing down come from TerminalTest.
class SystemEndToEnd : public vsltest::TerminalTest {
 protected:
  // The terminalKeys lines are placed before the [system] header so that they belong to
  // [terminal]. A non-empty argument must end in a newline, or the header after it would run on
  // from its last line.
  static std::string Profile(const std::string &system, const std::string &terminalKeys = "") {
    return "[terminal]\nmodel = \"T\"\noem_info = \"Flash Disk\"\nstores = [\"Flash Disk\", \"Temp\"]\n" + terminalKeys +
           "[system]\n" + system + "[permanent_data]\nsize = 64\n";
  }
  static std::vector<std::u16string> Names(const Pairs &pairs) {
    std::vector<std::u16string> names;
    for (const auto &p : pairs) names.push_back(p.first);
    return names;
  }
  // The first match wins. A name that is not there gives a marker text, so a comparison fails with
  // something readable and a test can also check for presence.
  static std::u16string Value(const Pairs &pairs, const std::u16string &name) {
    for (const auto &p : pairs)
      if (p.first == name) return p.second;
    return u"<missing>";
  }
};

// Calls with a buffer one unit longer than the capacity it reports, filled with '#'. A write past
// the capacity would replace the last '#', and since the whole buffer is returned, the caller sees
// that as well as every unit the call left alone.
std::u16string MachineType(DWORD capacity, BOOL *cut) {
  std::u16string buffer(capacity + 1, u'#');
  DWORD cap = capacity;
  *cut = system_GetMachineType(buffer.data(), &cap);
  EXPECT_EQ(cap, capacity) << "the capacity is not changed";
  return buffer;
}

TEST_F(SystemEndToEnd, TheMachineTypeIsTheOemTextCopiedByTheCapacityRule) {
  ASSERT_TRUE(terminal.Install("[terminal]\nmodel = \"T\"\noem_info = \"Flash Disk\"\n"));
  struct Case {
    DWORD capacity;
    std::u16string written;  // the buffer after the call, one unit past the capacity
    BOOL cut;
  };
  // "Flash Disk" has 10 characters, so 11 units hold it with its terminator. At 10 the final k
  // gives way to the terminator and the result is TRUE; at 13 the spare units are filled with
  // nulls; at 0 nothing is written. The lengths are spelled out because a null would otherwise end
  // the literal.
  const Case cases[] = {
      {8, std::u16string(u"Flash D\0#", 9), TRUE},
      {10, std::u16string(u"Flash Dis\0#", 11), TRUE},
      {11, std::u16string(u"Flash Disk\0#", 12), FALSE},
      {13, std::u16string(u"Flash Disk\0\0\0#", 14), FALSE},
      {1, std::u16string(u"\0#", 2), TRUE},
      {0, u"#", TRUE},
  };
  for (const Case &c : cases) {
    BOOL cut = -1;
    EXPECT_EQ(MachineType(c.capacity, &cut), c.written) << c.capacity;
    EXPECT_EQ(cut, c.cut) << c.capacity;
  }
  DWORD cap = 8;
  EXPECT_EQ(system_GetMachineType(nullptr, &cap), TRUE) << "a null buffer";
  WCHAR untouched[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(system_GetMachineType(untouched, nullptr), TRUE) << "a null capacity";
  EXPECT_EQ(untouched[0], u'#');
}

TEST_F(SystemEndToEnd, WithoutAnOemLayerTheMachineTypeIsUnknown) {
  WCHAR text[64];
  DWORD cap = 64;
  // FALSE means only that the text was not cut. It is the same for "Unknown" as for a real name,
  // so the text alone tells the two apart.
  EXPECT_EQ(system_GetMachineType(text, &cap), FALSE);
  EXPECT_EQ(std::u16string(text), u"Unknown");
  ASSERT_TRUE(terminal.Install());
  EXPECT_EQ(system_GetMachineType(text, &cap), FALSE);
  EXPECT_EQ(std::u16string(text), u"Vantor Solvane VT6400 Rugged Handheld");
}

TEST_F(SystemEndToEnd, TheBuiltInTerminalListsItsPairsInOrderWithTheAboutDeviceOnes) {
  ASSERT_TRUE(terminal.Install());
  const Pairs pairs = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  const std::vector<std::u16string> expected = {
      u"OS", u"Language", u"Machine Type", u"Machine Model", u"Machine Unique Identifier", u"Free Storage Memory",
      u"Free Program Memory", u"User-supplied Machine Name", u"User-supplied Machine Desc.", u"Flash Disk Name",
      u"Flash Memory Free", u"Flash Memory Used", u"Physical Flash Memory Used", u"Keypad", u"Radio"};
  EXPECT_EQ(Names(pairs), expected);
  EXPECT_EQ(Value(pairs, u"OS"), u"Windows CE 5.0 (Build Code=1400)");
  EXPECT_EQ(Value(pairs, u"Language"), u"English (US)");
  EXPECT_EQ(Value(pairs, u"Machine Model"), u"VT6400-S");
  EXPECT_EQ(Value(pairs, u"Machine Unique Identifier"), u"VT6400-000001");
  EXPECT_EQ(Value(pairs, u"Free Storage Memory"), u"12 MB");
  EXPECT_EQ(Value(pairs, u"Free Program Memory"), u"24 MB");
  EXPECT_EQ(Value(pairs, u"User-supplied Machine Name"), u"VT6400");
  EXPECT_EQ(Value(pairs, u"Flash Disk Name"), u"Flash Disk");
  EXPECT_EQ(Value(pairs, u"Physical Flash Memory Used"), u"256 MB");
  EXPECT_EQ(Value(pairs, u"Radio"), u"802.11b/g");

  std::vector<SystemInformationRecord> records(pairs.size());
  // With room for 14 of the 15 records the call returns 0, writes none of them and sets count to
  // the number needed. The next call passes that same count back as its capacity and succeeds.
  int count = static_cast<int>(pairs.size()) - 1;
  EXPECT_EQ(system_GetSystemInformation(records.data(), &count), 0) << "one record short";
  EXPECT_EQ(count, static_cast<int>(pairs.size()));
  EXPECT_EQ(records[0].name[0], u'\0') << "nothing written";
  ASSERT_EQ(system_GetSystemInformation(records.data(), &count), 1);
  EXPECT_EQ(std::u16string(records[14].name), u"Radio");
  EXPECT_EQ(std::u16string(records[14].value), u"802.11b/g");
  EXPECT_EQ(system_GetSystemInformation(nullptr, &count), 0);
  EXPECT_EQ(system_GetSystemInformation(records.data(), nullptr), 0);
}

TEST_F(SystemEndToEnd, WithoutTheAboutDeviceAnswerTheBuiltInEntriesFollow) {
  ASSERT_TRUE(terminal.Install(Profile("about_answers = false\nboot_version = \"BC 9\"\nprocessor_vendor = \"\"\n")));
  const Pairs pairs = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  const std::vector<std::u16string> names = Names(pairs);
  // The first 13 names, from OS to Physical Flash Memory Used, come with or without the About
  // device's answer. What follows at index 13 is either its items or the built-in entries, so the
  // list must hold at least 13 names for this range to be valid.
  const std::vector<std::u16string> tail(names.begin() + 13, names.end());
  const std::vector<std::u16string> expected = {u"Processor Name", u"Processor Speed",  u"Physical RAM",
                                                u"Bootcode Version", u"PCON Version",   u"Software Version",
                                                u"Flash Memory Size"};
  EXPECT_EQ(tail, expected) << "no imager: no scanner entries";
  EXPECT_EQ(Value(pairs, u"Processor Name"), u"ARMv5-PXA270") << "no vendor, no comma";
  EXPECT_EQ(Value(pairs, u"Processor Speed"), u"520 MHz");
  EXPECT_EQ(Value(pairs, u"Physical RAM"), u"64 MB");
  EXPECT_EQ(Value(pairs, u"Bootcode Version"), u"BC 9");
  EXPECT_EQ(Value(pairs, u"PCON Version"), u"Unknown");

  vslemu::SystemHardware::Installed()->SetAboutAnswers(true);
  // Given out of order and in mixed case: an ordering by plain character codes would put
  // NoSeparator and Zeta before alpha, because capitals have the lower codes.
  vslemu::SystemHardware::Installed()->SetAboutItems({{"Zeta", "last"}, {"alpha", "first"}, {"NoSeparator", ""}});
  const Pairs about = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  const std::vector<std::u16string> aboutNames = Names(about);
  const std::vector<std::u16string> sorted(aboutNames.begin() + 13, aboutNames.end());
  EXPECT_EQ(sorted, (std::vector<std::u16string>{u"alpha", u"NoSeparator", u"Zeta"})) << "the list box sorts, case-blind";

  vslemu::SystemHardware::Installed()->SetAboutItems({{"Long", std::string(300, 'v')}});
  const Pairs cut = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  // Of the 255 characters, seven go to the name and what stands between it and the value, which
  // leaves 248 of the 300 v's.
  EXPECT_EQ(Value(cut, u"Long"), std::u16string(255 - 7, u'v')) << "an item is cut to 255 characters";
}

TEST_F(SystemEndToEnd, LanguageAndCountryGiveTheLanguageText) {
  struct Case {
    const char *locale;
    const char16_t *language;
  };
  // The four English locales share the low byte 0x09 and differ only in the country part. 0x0C09,
  // Australian English, is expected to read as the UK text, so the UK text is not tied to 0x0809
  // alone.
  const Case cases[] = {
      {"0x0409", u"English (US)"}, {"0x1009", u"English (CA)"}, {"0x0C09", u"English (UK)"},
      {"0x0809", u"English (UK)"}, {"0x0407", u"German"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(terminal.Install(Profile("", std::string("locale = ") + c.locale + "\n")));
    EXPECT_EQ(VantorSolvane::SystemManager::GetInstance()->GetLanguage(), c.language) << c.locale;
    // The next pass installs another profile through the same object, so this terminal has to go
    // first.
    terminal.Uninstall();
  }
}

TEST_F(SystemEndToEnd, AnUnprogrammedIdentifierStaysEmptyForTheProcess) {
  ASSERT_TRUE(terminal.Install(Profile("")));
  // The first unit starts as '#', so the empty text checked below must have been written by the
  // call.
  WCHAR text[32] = {u'#'};
  DWORD cap = 32;
  EXPECT_EQ(system_GetMachineUniqueIdentifier(text, &cap), FALSE);
  EXPECT_EQ(std::u16string(text), u"");
  terminal.Uninstall();
  // Installing a new terminal does not count as a new process: there is no host reset between the
  // two installs, so the empty first part read above still decides the answer although this
  // profile has both parts.
  ASSERT_TRUE(terminal.Install(Profile("uid_first = \"A1\"\nuid_second = \"B2\"\n")));
  EXPECT_EQ(VantorSolvane::SystemManager::GetInstance()->GetMachineUniqueIdentifier(), u"")
      << "the first part is read once per process";
}

TEST_F(SystemEndToEnd, TheMemoryRatioWaitsForTheNextBoot) {
  // The store has 1000 of 4000 pages, which makes 25 percent the present division and 50 percent a
  // change to 2000 pages.
  ASSERT_TRUE(terminal.Install(Profile("store_pages = 1000\nram_pages = 3000\n")));
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(101), SYSTEM_RATIO_FAILED);
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(-1), SYSTEM_RATIO_FAILED);
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(25), SYSTEM_RATIO_CHANGED) << "1000 of 4000 pages already";
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(50), SYSTEM_RATIO_MUST_REBOOT);
  // A second change is turned down while one is waiting. The pending figure checked next is still
  // the 2000 pages of the first request, not the 2400 that 60 percent would give.
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(60), SYSTEM_RATIO_REBOOT_PENDING);
  EXPECT_EQ(vslemu::SystemHardware::Installed()->Division().pendingStorePages, 2000u);
  // The smaller of the two sizes is expected: 1000 pages of 4096 bytes are 4,096,000 bytes, below
  // 12,582,912, so the free size is held to what the store can contain.
  EXPECT_EQ(system_GetFreeStorageMemorySize(), 1000u * 4096u < 12582912u ? 1000u * 4096u : 12582912u);
  const std::string folder = terminal.folder();
  // Calling the library directly leaves the fixture's installed_ set, so TearDown still takes down
  // the second terminal installed below. Both use the same folder, which is what carries the
  // pending division across the restart.
  vslemu::UninstallTerminal();
  vslemu::Profile profile;
  std::string error;
  ASSERT_TRUE(vslemu::Profile::Parse(Profile("store_pages = 1000\nram_pages = 3000\n"), "t.toml", profile, error));
  ASSERT_TRUE(vslemu::InstallTerminal(profile, folder, &error)) << error;
  const vslemu::MemoryDivision d = vslemu::SystemHardware::Installed()->Division();
  EXPECT_EQ(d.storePages, 2000u) << "applied at the next boot";
  EXPECT_EQ(d.ramPages, 2000u);
  EXPECT_EQ(d.pendingStorePages, 0u);
  // The restart cleared the pending change, so a new one is accepted again; 75 percent differs
  // from the 2000 of 4000 pages now in force.
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(75), SYSTEM_RATIO_MUST_REBOOT);
}

TEST_F(SystemEndToEnd, WithoutATerminalNumbersAreZeroAndTextsUnknown) {
  EXPECT_EQ(system_GetTotalPhysicalRAMSize(), 0u);
  EXPECT_EQ(system_GetFreeStorageMemorySize(), 0u);
  EXPECT_EQ(system_GetFreeProgramMemorySize(), 0u);
  EXPECT_EQ(system_GetFlashSize(), 0u);
  // 50 is within the range of 0 to 100, so this failure comes from the absent terminal and not
  // from the range check.
  EXPECT_EQ(system_SetProgramStorageMemoryRatio(50), SYSTEM_RATIO_FAILED);
  auto *m = VantorSolvane::SystemManager::GetInstance();
  EXPECT_EQ(m->GetUserSuppliedMachineDescription(), u"Unknown");
  EXPECT_EQ(m->GetPhysicalFlashSize(), u"Unknown");
  EXPECT_EQ(m->GetBootCodeVersion(), u"Unknown");
  EXPECT_EQ(m->GetProcessorName(), u"Unknown");
  EXPECT_EQ(m->GetMachineModel(), u"Unknown");
}

// --- permanent data ---------------------------------------------------------------

TEST_F(SystemEndToEnd, PermanentDataIsWrittenReadLockedAndSurvivesARestart) {
  ASSERT_TRUE(terminal.Install(Profile("")));
  PermanentDataStatus status{};
  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  // The profile's area is 64 bytes, of which the header takes four.
  EXPECT_EQ(status.capacity, 60);
  EXPECT_EQ(status.storedLength, 0);
  EXPECT_EQ(status.locked, 0);
  ASSERT_EQ(system_WritePermanentData("hello", 5), 0u);

  const std::string folder = terminal.folder();
  vslemu::UninstallTerminal();
  vslemu::Profile profile;
  std::string error;
  ASSERT_TRUE(vslemu::Profile::Parse(Profile(""), "t.toml", profile, error));
  // The same folder again: the five bytes written before the restart are expected back from a
  // terminal made from a freshly parsed profile.
  ASSERT_TRUE(vslemu::InstallTerminal(profile, folder, &error)) << error;

  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  EXPECT_EQ(status.storedLength, 5);
  char text[8] = {};
  // Even a shorter read is refused, so a caller has to ask for the stored length first. The eight
  // zeroed bytes of text leave a terminator after the five that are read.
  EXPECT_EQ(system_ReadPermanentData(text, 4), VSL_E_INVALID_ARG) << "not the stored length";
  ASSERT_EQ(system_ReadPermanentData(text, 5), 0u);
  EXPECT_STREQ(text, "hello");
  // 61 is one byte over the capacity. This and the refused calls after it must leave the stored
  // five bytes as they are, which the last check relies on.
  EXPECT_EQ(system_WritePermanentData(std::string(61, 'x').data(), 61), VSL_E_OUT_OF_MEMORY);
  EXPECT_EQ(system_WritePermanentData("x", -1), VSL_E_INVALID_ARG);
  EXPECT_EQ(system_WritePermanentData(nullptr, 1), VSL_E_INVALID_ARG);
  EXPECT_EQ(system_ReadPermanentData(nullptr, 5), VSL_E_INVALID_ARG);
  EXPECT_EQ(system_GetPermanentDataStatus(nullptr), VSL_E_INVALID_ARG);

  // Locking twice is no error. The lock stops writes but not the status call, which goes on
  // reporting the stored length.
  EXPECT_EQ(system_LockPermanentData(), 0u);
  EXPECT_EQ(system_LockPermanentData(), 0u) << "twice";
  EXPECT_EQ(system_WritePermanentData("bye", 3), VSL_E_ACCESS_DENIED);
  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  EXPECT_EQ(status.locked, 1);
  EXPECT_EQ(status.storedLength, 5) << "the data stays";
}

TEST_F(SystemEndToEnd, AHeaderThatIsNotOursReadsAsNothingStored) {
  ASSERT_TRUE(terminal.Install(Profile("")));
  auto *pco = vslemu::PermanentDataHardware::Installed();
  // A header is the signature 0x6A, a flag of 0 or 1, and a signed 16-bit length with its low byte
  // first. 61 is one more than the capacity of 60, and 0xFF 0xFF is -1. The last header has the
  // lock flag set but must still read as unlocked, because an invalid header is rejected as a
  // whole.
  const std::vector<std::vector<BYTE>> headers = {
      {0x6B, 0, 3, 0, 'a', 'b', 'c'},  // another signature
      {0x6A, 2, 3, 0, 'a', 'b', 'c'},  // a flag that is not the lock
      {0x6A, 0, 61, 0},                // longer than the capacity
      {0x6A, 1, 0xFF, 0xFF},           // negative
  };
  std::string error;
  for (const auto &h : headers) {
    ASSERT_TRUE(pco->SetArea(h, &error)) << error;
    PermanentDataStatus status{};
    ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
    // Without the int casts a BYTE would be printed as a character in the failure text.
    EXPECT_EQ(status.storedLength, 0) << int(h[0]) << "/" << int(h[1]);
    EXPECT_EQ(status.locked, 0) << int(h[0]) << "/" << int(h[1]);
  }
  // The area still holds the last header of the loop, with its flag at 1. That the write succeeds
  // shows that a lock flag counts only in a valid header.
  ASSERT_EQ(system_WritePermanentData("ok", 2), 0u) << "a write makes a valid header";
  const std::vector<BYTE> area = pco->Area();
  // The length 2 is stored as the bytes 2 and 0, and the data starts at offset 4.
  EXPECT_EQ(std::vector<BYTE>(area.begin(), area.begin() + 6), (std::vector<BYTE>{0x6A, 0, 2, 0, 'o', 'k'}));

  // Locking has to replace the foreign signature as well as set the flag; with the signature left
  // at 0x6B the status would read as unlocked.
  ASSERT_TRUE(pco->SetArea({0x6B, 0, 0, 0}, &error));
  ASSERT_EQ(system_LockPermanentData(), 0u);
  PermanentDataStatus status{};
  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  EXPECT_EQ(status.locked, 1) << "a lock on a foreign header holds";
  EXPECT_EQ(system_WritePermanentData("x", 1), VSL_E_ACCESS_DENIED);
}

TEST_F(SystemEndToEnd, PermanentDataFaultsGiveTheirCodes) {
  PermanentDataStatus status{};
  EXPECT_EQ(system_GetPermanentDataStatus(&status), VSL_E_NOT_SUPPORTED) << "no PCO1:";
  // Four bytes are used up by the header alone, so there is no room for data and the area counts
  // as not supported.
  ASSERT_TRUE(terminal.Install("[terminal]\nmodel = \"T\"\n[permanent_data]\nsize = 4\n"));
  EXPECT_EQ(system_GetPermanentDataStatus(&status), VSL_E_NOT_SUPPORTED) << "an area of 4 bytes";
  terminal.Uninstall();
  ASSERT_TRUE(terminal.Install("[terminal]\nmodel = \"T\"\n[permanent_data]\nsize = 65536\n"));
  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  // 65536 less the header would leave 65532 bytes, but the signed 16-bit length in the header
  // cannot go beyond 32767.
  EXPECT_EQ(status.capacity, 32767) << "the stored length is 16 bits";
  const std::string big(32768, 'b');
  EXPECT_EQ(system_WritePermanentData(big.data(), 32768), VSL_E_OUT_OF_MEMORY);
  ASSERT_EQ(system_WritePermanentData(big.data(), 32767), 0u);
  ASSERT_EQ(system_GetPermanentDataStatus(&status), 0u);
  EXPECT_EQ(status.storedLength, 32767);

  auto *pco = vslemu::PermanentDataHardware::Installed();
  // Each fault is set just before the call that meets it. An error from the driver comes back
  // wrapped in the SDK's facility, so the original code can still be recognised.
  pco->FailNext(ERROR_GEN_FAILURE, vsl::proto::pco::IOCTL_PCO_READ);
  EXPECT_EQ(system_GetPermanentDataStatus(&status), VSL_MAKE_ERROR(FACILITY_SDK_COMMON, ERROR_GEN_FAILURE));
  pco->AnswerShortNext(2, vsl::proto::pco::IOCTL_PCO_READ);
  EXPECT_EQ(system_GetPermanentDataStatus(&status), VSL_E_INVALID_DATA) << "a short answer without a last error";
  // An area size that arrives incomplete is treated like a missing driver, not as invalid data.
  pco->AnswerShortNext(3, vsl::proto::pco::IOCTL_PCO_GET_AREA_SIZE);
  EXPECT_EQ(system_GetPermanentDataStatus(&status), VSL_E_NOT_SUPPORTED);
  pco->FailNext(ERROR_WRITE_FAULT, vsl::proto::pco::IOCTL_PCO_WRITE);
  EXPECT_EQ(system_WritePermanentData("x", 1), VSL_MAKE_ERROR(FACILITY_SDK_COMMON, ERROR_WRITE_FAULT));
}

// --- the standard shell ---------------------------------------------------------------

constexpr UINT kDisable = WM_USER + 1;
constexpr UINT kEnable = WM_USER + 2;

// An application's UI thread: the lock's hook runs inside its message loop.
LRESULT AppProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // SendMessageW from the test thread runs these calls on the window's own thread and brings their
  // error code back as the message result.
  if (message == kDisable) return static_cast<LRESULT>(Standardshell_Disable());
  if (message == kEnable) return static_cast<LRESULT>(Standardshell_Enable());
  return DefWindowProcW(window, message, wParam, lParam);
}

// Feeds one key transition to the host; a press has no flag and a release has KEYEVENTF_KEYUP.
void Key(BYTE vk, bool down) { VslHostKeyboardInput(vk, 0, down ? 0 : KEYEVENTF_KEYUP, 0); }

TEST_F(SystemEndToEnd, TheShellLockKeepsTapsAndModifiedKeysFromTheTaskBar) {
  ASSERT_TRUE(terminal.Install());
  auto *system = vslemu::SystemHardware::Installed();
  // As a local object, app is destroyed and its thread has ended before TearDown uninstalls the
  // terminal.
  vsltest::WindowThread app(vsltest::WindowOptions(u"ShellLockApp", &AppProc));
  ASSERT_NE(app.window(), nullptr);
  ASSERT_EQ(SendMessageW(app.window(), kDisable, 0, 0), 0);
  EXPECT_EQ(SendMessageW(app.window(), kDisable, 0, 0), 0) << "twice";

  struct Tap {
    bool child;
    uint16_t x;
    bool reaches;
  };
  // The values lie on both sides of each edge of the bar: 0 to 135 is blocked, 136 to 154 passes,
  // 155 to 220 is blocked and 221 passes again. The tap on the child window is blocked.
  const Tap taps[] = {{true, 5, false},   {false, 0, false},  {false, 135, false}, {false, 136, true},
                      {false, 154, true}, {false, 155, false}, {false, 220, false}, {false, 221, true}};
  for (const Tap &t : taps) {
    const vslemu::ShellState before = system->Shell();
    ASSERT_TRUE(system->Tap(t.child, t.x));
    const vslemu::ShellState after = system->Shell();
    // The counters add up over the whole test, so only the difference between two snapshots
    // belongs to this tap. A tap that gets through counts two.
    const uint64_t reached = t.child ? after.childTaps - before.childTaps : after.barTaps - before.barTaps;
    EXPECT_EQ(reached, t.reaches ? 2u : 0u) << (t.child ? "child " : "bar ") << t.x;
  }

  // Keys go to the task bar, the foreground window.
  const uint64_t keys = system->Shell().keys;
  // Six transitions should arrive: down and up for A, for Alt itself and for C. The two of B come
  // while Alt is held and are kept back.
  Key('A', true);
  Key('A', false);
  Key(VK_MENU, true);
  Key('B', true);
  Key('B', false);
  Key(VK_MENU, false);
  Key('C', true);
  Key('C', false);
  // The keys are posted to the bar's thread (a sent message would overtake
  // them): wait for the six that should arrive, then a moment for any that
  // should not.
  for (int i = 0; i < 200 && system->Shell().keys - keys < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(system->Shell().keys - keys, 6u) << "all but B's down and up, which came while Alt was down";

  ASSERT_EQ(SendMessageW(app.window(), kEnable, 0, 0), 0);
  // Both taps were of a kind blocked above, the child at 5 and the bar at a position between 0 and
  // 135, so their arrival shows that the lock is gone.
  const vslemu::ShellState before = system->Shell();
  ASSERT_TRUE(system->Tap(true, 5));
  ASSERT_TRUE(system->Tap(false, 100));
  EXPECT_EQ(system->Shell().childTaps - before.childTaps, 2u);
  EXPECT_EQ(system->Shell().barTaps - before.barTaps, 2u);
  EXPECT_EQ(Standardshell_Enable(), 0u) << "enable alone";
}

TEST_F(SystemEndToEnd, WithoutATaskBarTheLockIsNotReady) {
  // Enabling with no terminal and no lock is a success, so an application may call it without
  // knowing whether a lock was taken.
  EXPECT_EQ(Standardshell_Enable(), 0u);
  ASSERT_TRUE(terminal.Install());
  vslemu::SystemHardware::Installed()->StopShell();
  vsltest::WindowThread app(vsltest::WindowOptions(u"ShellLockApp2", &AppProc));
  // The code travelled as an LRESULT, and the cast returns it to its own type before the
  // comparison.
  EXPECT_EQ(static_cast<SdkErrorCode>(SendMessageW(app.window(), kDisable, 0, 0)), VSL_E_NOT_READY);
  EXPECT_EQ(Standardshell_Enable(), 0u) << "no lock was taken";
}

TEST_F(SystemEndToEnd, ATaskBarGoneWhileLockedStillUnlocks) {
  ASSERT_TRUE(terminal.Install());
  vsltest::WindowThread app(vsltest::WindowOptions(u"ShellLockApp3", &AppProc));
  ASSERT_EQ(SendMessageW(app.window(), kDisable, 0, 0), 0);
  vslemu::SystemHardware::Installed()->StopShell();
  // Unlocking must not depend on the task bar still being there, or the application could not get
  // rid of its lock.
  EXPECT_EQ(SendMessageW(app.window(), kEnable, 0, 0), 0);
  // A repeated disable under a held lock gives 0, as the test of the shell lock shows. Not-ready
  // here therefore proves both that the bar is gone and that the enable before it released the
  // lock.
  EXPECT_EQ(SendMessageW(app.window(), kDisable, 0, 0), static_cast<LRESULT>(VSL_E_NOT_READY));
}

}  // namespace

namespace {

// An OEM layer whose answers are wrong in the ways a driver's can be.
BOOL OddLayer(void *, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned) {
  namespace oal = vsl::proto::oal;
  // The texts below fill all of outSize without a terminator, so the library itself has to bound
  // and end what it reads.
  auto *bytes = static_cast<BYTE *>(out);
  switch (code) {
    case oal::IOCTL_HAL_GET_UID_FIRST:  // 13 letters, no terminator, 0xFF in the middle
      std::memset(bytes, 'A', outSize);
      bytes[3] = 0xFF;
      *returned = outSize;
      return TRUE;
    case oal::IOCTL_HAL_GET_UID_SECOND:
      std::memset(bytes, 'B', outSize);
      *returned = outSize;
      return TRUE;
    case oal::IOCTL_HAL_GET_MODEL:  // every unit a letter, no terminator
      // Writes UTF-16 units, low byte first; testing i + 1 keeps the second byte inside the buffer
      // when outSize is odd.
      for (DWORD i = 0; i + 1 < outSize; i += 2) bytes[i] = 'M', bytes[i + 1] = 0;
      *returned = outSize;
      return TRUE;
    case IOCTL_HAL_GET_SOFTWARE_VERSION:
      std::memset(bytes, 'S', outSize);
      *returned = outSize;
      return TRUE;
    // Success with a count of 0: the caller has to look at the count and not only at the result.
    case oal::IOCTL_HAL_GET_BOOT_VERSION: *returned = 0; return TRUE;  // nothing
    case oal::IOCTL_HAL_GET_FLASH_KB: *returned = 3; return TRUE;      // short
    case oal::IOCTL_PROCESSOR_INFORMATION: std::memset(bytes, 0, outSize); *returned = outSize; return TRUE;
    default: SetLastError(ERROR_NOT_SUPPORTED); return FALSE;
  }
}

}  // namespace

TEST_F(SystemEndToEnd, AnswersOfTheOemLayerAreBoundedByTheirBuffers) {
  // No terminal is installed, so the answers checked here come from OddLayer.
  VslHostSetOalHandler(&OddLayer, nullptr);
  auto *m = VantorSolvane::SystemManager::GetInstance();
  // The first part is cut at index 3, where the 0xFF stands, and gives AAA. The second has no such
  // mark and is held to 12 letters.
  EXPECT_EQ(m->GetMachineUniqueIdentifier(), u"AAA-BBBBBBBBBBBB") << "12 characters at most, 0xFF ends a part";
  EXPECT_EQ(m->GetMachineModel(), std::u16string(64, u'M'));
  EXPECT_EQ(m->GetSoftwareVersion(), std::u16string(99, u'S'));
  EXPECT_EQ(m->GetBootCodeVersion(), u"Unknown") << "no bytes";
  EXPECT_EQ(m->GetPhysicalFlashSize(), u"Unknown") << "not 4 bytes";
  // The answer is all zeros but complete, so the name is empty and the speed is 0 MHz; "Unknown"
  // is kept for answers that are missing or too short.
  EXPECT_EQ(m->GetProcessorName(), u"") << "all three texts empty";
  EXPECT_EQ(m->GetProcessorSpeed(), u"0 MHz");
  VslHostSetOalHandler(nullptr, nullptr);
}

TEST_F(SystemEndToEnd, TheScannerEntriesLeaveAnApplicationsImagerInstanceOpen) {
  ASSERT_TRUE(terminal.Install());
  // The scanner entries belong to the built-in list, which appears only when the About device does
  // not answer. The built-in terminal is used because it has an imager, unlike the profiles made
  // by Profile.
  vslemu::SystemHardware::Installed()->SetAboutAnswers(false);
  auto *imager = vslemu::ImagerHardware::Installed();
  ASSERT_NE(imager, nullptr);
  const Pairs pairs = VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  EXPECT_NE(Value(pairs, u"Scanner Driver"), u"<missing>");
  EXPECT_NE(Value(pairs, u"Scanner Firmware"), u"<missing>");
  EXPECT_EQ(imager->OpenHandleCount(), 0u) << "the instance it made is released";

  bool powered = false;
  // Asking for the power state leaves the application with an open instance, as the handle count
  // of 1 confirms. The listing that follows has to use it without closing it; only the
  // application's own EndInstance brings the count back to 0.
  ASSERT_EQ(Scanner_PSD_PowerState(TRUE, &powered), 0u);
  ASSERT_EQ(imager->OpenHandleCount(), 1u);
  VantorSolvane::SystemManager::GetInstance()->GetSystemInformation();
  EXPECT_EQ(imager->OpenHandleCount(), 1u) << "the application's instance stays";
  Scanner_PSD_EndInstance();
  EXPECT_EQ(imager->OpenHandleCount(), 0u);
}
