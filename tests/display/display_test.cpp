// Display facts, properties and the touch screen over the emulated screen
// and touch panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/display.h"
#include "support/terminal.h"
#include "vslemu/display.h"
#include "vslhost/registry.h"
#include "vslproto/touch.h"

namespace {

namespace tch = vsl::proto::touch;
using namespace std::chrono_literals;

// Installs an emulated terminal from a profile text, then compares what the display and touch
// calls report with that profile, the touch values in the registry and the panel's own state. The
// registry helpers work on one key under HKEY_LOCAL_MACHINE, so a test can take away or read back
// a value behind the library's back. Property lists are compared in order, because several tests
// pick a property by its index. A test that needs a second profile uninstalls the first terminal
// before it installs the next.
class DisplayTest : public vsltest::TerminalTest {
 protected:
  void InstallWith(const std::string &profile) {
    std::string error;
    ASSERT_TRUE(terminal.Install(profile, &error)) << error;
  }
  static void SetTouchValue(const char16_t *name, DWORD v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, tch::kRegistryKey, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
    RegCloseKey(key);
  }
  // A key that cannot be opened holds no value to remove, so that case returns quietly, and the
  // result of the delete is ignored for the same reason.
  static void DeleteTouchValue(const char16_t *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, tch::kRegistryKey, 0, 0, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
  // Answers 0xDEAD when the key or the value cannot be read. The tests compare with 0 or 1, so a
  // missing value cannot pass for either setting.
  static DWORD TouchValue(const char16_t *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, tch::kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
    // Starts as the marker because the result of the query is not checked.
    DWORD v = 0xDEAD;
    DWORD size = sizeof v;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&v), &size);
    RegCloseKey(key);
    return v;
  }
  // Reads the records of the flat call and turns them into name and value pairs, the shape
  // GetDisplayProperties returns, so that both lists can be held against one expected list with a
  // single comparison.
  static std::vector<std::pair<std::u16string, std::u16string>> Flat() {
    std::vector<DISPLAY_PROPERTY> records(DISPLAY_PROPERTY_COUNT);
    EXPECT_EQ(display_GetDisplayProperties(records.data()), VSL_SUCCESS);
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (const auto &r : records) out.emplace_back(r.name, r.value);
    return out;
  }
};

TEST_F(DisplayTest, PropertiesOfTheBuiltInScreen) {
  ASSERT_TRUE(terminal.Install());
  // The order is part of the expectation: index 3 is the colour flag, 5 the width in pixels and 7
  // the colour count, and other tests rely on these positions.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"Display Type", u"Transreflective"}, {u"Physical Width", u"43"},   {u"Physical Height", u"58"},
      {u"Colour Display", u"True"},          {u"Touch Screen Installed", u"True"},
      {u"Width in Pixels", u"240"},          {u"Height in Pixels", u"320"}, {u"Maximum Colours", u"-1"},
  };
  EXPECT_EQ(VantorSolvane::DisplayManager::GetDisplayProperties(), expected);
  EXPECT_EQ(Flat(), expected);
  EXPECT_TRUE(display_IsColourDisplay());
  EXPECT_EQ(display_GetMaximumDisplayColours(), -1);
  EXPECT_EQ(display_GetDisplayPropertiesCount(), 8);
  EXPECT_TRUE(display_IsTouchScreen());
}

