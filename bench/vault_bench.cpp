// Listing backup profiles: Vaultra_GetAllProfiles over 200 profiles of the
// emulated backup service, against opening, reading and unpacking the same
// profile headers directly in the same run (the work the listing cannot
// avoid); the difference is the directory search, the driver's questions and
// the compatibility check.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslproto/vault.h"

namespace {

namespace proto = vsl::proto::vault;
// Sizes the setup, the listing's buffer and the search's check together. The two-letter suffix in
// the constructor stays distinct only up to 26 * 26 = 676 profiles.
constexpr int kProfiles = 200;

// The constructor returns early at the first step that fails and sets ok_ only at its very end, so
// a partly filled folder never counts as ready. The destructor runs in either case and undoes
// whatever was set up.
class VaultTerminal {
 public:
  VaultTerminal() {
    VslHostReset();
    std::string tmpl = (std::filesystem::temp_directory_path() / "vslbench-vault-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place; folder_ is set only once the directory
    // exists, so the destructor has nothing to remove after a failure here.
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    folder_ = tmpl;
    std::string error;
    vslemu::Profile profile;
    if (!vslemu::Profile::Parse("[terminal]\nstores = [\"Temp\"]\n[vault]\ngeneration = \"basic\"\n", "bench", profile, error))
      return;
    if (!vslemu::InstallTerminal(profile, folder_, &error)) return;
    for (int i = 0; i < kProfiles; ++i) {
      ProfileStruct p;
      Vaultra_SetDefault(&p);
      // i / 26 picks the capital and i % 26 the small letter: 27 gives "ProfileBb", and the last,
      // 199, gives "ProfileHr".
      const std::u16string name = u"Profile" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
      std::copy(name.begin(), name.end(), p.filename);
      p.content = 7;
      if (Vaultra_BackupProfile(&p, nullptr, 0) != VSL_SUCCESS) return;
      // BM_ReadProfileHeaders opens these paths directly, so they must match where the service
      // puts each backup.
      paths_.push_back(u"\\Profiles\\" + name + u".pfl");
    }
    ok_ = true;
  }
  ~VaultTerminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
    // With an error_code, remove_all reports a failed deletion through ec instead of throwing out
    // of the destructor.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  bool ok() const { return ok_; }
  const std::vector<std::u16string> &paths() const { return paths_; }

 private:
  bool ok_ = false;
  std::string folder_;
  std::vector<std::u16string> paths_;
};

void BM_GetAllProfiles(benchmark::State &state) {
  VaultTerminal t;
  if (!t.ok()) {
    state.SkipWithError("no terminal with the backup service");
    return;
  }
  std::vector<ProfileStruct> out(kProfiles);
  for (auto _ : state) {
    // Set anew in each pass, since the call gets a pointer to it and the check below reads it back
    // as the number listed.
    int count = kProfiles;
    if (Vaultra_GetAllProfiles(out.data(), &count) != VSL_SUCCESS || count != kProfiles) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetAllProfiles)->Unit(benchmark::kMillisecond);

void BM_ReadProfileHeaders(benchmark::State &state) {
  VaultTerminal t;
  if (!t.ok()) {
    state.SkipWithError("no terminal with the backup service");
    return;
  }
  for (auto _ : state) {
    for (const auto &path : t.paths()) {
      HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      proto::VLT_RECORD_HEADER record{};
      DWORD got = 0;
      BYTE stored[proto::kProfileHeaderBytes];
      proto::VLT_PROFILE_HEADER header{};
      // uncompress takes the room in header from size and overwrites it with the unpacked length,
      // so each file starts with a fresh value.
      uLongf size = sizeof header;
      // The order matters: storedSize comes from the file and is checked against the buffer before
      // it is used as a read length. A stored size equal to the header's own means it is not
      // packed, and uncompress is skipped.
      const bool ok = f != INVALID_HANDLE_VALUE && ReadFile(f, &record, sizeof record, &got, nullptr) &&
                      record.storedSize <= sizeof stored && ReadFile(f, stored, record.storedSize, &got, nullptr) &&
                      (record.storedSize == sizeof header ||
                       uncompress(reinterpret_cast<Bytef *>(&header), &size, stored, record.storedSize) == Z_OK);
      // Closed before ok is looked at, so the error return leaves no handle open.
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
      if (!ok) {
        state.SkipWithError("reading a header failed");
        return;
      }
      benchmark::DoNotOptimize(header);
    }
  }
}
BENCHMARK(BM_ReadProfileHeaders)->Unit(benchmark::kMillisecond);

// What the listing adds that the baseline leaves out: the search of the
// profile directory, as the host answers it (each entry's attributes, size and
// times taken when the search starts).
void BM_SearchProfileDirectory(benchmark::State &state) {
  VaultTerminal t;
  if (!t.ok()) {
    state.SkipWithError("no terminal with the backup service");
    return;
  }
  for (auto _ : state) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"\\Profiles\\*.pfl", &data);
    int n = 0;
    if (find != INVALID_HANDLE_VALUE) {
      // FindFirstFileW has already delivered the first entry, hence the count before the first
      // advance. If the search cannot start, n stays 0 and the check below reports it.
      do ++n;
      while (FindNextFileW(find, &data));
      FindClose(find);
    }
    if (n != kProfiles) {
      state.SkipWithError("the search missed profiles");
      return;
    }
  }
}
BENCHMARK(BM_SearchProfileDirectory)->Unit(benchmark::kMillisecond);

}  // namespace
