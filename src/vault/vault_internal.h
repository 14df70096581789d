// The backup-profile client's pieces: profile names and paths, and the
// driver questions every operation shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "common/process_state.h"
#include "vault/profile_file.h"

namespace vsl::vault {

// The only member of the element type the profile lists are made of.
class ListElement {
 public:
  virtual ~ListElement() = default;
};

// A profile's path taken apart: the path, its name without ".pfl" and its
// directory. Each field holds at most 259 characters.
class ProfilePath : public ListElement {
 public:
  std::u16string fullPath;
  std::u16string name;
  std::u16string directory;

  static ProfilePath FromPath(std::u16string_view path);
  // The name's ".pfl" file in the directory; an empty name leaves the
  // directory as the full path.
  static ProfilePath FromDirectoryAndName(std::u16string_view directory, std::u16string_view name);
};

// 0xE70B0000 for a text holding < > | / : * ? or a ".." part; empty passes.
SdkErrorCode CheckName(std::u16string_view text);

// Vaultra_GetFilename's work, without the copy into the caller's buffer.
SdkErrorCode FormFilename(std::u16string_view path, std::u16string_view name, bool fullPath, std::u16string *out);

// The probe: only the basic driver fails it with 122.
bool IsExtendedDriver();
// The driver's profile directories (a failed index is left out); *asked is
// false when the count could not be had.
std::vector<std::u16string> ProfileDirectories(bool *asked);
// Every "*.pfl" file of the directories, as directory + "\" + name.
std::vector<std::u16string> ProfileFiles(const std::vector<std::u16string> &dirs);
bool IsProfileFileOfDirectories(std::u16string_view path, const std::vector<std::u16string> &dirs);

}  // namespace vsl::vault
