// The terminal's control channel: one owner process per terminal folder, and
// the hardware-control commands (registry edits, presses, scans, ...) that
// `vsl` runs in that process, either in-process or through the owner's
// control socket from another shell.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vslemu/api.h"

namespace vslemu::control {

// Exit codes of control commands (and of `vsl`).
enum ExitCode : int {
  kOk = 0,
  kFailed = 1,     // the operation was refused or failed
  kUsage = 2,      // malformed command or arguments
  kTerminal = 3,   // the terminal cannot be reached (owner, socket, profile)
};

struct Result {
  int exit = kOk;
  std::string out;  // UTF-8 text for stdout
  std::string err;  // UTF-8 text for stderr
};

// Who holds a terminal folder.
struct OwnerInfo {
  int pid = 0;
  std::string program;
  std::string socketPath;
};

// Runs one control command in this process against the booted host:
//   registry get KEY NAME | registry set KEY NAME TYPE DATA... | registry delete KEY [NAME]
//   registry list KEY | registry export KEY FILE | registry import FILE
//   terminal show | owner
//   batch N1 ARG... [N2 ARG...]...   several commands at once, answered as a
//                                    JSON list of {"exit","out","err"}
//   changes [SINCE] | changes-wait SINCE [MS]   the change feed (vslemu/changes.h)
// Later features add their commands with AddCommand. `json` asks for JSON output.
// A command another process sends through the control socket whose group
// nobody registered first loads vsl's library operations
// (libVslToolCommands.so, from this library's own folder; once per process)
// and is looked up again, so `vsl led set` from another shell reaches an
// application that owns the terminal as it reaches a vsl.
VSLEMU_API Result Execute(const std::vector<std::string> &args, bool json);

using Handler = Result (*)(const std::vector<std::string> &args, bool json);
// Registers a command group ("press", "scan", ...); the handler gets the whole
// argument list, the group name first. Returns false when the name is taken.
// `secretArg`, when not 0, is the position of an argument that carries a
// secret (a password): the change feed notes the command with it masked, as
// it masks the value of every passphrase=, psk=, password=, pin=, puk= and
// wep_keyN= argument.
VSLEMU_API bool AddCommand(const std::string &name, Handler handler, std::size_t secretArg = 0);

// Starts the folder's control socket and names it in the owner lock. The
// host takes the lock when it boots on the folder; when it has not (a test
// starting the terminal by hand), the lock is taken here. Fails when another
// live process owns the folder; `error` then names the owner. A lock left
// behind by a killed owner is taken over.
VSLEMU_API bool StartOwnership(const std::string &folder, std::string *error);
// Stops the control socket (joining its thread); releases the lock when
// StartOwnership took it.
VSLEMU_API void StopOwnership();
// Whether this process serves the folder's control socket (it then owns it).
VSLEMU_API bool OwnsTerminal(const std::string &folder);

// The live owner of the folder, if any (false when no process holds it).
VSLEMU_API bool FindOwner(const std::string &folder, OwnerInfo *owner);

// Runs a command in the owner process through its control socket.
VSLEMU_API Result ExecuteRemote(const OwnerInfo &owner, const std::vector<std::string> &args, bool json);

}  // namespace vslemu::control
