// The installed terminal: OEM answers through KernelIoControl, driver
// factories, and the driver-module entry points the host calls at boot.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "emulator_fixture.h"
#include "vslemu/control.h"
#include "vslhost/devices.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslhost/system.h"

// Follows a terminal through its life at three levels: InstallTerminal called directly, the
// driver-module entry points declared here, and a full VslHostBoot that loads the module itself.
// Whichever way it starts, there is one current terminal for the process, and the tests question
// it through platform calls such as KernelIoControl and CreateFileW. Failed starts are checked as
// closely as good ones: no terminal, driver or folder ownership may remain. Driver factories,
// ownership and environment variables outlast a single install, so the fixtures and tests undo
// them.
extern "C" BOOL VslDriverModuleInit(const char *terminalFolder);
// ModuleTest::TearDown calls this even after a test has already done so, or after an init that
// failed, so a call with nothing running must do no harm.
extern "C" void VslDriverModuleDeinit(void);

namespace {

using emutest::TerminalTest;
using vslemu::Profile;

// The outcome of one device-info request. The odd starting value of returned shows whether the
// call wrote it, and text is filled only on success.
struct Answer {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0xDEADBEEF;
  std::u16string text;
};

// Asks the OEM layer for one text. The buffer has one character more than the call is told about:
// for 64 bytes it holds 64 / 2 + 1 = 33, filled with a non-zero pattern so that the answer has to
// bring its own terminator.
Answer AskDeviceInfo(DWORD what, DWORD outSize = 64) {
  Answer a;
  std::vector<char16_t> out(outSize / 2 + 1, u'\xEEEE');
  // Cleared first, so that an error left by an earlier call can't pass for this one's.
  SetLastError(0);
  a.ok = KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, &what, sizeof what, out.data(), outSize, &a.returned);
  a.error = a.ok ? 0 : GetLastError();
  if (a.ok) a.text = out.data();
  return a;
}

TEST_F(TerminalTest, PlatformNameAndOemInfoComeFromTheProfile) {
  ASSERT_TRUE(vslemu::InstallTerminal(Profile(), nullptr));
  Answer platform = AskDeviceInfo(SPI_GETPLATFORMTYPE);
  ASSERT_TRUE(platform.ok) << platform.error;
  EXPECT_EQ(platform.text, u"WindowsCE");
  // The size counts the terminator: (9 + 1) * 2 = 20 bytes.
  EXPECT_EQ(platform.returned, sizeof(u"WindowsCE"));

  Answer oem = AskDeviceInfo(SPI_GETOEMINFO, 256);
  ASSERT_TRUE(oem.ok) << oem.error;
  EXPECT_EQ(vsltest::ToUtf8(oem.text), Profile().oemInfo());
}

TEST_F(TerminalTest, PocketPcProfileReportsItsPlatformName) {
  ASSERT_TRUE(vslemu::InstallTerminal(
      emutest::ParseOrDie("[terminal]\nplatform = \"PocketPC\"\noem_info = \"Pocket \u00e9dition\"\n"), nullptr));
  EXPECT_EQ(AskDeviceInfo(SPI_GETPLATFORMTYPE).text, u"PocketPC");
  // The accented letter is more than one byte in UTF-8 but one UTF-16 unit in the answer, so a
  // byte-by-byte widening would fail here.
  EXPECT_EQ(AskDeviceInfo(SPI_GETOEMINFO).text, u"Pocket \u00e9dition");
}

TEST_F(TerminalTest, OutputExactlyTheSizeOfTheNameIsEnough) {
  ASSERT_TRUE(vslemu::InstallTerminal(Profile(), nullptr));
  // Exactly 20 bytes. The OutputTooSmall case below offers 19 and is refused, so the two fix the
  // limit from both sides.
  Answer a = AskDeviceInfo(SPI_GETPLATFORMTYPE, sizeof(u"WindowsCE"));
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.text, u"WindowsCE");
}

