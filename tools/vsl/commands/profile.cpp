// profile-list|files|backup|restore|remove|active|name: backup profiles
// through the library's Vaultra functions.
#include <algorithm>
#include <climits>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "common.h"

namespace vsl::commands {
namespace {

// Lists, backs up, restores, removes and names backup profiles by way of the Vaultra functions.
// Each command converts its UTF-8 arguments to UTF-16, calls the library and turns a nonzero code
// into a Failure that names the call. The listing commands ask with a buffer of fixed size first
// and, if it is too small, again with the count the library gave back. Where a command has output,
// it is text or JSON as the caller asked.
std::string Text(const WCHAR *s) { return Utf16ToUtf8(std::u16string(s)); }

// The text form ends its own line. The JSON form does not, because List joins several objects in
// one array; Active prints a single object and adds the newline itself.
std::string ProfileLine(const ProfileStruct &p, bool json) {
  if (json)
    return "{\"path\":" + JsonString(Text(p.filename)) + ",\"type\":" + std::to_string(p.profileType) +
           ",\"content\":" + std::to_string(p.content) + "}";
  return Shown(Text(p.filename)) + "\ttype " + std::to_string(p.profileType) + "\tcontent " + std::to_string(p.content) + "\n";
}

// profile-list
Result List(const Args &args, bool json) {
  if (args.size() != 1) return Usage("usage: profile list");
  std::vector<ProfileStruct> profiles(5);
  // Goes in as the room in the buffer and comes back as a number of profiles. With 8 profiles the
  // first call reports VSL_E_BUFFER_TOO_SMALL and 8, the vector grows to 8 and the second call
  // fills it.
  int count = 5;
  SdkErrorCode r = Vaultra_GetAllProfiles(profiles.data(), &count);
  if (r == VSL_E_BUFFER_TOO_SMALL && count > 0) {
    profiles.resize(static_cast<std::size_t>(count));
    r = Vaultra_GetAllProfiles(profiles.data(), &count);
  }
  if (r != 0) return Failure("Vaultra_GetAllProfiles", r);
  std::string out = json ? "[" : "";
  for (int i = 0; i < count; ++i) out += (json && i ? "," : "") + ProfileLine(profiles[static_cast<std::size_t>(i)], json);
  if (json) out += "]\n";
  return {kOk, out, ""};
}

// profile-files PATH
Result Files(const Args &args, bool json) {
  if (args.size() != 2) return Usage("usage: profile files PATH");
  const std::u16string p = Utf8ToUtf16(args[1]);
  std::vector<WCHAR[VAULTRA_PATH_CHARS]> list(16);
  int count = static_cast<int>(list.size());
  SdkErrorCode r = Vaultra_GetProfileFileList(p.c_str(), list.data(), &count);
  if (r == VSL_E_BUFFER_TOO_SMALL && count > 0) {
    // A new vector instead of a resize, because resize needs elements it can move and a plain
    // array cannot be move-constructed.
    list = std::vector<WCHAR[VAULTRA_PATH_CHARS]>(static_cast<std::size_t>(count));
    r = Vaultra_GetProfileFileList(p.c_str(), list.data(), &count);
  }
  if (r != 0) return Failure("Vaultra_GetProfileFileList", r);
  std::string out = json ? "[" : "";
  for (int i = 0; i < count; ++i) {
    const std::string f = Text(list[static_cast<std::size_t>(i)]);
    out += json ? (i ? "," : "") + JsonString(f) : Shown(f) + "\n";
  }
  if (json) out += "]\n";
  return {kOk, out, ""};
}

// Base 0 lets the prefix choose the radix: 16 and 0x10 both give 16, and 010 gives 8. stoll throws
// on text that does not start with a number, which becomes false here.
bool Integer(const std::string &text, int *value) {
  if (text.empty() || text.size() > 10) return false;
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 0);
  } catch (const std::exception &) {
    return false;
  }
  // used tells where the parsing stopped, so 12abc fails with 2 of 5 characters read. Ten
  // characters can hold more than an int: 0x7FFFFFFF passes, 0xFFFFFFFF does not.
  if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// profile-backup NAME TYPE CONTENT [FILE...]
Result Backup(const Args &args, bool json) {
  // TYPE and CONTENT are taken by position, so both must be there although the usage text shows
  // them as options.
  if (args.size() < 4) return Usage("usage: profile backup NAME [--type T] [--content C] [--file F ...]");
  const std::u16string name = Utf8ToUtf16(args[1]);
  if (name.size() >= VAULTRA_PATH_CHARS) return Usage("a profile name has at most 259 characters");
  ProfileStruct p;
  // Has to come before the fields are set. The copy below writes no terminator, so what follows
  // the name in filename is whatever this call left there.
  Vaultra_SetDefault(&p);
  std::copy(name.begin(), name.end(), p.filename);
  int content = 0;
  if (!Integer(args[2], &p.profileType) || !Integer(args[3], &content)) return Usage("a type and a content are numbers");
  const std::size_t n = args.size() - 4;
  // Naming files sets bit 0 of the content: 4 with two files becomes 5, and without files stays 4.
  p.content = content | (n == 0 ? 0 : 1);
  std::vector<WCHAR[VAULTRA_PATH_CHARS]> files(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::u16string f = Utf8ToUtf16(args[4 + i]).substr(0, VAULTRA_PATH_CHARS - 1);
    // The copy takes at most VAULTRA_PATH_CHARS - 1 characters and adds no terminator, so this
    // fill is what ends the path.
    std::fill(std::begin(files[i]), std::end(files[i]), u'\0');
    std::copy(f.begin(), f.end(), files[i]);
  }
  // Type and content are checked before the backup starts, so a refused one is reported under the
  // name of its own check.
  if (const SdkErrorCode r = Vaultra_ValidateType(p.profileType)) return Failure("Vaultra_ValidateType", r);
  if (const SdkErrorCode r = Vaultra_ValidateContent(p.content)) return Failure("Vaultra_ValidateContent", r);
  if (const SdkErrorCode r = Vaultra_BackupProfile(&p, files.empty() ? nullptr : files.data(), static_cast<int>(n)))
    return Failure("Vaultra_BackupProfile", r);
  return {kOk, json ? "{\"backedUp\":" + JsonString(args[1]) + "}\n" : "", ""};
}

// profile-restore PATH, profile-remove PATH
Result Restore(const Args &args, bool) {
  if (args.size() != 2) return Usage("usage: profile restore PATH");
  const std::u16string p = Utf8ToUtf16(args[1]);
  if (const SdkErrorCode r = Vaultra_RestoreProfile(p.c_str())) return Failure("Vaultra_RestoreProfile", r);
  return {kOk, "", ""};
}
Result Remove(const Args &args, bool) {
  if (args.size() != 2) return Usage("usage: profile remove PATH");
  const std::u16string p = Utf8ToUtf16(args[1]);
  if (const SdkErrorCode r = Vaultra_RemoveProfile(p.c_str())) return Failure("Vaultra_RemoveProfile", r);
  return {kOk, "", ""};
}

// profile-active [PATH]
Result Active(const Args &args, bool json) {
  if (args.size() > 2) return Usage("usage: profile active [PATH]");
  // With a path the command sets the auto-restore profile and prints nothing; without one it
  // prints the current profile.
  if (args.size() == 2) {
    const std::u16string p = Utf8ToUtf16(args[1]);
    if (const SdkErrorCode r = Vaultra_SetActiveAutoRestoreProfile(p.c_str()))
      return Failure("Vaultra_SetActiveAutoRestoreProfile", r);
    return {kOk, "", ""};
  }
  ProfileStruct p;
  if (const SdkErrorCode r = Vaultra_GetActiveAutoRestoreProfile(&p)) return Failure("Vaultra_GetActiveAutoRestoreProfile", r);
  return {kOk, ProfileLine(p, json) + (json ? "\n" : ""), ""};
}

// profile-name PATH NAME full|name
Result Name(const Args &args, bool json) {
  if (args.size() != 4) return Usage("usage: profile name PATH [NAME] [--full]");
  const std::u16string path = Utf8ToUtf16(args[1]), name = Utf8ToUtf16(args[2]);
  WCHAR out[VAULTRA_PATH_CHARS] = {};
  // Only the exact word "full" gives TRUE; any other last argument gives FALSE and is not refused.
  if (const SdkErrorCode r = Vaultra_GetFilename(path.c_str(), name.c_str(), args[3] == "full" ? TRUE : FALSE, out))
    return Failure("Vaultra_GetFilename", r);
  return {kOk, json ? "{\"name\":" + JsonString(Text(out)) + "}\n" : Shown(Text(out)) + "\n", ""};
}

const bool g_registered =
    vslemu::control::AddCommand("profile-list", &List) && vslemu::control::AddCommand("profile-files", &Files) &&
    vslemu::control::AddCommand("profile-backup", &Backup) && vslemu::control::AddCommand("profile-restore", &Restore) &&
    vslemu::control::AddCommand("profile-remove", &Remove) && vslemu::control::AddCommand("profile-active", &Active) &&
    vslemu::control::AddCommand("profile-name", &Name);

}  // namespace
}  // namespace vsl::commands
