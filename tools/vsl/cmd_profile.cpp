// vsl profile ...: backup profiles through the library's Vaultra functions;
// vsl profile boot and state play and show the emulated backup service.
#include <iostream>
#include <memory>
#include <vector>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/vault.h"
#include "vsl.h"

namespace vsl {
namespace {

bool Check(Context &ctx, const char *what, SdkErrorCode code) {
  if (code == 0) return true;
  char details[260] = {0};
  vslsdkerrors_getErrorDetails(code, details);
  std::cerr << "vsl: " << what << ": " << Hex(code, 8) << " " << details << "\n";
  ctx.exitCode = kFailed;
  return false;
}

std::string Text(const WCHAR *s) { return Utf16ToUtf8(std::u16string(s)); }

void List(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl profile list")) return;
  std::vector<ProfileStruct> profiles(5);
  int count = 5;
  SdkErrorCode r = Vaultra_GetAllProfiles(profiles.data(), &count);
  if (r == VSL_E_BUFFER_TOO_SMALL) {
    profiles.resize(static_cast<std::size_t>(count));
    r = Vaultra_GetAllProfiles(profiles.data(), &count);
  }
  if (!Check(ctx, "Vaultra_GetAllProfiles", r)) return;
  if (ctx.json) std::cout << "[";
  for (int i = 0; i < count; ++i) {
    const ProfileStruct &p = profiles[static_cast<std::size_t>(i)];
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"path\":" << JsonString(Text(p.filename)) << ",\"type\":" << p.profileType
                << ",\"content\":" << p.content << "}";
    else
      std::cout << Shown(Text(p.filename)) << "\ttype " << p.profileType << "\tcontent " << p.content << "\n";
  }
  if (ctx.json) std::cout << "]\n";
}

void Files(Context &ctx, const std::string &path) {
  if (!ctx.NeedLocalTerminal("vsl profile files")) return;
  const std::u16string p = Utf8ToUtf16(path);
  std::vector<WCHAR[VAULTRA_PATH_CHARS]> list(16);
  int count = static_cast<int>(list.size());
  SdkErrorCode r = Vaultra_GetProfileFileList(p.c_str(), list.data(), &count);
  if (r == VSL_E_BUFFER_TOO_SMALL) {
    list = std::vector<WCHAR[VAULTRA_PATH_CHARS]>(static_cast<std::size_t>(count));
    r = Vaultra_GetProfileFileList(p.c_str(), list.data(), &count);
  }
  if (!Check(ctx, "Vaultra_GetProfileFileList", r)) return;
  if (ctx.json) std::cout << "[";
  for (int i = 0; i < count; ++i) {
    const std::string f = Text(list[static_cast<std::size_t>(i)]);
    if (ctx.json)
      std::cout << (i ? "," : "") << JsonString(f);
    else
      std::cout << Shown(f) << "\n";
  }
  if (ctx.json) std::cout << "]\n";
}

struct Args {
  std::string path, name;
  std::vector<std::string> files;
  int type = 0;
  int content = 6;
  bool full = false;
};

void Backup(Context &ctx, const Args &a) {
  if (!ctx.NeedLocalTerminal("vsl profile backup")) return;
  ProfileStruct p;
  Vaultra_SetDefault(&p);
  const std::u16string name = Utf8ToUtf16(a.name);
  if (name.size() >= VAULTRA_PATH_CHARS) {
    std::cerr << "vsl: a profile name has at most 259 characters\n";
    ctx.exitCode = kUsage;
    return;
  }
  std::copy(name.begin(), name.end(), p.filename);
  p.profileType = a.type;
  p.content = a.content | (a.files.empty() ? 0 : 1);
  std::vector<WCHAR[VAULTRA_PATH_CHARS]> files(a.files.size());
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const std::u16string f = Utf8ToUtf16(a.files[i]).substr(0, VAULTRA_PATH_CHARS - 1);
    std::fill(std::begin(files[i]), std::end(files[i]), u'\0');
    std::copy(f.begin(), f.end(), files[i]);
  }
  if (!Check(ctx, "Vaultra_ValidateType", Vaultra_ValidateType(p.profileType))) return;
  if (!Check(ctx, "Vaultra_ValidateContent", Vaultra_ValidateContent(p.content))) return;
  if (!Check(ctx, "Vaultra_BackupProfile",
             Vaultra_BackupProfile(&p, files.empty() ? nullptr : files.data(), static_cast<int>(files.size()))))
    return;
  if (ctx.json) std::cout << "{\"backedUp\":" << JsonString(a.name) << "}\n";
}

void Active(Context &ctx, const std::string &path) {
  if (!ctx.NeedLocalTerminal("vsl profile active")) return;
  if (!path.empty()) {
    const std::u16string p = Utf8ToUtf16(path);
    Check(ctx, "Vaultra_SetActiveAutoRestoreProfile", Vaultra_SetActiveAutoRestoreProfile(p.c_str()));
    return;
  }
  ProfileStruct p;
  if (!Check(ctx, "Vaultra_GetActiveAutoRestoreProfile", Vaultra_GetActiveAutoRestoreProfile(&p))) return;
  if (ctx.json)
    std::cout << "{\"path\":" << JsonString(Text(p.filename)) << ",\"type\":" << p.profileType << ",\"content\":" << p.content
              << "}\n";
  else
    std::cout << Shown(Text(p.filename)) << "\ttype " << p.profileType << "\tcontent " << p.content << "\n";
}

void Name(Context &ctx, const Args &a) {
  if (!ctx.NeedLocalTerminal("vsl profile name")) return;
  const std::u16string path = Utf8ToUtf16(a.path), name = Utf8ToUtf16(a.name);
  WCHAR out[VAULTRA_PATH_CHARS] = {};
  if (!Check(ctx, "Vaultra_GetFilename", Vaultra_GetFilename(path.c_str(), name.c_str(), a.full ? TRUE : FALSE, out))) return;
  if (ctx.json)
    std::cout << "{\"name\":" << JsonString(Text(out)) << "}\n";
  else
    std::cout << Shown(Text(out)) << "\n";
}

}  // namespace