// One request that must fail. The sizes are passed as given even when the matching pointer is
// null, so a case can pair a null pointer with a non-zero size.
struct BadRequest {
  const char *name;
  DWORD code;
  bool nullIn;
  DWORD inSize;
  DWORD what;
  bool nullOut;
  DWORD outSize;
  DWORD error;
  DWORD returned;  // expected *returned; 0xDEADBEEF = untouched
};

class OalRequestTest : public TerminalTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(OalRequestTest, FailsWithTheRightError) {
  const BadRequest &c = GetParam();
  ASSERT_TRUE(vslemu::InstallTerminal(Profile(), nullptr));
  // The input and output arrays must be at least as long as the largest inSize and outSize in the
  // cases, since the call is told those sizes and not the arrays' own.
  DWORD in[2] = {c.what, 0};
  BYTE out[64];
  std::memset(out, 0xEE, sizeof out);
  DWORD returned = 0xDEADBEEF;
  SetLastError(0);
  EXPECT_FALSE(KernelIoControl(c.code, c.nullIn ? nullptr : in, c.inSize, c.nullOut ? nullptr : out, c.outSize, &returned));
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(returned, c.returned);
  // The output is checked even when the case passed null for it; it then holds trivially.
  for (BYTE b : out) ASSERT_EQ(b, 0xEE) << "a failed request wrote into the output";
}

// When only the output is lacking, returned gives the 20 bytes needed, so a caller can ask for the
// size first. Bad input and unknown requests leave returned untouched. NoInput keeps a size of 4,
// so the null pointer alone is the reason for the refusal.
const BadRequest kBadRequests[] = {
    {"OutputTooSmall", IOCTL_HAL_GET_DEVICE_INFO, false, 4, SPI_GETPLATFORMTYPE, false, 19, ERROR_INSUFFICIENT_BUFFER, 20},
    {"NoOutputAsksTheSize", IOCTL_HAL_GET_DEVICE_INFO, false, 4, SPI_GETPLATFORMTYPE, true, 0, ERROR_INSUFFICIENT_BUFFER, 20},
    {"NullOutputWithASize", IOCTL_HAL_GET_DEVICE_INFO, false, 4, SPI_GETPLATFORMTYPE, true, 64, ERROR_INSUFFICIENT_BUFFER, 20},
    {"NoInput", IOCTL_HAL_GET_DEVICE_INFO, true, 4, 0, false, 64, ERROR_INVALID_PARAMETER, 0xDEADBEEF},
    {"ShortInput", IOCTL_HAL_GET_DEVICE_INFO, false, 3, SPI_GETPLATFORMTYPE, false, 64, ERROR_INVALID_PARAMETER, 0xDEADBEEF},
    {"UnknownInfo", IOCTL_HAL_GET_DEVICE_INFO, false, 4, 0x103, false, 64, ERROR_NOT_SUPPORTED, 0xDEADBEEF},
    {"OtherCode", 0x01010008, false, 4, SPI_GETPLATFORMTYPE, false, 64, ERROR_NOT_SUPPORTED, 0xDEADBEEF},
};

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OalRequestTest, ::testing::ValuesIn(kBadRequests),
                         [](const ::testing::TestParamInfo<BadRequest> &i) { return std::string(i.param.name); });

TEST_F(TerminalTest, VersionLocaleAndPlatformTypeComeFromTheProfile) {
  ASSERT_TRUE(vslemu::InstallTerminal(
      emutest::ParseOrDie("[terminal]\nplatform = \"PocketPC\"\nos_build = 2120\nlocale = 0x0407\n"), nullptr));
  OSVERSIONINFOW v{};
  // GetVersionExW uses this size to tell which structure it was given, so it must be set before
  // the call.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwBuildNumber, 2120u);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
  WCHAR out[32] = {};
  // The same platform name by a second route, which has to agree with the answer from
  // KernelIoControl.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETPLATFORMTYPE, sizeof out, out, 0));
  EXPECT_EQ(std::u16string(out), u"PocketPC");
  // The locale is a setting of the host that the terminal changed, so uninstalling has to put it
  // back.
  vslemu::UninstallTerminal();
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u) << "the host's defaults again";
}

