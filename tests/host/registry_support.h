// Helpers of the registry tests: key handles, values, files.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vslhost/platform.h"

namespace regtest {

// Owns one open key for the test's scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  // Copying is barred because two owners of one handle would each close it.
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
  HKEY *out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

inline LONG Create(HKEY root, const char16_t *path, Key *key, DWORD *disposition = nullptr, DWORD options = 0) {
  return RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, key->out(), disposition);
}

inline LONG Set(HKEY k, const char16_t *name, DWORD type, const std::vector<BYTE> &data) {
  return RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Lays the string out low byte first and ends it with a 16-bit zero, which Set does not add by
// itself: u"A" becomes 41 00 00 00.
inline std::vector<BYTE> Wide(const std::u16string &s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

struct Read {
  LONG rc = -1;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// rc is the result of the first step that failed, so a missing key and a missing value both come
// back through it; type and data count only when rc is ERROR_SUCCESS.
inline Read Query(HKEY root, const char16_t *path, const char16_t *name) {
  Read r;
  Key k;
  r.rc = RegOpenKeyExW(root, path, 0, 0, k.out());
  if (r.rc != ERROR_SUCCESS) return r;
  DWORD size = 0;
  // With no buffer, this call only reports the value's length, which sizes data for the second
  // call.
  r.rc = RegQueryValueExW(k.get(), name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  r.data.resize(size);
  r.rc = RegQueryValueExW(k.get(), name, nullptr, &r.type, r.data.data(), &size);
  return r;
}

inline bool KeyExists(HKEY root, const char16_t *path) {
  Key k;
  return RegOpenKeyExW(root, path, 0, 0, k.out()) == ERROR_SUCCESS;
}

// A file that cannot be opened reads as an empty string, so use Exists where absent and empty must
// differ.
inline std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// stat follows symbolic links, so a dangling link counts as absent.
inline bool Exists(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The registry file without the generation line each rewrite renumbers.
inline std::string WithoutGeneration(std::string text) {
  size_t at = text.find("; generation ");
  if (at == std::string::npos) return text;
  size_t end = text.find('\n', at);
  // The + 1 takes the newline too: a line from 10 with its newline at 26 loses 17 characters.
  text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  return text;
}

// While it lives, no write of this process to a regular file succeeds (a
// file-size limit of zero), as on a disk that fails every write.
class NoFileWrites {
 public:
  NoFileWrites() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, the write
    // fails with EFBIG instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved_;
    // Only the soft limit drops; the hard limit stays, so the destructor can raise it again
    // without privileges.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    // The handler returns only after the limit is lifted, so no write in between can raise a fatal
    // signal.
    std::signal(SIGXFSZ, oldHandler_);
  }
  NoFileWrites(const NoFileWrites &) = delete;
  NoFileWrites &operator=(const NoFileWrites &) = delete;

 private:
  struct rlimit saved_ {};
  void (*oldHandler_)(int) = nullptr;
};

}  // namespace regtest
