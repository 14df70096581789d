// The emulated terminal's [system]: the OEM layer's answers, the kept
// division, the registry it seeds, the about-device library and the task bar.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/system.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"
#include "vslproto/oal.h"
#include "vslproto/owner.h"
#include "vslproto/shell.h"

namespace {

namespace oal = vsl::proto::oal;

// Boots emulated terminals from short [system] texts and checks what an application would then see
// through KernelIoControl, the registry, a loaded library and windows. Install puts the text
// behind a fixed [terminal] header, parses it and hands it to InstallTerminal, with or without a
// folder for kept state. The installed terminal is shared by the whole process and reached through
// SystemHardware::Installed(), so whatever a test wants found at boot, such as a state file or a
// registry value, must be written before Install. Tests that boot more than once uninstall in
// between.
class SystemPartTest : public emutest::TerminalTest {
 protected:
  // The assertion leaves only this helper: when the install fails the test is marked failed but
  // its body runs on.
  void Install(const std::string &system, bool withFolder = true) {
    const std::string text = "[terminal]\nmodel = \"T\"\n[system]\n" + system;
    std::string error;
    const bool ok = withFolder ? vslemu::InstallTerminal(emutest::ParseOrDie(text), folder_.path(), &error)
                               : vslemu::InstallTerminal(emutest::ParseOrDie(text), &error);
    ASSERT_TRUE(ok) << error;
  }
  vsltest::TempDir folder_;
};

TEST_F(SystemPartTest, TheOemLayerAnswersEachRequestAndRefusesShortBuffers) {
  Install("ram_bytes = 1000\nflash_kb = 2048\nboot_version = \"B7\"\nmodel = \"M1\"\nprocessor_mhz = 400\n");
  struct Case {
    const char *what;
    DWORD code;
    DWORD bytes;  // the answer's size
  };
  // Text answers count their terminator: "B7" takes 3 single bytes, while "M1" takes 3 UTF-16
  // units, so 6 bytes.
  const Case cases[] = {
      {"ram", oal::IOCTL_HAL_GET_RAM_SIZE, 4},       {"uid first", oal::IOCTL_HAL_GET_UID_FIRST, 12},
      {"uid second", oal::IOCTL_HAL_GET_UID_SECOND, 12}, {"flash", oal::IOCTL_HAL_GET_FLASH_KB, 4},
      {"boot", oal::IOCTL_HAL_GET_BOOT_VERSION, 3},  {"model", oal::IOCTL_HAL_GET_MODEL, 6},
      {"processor", oal::IOCTL_PROCESSOR_INFORMATION, 576},
  };
  for (const Case &c : cases) {
    // Eight bytes more than the answer needs, so that returned has to be the answer's own size and
    // not an echo of the buffer's.
    std::vector<BYTE> out(c.bytes + 8, 0xEE);
    DWORD returned = 0;
    ASSERT_TRUE(KernelIoControl(c.code, nullptr, 0, out.data(), static_cast<DWORD>(out.size()), &returned)) << c.what;
    EXPECT_EQ(returned, c.bytes) << c.what;
    EXPECT_FALSE(KernelIoControl(c.code, nullptr, 0, out.data(), c.bytes - 1, &returned)) << c.what << " one byte short";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << c.what;
  }
  // The profile sets no uid_first, so the 12 bytes of the answer must all be 0xFF. The 13th byte
  // is spare room and is not compared.
  BYTE uid[13];
  DWORD returned = 0;
  ASSERT_TRUE(KernelIoControl(oal::IOCTL_HAL_GET_UID_FIRST, nullptr, 0, uid, sizeof uid, &returned));
  EXPECT_EQ(std::vector<BYTE>(uid, uid + 12), std::vector<BYTE>(12, 0xFF)) << "unprogrammed";
  // The clock speed is the profile's processor_mhz. The profile gives no processor name, so the
  // name checked below is the default one.
  oal::PROCESSOR_INFO info{};
  ASSERT_TRUE(KernelIoControl(oal::IOCTL_PROCESSOR_INFORMATION, nullptr, 0, &info, sizeof info, &returned));
  EXPECT_EQ(info.dwClockSpeed, 400u);
  EXPECT_EQ(std::u16string(info.szProcessorName), u"PXA270");
}

TEST_F(SystemPartTest, AKeptDivisionAppliesItsPendingChangeAtTheNextBoot) {
  // The kept pages add up to 100 + 300 = 400. The pending 250 become the store at boot and RAM
  // gets the rest, 400 - 250 = 150. The profile's 1 and 1 must lose to this file.
  emutest::WriteAll(folder_.path() + "/system-state.txt", "store_pages=100\nram_pages=300\npage_size=4096\npending=250\n");
  Install("store_pages = 1\nram_pages = 1\n");
  vslemu::MemoryDivision d = vslemu::SystemHardware::Installed()->Division();
  EXPECT_EQ(d.storePages, 250u);
  EXPECT_EQ(d.ramPages, 150u);
  EXPECT_EQ(d.pendingStorePages, 0u);
  // The change is also cleared in the file, otherwise the next boot would apply it again.
  EXPECT_NE(emutest::ReadAll(folder_.path() + "/system-state.txt").find("pending=0"), std::string::npos);
  vslemu::UninstallTerminal();

  // Each text is refused as a whole and the profile's 7 and 9 are used: a missing ram_pages, a
  // zero page size, a pending store of 2 that would take all 1 + 1 pages and leave no RAM, a value
  // that is not a number, and an unknown key.
  const char *bad[] = {"store_pages=100\n", "store_pages=1\nram_pages=1\npage_size=0\n",
                       "store_pages=1\nram_pages=1\npage_size=4096\npending=2\n", "store_pages=x\n", "other=1\n"};
  for (const char *text : bad) {
    emutest::WriteAll(folder_.path() + "/system-state.txt", text);
    Install("store_pages = 7\nram_pages = 9\n");
    d = vslemu::SystemHardware::Installed()->Division();
    EXPECT_EQ(d.storePages, 7u) << text;
    EXPECT_EQ(d.ramPages, 9u) << text;
    vslemu::UninstallTerminal();
  }
}

TEST_F(SystemPartTest, TheRegistryIsSeededOnlyWhereNothingIsThere) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  const std::u16string mine = u"Mine";
  // The size is in bytes with the terminator: (4 + 1) * 2 = 10.
  RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE *>(mine.c_str()), 10);
  RegCloseKey(key);
  // Name already exists and must stay, while Desc is missing under the same key and must be added:
  // seeding decides by value, not by key.
  Install("ident_name = \"Seeded\"\nident_desc = \"D\"\nowner_name = \"O\"\n", false);
  WCHAR text[32] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Mine");
  // RegQueryValueExW replaced size with the length of the value it read, so the buffer's full size
  // has to be set again before each query.
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key, u"Desc", nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"D");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Owner", 0, 0, &key), ERROR_SUCCESS);
  vsl::proto::owner::OWNER_RECORD record{};
  size = sizeof record;
  ASSERT_EQ(RegQueryValueExW(key, u"Owner", nullptr, nullptr, reinterpret_cast<BYTE *>(&record), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(size, 556u);
  EXPECT_EQ(std::u16string(record.name), u"O");
}

using GetProperties = BOOL (*)(HWND, LPCWSTR, DWORD);

TEST_F(SystemPartTest, TheAboutDeviceLibraryFillsTheListBoxOrSaysNo) {
  // The pairs are given as b, then a. The list box below has LBS_SORT, so the item at index 0 must
  // be "a - 1".
  Install("[system.about]\n\"b\" = \"2\"\n\"a\" = \"1\"\n", false);
  HMODULE module = LoadLibraryW(u"AboutDevice");
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<GetProperties>(
      reinterpret_cast<void *>(GetProcAddressW(module, vsl::proto::shell::kAboutDeviceEntry)));
  ASSERT_NE(entry, nullptr);
  HWND list = CreateWindowExW(0, u"Listbox", nullptr, LBS_SORT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(entry(list, u"\\Temp\\x", 0));
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  // LB_GETTEXT is told no buffer size, so this array must be long enough for the item and its
  // terminator.
  WCHAR item[16] = {};
  SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(std::u16string(item), u"a - 1");
  // From here the entry point must return FALSE, even with the same valid list box.
  vslemu::SystemHardware::Installed()->SetAboutAnswers(false);
  EXPECT_FALSE(entry(list, u"\\Temp\\x", 0));
  DestroyWindow(list);
  FreeLibrary(module);
  vslemu::UninstallTerminal();
  EXPECT_EQ(LoadLibraryW(u"AboutDevice"), nullptr) << "gone with the terminal";
}

TEST_F(SystemPartTest, TheTaskBarCountsWhatReachesItAndGoesWithTheTerminal) {
  Install("", false);
  auto *system = vslemu::SystemHardware::Installed();
  HWND bar = FindWindowW(u"HHTaskBar", nullptr);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(GetWindow(bar, GW_CHILD), nullptr);
  // The key sent below names no window. It reaches the bar because the bar is in the foreground.
  EXPECT_EQ(GetForegroundWindow(), bar);
  ASSERT_TRUE(system->Tap(false, 10));
  ASSERT_TRUE(system->Tap(true, 10));
  VslHostKeyboardInput('A', 0, 0, 0);
  // The key is posted to the bar's thread; a sent message would be handled
  // before it, so wait for the bar to have counted it.
  vslemu::ShellState s = system->Shell();
  // Waits at most 200 * 10 ms, about two seconds. If the key never arrives, the loop ends and the
  // check on s.keys fails.
  for (int i = 0; i < 200 && s.keys == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s = system->Shell();
  }
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.barTaps, 2u);
  EXPECT_EQ(s.childTaps, 2u);
  EXPECT_EQ(s.keys, 1u);
  system->StopShell();
  // Tap reports false once the shell is stopped, and the window must already be gone when
  // StopShell returns.
  EXPECT_FALSE(system->Tap(false, 10));
  EXPECT_EQ(FindWindowW(u"HHTaskBar", nullptr), nullptr);
}

TEST_F(SystemPartTest, BadSectionsRefuseTheProfile) {
  // The first id has 13 characters where the answer holds 12 bytes. The others are a zero page
  // size, a number where an about text belongs, and a negative size.
  const char *bad[] = {"uid_first = \"ABCDEFGHIJKLM\"\n", "page_size = 0\n", "[system.about]\n\"a\" = 1\n",
                       "ram_bytes = -1\n"};
  for (const char *section : bad) {
    std::string error;
    // Calls InstallTerminal directly, because Install would treat the refusal expected here as a
    // failure.
    EXPECT_FALSE(vslemu::InstallTerminal(emutest::ParseOrDie(std::string("[terminal]\nmodel = \"T\"\n[system]\n") + section),
                                         &error))
        << section;
    EXPECT_FALSE(error.empty()) << section;
    EXPECT_EQ(FindWindowW(u"HHTaskBar", nullptr), nullptr) << section;
  }
}

}  // namespace