TEST_F(DisplayTest, TheFlatListFillsExactlyEightRecords) {
  ASSERT_TRUE(terminal.Install());
  // Sixteen bytes of 0xEE follow the space for the records. A call that wrote a ninth record, or a
  // record longer than declared, would change them.
  std::vector<BYTE> buffer(DISPLAY_PROPERTY_COUNT * DISPLAY_PROPERTY_BYTES + 16, 0xEE);
  // The cast goes through void because the buffer is plain bytes; a vector of records would leave
  // no room for the guard bytes behind them.
  ASSERT_EQ(display_GetDisplayProperties(static_cast<DISPLAY_PROPERTY *>(static_cast<void *>(buffer.data()))), VSL_SUCCESS);
  for (std::size_t i = DISPLAY_PROPERTY_COUNT * DISPLAY_PROPERTY_BYTES; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " is past the records";
  EXPECT_EQ(display_GetDisplayProperties(nullptr), VSL_E_INVALID_ARG);
  // The buffer and the start of the guard are computed from the byte constant, so they fit only
  // while the structure has exactly that size.
  static_assert(sizeof(DISPLAY_PROPERTY) == DISPLAY_PROPERTY_BYTES);
}

TEST_F(DisplayTest, WithoutEscapesOrScreenTheFactsDegrade) {
  // With both escapes off, the type becomes Unknown and the physical sizes 0, while the colour
  // count can still be worked out from the pixel depth.
  InstallWith("[display]\nbits_per_pixel = 4\ncolour_escape = false\npanel_escape = false\n");
  auto props = VantorSolvane::DisplayManager::GetDisplayProperties();
  EXPECT_EQ(props[0].second, u"Unknown");
  EXPECT_EQ(props[1].second, u"0");
  EXPECT_EQ(props[2].second, u"0");
  EXPECT_EQ(props[3].second, u"False");
  EXPECT_EQ(props[4].second, u"False") << "no touch panel in this profile";
  // Four bits per pixel give 2 to the power of 4, which is 16 colours.
  EXPECT_EQ(props[7].second, u"16");
  terminal.Uninstall();
  // This profile has no display section, so even the width in pixels, which does not depend on an
  // escape, is expected to be 0.
  InstallWith("[trigger]\n");
  EXPECT_FALSE(display_IsColourDisplay());
  EXPECT_EQ(display_GetMaximumDisplayColours(), 0);
  EXPECT_EQ(VantorSolvane::DisplayManager::GetDisplayProperties()[5].second, u"0");
}

// The driver's answer when it has one, the registry's otherwise.
TEST_F(DisplayTest, TouchStatusByDriverOrRegistry) {
  struct Case {
    const char *what;
    const char *touch;       // the [touch] section
    // The driver stays loaded with its entry point in place, but its capability query fails. This
    // is a different way to the registry than a missing entry point, which the profile sets up.
    bool capsFails;
    // True in the first row only, where the driver itself answers both installed and enabled. The
    // row without an entry point shows the difference: the registry says enabled and installed,
    // yet this call says false.
    bool isTouchScreen;      // IsTouchScreen
    bool enabled, installed; // system_TouchscreenStatus
  };
  const Case cases[] = {
      {"driver: both", "", false, true, true, true},
      {"driver: installed, disabled", "enabled = false\n", false, false, false, true},
      {"driver fails: registry", "enabled = false\n", true, false, false, true},
      {"no entry point: registry", "caps_entry = false\n", false, false, true, true},
      {"not installed", "installed = false\n", false, false, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    terminal.Uninstall();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, tch::kRegistryKey);  // a panel fresh from the factory
    InstallWith(std::string("[touch]\n") + c.touch);
    vslemu::TouchHardware::Installed()->SetCapsFails(c.capsFails);
    EXPECT_EQ(display_IsTouchScreen(), c.isTouchScreen);
    // Both variables start as the opposite of what is expected, so a call that reports success
    // without writing them fails the test.
    bool enabled = !c.enabled;
    bool installed = !c.installed;
    EXPECT_EQ(system_TouchscreenStatus(&enabled, &installed), VSL_SUCCESS);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(installed, c.installed);
    // Either result may be left out; passing null for both still succeeds.
    EXPECT_EQ(system_TouchscreenStatus(nullptr, nullptr), VSL_SUCCESS);
  }
}

TEST_F(DisplayTest, WithoutTouchDllTheRegistryAnswersAndItsFailureIsReported) {
  InstallWith("[touch]\nmodule = false\n");
  // Removed after the install, so that the registry path finds no value to read when the status is
  // asked for.
  DeleteTouchValue(tch::kDisableValue);
  EXPECT_FALSE(display_IsTouchScreen()) << "no library, no touch screen";
  bool enabled = true;
  bool installed = false;
  // The call reports the missing value as an error and still fills both results, installed as true
  // and enabled as false. Both variables start the other way round, so the two checks below prove
  // that they were written.
  EXPECT_EQ(system_TouchscreenStatus(&enabled, &installed), VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(installed);
  EXPECT_FALSE(enabled);
  terminal.Uninstall();
  InstallWith("[trigger]\n");
  // Now the whole key is gone, not just one value. The status gives the same error as before,
  // whereas enabling, which has to write there, reports that the key could not be opened.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, tch::kRegistryKey);
  EXPECT_EQ(system_TouchscreenStatus(&enabled, &installed), VSL_MAKE_ERROR(FACILITY_WINCE, ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(system_EnableTouchscreen(1), VSL_E_REG_OPEN);
}

TEST_F(DisplayTest, EnablingReachesThePanelByEitherPath) {
  InstallWith("[touch]\n");
  auto *panel = vslemu::TouchHardware::Installed();
  ASSERT_EQ(system_EnableTouchscreen(0), VSL_SUCCESS);
  EXPECT_FALSE(panel->State().enabled) << "through SOLTouchPanelEnable";
  // The stored value is a disable flag, so enabling with 0 stores 1 and enabling with 1 stores 0.
  EXPECT_EQ(TouchValue(tch::kDisableValue), 1u);

  // A driver that is present but answers "not supported" ends the call with an error. It does not
  // lead on to the registry path, so the flag keeps its 1 from the step before.
  panel->SetEnableAnswer(tch::kEnableNotSupported);
  EXPECT_EQ(system_EnableTouchscreen(1), VSL_MAKE_ERROR(FACILITY_WINCE, 50));
  EXPECT_EQ(TouchValue(tch::kDisableValue), 1u) << "the registry is left alone";

  panel->SetEnableAnswer(0);
  // Without the entry point the call has to go through the registry, which the panel picks up by
  // reloading its settings.
  panel->SetEnableEntry(false);
  // Read before the call, so that the reload it causes is counted even if it happens before the
  // wait below begins.
  const uint64_t reloads = panel->State().registryReloads;
  ASSERT_EQ(system_EnableTouchscreen(1), VSL_SUCCESS);
  EXPECT_EQ(TouchValue(tch::kDisableValue), 0u);
  // The reload does not have to be finished when the call returns, so the panel's state is looked
  // at only after the wait.
  ASSERT_TRUE(panel->WaitForRegistryReloads(reloads + 1, 5s)) << "TouchSettingsChanged was set";
  EXPECT_TRUE(panel->State().enabled) << "through the registry";
}

}  // namespace
