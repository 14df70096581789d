// Every native the Java classes declare is exported by the library under its
// JNI name (overloads under their long names only), and the library does not
// bring in the virtual machine: natives reach it through JNIEnv alone.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"

namespace {

const char *const kTriggerControlNatives[] = {
    "Java_com_solvane_trigger_TriggerControl_createTriggerControl",
    "Java_com_solvane_trigger_TriggerControl_initialize",
    "Java_com_solvane_trigger_TriggerControl_dispose",
    "Java_com_solvane_trigger_TriggerControl_registerConsumer",
    "Java_com_solvane_trigger_TriggerControl_deregisterConsumer",
    "Java_com_solvane_trigger_TriggerControl_getRegisteredConsumers",
    "Java_com_solvane_trigger_TriggerControl_getAssociatedConsumers",
    "Java_com_solvane_trigger_TriggerControl_addMapping",
    "Java_com_solvane_trigger_TriggerControl_removeMapping",
    "Java_com_solvane_trigger_TriggerControl_removeAllMappings",
    "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__I",
    "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__II",
    "Java_com_solvane_trigger_TriggerControl_getDoubleClickTime",
    "Java_com_solvane_trigger_TriggerControl_getTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_setTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_removeTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_getTriggerSourceId",
    "Java_com_solvane_trigger_TriggerControl_publishTriggerEvent",
    "Java_com_solvane_trigger_TriggerControl_registerForEventsNative",
};

// Every native of com.solvane.scanner: Scanner, ImageCaptureDevice and PixeluneImager.
const char *const kScannerNatives[] = {
    "Java_com_solvane_scanner_ImageCaptureDevice_enumerateImageCaptureDevicesNative",
    "Java_com_solvane_scanner_PixeluneImager_captureImageNative",
    "Java_com_solvane_scanner_PixeluneImager_captureLastValidImageNative",
    "Java_com_solvane_scanner_PixeluneImager_constructorNative",
    "Java_com_solvane_scanner_PixeluneImager_defaultSettingsNative",
    "Java_com_solvane_scanner_PixeluneImager_disposeNative",
    "Java_com_solvane_scanner_PixeluneImager_getAutoExposureNative",
    "Java_com_solvane_scanner_PixeluneImager_getBrightnessNative",
    "Java_com_solvane_scanner_PixeluneImager_getContrastNative",
    "Java_com_solvane_scanner_PixeluneImager_getExposureTimeNative",
    "Java_com_solvane_scanner_PixeluneImager_getHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getImagerScanningStateNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumFileSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMinimumHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMinimumVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getPowerStateNative",
    "Java_com_solvane_scanner_PixeluneImager_getSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_getVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_setAutoExposureNative",
    "Java_com_solvane_scanner_PixeluneImager_setBrightnessNative",
    "Java_com_solvane_scanner_PixeluneImager_setContrastNative",
    "Java_com_solvane_scanner_PixeluneImager_setExposureTimeNative",
    "Java_com_solvane_scanner_PixeluneImager_setHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_setImagerScanningStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setPowerStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_setTriggerEventCaptureStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setVerticalImageSizeNative",
    "Java_com_solvane_scanner_Scanner_applySettingChanges",
    "Java_com_solvane_scanner_Scanner_cleanup",
    "Java_com_solvane_scanner_Scanner_enumerateScannerSettings",
    "Java_com_solvane_scanner_Scanner_getExternalScannerType",
    "Java_com_solvane_scanner_Scanner_getIntegerSetting",
    "Java_com_solvane_scanner_Scanner_getInternalScannerType",
    "Java_com_solvane_scanner_Scanner_initialize",
    "Java_com_solvane_scanner_Scanner_isScannerEnabled",
    "Java_com_solvane_scanner_Scanner_isScannerPresent",
    "Java_com_solvane_scanner_Scanner_isSupported",
    "Java_com_solvane_scanner_Scanner_scan",
    "Java_com_solvane_scanner_Scanner_setIntegerSetting",
    "Java_com_solvane_scanner_Scanner_setScannerEnabled",
};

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
  std::string path_;
  void *handle_ = nullptr;
};

TEST_F(JniExports, EveryTriggerControlNativeIsExportedFromTheLibrary) {
  for (const char *name : kTriggerControlNatives) {
    void *symbol = dlsym(handle_, name);
    ASSERT_NE(symbol, nullptr) << name;
    // Found in the library itself, not in something it happens to load.
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libVslSdkCommon"), std::string::npos) << name << " in "
                                                                                       << info.dli_fname;
  }
}

TEST_F(JniExports, EveryScannerNativeIsExportedFromTheLibrary) {
  for (const char *name : kScannerNatives) {
    void *symbol = dlsym(handle_, name);
    ASSERT_NE(symbol, nullptr) << name;
    Dl_info info{};
    ASSERT_NE(dladdr(symbol, &info), 0) << name;
    EXPECT_NE(std::string(info.dli_fname).find("libVslSdkCommon"), std::string::npos) << name << " in "
                                                                                       << info.dli_fname;
  }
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
