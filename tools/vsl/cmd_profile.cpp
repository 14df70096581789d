// vsl profile ...: backup profiles through the library's Vaultra functions
// (profile-*: commands of libVslToolCommands, so whatever program owns the
// terminal runs them for another shell); vsl profile boot and state play and
// show the emulated backup service.
#include <memory>
#include <string>
#include <vector>

#include "vsl.h"

namespace vsl {
namespace {

// Defines the profile subcommands of a CLI11 program and what each one sends when chosen. Parsing
// writes the options into one shared Args, then the chosen subcommand's callback turns those
// fields into a list of words, the command first, and hands it to ctx.RunControl. No profile is
// read or changed in this code itself, so the order and number of the words are its whole contract
// with the commands that receive them.
struct Args {
  std::string path, name;
  std::vector<std::string> files;
  int type = 0;
  int content = 6;
  bool full = false;
};

}  // namespace

void AddProfileCommands(CLI::App &app, Context &ctx) {
  auto *pr = app.add_subcommand("profile", "Backup profiles: list, back up, restore, remove, the active profile");
  pr->require_subcommand(1);
  // The options keep references into this struct and the callbacks hold the shared pointer, so it
  // lives on after this function returns. Several subcommands bind the same path or name; that
  // works because exactly one of them runs per call.
  auto a = std::make_shared<Args>();
  pr->add_subcommand("list", "The profiles made on a terminal like this one")->callback([&ctx] { ctx.RunControl({"profile-list"}); });
  auto *files = pr->add_subcommand("files", "The files a profile holds");
  files->add_option("PATH", a->path, "Profile path (\\Profiles\\Daily.pfl)")->required();
  files->callback([&ctx, a] { ctx.RunControl({"profile-files", a->path}); });
  auto *backup = pr->add_subcommand("backup", "Back up into a new profile");
  backup->add_option("NAME", a->name, "Profile name (Daily)")->required();
  backup->add_option("--type", a->type, "Profile type: 0 by hand, 1 restored at cold boot, 2 at cold and clean boot");
  backup->add_option("--content", a->content, "Content bits: 1 files, 2 registry, 4 driver settings (default 6)");
  backup->add_option("--file", a->files, "A file to include (repeatable; sets content bit 0)");
  backup->callback([&ctx, a] {
    // The files come last because their number varies. "backup Daily --type 1 --file \a.txt" gives
    // profile-backup, Daily, 1, 6, \a.txt. The content bits go as typed or as the default 6 (2 +
    // 4), also when files are named.
    std::vector<std::string> args{"profile-backup", a->name, std::to_string(a->type), std::to_string(a->content)};
    args.insert(args.end(), a->files.begin(), a->files.end());
    ctx.RunControl(args);
  });
  auto *restore = pr->add_subcommand("restore", "Restore a profile");
  restore->add_option("PATH", a->path, "Profile path")->required();
  restore->callback([&ctx, a] { ctx.RunControl({"profile-restore", a->path}); });
  auto *remove = pr->add_subcommand("remove", "Remove a profile");
  remove->add_option("PATH", a->path, "Profile path")->required();
  remove->callback([&ctx, a] { ctx.RunControl({"profile-remove", a->path}); });
  auto *active = pr->add_subcommand("active", "Show the active auto-restore profile, or make PATH the active one");
  active->add_option("PATH", a->path, "Profile path to make active");
  active->callback([&ctx, a] {
    // The number of words tells showing from setting, so an empty path must not be sent as a word.
    if (a->path.empty())
      ctx.RunControl({"profile-active"});
    else
      ctx.RunControl({"profile-active", a->path});
  });
  auto *name = pr->add_subcommand("name", "A profile's name, or with NAME its sibling's path");
  name->add_option("PATH", a->path, "Profile path")->required();
  name->add_option("NAME", a->name, "Another profile's name");
  name->add_flag("--full", a->full, "The full path rather than the name");
  // All four words are sent each time: a NAME left out travels as an empty string, which keeps
  // "full" or "name" in the last place.
  name->callback([&ctx, a] { ctx.RunControl({"profile-name", a->path, a->name, a->full ? "full" : "name"}); });
  pr->add_subcommand("boot", "A cold boot of the emulated terminal: the active profile is applied (hardware control)")
      ->callback([&ctx] { ctx.RunControl({"vlt-boot"}); });
  pr->add_subcommand("state", "The emulated backup service's own view (hardware control)")->callback([&ctx] {
    ctx.RunControl({"vlt-state"});
  });
}

}  // namespace vsl
