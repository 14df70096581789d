// FindFirstFileW / FindNextFileW / FindClose.
//
// A search takes its entries when it starts (sorted case-blind, so the order
// is the same on every Linux file system) and hands them out one by one; a
// file created or removed meanwhile is not seen by that search.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "files/files_internal.h"
#include "internal.h"
#include "kernel/object.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"

namespace vslhost::files {
namespace {

class Search : public Object {
 public:
  Search() : Object(ObjectType::Other) {}
  std::mutex mu;
  std::vector<WIN32_FIND_DATAW> found;
  size_t next = 0;
};

std::shared_ptr<Search> LookupSearch(HANDLE h) { return std::dynamic_pointer_cast<Search>(LookupHandle(h)); }

bool Describe(int dirFd, const Entry &e, WIN32_FIND_DATAW &out) {
  struct stat st {};
  if (::fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  if (e.wideName.size() >= MAX_PATH) return false;
  std::memset(&out, 0, sizeof out);
  out.dwFileAttributes = AttributesOf(dirFd, e.name, st);
  out.ftCreationTime = CreationTimeOf(dirFd, e.name, st);
  out.ftLastAccessTime = ToFileTime(st.st_atim);
  out.ftLastWriteTime = ToFileTime(st.st_mtim);
  const auto size = S_ISDIR(st.st_mode) ? 0u : static_cast<uint64_t>(st.st_size);
  out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(size);
  e.wideName.copy(out.cFileName, e.wideName.size());
  return true;
}

}  // namespace
}  // namespace vslhost::files

using namespace vslhost;
using namespace vslhost::files;

extern "C" VSLHOST_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  EnsureBooted();
  return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    if (data == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    Located at;
    if (!Resolve(pattern, true, at)) return INVALID_HANDLE_VALUE;
    if (at.isRoot) {  // a folder itself is not searched for
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<Search>();
    const int dirFd = at.dirFd();
    for (const Entry &e : ListFolder(dirFd)) {
      if (!WildcardMatch(at.wideName, e.wideName)) continue;
      WIN32_FIND_DATAW d;
      if (Describe(dirFd, e, d)) search->found.push_back(d);
    }
    if (search->found.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::sort(search->found.begin(), search->found.end(), [](const WIN32_FIND_DATAW &a, const WIN32_FIND_DATAW &b) {
      return FoldName(a.cFileName) < FoldName(b.cFileName);
    });
    *data = search->found[0];
    search->next = 1;
    HANDLE h = InsertHandle(search);
    SetLastError(ERROR_SUCCESS);
    return h;
  });
}

extern "C" VSLHOST_API BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto search = LookupSearch(find);
    if (!search) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (data == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> lk(search->mu);
    if (search->next >= search->found.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
      return FALSE;
    }
    *data = search->found[search->next++];
    return TRUE;
  });
}

extern "C" VSLHOST_API BOOL FindClose(HANDLE find) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!LookupSearch(find)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    std::shared_ptr<Object> removed = RemoveHandle(find);
    if (!removed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  });
}
