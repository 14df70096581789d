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

// One statx gives the kind, size and every time of an entry; a link or
// anything but a file or folder is left out, as the platform has none.
bool Describe(int dirFd, const Entry &e, WIN32_FIND_DATAW &out) {
  if (e.wideName.size() >= MAX_PATH) return false;
  struct statx sx {};
  if (::statx(dirFd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  struct stat st {};
  st.st_mode = sx.stx_mode;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  const auto time = [](const struct statx_timestamp &t) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ToFileTime(ts);
  };
  std::memset(&out, 0, sizeof out);
  out.dwFileAttributes = AttributesOf(dirFd, e.name, st);
  out.ftLastAccessTime = time(sx.stx_atime);
  out.ftLastWriteTime = time(sx.stx_mtime);
  out.ftCreationTime = (sx.stx_mask & STATX_BTIME) != 0 ? time(sx.stx_btime) : out.ftLastWriteTime;
  const auto size = S_ISDIR(st.st_mode) ? 0u : static_cast<uint64_t>(sx.stx_size);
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
    // Sorted case-blind by keys folded once each, not once per comparison.
    std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
    const std::u16string wanted = FoldName(at.wideName);
    for (const Entry &e : ListFolderIncludingLinks(dirFd)) {
      std::u16string key = FoldName(e.wideName);
      if (!FoldedWildcardMatch(wanted, key)) continue;
      WIN32_FIND_DATAW d;
      if (Describe(dirFd, e, d)) found.emplace_back(std::move(key), d);
    }
    if (found.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<std::size_t> order(found.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found[a].first < found[b].first; });
    search->found.reserve(found.size());
    for (std::size_t i : order) search->found.push_back(found[i].second);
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