TEST_F(TerminalTest, ALocaleTheHostDoesNotKnowRefusesTheTerminal) {
  std::string error;
  EXPECT_FALSE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\nlocale = 0x7777\n"), &error));
  // The message must give the locale in the hexadecimal form the profile used.
  EXPECT_NE(error.find("locale 0x7777"), std::string::npos) << error;
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
}

TEST_F(TerminalTest, AfterUninstallTheOemHasNoAnswers) {
  ASSERT_TRUE(vslemu::InstallTerminal(Profile(), nullptr));
  ASSERT_NE(vslemu::CurrentTerminal(), nullptr);
  vslemu::UninstallTerminal();
  vslemu::UninstallTerminal();  // idempotent
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  Answer a = AskDeviceInfo(SPI_GETPLATFORMTYPE);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(TerminalTest, InstallReportsProfileWarningsOnTheDebugOutput) {
  // The capture has to exist before the install, because the warning is written while it runs.
  vsltest::DebugCapture debug;
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\nmodle = \"x\"\n"), nullptr));
  EXPECT_TRUE(debug.Contains("test.toml:2:1: unknown key 'modle' in [terminal]"));
}

// --- driver factories ---------------------------------------------------------

class NamedDriver : public vslemu::EmulatedDriver {
 public:
  explicit NamedDriver(std::u16string name) : EmulatedDriver(std::move(name)) {}
  // Deactivates while the object is still a NamedDriver. Once the base destructor runs, virtual
  // calls no longer reach this class.
  ~NamedDriver() override { Deactivate(); }
};

// A factory that succeeds without adding anything when the profile has no scanner section.
// Otherwise it adds two drivers, and a failure on the first skips the second and leaves the reason
// in error.
bool AddTwoDrivers(vslemu::Terminal &t, std::string *error) {
  // Only a terminal whose profile has the hardware gets the driver.
  if (!t.profile().HasSection("scanner")) return true;
  return t.AddDriver(std::make_unique<NamedDriver>(u"FAC1:"), error) &&
         t.AddDriver(std::make_unique<NamedDriver>(u"FAC2:"), error);
}

// Adds a driver before it fails, so that the install has something of this factory's to take back.
bool RefuseToStart(vslemu::Terminal &t, std::string *error) {
  if (!t.AddDriver(std::make_unique<NamedDriver>(u"FAC3:"), error)) return false;
  *error = "no hardware";
  return false;
}

// Tells whether a stream device can be opened. On failure it returns straight after CreateFileW,
// so the caller can still read that call's last error.
bool Opens(const char16_t *name) {
  HANDLE h = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

class FactoryTest : public TerminalTest {
 protected:
  // Registrations outlive the terminal and would reach later tests. Both names are removed even if
  // the test registered one or none.
  void TearDown() override {
    vslemu::UnregisterDriverFactory("test-a");
    vslemu::UnregisterDriverFactory("test-b");
    TerminalTest::TearDown();
  }
};

TEST_F(FactoryTest, FactoriesAddTheProfilesDriversAndUninstallRemovesThem) {
  ASSERT_TRUE(vslemu::RegisterDriverFactory("test-a", &AddTwoDrivers));
  EXPECT_FALSE(vslemu::RegisterDriverFactory("test-a", &AddTwoDrivers)) << "a name is registered once";
  for (const char *builtIn : {"trigger", "scanner"})
    EXPECT_FALSE(vslemu::RegisterDriverFactory(builtIn, &AddTwoDrivers)) << builtIn << " is the emulator's own";
  std::string error;
  // AddTwoDrivers adds its drivers only for a scanner section, so this relies on the default
  // profile having one.
  ASSERT_TRUE(vslemu::InstallTerminal(Profile(), &error)) << error;
  vslemu::Terminal *t = vslemu::CurrentTerminal();
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->FindDriver(u"fac1:"), nullptr) << "stream names are case-blind";
  EXPECT_NE(t->Driver<NamedDriver>(u"FAC2:"), nullptr);
  EXPECT_TRUE(Opens(u"FAC1:"));

  // The name is already taken on this terminal, so the second driver is refused.
  EXPECT_FALSE(t->AddDriver(std::make_unique<NamedDriver>(u"FAC1:"), &error));
  EXPECT_TRUE(t->RemoveDriver(u"FAC2:"));
  // Removing the same driver again reports false.
  EXPECT_FALSE(t->RemoveDriver(u"FAC2:"));
  EXPECT_FALSE(Opens(u"FAC2:"));

  vslemu::UninstallTerminal();
  EXPECT_FALSE(Opens(u"FAC1:"));
  // Must directly follow the failed open above, since another platform call could replace the last
  // error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));

  // A profile without the hardware: no driver.
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\n"), &error)) << error;
  // The factory is still registered and ran again for this install; it was the profile that made
  // it add nothing.
  EXPECT_EQ(vslemu::CurrentTerminal()->FindDriver(u"FAC1:"), nullptr);
  EXPECT_FALSE(Opens(u"FAC1:"));
}

