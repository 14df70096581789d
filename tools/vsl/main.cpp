// vsl: the library's features from a shell, on the emulated terminal.
#include <cstdio>
#include <iostream>

#include "vsl.h"

int main(int argc, char **argv) {
  vsl::Context ctx;
  CLI::App app{"vsl: drive the terminal SDK on the emulated terminal (or the one named by --terminal / VSL_TERMINAL)"};
  app.name("vsl");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--terminal", ctx.terminalOption, "Terminal folder (default: $VSL_TERMINAL or ~/.local/share/vsl/terminal; 'none' = bare host)");
  app.add_flag("--json", ctx.json, "Machine-readable output");

  vsl::AddErrorCommand(app, ctx);
  vsl::AddTerminalCommands(app, ctx);
  vsl::AddRegistryCommands(app, ctx);
  vsl::AddTriggerCommands(app, ctx);
  vsl::AddScannerCommands(app, ctx);
  vsl::AddDisplayCommands(app, ctx);
  vsl::AddKeyboardCommands(app, ctx);
  vsl::AddWlanCommands(app, ctx);
  vsl::AddDockCommands(app, ctx);
  vsl::AddSerialCommands(app, ctx);
  vsl::AddDevicesCommands(app, ctx);
  vsl::AddSoundCommands(app, ctx);
  vsl::AddLedCommands(app, ctx);
  vsl::AddPowerCommands(app, ctx);
  vsl::AddPeripheralCommands(app, ctx);
  vsl::AddSystemCommands(app, ctx);
  vsl::AddProfileCommands(app, ctx);
  vsl::AddRasCommands(app, ctx);
  vsl::AddSecurityCommands(app, ctx);
  vsl::AddWwanCommands(app, ctx);
  vsl::AddRfidCommands(app, ctx);
  vsl::AddDemoCommand(app, ctx);
#ifdef VSL_HAVE_FACE
  vsl::AddFaceCommand(app, ctx);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return vsl::kOk;
  } catch (const CLI::CallForAllHelp &) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return vsl::kOk;
  } catch (const CLI::ParseError &e) {
    // help() shows the innermost subcommand that was named, so the usage fits.
    std::cerr << "vsl: " << e.what() << "\n\n" << app.help();
    return vsl::kUsage;
  }
  if (ctx.session.registryDamaged()) {
    std::cerr << "vsl: the terminal's registry file was damaged; it is kept aside and the registry started empty\n";
    if (ctx.exitCode == vsl::kOk) ctx.exitCode = vsl::kFailed;
  }
  ctx.session.Detach();
  std::cout.flush();
  // A request another vsl sent while this one owned the terminal (a scan that
  // ended a watch, say) is answered before the process goes: the control
  // server finishes the answer it is writing and stops.
  vslemu::control::StopOwnership();
  return ctx.exitCode;
}
