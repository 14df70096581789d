// Profile names and paths.
#include <algorithm>

#include "vault/vault_internal.h"

namespace vsl::vault {

namespace {

// Takes profile paths apart, builds them from a directory and a name, and checks the text.
// FormFilename ties these together: it splits the path, joins that directory to a given name, and
// runs CheckName on the full path before anything is written to the output. No state is kept
// between calls.
constexpr std::size_t kMaxChars = proto::kPathChars - 1;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

std::u16string Capped(std::u16string_view s) { return std::u16string(s.substr(0, kMaxChars)); }

void CutExtension(std::u16string *name) {
  constexpr std::u16string_view ext = proto::kProfileExtension;
  if (name->size() >= ext.size() && std::u16string_view(*name).substr(name->size() - ext.size()) == ext)
    name->resize(name->size() - ext.size());
}

}  // namespace

ProfilePath ProfilePath::FromPath(std::u16string_view path) {
  ProfilePath p;
  p.fullPath = Capped(path);
  const std::size_t sep = p.fullPath.find_last_of(u"\\/");
  if (sep == std::u16string::npos) {
    p.name = p.fullPath;
  } else {
    p.name = p.fullPath.substr(sep + 1);
    // For "\a.pfl" the separator is at 0, so the directory stays "\" instead of becoming empty.
    p.directory = sep == 0 ? std::u16string(u"\\") : p.fullPath.substr(0, sep);
  }
  CutExtension(&p.name);
  return p;
}

ProfilePath ProfilePath::FromDirectoryAndName(std::u16string_view directory, std::u16string_view name) {
  ProfilePath p;
  p.fullPath = Capped(directory);
  p.directory = p.fullPath;
  if (p.directory.size() > 1 && IsSeparator(p.directory.back())) p.directory.pop_back();
  if (name.empty()) return p;
  p.name = Capped(name);
  if (p.fullPath.empty() || !IsSeparator(p.fullPath.back())) p.fullPath.push_back(u'\\');
  p.fullPath.append(name);
  const std::size_t before = p.name.size();
  CutExtension(&p.name);
  // An unchanged length means no extension was cut, so "a" gains ".pfl" while "a.pfl" is left as
  // it was.
  if (p.name.size() == before) p.fullPath.append(proto::kProfileExtension);
  p.fullPath = Capped(p.fullPath);
  return p;
}

SdkErrorCode CheckName(std::u16string_view text) {
  if (text.find_first_of(u"<>|/:*?") != std::u16string_view::npos) return VAULTRA_E_INVALID_NAME;
  // A ".." part would lead out of the directory a profile belongs to.
  std::size_t start = 0;
  // The range includes text.size() so an empty last part is visited too. In "a\.." the parts are
  // "a" and "..", which is refused; "a..b" is one part and passes.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(u'\\', start), text.size());
    if (text.substr(start, end - start) == u"..") return VAULTRA_E_INVALID_NAME;
    start = end + 1;
  }
  return VSL_SUCCESS;
}

SdkErrorCode FormFilename(std::u16string_view path, std::u16string_view name, bool fullPath, std::u16string *out) {
  const ProfilePath first = ProfilePath::FromPath(path);
  if (name.empty()) {
    if (SdkErrorCode r = CheckName(first.fullPath); r != VSL_SUCCESS) return r;
    *out = fullPath ? first.fullPath : first.name;
    return VSL_SUCCESS;
  }
  const ProfilePath second = ProfilePath::FromDirectoryAndName(first.directory, name);
  // The full path is checked even if only the name is returned, so a bad directory fails both
  // forms.
  if (SdkErrorCode r = CheckName(second.fullPath); r != VSL_SUCCESS) return r;
  *out = fullPath ? second.fullPath : second.name;
  return VSL_SUCCESS;
}

}  // namespace vsl::vault
