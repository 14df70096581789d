// Modules: registration, reference-counted loading, exports, string resources
// and the loader's name matching.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

// Registers one in-memory module with two exports and three strings, then drives the loader,
// export and string calls against it and checks results and last-error codes. The fixture
// registers the module before each test and expects no live handle afterwards, so a test that
// loads must free, or end the load by unregistering. The two functions return different numbers,
// so calling a looked-up pointer shows which export was found.
INT_PTR Answer() { return 42; }
INT_PTR Other() { return 7; }

// The all-null row ends the table, because the descriptor carries no count.
const VslModuleExport kExports[] = {
    {u"TouchPanelGetDeviceCaps", reinterpret_cast<void *>(&Answer)},
    {u"Other", reinterpret_cast<void *>(&Other)},
    {nullptr, nullptr},
};

// "\U0001F600" is one character of two UTF-16 units.
const VslModuleString kStrings[] = {
    {1, u"Scanner"},
    {2, u""},
    {3, u"ab\U0001F600"},
    {0, nullptr},
};

// Both tables have static storage, so these pointers stay valid for as long as the module is
// registered.
const VslModuleDescriptor kModule = {kExports, kStrings};

class ModulesTest : public vsltest::HostTest {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without the module.
  void SetUp() override {
    vsltest::HostTest::SetUp();
    ASSERT_TRUE(VslRegisterModule(u"VslImagerCommon.dll", &kModule));
  }
  // The count is read before the base tear-down, so it shows what the test body itself left open.
  void TearDown() override {
    EXPECT_EQ(VslHostLiveHandleCount(), 0u) << "a test left a module loaded";
    vsltest::HostTest::TearDown();
  }
};

