/*
 * Resets the host around a test, gathers its debug text under a mutex, makes temporary folders and
 * converts between UTF-8 and UTF-16. DebugCapture gives the host its own address as the sink's
 * context, and its destructor clears the sink again.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "vslhost/text.h"

namespace vsltest {

void HostTest::SetUp() { VslHostReset(); }
void HostTest::TearDown() { VslHostReset(); }

DebugCapture::DebugCapture() { VslHostSetDebugSink(&DebugCapture::Sink, this); }
DebugCapture::~DebugCapture() { VslHostSetDebugSink(nullptr, nullptr); }

void DebugCapture::Sink(void *self, LPCWSTR text) {
  auto *me = static_cast<DebugCapture *>(self);
  std::lock_guard<std::mutex> lk(me->mu_);
  me->lines_.push_back(ToUtf8(text != nullptr ? std::u16string(text) : std::u16string()));
}

std::vector<std::string> DebugCapture::Lines() const {
  // The copy is made under the lock, so a caller can walk it while the sink goes on appending.
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}

bool DebugCapture::Contains(const std::string &fragment) const {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto &l : lines_)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vsltest-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer.
  char *made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload is used because an exception leaving a destructor would end the
  // process.
  std::filesystem::remove_all(path_, ec);
}

std::string ToUtf8(const std::u16string &s) {
  if (s.empty()) return {};
  // This call only measures. With an explicit length no terminator is counted.
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string ToUtf16(const std::string &s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace vsltest
