// vsl registry ...: the terminal's registry, in this process or the owner's.
#include <filesystem>

#include "vsl.h"

namespace vsl {
namespace {

// The owner may run in another folder: files travel as absolute paths.
std::string Absolute(const std::string &path) {
  // The overload with an error code reports failure there instead of throwing. The path is worked
  // out from the current folder and the file need not exist, which export relies on: in /home/u,
  // out.reg becomes /home/u/out.reg.
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  // On failure the path is passed on as typed, and the command that opens it reports the trouble.
  return ec ? path : p.string();
}

}  // namespace

void AddRegistryCommands(CLI::App &app, Context &ctx) {
  auto *reg = app.add_subcommand("registry", "Read and edit the terminal's registry");
  reg->require_subcommand(1);

  struct Args {
    std::string key, name, type, file;
    std::vector<std::string> data;
  };
  // Shared by the callbacks, which keep it alive for the options bound to its fields.
  auto a = std::make_shared<Args>();

  auto *get = reg->add_subcommand("get", "Print one value (NAME @ is the default value)");
  get->add_option("KEY", a->key, "Key, e.g. HKLM\\Drivers\\Trigger")->required();
  get->add_option("NAME", a->name, "Value name")->required();
  get->callback([&ctx, a] { ctx.RunControl({"registry", "get", a->key, a->name}); });

  auto *set = reg->add_subcommand("set", "Create or change a value (creates the key)");
  set->add_option("KEY", a->key, "Key")->required();
  set->add_option("NAME", a->name, "Value name (@ for the default value)")->required();
  set->add_option("TYPE", a->type, "dword, qword, sz, expand_sz, multi_sz, binary or none")->required();
  set->add_option("DATA", a->data, "Value: a number, a text, texts of a multi-string, or hex bytes");
  set->callback([&ctx, a] {
    // DATA may be absent or several words, so it goes last. "set KEY NAME multi_sz one two" sends
    // seven words, and a call without data sends five. Neither the type nor the data is checked
    // here.
    std::vector<std::string> args{"registry", "set", a->key, a->name, a->type};
    args.insert(args.end(), a->data.begin(), a->data.end());
    ctx.RunControl(args);
  });

  auto *del = reg->add_subcommand("delete", "Delete a value, or a key with everything below it");
  del->add_option("KEY", a->key, "Key")->required();
  del->add_option("NAME", a->name, "Value name; without it the key is deleted");
  del->callback([&ctx, a] {
    std::vector<std::string> args{"registry", "delete", a->key};
    // This word decides how much is deleted: with it one value goes, without it the key and
    // everything below. The default value therefore has to be asked for as @, since an empty name
    // counts as none.
    if (!a->name.empty()) args.push_back(a->name);
    ctx.RunControl(args);
  });

  auto *list = reg->add_subcommand("list", "List a key's sub keys and values");
  list->add_option("KEY", a->key, "Key")->required();
  list->callback([&ctx, a] { ctx.RunControl({"registry", "list", a->key}); });

  auto *exp = reg->add_subcommand("export", "Write a key and everything below it to a regedit file");
  exp->add_option("KEY", a->key, "Key, or a root such as HKEY_LOCAL_MACHINE")->required();
  exp->add_option("FILE", a->file, "File to write")->required();
  // The path is made absolute here, in the user's own process, because only this process knows the
  // folder the user typed it in.
  exp->callback([&ctx, a] { ctx.RunControl({"registry", "export", a->key, Absolute(a->file)}); });

  auto *imp = reg->add_subcommand("import", "Merge a regedit file into the registry");
  imp->add_option("FILE", a->file, "File to read")->required();
  imp->callback([&ctx, a] { ctx.RunControl({"registry", "import", Absolute(a->file)}); });
}

}  // namespace vsl
