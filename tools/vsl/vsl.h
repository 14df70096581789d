// Shared pieces of the vsl tool: the context every command gets and the
// terminal session it runs against.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "vslemu/control.h"
#include "vslemu/text.h"

namespace vsl {

using vslemu::control::ExitCode;
using vslemu::control::kFailed;
using vslemu::control::kOk;
using vslemu::control::kTerminal;
using vslemu::control::kUsage;

// The terminal a command runs on: booted in this process, or owned by another
// process and reached through its control socket.
class Session {
 public:
  // The folder from --terminal, else VSL_TERMINAL, else the user's default;
  // "none" means a bare host.
  static std::string ResolveFolder(const std::string &option);

  // Attaches to the folder: forwards to its owner when one is alive, else boots
  // it here. An owner that is starting or stopping is waited for (bounded).
  // Returns kOk or an exit code with the reason in `error`.
  int Attach(const std::string &folder, std::string *error);
  // Boots a bare host for commands that need no terminal.
  void AttachBare();
  // Stops a terminal booted here (before the process ends).
  void Detach();

  bool remote() const { return remote_; }
  // The boot here found the registry file damaged (kept aside, started empty).
  bool registryDamaged() const { return registryDamaged_; }
  const std::string &folder() const { return folder_; }
  const vslemu::control::OwnerInfo &owner() const { return owner_; }

  // Runs a control command on the terminal, wherever it lives; when the owner
  // went away before it took the command, on the next owner or here.
  vslemu::control::Result Control(const std::vector<std::string> &args, bool json);

 private:
  bool remote_ = false;
  bool local_ = false;
  bool registryDamaged_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::string folder_;
  vslemu::control::OwnerInfo owner_;
};

struct Context {
  std::string terminalOption;
  bool json = false;
  Session session;
  int exitCode = kOk;

  // Attaches to the terminal once; on failure prints the reason and records the exit code.
  bool NeedTerminal();
  // Runs a control command and prints its output; returns its exit code.
  int RunControl(const std::vector<std::string> &args);
  // For commands that must run in this process (they use the library directly).
  bool NeedLocalTerminal(const std::string &what);

 private:
  bool attached_ = false;
};

// Command groups.
void AddErrorCommand(CLI::App &app, Context &ctx);
void AddTerminalCommands(CLI::App &app, Context &ctx);
void AddRegistryCommands(CLI::App &app, Context &ctx);
void AddDemoCommand(CLI::App &app, Context &ctx);
void AddDevicesCommands(CLI::App &app, Context &ctx);
void AddDockCommands(CLI::App &app, Context &ctx);
void AddDisplayCommands(CLI::App &app, Context &ctx);
void AddTriggerCommands(CLI::App &app, Context &ctx);
void AddScannerCommands(CLI::App &app, Context &ctx);
void AddKeyboardCommands(CLI::App &app, Context &ctx);
void AddWlanCommands(CLI::App &app, Context &ctx);
void AddSerialCommands(CLI::App &app, Context &ctx);
void AddSoundCommands(CLI::App &app, Context &ctx);
void AddLedCommands(CLI::App &app, Context &ctx);
void AddPowerCommands(CLI::App &app, Context &ctx);
void AddSystemCommands(CLI::App &app, Context &ctx);
void AddProfileCommands(CLI::App &app, Context &ctx);
void AddPeripheralCommands(CLI::App &app, Context &ctx);
void AddFaceCommand(CLI::App &app, Context &ctx);  // built with the HTTP library only
void AddRasCommands(CLI::App &app, Context &ctx);
void AddSecurityCommands(CLI::App &app, Context &ctx);
void AddWwanCommands(CLI::App &app, Context &ctx);
void AddRfidCommands(CLI::App &app, Context &ctx);

// The output helpers, ParseCode and Wipe come from commands/commands.h.
// Reports a result code with the library's own text; true when it is 0.
bool CheckCode(Context &ctx, const char *what, uint32_t code);  // code: an SdkErrorCode

// Secrets (pass phrases, passwords) come from standard input, or from a
// prompt without echo on a terminal, never from the command line. One line;
// false at the end of the input.
bool ReadSecret(const std::string &prompt, std::string *secret);

}  // namespace vsl
