// Calls a few of the library's flat functions the way an application does.
// Exits 0 when every answer is the expected one; with an emulated terminal
// whose profile says "PocketPC", the platform type proves that the host found
// and booted the emulator's driver module from the installed tree. Run as
// "consumer hold", it then keeps the terminal (its owner) until its standard
// input ends, so the installed vsl can drive it from another shell.
#include <cstdio>
#include <cstring>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/platform_type.h"

int main(int argc, char **argv) {
  int failures = 0;

  char details[VSL_ERROR_DETAILS_SIZE] = {};
  const int win32 = vslsdkerrors_getErrorDetails(0xE7010057u, details);
  const char *expected = "Message:The parameter is incorrect. (87) Source:VslSdkCommon.dll";
  if (win32 != 87 || std::strcmp(details, expected) != 0) {
    std::fprintf(stderr, "error details: %d \"%s\"\n", win32, details);
    ++failures;
  }

  char source[VSL_ERROR_SOURCE_SIZE] = {};
  vslsdkerrors_getFacilityName(0xE7010057u, source);
  if (std::strcmp(source, "VslSdkCommon.dll") != 0) {
    std::fprintf(stderr, "facility: \"%s\"\n", source);
    ++failures;
  }

  const DWORD platform = GetPlatformType();
  if (platform != VSL_PLATFORM_TYPE_POCKETPC) {
    std::fprintf(stderr, "platform type: %u\n", static_cast<unsigned>(platform));
    ++failures;
  }

  if (failures == 0) std::puts("consumer: ok");
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  }
  return failures == 0 ? 0 : 1;
}