void AddProfileCommands(CLI::App &app, Context &ctx) {
  auto *pr = app.add_subcommand("profile", "Backup profiles: list, back up, restore, remove, the active profile");
  pr->require_subcommand(1);
  auto a = std::make_shared<Args>();
  pr->add_subcommand("list", "The profiles made on a terminal like this one")->callback([&ctx] { List(ctx); });
  auto *files = pr->add_subcommand("files", "The files a profile holds");
  files->add_option("PATH", a->path, "Profile path (\\Profiles\\Daily.pfl)")->required();
  files->callback([&ctx, a] { Files(ctx, a->path); });
  auto *backup = pr->add_subcommand("backup", "Back up into a new profile");
  backup->add_option("NAME", a->name, "Profile name (Daily)")->required();
  backup->add_option("--type", a->type, "Profile type: 0 by hand, 1 restored at cold boot, 2 at cold and clean boot");
  backup->add_option("--content", a->content, "Content bits: 1 files, 2 registry, 4 driver settings (default 6)");
  backup->add_option("--file", a->files, "A file to include (repeatable; sets content bit 0)");
  backup->callback([&ctx, a] { Backup(ctx, *a); });
  auto *restore = pr->add_subcommand("restore", "Restore a profile");
  restore->add_option("PATH", a->path, "Profile path")->required();
  restore->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl profile restore")) return;
    const std::u16string p = Utf8ToUtf16(a->path);
    Check(ctx, "Vaultra_RestoreProfile", Vaultra_RestoreProfile(p.c_str()));
  });
  auto *remove = pr->add_subcommand("remove", "Remove a profile");
  remove->add_option("PATH", a->path, "Profile path")->required();
  remove->callback([&ctx, a] {
    if (!ctx.NeedLocalTerminal("vsl profile remove")) return;
    const std::u16string p = Utf8ToUtf16(a->path);
    Check(ctx, "Vaultra_RemoveProfile", Vaultra_RemoveProfile(p.c_str()));
  });
  auto *active = pr->add_subcommand("active", "Show the active auto-restore profile, or make PATH the active one");
  active->add_option("PATH", a->path, "Profile path to make active");
  active->callback([&ctx, a] { Active(ctx, a->path); });
  auto *name = pr->add_subcommand("name", "A profile's name, or with NAME its sibling's path");
  name->add_option("PATH", a->path, "Profile path")->required();
  name->add_option("NAME", a->name, "Another profile's name");
  name->add_flag("--full", a->full, "The full path rather than the name");
  name->callback([&ctx, a] { Name(ctx, *a); });
  pr->add_subcommand("boot", "A cold boot of the emulated terminal: the active profile is applied (hardware control)")
      ->callback([&ctx] { ctx.RunControl({"vlt-boot"}); });
  pr->add_subcommand("state", "The emulated backup service's own view (hardware control)")->callback([&ctx] {
    ctx.RunControl({"vlt-state"});
  });
}

}  // namespace vsl