// One factory succeeds with two drivers and the other adds one and then fails. The drivers of both
// must be gone afterwards, and the error must name the failing factory as well as its reason.
TEST_F(FactoryTest, AFailingFactoryLeavesNothingInstalled) {
  ASSERT_TRUE(vslemu::RegisterDriverFactory("test-a", &AddTwoDrivers));
  ASSERT_TRUE(vslemu::RegisterDriverFactory("test-b", &RefuseToStart));
  vsltest::DebugCapture debug;
  std::string error;
  EXPECT_FALSE(vslemu::InstallTerminal(Profile(), &error));
  EXPECT_NE(error.find("test-b"), std::string::npos) << error;
  EXPECT_NE(error.find("no hardware"), std::string::npos) << error;
  EXPECT_TRUE(debug.Contains("no hardware"));
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  EXPECT_FALSE(Opens(u"FAC1:"));
  EXPECT_FALSE(Opens(u"FAC3:"));
  EXPECT_FALSE(AskDeviceInfo(SPI_GETPLATFORMTYPE).ok);
}

// --- the driver-module entry points ------------------------------------------

class ModuleTest : public TerminalTest {
 protected:
  // Runs even when a failed assertion ended the test early, so no terminal is left for the next
  // one.
  void TearDown() override {
    VslDriverModuleDeinit();
    TerminalTest::TearDown();
  }
};

TEST_F(ModuleTest, NoFolderMeansABareHost) {
  // Starting without a folder counts as success: the host simply has no terminal.
  EXPECT_TRUE(VslDriverModuleInit(nullptr));
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  EXPECT_FALSE(AskDeviceInfo(SPI_GETPLATFORMTYPE).ok);
}

TEST_F(ModuleTest, FolderGetsTheDefaultProfileAndAnOwner) {
  vsltest::TempDir dir;
  ASSERT_TRUE(VslDriverModuleInit(dir.path().c_str()));
  // The folder was empty, so init itself wrote the default profile here, and the profile names
  // that file as its source.
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/terminal.toml"));
  vslemu::Terminal *t = vslemu::CurrentTerminal();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->folder(), dir.path());
  EXPECT_EQ(t->profile().source(), dir.path() + "/terminal.toml");
  EXPECT_EQ(AskDeviceInfo(SPI_GETPLATFORMTYPE).text, u"WindowsCE");
  vslemu::control::OwnerInfo owner;
  EXPECT_TRUE(vslemu::control::FindOwner(dir.path(), &owner));

  VslDriverModuleDeinit();
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  // Init took the ownership itself, so deinit gives it up. The null pointer asks only whether
  // there is an owner.
  EXPECT_FALSE(vslemu::control::FindOwner(dir.path(), nullptr));
}

