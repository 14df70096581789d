// The system class "Listbox": texts kept per window, in insertion order or,
// with LBS_SORT, sorted without regard to case. Nothing is drawn.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "windows/windows_internal.h"
#include "vslhost/windows.h"

namespace vslhost::windows {
namespace {

// Items a list box holds at most; the platform's limit is its memory.
constexpr std::size_t kMaxItems = 32767;

struct Lists {
  std::mutex mu;
  std::map<uintptr_t, std::vector<std::u16string>> items;
};

Lists &L() {
  static auto *l = new Lists;  // windows of late threads may still go at exit
  return *l;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool LessIgnoringCase(const std::u16string &a, const std::u16string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return Lower(x) < Lower(y); });
}

uintptr_t Key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

LRESULT AddString(HWND window, const WCHAR *text) {
  if (text == nullptr) return LB_ERR;
  const bool sorted = (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & LBS_SORT) != 0;
  std::u16string item(text);
  std::lock_guard<std::mutex> lk(L().mu);
  auto &items = L().items[Key(window)];
  if (items.size() >= kMaxItems) return LB_ERRSPACE;
  auto at = sorted ? std::upper_bound(items.begin(), items.end(), item, LessIgnoringCase) : items.end();
  at = items.insert(at, std::move(item));
  return static_cast<LRESULT>(at - items.begin());
}

// The item, or null when there is none at that index (under the lock).
const std::u16string *ItemLocked(HWND window, WPARAM index) {
  auto it = L().items.find(Key(window));
  if (it == L().items.end() || index >= it->second.size()) return nullptr;
  return &it->second[index];
}

}  // namespace

LRESULT ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LB_ADDSTRING: return AddString(window, reinterpret_cast<const WCHAR *>(lParam));
    case LB_RESETCONTENT: {
      std::lock_guard<std::mutex> lk(L().mu);
      L().items.erase(Key(window));
      return 0;
    }
    case LB_GETCOUNT: {
      std::lock_guard<std::mutex> lk(L().mu);
      auto it = L().items.find(Key(window));
      return it == L().items.end() ? 0 : static_cast<LRESULT>(it->second.size());
    }
    case LB_GETTEXTLEN: {
      std::lock_guard<std::mutex> lk(L().mu);
      const std::u16string *item = ItemLocked(window, wParam);
      return item == nullptr ? LB_ERR : static_cast<LRESULT>(item->size());
    }
    case LB_GETTEXT: {
      auto *out = reinterpret_cast<WCHAR *>(lParam);
      std::lock_guard<std::mutex> lk(L().mu);
      const std::u16string *item = ItemLocked(window, wParam);
      if (item == nullptr || out == nullptr) return LB_ERR;
      std::memcpy(out, item->c_str(), (item->size() + 1) * sizeof(WCHAR));
      return static_cast<LRESULT>(item->size());
    }
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> lk(L().mu);
      L().items.erase(Key(window));
      break;
    }
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace vslhost::windows
