// Every native the Java classes declare is exported by the library under its
// JNI name (overloads under their long names only), and the library does not
// bring in the virtual machine: natives reach it through JNIEnv alone.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

class JniExports : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(VSL_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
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

TEST_F(JniExports, OverloadsHaveNoShortName) {
  // With two overloads the virtual machine looks for the long names only; a
  // short one would be a third, unreachable entry.
  EXPECT_EQ(dlsym(handle_, "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime"), nullptr);
}

TEST_F(JniExports, LibraryDoesNotLoadTheVirtualMachine) {
  link_map *map = nullptr;
  ASSERT_EQ(dlinfo(handle_, RTLD_DI_LINKMAP, &map), 0) << dlerror();
  while (map != nullptr && map->l_prev != nullptr) map = map->l_prev;
  for (; map != nullptr; map = map->l_next) {
    const std::string loaded = map->l_name != nullptr ? map->l_name : "";
    EXPECT_EQ(loaded.find("libjvm"), std::string::npos) << loaded;
  }
}

}  // namespace