TEST_F(ModuleTest, ABadProfileRefusesToStartAndSaysWhere) {
  vsltest::TempDir dir;
  const std::string path = dir.path() + "/terminal.toml";
  emutest::WriteAll(path, "[terminal]\nplatform = \"PocketPC\nmodel = 1\n");
  vsltest::DebugCapture debug;
  EXPECT_FALSE(VslDriverModuleInit(dir.path().c_str()));
  EXPECT_TRUE(debug.Contains(path + ":2:")) << (debug.Lines().empty() ? "" : debug.Lines().back());
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  EXPECT_FALSE(vslemu::control::FindOwner(dir.path(), nullptr)) << "a terminal that did not start owns nothing";
  // Init writes a default profile where there is none, but must not put it over a file it can't
  // read.
  EXPECT_EQ(emutest::ReadAll(path), "[terminal]\nplatform = \"PocketPC\nmodel = 1\n") << "the user's file is kept";
}

TEST_F(ModuleTest, OwnershipTakenBeforeBootStaysWithWhoeverTookIt) {
  vsltest::TempDir dir, other;
  std::string error;
  ASSERT_TRUE(vslemu::control::StartOwnership(dir.path(), &error)) << error;
  ASSERT_TRUE(VslDriverModuleInit(dir.path().c_str()));
  // Init found the folder already owned by this process, so deinit stops the terminal and leaves
  // the ownership alone, unlike when init took it.
  VslDriverModuleDeinit();
  EXPECT_TRUE(vslemu::control::OwnsTerminal(dir.path()));

  // A process owns one terminal: another folder refuses to start.
  vsltest::DebugCapture debug;
  // The terminal is stopped, but the process still owns the first folder, and that alone is enough
  // to refuse another.
  EXPECT_FALSE(VslDriverModuleInit(other.path().c_str()));
  EXPECT_TRUE(debug.Contains("already owns a terminal"));
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  // Given up by hand, because deinit leaves an ownership it did not take.
  vslemu::control::StopOwnership();
  EXPECT_FALSE(vslemu::control::OwnsTerminal(dir.path()));
}

TEST_F(ModuleTest, UnknownKeysOnlyWarn) {
  vsltest::TempDir dir;
  const std::string path = dir.path() + "/terminal.toml";
  emutest::WriteAll(path, "[terminal]\nplatform = \"PocketPC\"\nflavour = 1\n");
  vsltest::DebugCapture debug;
  ASSERT_TRUE(VslDriverModuleInit(dir.path().c_str()));
  EXPECT_TRUE(debug.Contains(path + ":3:1: unknown key 'flavour' in [terminal]"));
  EXPECT_EQ(AskDeviceInfo(SPI_GETPLATFORMTYPE).text, u"PocketPC");
}

// The host loading the emulator as its driver module, as an application's
// first platform call does.
class HostBootTest : public TerminalTest {
 protected:
  // Points the host at the binary that holds the emulator. dladdr finds it from the address of the
  // init function, so the path needs no build setting. The old value is copied into a string,
  // because setenv may invalidate the pointer getenv returned.
  void SetUp() override {
    TerminalTest::SetUp();
    const char *old = std::getenv("VSL_DRIVER_MODULES");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&VslDriverModuleInit), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    setenv("VSL_DRIVER_MODULES", info.dli_fname, 1);
  }
  // Stops the host even if the test ended halfway, then restores the variable. One that was not
  // set before is removed, which is not the same as setting it to empty text.
  void TearDown() override {
    VslHostReset();
    if (hadOld_) {
      setenv("VSL_DRIVER_MODULES", old_.c_str(), 1);
    } else {
      unsetenv("VSL_DRIVER_MODULES");
    }
    TerminalTest::TearDown();
  }
  // Tells an unset variable from an empty one; old_ means something only when this is true.
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(HostBootTest, BootStartsTheTerminalAndResetStopsIt) {
  vsltest::TempDir dir;
  ASSERT_TRUE(VslHostBoot(dir.path().c_str()));
  ASSERT_NE(vslemu::CurrentTerminal(), nullptr);
  EXPECT_EQ(AskDeviceInfo(SPI_GETPLATFORMTYPE).text, u"WindowsCE");
  VslHostReset();
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  // A reset also gives up the folder, so another boot can own it.
  EXPECT_FALSE(vslemu::control::FindOwner(dir.path(), nullptr));
}

