// Every native the Java classes declare is exported by the library under its
// JNI name (overloads under their long names only), and the library does not
// bring in the virtual machine: natives reach it through JNIEnv alone.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"
#include "support/jni_names.h"

namespace {

using vsltest::kKeyboardNatives;
using vsltest::kPeripheralsNatives;
using vsltest::kVaultraNatives;
using vsltest::kScannerNatives;
using vsltest::kSerialPortsNatives;
using vsltest::kTriggerControlNatives;

// The library as this program loaded it (linked, so the loader's own
// search finds it; the name tells it apart from everything else loaded).
class JniExports : public ::testing::Test {
 protected:
  void SetUp() override {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&vslsdkerrors_getFacilityName), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    path_ = info.dli_fname;
    ASSERT_NE(path_.find("libVslSdkCommon"), std::string::npos) << path_;
    // Already loaded: this only takes a reference, and nothing is initialised anew.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Each name is exported, and found in the library itself, not in something
  // it happens to load.
  template <std::size_t N>
  void ExpectExportedFromTheLibrary(const char *const (&names)[N]) {
    for (const char *name : names) {
      void *symbol = dlsym(handle_, name);
      ASSERT_NE(symbol, nullptr) << name;
      Dl_info info{};
      ASSERT_NE(dladdr(symbol, &info), 0) << name;
      EXPECT_NE(std::string(info.dli_fname).find("libVslSdkCommon"), std::string::npos) << name << " in "
                                                                                         << info.dli_fname;
    }
  }
  std::string path_;
  void *handle_ = nullptr;
};

TEST_F(JniExports, EveryTriggerControlNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(kTriggerControlNatives);
}

TEST_F(JniExports, EveryScannerNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(kScannerNatives);
}

TEST_F(JniExports, EveryKeyboardNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(kKeyboardNatives);
}

TEST_F(JniExports, EveryWlanNativeIsExportedFromTheLibrary) {
  for (const char *name : vsltest::kWlanNatives) {
    void *symbol = dlsym(handle_, name);
    ASSERT_NE(symbol, nullptr) << name;
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libVslSdkCommon"), std::string::npos) << name << " in "
                                                                                       << info.dli_fname;
  }
}

TEST_F(JniExports, EveryPeripheralsAndSerialPortsNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(kPeripheralsNatives);
  ExpectExportedFromTheLibrary(kSerialPortsNatives);
}

TEST_F(JniExports, EverySoundAndLedNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(vsltest::kSoundNatives);
  ExpectExportedFromTheLibrary(vsltest::kLedNatives);
}

TEST_F(JniExports, EveryDisplayNativeIsExportedFromTheLibrary) {
  for (const char *name : vsltest::kDisplayNatives) {
    void *symbol = dlsym(handle_, name);
    ASSERT_NE(symbol, nullptr) << name;
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libVslSdkCommon"), std::string::npos) << name << " in "
                                                                                       << info.dli_fname;
  }
  // Two names, one function.
  EXPECT_EQ(dlsym(handle_, "Java_com_solvane_display_DisplayInformation_getTouchScreenEnabled"),
            dlsym(handle_, "Java_com_solvane_display_DisplayInformation_isTouchScreen"));
}

TEST_F(JniExports, EveryVaultraNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(kVaultraNatives);
}

TEST_F(JniExports, EveryNativeWindowRegistryAndRasNativeAndTheUnloadHookAreExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(vsltest::kNativeWindowNatives);
  ExpectExportedFromTheLibrary(vsltest::kRegistryKeyNatives);
  ExpectExportedFromTheLibrary(vsltest::kRasNatives);
  ExpectExportedFromTheLibrary(vsltest::kJniLibraryHooks);
}

TEST_F(JniExports, EverySecurityNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(vsltest::kSecurityNatives);
}

TEST_F(JniExports, EveryPowerNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(vsltest::kPowerNatives);
}

TEST_F(JniExports, EverySystemInformationNativeIsExportedFromTheLibrary) {
  ExpectExportedFromTheLibrary(vsltest::kSystemInformationNatives);
}

TEST_F(JniExports, OverloadsHaveNoShortName) {
  // With two overloads the virtual machine looks for the long names only; a
  // short one would be a third, unreachable entry.
  EXPECT_EQ(dlsym(handle_, "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime"), nullptr);
}

TEST_F(JniExports, LibraryDoesNotLoadTheVirtualMachine) {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) {
        static_cast<std::vector<std::string> *>(out)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
        return 0;
      },
      &loaded);
  bool sawLibrary = false;
  for (const std::string &name : loaded) {
    EXPECT_EQ(name.find("libjvm"), std::string::npos) << name;
    if (name.find("libVslSdkCommon") != std::string::npos) sawLibrary = true;
  }
  EXPECT_TRUE(sawLibrary);
}

}  // namespace