// Two loads under different spellings give one handle with a count of two. The first free leaves
// one load, the second unloads the module, and a third fails because the handle is gone.
TEST_F(ModulesTest, LoadsAreCountedAndShareOneHandle) {
  HMODULE a = LoadLibraryW(u"VslImagerCommon.dll");
  ASSERT_NE(a, nullptr);
  // The handle value has to fit in 32 bits, even where pointers are wider.
  EXPECT_LE(reinterpret_cast<uintptr_t>(a), 0xFFFFFFFFu);
  HMODULE b = LoadLibraryW(u"vslimagercommon");
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleW(u"VslImagerCommon.dll"), a);  // takes no reference

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleW(u"VslImagerCommon.dll"), a);  // one load left
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleW(u"VslImagerCommon.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddressW(a, u"Other"), nullptr);  // unloaded: the handle is gone

  EXPECT_EQ(LoadLibraryW(u"NoSuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);

  HMODULE d = LoadDriver(u"VslImagerCommon.dll");  // the driver loader finds the same modules
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(FreeLibrary(d));
}

// A row with found false also requires ERROR_MOD_NOT_FOUND.
struct NameCase {
  const char16_t *name;
  bool found;
};

// Folder part and case are ignored, and .dll, a bare dot or no extension all match. A prefix, a
// longer name or a name with nothing after its last backslash does not.
TEST_F(ModulesTest, NamesMatchAsTheLoaderMatchesThem) {
  const NameCase cases[] = {
      {u"VslImagerCommon.dll", true},
      {u"\\VslImagerCommon", true},           // leading backslash, no extension
      {u"\\\\VslImagerCommon.DLL", true},
      {u"\\Windows\\vslimagercommon.dll", true},  // folder part and case
      {u"VSLIMAGERCOMMON", true},
      {u"VslImagerCommon.", true},
      {u"VslImager", false},
      {u"VslImagerCommonX.dll", false},
      {u"VslImagerCommon.dll\\", false},
      {u"", false},
      {u"\\", false},
      {u".dll", false},
  };
  for (const auto &c : cases) {
    // Cleared so that the code left by an earlier row cannot satisfy the check below.
    SetLastError(0);
    HMODULE h = LoadLibraryW(c.name);
    EXPECT_EQ(h != nullptr, c.found) << vsltest::ToUtf8(c.name);
    if (h != nullptr) {
      EXPECT_TRUE(FreeLibrary(h));
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << vsltest::ToUtf8(c.name);
    }
  }
}

TEST_F(ModulesTest, RegistrationIsUniqueAndUnregisteringInvalidatesLoads) {
  // The name clashes although its folder and case differ: registration compares names the way
  // loading does.
  EXPECT_FALSE(VslRegisterModule(u"\\Windows\\VSLIMAGERCOMMON.DLL", &kModule));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(VslRegisterModule(u"x.dll", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Nothing follows the backslash, so there is no name to register.
  EXPECT_FALSE(VslRegisterModule(u"\\", &kModule));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HMODULE h = LoadLibraryW(u"VslImagerCommon");
  ASSERT_NE(h, nullptr);
  // Unregistering succeeds while a load is outstanding and ends that load. The later FreeLibrary
  // therefore fails, and tear-down still counts no handles.
  EXPECT_TRUE(VslUnregisterModule(u"vslimagercommon.dll"));
  // The registrant may free its tables now: nothing reads them any more.
  EXPECT_EQ(GetProcAddressW(h, u"Other"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(LoadLibraryW(u"VslImagerCommon"), nullptr);
  EXPECT_FALSE(VslUnregisterModule(u"VslImagerCommon"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, ResetDropsRegistrations) {
  VslHostReset();
  EXPECT_EQ(LoadLibraryW(u"VslImagerCommon.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Unlike module names, export names are case-sensitive and must match whole: a different case, a
// prefix and an empty string all miss.
TEST_F(ModulesTest, ExportsAreFoundByTheirExactName) {
  HMODULE h = LoadLibraryW(u"VslImagerCommon.dll");
  ASSERT_NE(h, nullptr);
  FARPROC p = GetProcAddressW(h, u"TouchPanelGetDeviceCaps");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p(), 42);
  ASSERT_NE(GetProcAddressW(h, u"Other"), nullptr);
  EXPECT_EQ(GetProcAddressW(h, u"Other")(), 7);

  for (const char16_t *missing : {u"touchpanelgetdevicecaps", u"TouchPanel", u""}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddressW(h, missing), nullptr) << vsltest::ToUtf8(missing);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  // An ordinal is a number, not an address: it is not read.
  EXPECT_EQ(GetProcAddressW(h, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(3))), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  // An open handle of another kind is refused as a module. It must still be closed, since
  // tear-down counts it too.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(event), u"Other"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(FreeLibrary(h));
}

// The result counts UTF-16 units without the terminator.
struct StringCase {
  UINT id;
  int bufferMax;
  int result;
  std::u16string text;  // what the buffer holds afterwards
};

// With bufferMax 7, "Scanner" is cut to 6 units plus the terminator. With bufferMax 4, three units
// of the third string would fit, but the third is the first half of a pair, so only 2 are copied.
TEST_F(ModulesTest, LoadStringCopiesAtMostTheBufferAndTerminates) {
  HMODULE h = LoadLibraryW(u"VslImagerCommon.dll");
  ASSERT_NE(h, nullptr);
  HINSTANCE inst = h;
  const StringCase cases[] = {
      {1, 32, 7, u"Scanner"},
      {1, 8, 7, u"Scanner"},  // exactly room for text and terminator
      {1, 7, 6, u"Scanne"},   // cut to bufferMax - 1
      {1, 1, 0, u""},
      {2, 8, 0, u""},
      {3, 5, 4, u"ab\U0001F600"},
      {3, 4, 2, u"ab"},  // never half a surrogate pair
  };
  for (const auto &c : cases) {
    // Larger than the biggest bufferMax in the table, 32, so buf[bufferMax] below is inside the
    // array.
    WCHAR buf[40];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(LoadStringW(inst, c.id, buf, c.bufferMax), c.result) << c.id << "/" << c.bufferMax;
    EXPECT_EQ(std::u16string(buf), c.text) << c.id << "/" << c.bufferMax;
    EXPECT_EQ(buf[c.bufferMax], u'#') << "wrote past bufferMax";
  }

  // bufferMax 0: a read-only pointer to the resource itself, and its full length.
  const WCHAR *resource = nullptr;
  // With size 0 the buffer argument is taken as the address of a pointer, hence the cast of
  // &resource.
  EXPECT_EQ(LoadStringW(inst, 1, reinterpret_cast<LPWSTR>(&resource), 0), 7);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(std::u16string(resource), u"Scanner");

  WCHAR buf[8] = {u'#'};
  SetLastError(0);
  EXPECT_EQ(LoadStringW(inst, 99, buf, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadStringW(inst, 1, nullptr, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadStringW(inst, 1, buf, -1), 0);
  EXPECT_EQ(LoadStringW(nullptr, 1, buf, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(FreeLibrary(h));
}

// Null table pointers are accepted and act as empty tables, giving the same errors as a name or id
// missing from a filled table.
TEST_F(ModulesTest, AModuleWithoutTablesHasNoExportsOrStrings) {
  const VslModuleDescriptor empty = {nullptr, nullptr};
  ASSERT_TRUE(VslRegisterModule(u"KEYBOARD.DLL", &empty));
  HMODULE h = LoadLibraryW(u"keyboard.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddressW(h, u"Other"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  WCHAR buf[4];
  EXPECT_EQ(LoadStringW(h, 1, buf, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(h));
}

}  // namespace