TEST_F(HostBootTest, TheTerminalsFilesLiveUnderItsFolder) {
  vsltest::TempDir dir;
  ASSERT_TRUE(VslHostBoot(dir.path().c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/files/Flash Disk")) << "the profile's stores are made";
  // The application's path \Temp\a.txt maps to files/Temp/a.txt under the terminal's folder. The
  // test creates no Temp directory, so the boot must have made it.
  HANDLE h = CreateFileW(u"\\Temp\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  // Seven bytes, the text without its terminator, so the file read back below must equal "scanned"
  // exactly.
  ASSERT_TRUE(WriteFile(h, "scanned", 7, &written, nullptr));
  // Closed before the file is read from outside, so the check does not depend on an open handle.
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(emutest::ReadAll(dir.path() + "/files/Temp/a.txt"), "scanned");
  VslHostReset();
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\a.txt"), INVALID_FILE_ATTRIBUTES) << "a bare host has no files";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(HostBootTest, BareBootInstallsNothing) {
  // The word "none" asks for a boot without a terminal. The boot succeeds and is not taken for a
  // folder name.
  ASSERT_TRUE(VslHostBoot("none"));
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
  EXPECT_FALSE(AskDeviceInfo(SPI_GETPLATFORMTYPE).ok);
}

TEST_F(HostBootTest, BootFailsOnABadProfile) {
  vsltest::TempDir dir;
  emutest::WriteAll(dir.path() + "/terminal.toml", "[[battery]]\nlevel = 5\n[battery]\n");
  vsltest::DebugCapture debug;
  EXPECT_FALSE(VslHostBoot(dir.path().c_str()));
  EXPECT_TRUE(debug.Contains(dir.path() + "/terminal.toml:3:"));
  EXPECT_EQ(vslemu::CurrentTerminal(), nullptr);
}

}  // namespace

namespace {

TEST_F(TerminalTest, ShowCommandDescribesTheInstalledTerminal) {
  // With no terminal installed the command is valid but has nothing to show, so it ends with
  // kFailed and not with the usage code.
  vslemu::control::Result bare = vslemu::control::Execute({"terminal", "show"}, false);
  EXPECT_EQ(bare.exit, vslemu::control::kFailed);
  EXPECT_NE(bare.err.find("bare host"), std::string::npos);

  // After C++ and TOML have each removed a level of escaping, the model is VT"X. The JSON form
  // below must escape the quote again.
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\nmodel = \"VT\\\"X\"\n[[trigger.source]]\nid = 0x1\nname = \"Scan\"\n"),
                                      nullptr));
  vslemu::control::Result text = vslemu::control::Execute({"terminal", "show"}, false);
  EXPECT_EQ(text.exit, vslemu::control::kOk) << text.err;
  EXPECT_NE(text.out.find("platform   WindowsCE"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("trigger    0x1  Scan"), std::string::npos) << text.out;

  vslemu::control::Result json = vslemu::control::Execute({"terminal", "show"}, true);
  EXPECT_EQ(json.exit, vslemu::control::kOk);
  EXPECT_NE(json.out.find("\"model\":\"VT\\\"X\""), std::string::npos) << json.out;
  // The id is shown as 0x1 in the text form but as the plain number 1 in JSON, which has no
  // hexadecimal numbers.
  EXPECT_NE(json.out.find("\"triggerSources\":[{\"id\":1,\"name\":\"Scan\"}]"), std::string::npos) << json.out;

  EXPECT_EQ(vslemu::control::Execute({"terminal", "list"}, false).exit, vslemu::control::kUsage);

  // A name holding control characters stays on its line, escaped in both forms.
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[[trigger.source]]\nid = 0x2\nname = \"a\\tb\\u0001\"\n"), nullptr));
  text = vslemu::control::Execute({"terminal", "show"}, false);
  EXPECT_NE(text.out.find("trigger    0x2  a\\tb\\u0001\n"), std::string::npos) << text.out;
  json = vslemu::control::Execute({"terminal", "show"}, true);
  EXPECT_NE(json.out.find("\"name\":\"a\\tb\\u0001\""), std::string::npos) << json.out;
}

}  // namespace
