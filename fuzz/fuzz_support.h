// Set-up the fuzz targets share: a quiet bare host, the built-in terminal
// installed on it, and fuzzed bytes read as values.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"

namespace vslfuzz {

inline void DropDebugLine(void *, LPCWSTR) {}

// Boots a bare host once, its debug output dropped (drivers log every
// refused request).
inline void BootBareHost() {
  static const bool booted = [] {
    ::setenv("VSL_DRIVER_MODULES", "", 1);
    VslHostSetDebugSink(&DropDebugLine, nullptr);
    if (VslHostBoot(nullptr) == FALSE) {
      std::fprintf(stderr, "fuzz: the bare host does not boot\n");
      std::abort();
    }
    // Driver threads end before the host's own statics go.
    std::atexit([] {
      vslemu::UninstallTerminal();
      VslHostReset();
    });
    return true;
  }();
  (void)booted;
}

// Installs the built-in terminal (every emulated driver) on the bare host,
// on `folder` when one is given.
inline void InstallBuiltInTerminal(const std::string &folder = {}) {
  BootBareHost();
  vslemu::Profile profile;
  std::string error;
  if (!vslemu::Profile::Parse(vslemu::Profile::BuiltInText(), "built-in", profile, error) ||
      !(folder.empty() ? vslemu::InstallTerminal(profile, &error) : vslemu::InstallTerminal(profile, folder, &error))) {
    std::fprintf(stderr, "fuzz: the built-in terminal does not install: %s\n", error.c_str());
    std::abort();
  }
}

// A private temporary folder, removed with its contents at exit.
class TempFolder {
 public:
  explicit TempFolder(const char *prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Reads fuzzed bytes front to back; past the end every value is 0.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  // The next `n` bytes (fewer at the end).
  std::string Chunk(size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::string out(reinterpret_cast<const char *>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string Rest() { return Chunk(size_ - at_); }
  size_t left() const { return size_ - at_; }

 private:
  uint64_t Take(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n && at_ < size_; ++i) v |= static_cast<uint64_t>(data_[at_++]) << (8 * i);
    return v;
  }
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace vslfuzz
