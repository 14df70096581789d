// The library exports exactly its interface: everything else is hidden, so an
// internal helper can never become something applications link against.
// Each feature adds its exports to the list below when it lands.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"

namespace {

const std::set<std::string> kExpectedExports = {
    // Error codes and texts.
    "vslsdkerrors_getFacilityName",
    "vslsdkerrors_getErrorDetails",
    "vslsdkerrors_getErrorDetailsW",
    "vslsdkerrors_getJavaExceptionInfo",
    "vslsdkerrors_getDotNetExceptionInfo",
    "_Z23vslsdkerrors_throwErrorj",  // vslsdkerrors_throwError(unsigned int)
    "wlan_ToWinError",
    "wlan_GetErrorString",
    "vaultra_ToWinError",
    "vaultra_GetErrorString",
    "bluetooth_GetErrorString",
    "proprietary_GetErrorString",
    "proprietary_ToWinError",
    // WWAN request statuses.
    "WWANRequestStatusToString",
    // Platform type.
    "GetPlatformType",
    // Trigger driver interface, consumers and publishers: the factories, and
    // the interfaces' destructors and vtables.
    "CreateTriggerDriverApi",
    "_Z21CreateTriggerConsumeriRKNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_Z20CreateEventPublisheriRKNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN3VSL7Trigger10TriggerApiD0Ev",
    "_ZN3VSL7Trigger10TriggerApiD1Ev",
    "_ZN3VSL7Trigger10TriggerApiD2Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD0Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD1Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD2Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD0Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD1Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD2Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD0Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD1Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD2Ev",
    "_ZTVN3VSL7Trigger10TriggerApiE",
    "_ZTVN3VSL7Trigger15TriggerConsumerE",
    "_ZTVN3VSL7Trigger21TriggerEventPublisherE",
    "_ZTVN3VSL7Trigger23TriggerConsumerListenerE",
};

// Symbols the toolchain defines in every shared object, and type information
// the C++ runtime needs to see across libraries.
bool IsToolchainSymbol(const std::string &name) {
  static const std::set<std::string> kLinker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  return kLinker.count(name) != 0 || name.rfind("_ZTS", 0) == 0 || name.rfind("_ZTI", 0) == 0;
}

std::string LibraryPath() {
  Dl_info info{};
  void *probe = reinterpret_cast<void *>(&vslsdkerrors_getFacilityName);
  if (dladdr(probe, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

struct PipeCloser {
  void operator()(FILE *f) const { pclose(f); }
};

TEST(Exports, LibraryExportsExactlyItsInterface) {
  const std::string path = LibraryPath();
  ASSERT_FALSE(path.empty());
  ASSERT_NE(path.find("libVslSdkCommon"), std::string::npos) << path;
  ASSERT_EQ(path.find('\''), std::string::npos) << path;

  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
  ASSERT_EQ(pclose(pipe.release()), 0) << "nm failed on " << path;

  // Lines read "<address> <type> <name>"; versioned names carry "@VERSION".
  std::set<std::string> exported;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address;
    std::string type;
    std::string name;
    if (!(fields >> address >> type >> name)) continue;
    name = name.substr(0, name.find('@'));
    if (!IsToolchainSymbol(name)) exported.insert(name);
  }
  ASSERT_FALSE(exported.empty()) << output;

  std::set<std::string> unexpected;
  std::set<std::string> missing;
  std::set_difference(exported.begin(), exported.end(), kExpectedExports.begin(), kExpectedExports.end(),
                      std::inserter(unexpected, unexpected.end()));
  std::set_difference(kExpectedExports.begin(), kExpectedExports.end(), exported.begin(), exported.end(),
                      std::inserter(missing, missing.end()));
  std::string report;
  for (const std::string &s : unexpected) report += "  unexpected export: " + s + "\n";
  for (const std::string &s : missing) report += "  missing export: " + s + "\n";
  EXPECT_TRUE(unexpected.empty() && missing.empty()) << report;
}

}  // namespace
