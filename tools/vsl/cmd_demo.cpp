// vsl demo: a short guided run of what the library does on the emulated terminal.
#include <iostream>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/platform_type.h"
#include "vsl.h"

namespace vsl {
namespace {

void Section(int n, const std::string &title) { std::cout << "\n" << n << ". " << title << "\n"; }

// Runs a control command, printing its output indented; false on failure.
bool Step(Context &ctx, const std::vector<std::string> &args) {
  std::cout << "   $ vsl";
  for (const auto &a : args) std::cout << " " << a;
  std::cout << "\n";
  auto r = ctx.session.Control(args, false);
  std::string text = r.out + r.err;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::cout << "     " << text.substr(start, end - start) << "\n";
    start = end + 1;
  }
  return r.exit == kOk;
}

void Demo(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl demo")) return;
  std::cout << "VslSdkCommon on the emulated terminal in " << ctx.session.folder() << "\n";
  bool ok = true;

  Section(1, "The terminal, from its profile");
  ok &= Step(ctx, {"terminal", "show"});

  Section(2, "Platform type, asked of the OEM layer (KernelIoControl)");
  DWORD type = GetPlatformType();
  std::cout << "   GetPlatformType() = " << type
            << (type == VSL_PLATFORM_TYPE_POCKETPC ? " (Pocket PC)" : type == VSL_PLATFORM_TYPE_OTHER ? " (not a Pocket PC)" : " (query failed)")
            << "\n";

  Section(3, "Result codes and what each surface makes of them");
  for (DWORD code : {0xE7010057u, 0xE70403F3u, 0xE7030010u, 0xE7020037u}) {
    char details[260] = {0};
    char javaClass[40] = {0};
    char javaMessage[260] = {0};
    WCHAR netType[32] = {0};
    WCHAR netMessage[260] = {0};
    int win32 = vslsdkerrors_getErrorDetails(code, details);
    vslsdkerrors_getJavaExceptionInfo(code, javaClass, javaMessage);
    vslsdkerrors_getDotNetExceptionInfo(code, netType, netMessage);
    std::cout << "   " << Hex32(code) << "  " << details << "\n"
              << "              Win32 " << win32 << ", Java " << javaClass << ", .NET " << Utf8(netType) << "\n";
  }

  Section(4, "The registry, kept in the terminal folder across runs");
  ok &= Step(ctx, {"registry", "set", "HKLM\\Software\\VslDemo", "Runs", "dword", "1"});
  ok &= Step(ctx, {"registry", "set", "HKLM\\Software\\VslDemo", "Greeting", "sz", "Hello from the terminal"});
  ok &= Step(ctx, {"registry", "list", "HKLM\\Software\\VslDemo"});
  ok &= Step(ctx, {"registry", "delete", "HKLM\\Software\\VslDemo"});

  std::cout << "\nMore: vsl --help, vsl error CODE, vsl registry --help, vsl terminal --help\n";
  if (!ok) ctx.exitCode = kFailed;
}

}  // namespace

void AddDemoCommand(CLI::App &app, Context &ctx) {
  auto *demo = app.add_subcommand("demo", "A guided run of what the library can do on the emulated terminal");
  demo->callback([&ctx] { Demo(ctx); });
}

}  // namespace vsl
