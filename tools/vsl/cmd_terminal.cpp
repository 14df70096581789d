// vsl terminal init|show|reset: the terminal folder itself.
#include <filesystem>
#include <iostream>

#include "vsl.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/folder.h"

namespace vsl {
namespace {

namespace fs = std::filesystem;

namespace vf = vslhost::folder;

// The folder, owned by this command while it changes files in it: a live
// owner's drivers hold the state the command would change under them, and a
// process starting meanwhile must not read a half-made folder.
class HeldFolder {
 public:
  // Gives back only what this object claimed itself. After AlreadyOurs or a failed Take, took_ is
  // still false and the ownership stays as it was found.
  ~HeldFolder() {
    if (took_) vf::ReleaseOwnership();
  }
  // Opens the folder first, creating it when create is set, then claims it. On false the message
  // is already printed and the exit code set, so callers simply return: kFailed when the folder
  // cannot be opened, kTerminal when it cannot be owned.
  bool Take(const std::string &folder, bool create, Context &ctx) {
    vf::Error err;
    if (!vf::Dir::OpenTerminal(folder, create, &dir_, &err)) {
      std::cerr << "vsl: " << err.text << "\n";
      ctx.exitCode = kFailed;
      return false;
    }
    vf::OwnerInfo owner;
    switch (vf::TakeOwnership(dir_, &owner, &err)) {
      case vf::TakeResult::Taken: took_ = true; return true;
      case vf::TakeResult::AlreadyOurs: return true;
      case vf::TakeResult::HeldByOther:
        std::cerr << "vsl: terminal " << folder << " is owned by process " << owner.pid << " (" << owner.program
                  << "); stop it first\n";
        break;
      case vf::TakeResult::Failed: std::cerr << "vsl: " << err.text << "\n"; break;
    }
    // Both HeldByOther and Failed leave the switch with break and end here; the two good results
    // have returned before.
    ctx.exitCode = kTerminal;
    return false;
  }
  const vf::Dir &dir() const { return dir_; }

 private:
  vf::Dir dir_;
  bool took_ = false;
};

void Init(Context &ctx, const std::string &profileFile, bool force) {
  std::string folder = Session::ResolveFolder(ctx.terminalOption);
  if (folder == "none") {
    std::cerr << "vsl: 'none' is the bare host; name a terminal folder\n";
    ctx.exitCode = kUsage;
    return;
  }
  // The built-in text stands unless a profile file is named, in which case ReadPath replaces it.
  // source only feeds the closing message.
  std::string text(vslemu::Profile::BuiltInText());
  std::string source = "the built-in profile";
  if (!profileFile.empty()) {
    vf::Error err;
    if (vf::ReadPath(profileFile, vf::MaxBytes(vf::Kind::Profile), &text, &err) != vf::ReadResult::Ok) {
      std::cerr << "vsl: " << err.text << "\n";
      ctx.exitCode = kFailed;
      return;
    }
    // Parsed only to reject a bad profile and to show its warnings. What gets written later is the
    // text as read, not a form rebuilt from p.
    vslemu::Profile p;
    std::string error;
    if (!vslemu::Profile::Parse(text, profileFile, p, error)) {
      // The parser's text may or may not end in a newline, so one is added only when it is
      // missing; an empty error adds nothing.
      std::cerr << error << (error.empty() || error.back() == '\n' ? "" : "\n");
      ctx.exitCode = kFailed;
      return;
    }
    for (const auto &w : p.warnings()) std::cerr << "warning: " << w << "\n";
    source = profileFile;
  }
  // Claimed only after the profile has been read and parsed, so a bad --profile ends the command
  // before a folder is created.
  HeldFolder held;
  if (!held.Take(folder, true, ctx)) return;
  std::string existing;
  vf::Error err;
  // Anything but Missing counts as an existing profile, a failed read included, so without --force
  // a file that cannot be read is not overwritten. With --force the read still runs, but its
  // result is ignored.
  if (held.dir().Read("terminal.toml", vf::MaxBytes(vf::Kind::Profile), &existing, &err) != vf::ReadResult::Missing && !force) {
    std::cerr << "vsl: " << held.dir().PathOf("terminal.toml") << " exists; use --force to replace it\n";
    ctx.exitCode = kFailed;
    return;
  }
  // The profile is the owner's alone, like the rest of the terminal folder.
  if (!held.dir().Write("terminal.toml", text, 0600, &err)) {
    std::cerr << "vsl: " << err.text << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  if (ctx.json)
    std::cout << "{\"terminal\":" << JsonString(folder) << ",\"profile\":" << JsonString(source) << "}\n";
  else
    std::cout << "terminal " << folder << " created from " << source << "\n";
}

// Forgets what the terminal learnt (registry, driver state), keeping its profile.
void Reset(Context &ctx) {
  std::string folder = Session::ResolveFolder(ctx.terminalOption);
  if (folder == "none") return;
  std::error_code ec;
  // Checked before Take so that a folder that is not there gets its own message instead of an open
  // error.
  if (!fs::exists(folder, ec)) {
    std::cerr << "vsl: no terminal at " << folder << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  HeldFolder held;
  if (!held.Take(folder, false, ctx)) return;
  size_t removed = 0;
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // owner.lock is skipped along with the profile because held still owns the folder while this
    // loop deletes around it.
    if (name == "terminal.toml" || name == "owner.lock") continue;
    // remove_all works through subdirectories and returns how many entries it deleted, so a
    // directory holding two files adds 3 to the count.
    removed += static_cast<size_t>(fs::remove_all(entry.path(), ec));
  }
  if (ctx.json)
    std::cout << "{\"terminal\":" << JsonString(folder) << ",\"removed\":" << removed << "}\n";
  else
    std::cout << "terminal " << folder << " reset (profile kept)\n";
}

}  // namespace

void AddTerminalCommands(CLI::App &app, Context &ctx) {
  auto *term = app.add_subcommand("terminal", "Create, show and reset terminal folders");
  term->require_subcommand(1);

  // CLI11 writes the option values while parsing, after this function has returned. The callbacks
  // therefore share ownership of the targets; plain locals would be gone by then.
  auto profile = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  auto *init = term->add_subcommand("init", "Create the terminal folder from a profile (default: the built-in one)");
  init->add_option("--profile", *profile, "terminal.toml to start from")->check(CLI::ExistingFile);
  init->add_flag("--force", *force, "Replace an existing profile");
  init->callback([&ctx, profile, force] { Init(ctx, *profile, *force); });

  auto *show = term->add_subcommand("show", "What the terminal has (model, platform, drivers, trigger sources)");
  show->callback([&ctx] { ctx.RunControl({"terminal", "show"}); });

  auto *reset = term->add_subcommand("reset", "Forget the terminal's registry and driver state, keeping its profile");
  reset->callback([&ctx] { Reset(ctx); });
}

}  // namespace vsl
