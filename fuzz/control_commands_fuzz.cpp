// Arbitrary argument lists as control commands on the built-in terminal,
// as they arrive through the control socket: one argument per line, a first
// line "--json" asking for JSON. The commands that name files (registry
// export and import) are left out: their file handling has its own tests.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vslemu/control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool installed = [] {
    vslfuzz::InstallBuiltInTerminal();
    return true;
  }();
  (void)installed;
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);
  bool json = false;
  if (!args.empty() && args[0] == "--json") {
    json = true;
    args.erase(args.begin());
  }
  if (args.size() >= 2 && args[0] == "registry" && (args[1] == "export" || args[1] == "import")) return 0;
  vslemu::control::Result r = vslemu::control::Execute(args, json);
  if (r.exit < vslemu::control::kOk || r.exit > vslemu::control::kTerminal) std::abort();
  return 0;
}
