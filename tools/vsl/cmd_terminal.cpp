// vsl terminal init|show|reset: the terminal folder itself.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "vsl.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"

namespace vsl {
namespace {

namespace fs = std::filesystem;

// Refuses when a live process owns the folder: its drivers hold the state
// this command would change under them.
bool RefuseIfOwned(const std::string &folder, Context &ctx) {
  vslemu::control::OwnerInfo owner;
  if (!vslemu::control::FindOwner(folder, &owner)) return false;
  std::cerr << "vsl: terminal " << folder << " is owned by process " << owner.pid << " (" << owner.program
            << "); stop it first\n";
  ctx.exitCode = kTerminal;
  return true;
}

bool WriteAtomically(const fs::path &path, const std::string &text, std::string *error) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      *error = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  // The profile is the owner's alone, like the rest of the terminal folder.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
  fs::rename(tmp, path, ec);
  if (ec) {
    *error = "cannot rename " + tmp.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

void Init(Context &ctx, const std::string &profileFile, bool force) {
  std::string folder = Session::ResolveFolder(ctx.terminalOption);
  if (folder == "none") {
    std::cerr << "vsl: 'none' is the bare host; name a terminal folder\n";
    ctx.exitCode = kUsage;
    return;
  }
  if (RefuseIfOwned(folder, ctx)) return;
  std::string text(vslemu::Profile::BuiltInText());
  std::string source = "the built-in profile";
  if (!profileFile.empty()) {
    vslemu::Profile p;
    std::string error;
    if (!vslemu::Profile::Load(profileFile, p, error)) {
      std::cerr << error << (error.empty() || error.back() == '\n' ? "" : "\n");
      ctx.exitCode = kFailed;
      return;
    }
    for (const auto &w : p.warnings()) std::cerr << "warning: " << w << "\n";
    std::ifstream in(profileFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    source = profileFile;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::cerr << "vsl: cannot create " << folder << ": " << ec.message() << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  fs::path target = fs::path(folder) / "terminal.toml";
  if (fs::exists(target) && !force) {
    std::cerr << "vsl: " << target.string() << " exists; use --force to replace it\n";
    ctx.exitCode = kFailed;
    return;
  }
  std::string error;
  if (!WriteAtomically(target, text, &error)) {
    std::cerr << "vsl: " << error << "\n";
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
  if (RefuseIfOwned(folder, ctx)) return;
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    std::cerr << "vsl: no terminal at " << folder << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  size_t removed = 0;
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == "terminal.toml" || name == "owner.lock") continue;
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
