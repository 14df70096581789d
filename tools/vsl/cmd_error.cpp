// vsl error CODE: what a result code means on every surface.
#include <iostream>

#include "VslSdkCommon/errors.h"
#include "vsl.h"

namespace vsl {

// Adds a command that turns one result code into its explanation: ParseCode reads the text, the
// session is attached bare, and the decoders fill local buffers that are printed as text or JSON.
// The code string is held by a shared pointer because the callback runs after this function
// returns.
void AddErrorCommand(CLI::App &app, Context &ctx) {
  auto code = std::make_shared<std::string>();
  auto *cmd = app.add_subcommand("error", "Explain a result code: detail text, Win32 code, Java and .NET exception");
  cmd->add_option("CODE", *code, "Result code, hexadecimal (0xE7010057) or decimal")->required();
  cmd->callback([&ctx, code] {
    uint32_t value = 0;
    // The value is unsigned so that codes with the top bit set fit: 0xE7010057 can also be given
    // as 3875602519.
    if (!ParseCode(*code, &value)) {
      std::cerr << "vsl: '" << *code << "' is not a 32-bit code (use 0xE7010057 or a decimal number)\n";
      ctx.exitCode = kUsage;
      return;
    }
    // The decoders are pure lookups; a bare host is enough.
    ctx.session.AttachBare();
    // The buffers start zeroed, so one that a decoder leaves untouched reads as an empty string.
    // For the exception types the text output then shows (none).
    char details[260] = {0};
    char source[64] = {0};
    char javaClass[40] = {0};
    char javaMessage[260] = {0};
    WCHAR netType[32] = {0};
    WCHAR netMessage[260] = {0};
    int win32 = vslsdkerrors_getErrorDetails(value, details);
    vslsdkerrors_getFacilityName(value, source);
    vslsdkerrors_getJavaExceptionInfo(value, javaClass, javaMessage);
    vslsdkerrors_getDotNetExceptionInfo(value, netType, netMessage);
    std::string java = javaClass[0] != '\0' ? javaClass : "";
    std::string net = Utf16ToUtf8(netType);
    if (ctx.json) {
      std::cout << "{\"code\":" << JsonString(Hex(value, 8)) << ",\"details\":" << JsonString(details)
                << ",\"source\":" << JsonString(source) << ",\"win32\":" << win32
                << ",\"java\":" << JsonString(java) << ",\"dotnet\":" << JsonString(net) << "}\n";
      return;
    }
    std::cout << Hex(value, 8) << "\n"
              << "  " << details << "\n"
              << "  Win32 code:      " << win32 << "\n"
              << "  Java exception:  " << (java.empty() ? "(none)" : java) << "\n"
              << "  .NET exception:  " << (net.empty() ? "(none)" : net) << "\n";
  });
}

}  // namespace vsl
