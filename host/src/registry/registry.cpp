// The registry: a tree of keys under four roots, the Reg* family, and its
// persistence in the terminal folder.
//
// Keys and values are kept sorted by their folded names, so enumeration by
// index is in case-blind alphabetical order, the same before and after a
// restart, and the file written from the tree diffs well.
//
// One lock guards the tree. Saving takes a second lock around "serialise
// under the tree lock, then write without it", so saves from several threads
// land in order and the last file written holds the latest content. Debug
// output and the handle table are used only with neither lock held.
//
// Persistence: after every call that changes a persistent key the whole tree
// is written to "<file>.tmp", synced, and renamed over the file, so a crash
// leaves either the old or the new registry, never half of one. A failed
// write does not undo the change in memory (the call that made it succeeds,
// as the platform's registry keeps changes in memory before it flushes); it
// is reported on the debug output, and RegFlushKey and VslHostSaveRegistry
// report it to their callers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "kernel/object.h"
#include "registry/regfile.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/text.h"

namespace vslhost::registry {
namespace {

using regfile::kMaxDepth;
using regfile::kMaxNameChars;
using regfile::kMaxValueBytes;
using regfile::kRootCount;

// A bad file gets this many of its problems on the debug output.
constexpr size_t kMaxReportedErrors = 20;

struct Value {
  std::u16string name;  // as first given
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;  // as first given; empty for a root
  std::u16string keyClass;
  Key *parent = nullptr;  // null for a root and once deleted
  size_t depth = 0;       // levels below the root
  bool deleted = false;
  bool isVolatile = false;
  FILETIME lastWrite{};
  std::map<std::u16string, std::shared_ptr<Key>> children;  // by folded name
  std::map<std::u16string, Value> values;                   // by folded name
};

class KeyObject final : public Object {
 public:
  explicit KeyObject(std::shared_ptr<Key> key) : Object(ObjectType::RegistryKey), key_(std::move(key)) {}
  const std::shared_ptr<Key> &key() const { return key_; }

 private:
  std::shared_ptr<Key> key_;
};

struct State {
  std::mutex saveMu;  // taken before treeMu, never after
  std::mutex treeMu;
  std::array<std::shared_ptr<Key>, kRootCount> roots;  // guarded by treeMu
  std::string file;                                     // guarded by treeMu; empty = not persisted
};

State &S() {
  // Never destroyed: threads may still use the registry while the process exits.
  static auto *s = [] {
    auto *st = new State;
    for (auto &r : st->roots) r = std::make_shared<Key>();
    return st;
  }();
  return *s;
}

FILETIME Now() {
  // FILETIME counts 100 ns ticks since 1601-01-01.
  auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto ticks = static_cast<uint64_t>(since1970.count() / 100) + 116444736000000000ull;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

void Debug(const std::string &utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return;
  std::u16string w(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  OutputDebugStringW(w.c_str());
}

void Report(const std::vector<std::string> &lines) {
  for (const auto &l : lines) Debug(l);
}

// C callers never see an exception: running out of memory is an error code.
template <class F>
LONG Guard(F &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

// --- handles and paths --------------------------------------------------------

// What an HKEY names: a root (by index) or an open key's node.
struct Target {
  int root = -1;
  std::shared_ptr<Key> key;
};

int RootIndex(HKEY h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  // A root that went through a signed 32-bit field (a Java int) comes back
  // sign-extended on a 64-bit host.
  if (sizeof(uintptr_t) > 4 && (v >> 32) == 0xFFFFFFFFu) v &= 0xFFFFFFFFu;
  if (v >= 0x80000000u && v < 0x80000000u + kRootCount) return static_cast<int>(v - 0x80000000u);
  return -1;
}

LONG Resolve(HKEY h, Target *t) {
  if (h == nullptr) return ERROR_INVALID_HANDLE;
  t->root = RootIndex(h);
  if (t->root >= 0) return ERROR_SUCCESS;
  auto obj = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(h), ObjectType::RegistryKey);
  if (!obj) return ERROR_INVALID_HANDLE;
  t->key = obj->key();
  return ERROR_SUCCESS;
}

// The node a target names, with treeMu held; null when it was deleted.
Key *NodeLocked(const Target &t) {
  Key *k = t.root >= 0 ? S().roots[static_cast<size_t>(t.root)].get() : t.key.get();
  return k->deleted ? nullptr : k;
}

// Splits a sub key path. Leading, trailing and doubled backslashes are
// tolerated as the handheld's registry tolerates a leading one.
LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string> *parts) {
  parts->clear();
  if (subKey == nullptr) return ERROR_SUCCESS;
  std::u16string cur;
  for (const WCHAR *p = subKey;; ++p) {
    if (*p == u'\\' || *p == u'\0') {
      if (!cur.empty()) {
        if (cur.size() > kMaxNameChars) return ERROR_INVALID_PARAMETER;
        if (parts->size() >= kMaxDepth) return ERROR_INVALID_PARAMETER;
        parts->push_back(std::move(cur));
        cur.clear();
      }
      if (*p == u'\0') break;
    } else {
      if (cur.size() > kMaxNameChars) return ERROR_INVALID_PARAMETER;
      cur.push_back(*p);
    }
  }
  return ERROR_SUCCESS;
}

Key *ChildLocked(Key *k, const std::u16string &name) {
  auto it = k->children.find(FoldName(name));
  return it == k->children.end() ? nullptr : it->second.get();
}

std::shared_ptr<Key> ChildSharedLocked(Key *k, const std::u16string &name) {
  auto it = k->children.find(FoldName(name));
  return it == k->children.end() ? nullptr : it->second;
}

// Walks (and with create, makes) a path below k. Checks everything before it
// creates anything, so a failure leaves the tree as it was.
LONG WalkLocked(Key *k, const std::vector<std::u16string> &parts, bool create, bool makeVolatile, std::shared_ptr<Key> *out,
                bool *created) {
  *created = false;
  size_t i = 0;
  std::shared_ptr<Key> cur;
  Key *node = k;
  for (; i < parts.size(); ++i) {
    auto next = ChildSharedLocked(node, parts[i]);
    if (!next) break;
    cur = std::move(next);
    node = cur.get();
  }
  if (i < parts.size()) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (node->depth + (parts.size() - i) > kMaxDepth) return ERROR_INVALID_PARAMETER;
    for (size_t j = i; j < parts.size(); ++j) {
      if (!regfile::ValidKeyName(parts[j])) return ERROR_INVALID_PARAMETER;
    }
    // A persistent key under a volatile one would be lost with its parent.
    if (node->isVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    FILETIME now = Now();
    for (; i < parts.size(); ++i) {
      auto child = std::make_shared<Key>();
      child->name = parts[i];
      child->parent = node;
      child->depth = node->depth + 1;
      child->isVolatile = makeVolatile;
      child->lastWrite = now;
      node->lastWrite = now;
      node->children.emplace(FoldName(parts[i]), child);
      cur = std::move(child);
      node = cur.get();
    }
    *created = true;
  }
  if (!cur) {
    // The empty path: the key itself. Roots have no shared owner outside State.
    for (auto &r : S().roots) {
      if (r.get() == k) cur = r;
    }
    if (!cur && k->parent != nullptr) {
      for (auto &c : k->parent->children) {
        if (c.second.get() == k) cur = c.second;
      }
    }
  }
  *out = std::move(cur);
  return ERROR_SUCCESS;
}

void MarkDeletedLocked(Key *k) {
  std::vector<Key *> stack{k};
  while (!stack.empty()) {
    Key *n = stack.back();
    stack.pop_back();
    n->deleted = true;
    n->parent = nullptr;
    for (auto &c : n->children) stack.push_back(c.second.get());
  }
}

// Detaches k from its parent; it and its subtree live on only in open handles.
void DeleteLocked(Key *k) {
  Key *parent = k->parent;
  std::shared_ptr<Key> keep;
  if (parent != nullptr) {
    auto it = parent->children.find(FoldName(k->name));
    if (it != parent->children.end()) {
      keep = it->second;  // the node must outlive the erase below
      parent->children.erase(it);
    }
    parent->lastWrite = Now();
  }
  MarkDeletedLocked(k);
}

bool PersistentLocked(const Key *k) { return !k->isVolatile; }

// --- file writing ---------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string Errno(int e) { return std::strerror(e); }

// Writes content to path through "<path>.tmp" and a rename.
bool WriteAtomic(const std::string &path, const std::string &content, std::string *why) {
  std::string tmp = path + ".tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *why = "cannot create " + tmp + ": " + Errno(errno);
    return false;
  }
  auto fail = [&](const std::string &what) {
    *why = what + " " + tmp + ": " + Errno(errno);
    ::unlink(tmp.c_str());
    return false;
  };
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("cannot sync");
  if (::close(fd.release()) != 0) return fail("cannot close");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename");
  // The rename itself is durable only once the folder is synced.
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return true;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWhole(const std::string &path, std::string *out, std::string *why) {
  out->clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    *why = "cannot open " + path + ": " + Errno(errno);
    return ReadResult::Failed;
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = "cannot read " + path + ": " + Errno(errno);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return ReadResult::Ok;
}

// Appends a key's section (when it has something to say) and its subtree.
void SerializeLocked(std::string *out, const Key *k, size_t root, std::vector<std::u16string> *path, bool persistentOnly,
                     bool alwaysHeader) {
  if (persistentOnly && !PersistentLocked(k)) return;
  if (alwaysHeader || !k->values.empty()) {
    regfile::AppendSectionHeader(out, root, *path);
    for (const auto &v : k->values) {
      regfile::AppendValue(out, v.second.name, v.second.type, v.second.data.data(), v.second.data.size());
    }
    out->push_back('\n');
  }
  for (const auto &c : k->children) {
    path->push_back(c.second->name);
    // Every key below a root gets its header, so empty keys survive.
    SerializeLocked(out, c.second.get(), root, path, persistentOnly, true);
    path->pop_back();
  }
}

std::string SerializeAllLocked() {
  std::string out;
  regfile::AppendHeader(&out);
  std::vector<std::u16string> path;
  for (size_t r = 0; r < kRootCount; ++r) SerializeLocked(&out, S().roots[r].get(), r, &path, true, false);
  return out;
}

// Writes the tree to the attached file; true when written or nothing is
// attached. Takes both locks itself.
bool Persist(std::string *why) {
  State &s = S();
  std::lock_guard<std::mutex> save(s.saveMu);
  std::string file, content;
  {
    std::lock_guard<std::mutex> lk(s.treeMu);
    if (s.file.empty()) return true;
    file = s.file;
    content = SerializeAllLocked();
  }
  return WriteAtomic(file, content, why);
}

// After a change: write, and tell the debug output when that failed.
void PersistAfterChange() {
  std::string why;
  if (!Persist(&why)) Debug("VslHost: registry not saved: " + why);
}

// --- applying parsed files ---------------------------------------------------------

LONG SetValueLocked(Key *k, std::u16string_view name, DWORD type, const BYTE *data, size_t size) {
  std::u16string key = FoldName(name);
  auto it = k->values.find(key);
  if (it == k->values.end()) {
    Value v;
    v.name = std::u16string(name);
    it = k->values.emplace(std::move(key), std::move(v)).first;
  }
  it->second.type = type;
  it->second.data.assign(data, data + size);
  k->lastWrite = Now();
  return ERROR_SUCCESS;
}

void ApplyLocked(const regfile::Parsed &parsed) {
  for (const auto &sec : parsed.sections) {
    Key *root = S().roots[sec.root].get();
    std::shared_ptr<Key> node;
    bool created = false;
    if (sec.remove) {
      if (WalkLocked(root, sec.path, false, false, &node, &created) == ERROR_SUCCESS && node) DeleteLocked(node.get());
      continue;
    }
    // Under an existing volatile key the imported keys are volatile too.
    Key *probe = root;
    for (const auto &p : sec.path) {
      Key *c = ChildLocked(probe, p);
      if (c == nullptr) break;
      probe = c;
    }
    if (WalkLocked(root, sec.path, true, probe->isVolatile, &node, &created) != ERROR_SUCCESS || !node) continue;
    for (const auto &v : sec.values) {
      if (v.remove) {
        node->values.erase(FoldName(v.name));
      } else {
        SetValueLocked(node.get(), v.name, v.type, v.data.data(), v.data.size());
      }
    }
  }
}

std::string Located(const std::string &file, int line, const std::string &message) {
  return file + ":" + std::to_string(line) + ": " + message;
}

void ResetLocked() {
  State &s = S();
  for (auto &r : s.roots) {
    MarkDeletedLocked(r.get());
    r = std::make_shared<Key>();
  }
  s.file.clear();
}

void CopyError(char *error, DWORD errorSize, const std::string &message) {
  if (error == nullptr || errorSize == 0) return;
  size_t n = message.size() < errorSize - 1 ? message.size() : errorSize - 1;
  // Never cut a UTF-8 sequence in half.
  while (n > 0 && n < message.size() && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
  std::memcpy(error, message.data(), n);
  error[n] = '\0';
}

bool CopyName(const std::u16string &name, LPWSTR out, LPDWORD chars) {
  if (*chars < name.size() + 1) {
    *chars = static_cast<DWORD>(name.size() + 1);
    return false;
  }
  std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = u'\0';
  *chars = static_cast<DWORD>(name.size());
  return true;
}

}  // namespace

bool Attach(const std::string &path) {
  State &s = S();
  std::vector<std::string> report;
  bool ok = true;
  {
    std::lock_guard<std::mutex> save(s.saveMu);
    {
      std::lock_guard<std::mutex> lk(s.treeMu);
      ResetLocked();
    }
    // A leftover from a write that a crash interrupted; the file itself is whole.
    std::string tmp = path + ".tmp";
    if (::unlink(tmp.c_str()) == 0) report.push_back("VslHost: removed stale " + tmp);

    std::string text, why;
    switch (ReadWhole(path, &text, &why)) {
      case ReadResult::Missing: {
        std::lock_guard<std::mutex> lk(s.treeMu);
        s.file = path;
        break;
      }
      case ReadResult::Failed:
        // Not attached: writing now would replace a file we could not read.
        report.push_back("VslHost: registry " + why + "; running without persistence");
        ok = false;
        break;
      case ReadResult::Ok: {
        regfile::Parsed parsed = regfile::Parse(text);
        if (!parsed.errors.empty()) {
          for (size_t i = 0; i < parsed.errors.size() && i < kMaxReportedErrors; ++i) {
            report.push_back("VslHost: bad registry file " + Located(path, parsed.errors[i].line, parsed.errors[i].message));
          }
          if (parsed.errors.size() > kMaxReportedErrors) {
            report.push_back("VslHost: ... and " + std::to_string(parsed.errors.size() - kMaxReportedErrors) + " more problems");
          }
          std::string bad = path + ".bad";
          if (::rename(path.c_str(), bad.c_str()) != 0) {
            report.push_back("VslHost: cannot keep " + path + " as " + bad + ": " + Errno(errno) +
                             "; running without persistence");
            ok = false;
            break;
          }
          report.push_back("VslHost: kept the bad registry file as " + bad + "; starting with an empty registry");
          std::lock_guard<std::mutex> lk(s.treeMu);
          s.file = path;
          break;
        }
        std::lock_guard<std::mutex> lk(s.treeMu);
        ApplyLocked(parsed);
        s.file = path;
        break;
      }
    }
  }
  Report(report);
  return ok;
}

void Reset() {
  State &s = S();
  std::lock_guard<std::mutex> save(s.saveMu);
  std::lock_guard<std::mutex> lk(s.treeMu);
  ResetLocked();
}

bool SaveNow() {
  std::string why;
  if (Persist(&why)) return true;
  Debug("VslHost: registry not saved: " + why);
  return false;
}

// --- the platform's API ----------------------------------------------------------

namespace {

LONG OpenOrCreate(HKEY key, LPCWSTR subKey, bool create, LPCWSTR keyClass, bool makeVolatile, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Target t;
  if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> parts;
  if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
  // The platform hands a root back as itself when no sub key is named.
  if (parts.empty() && t.root >= 0) {
    *result = key;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  std::shared_ptr<Key> node;
  bool created = false;
  bool persistent = false;
  {
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    if (LONG rc = WalkLocked(k, parts, create, makeVolatile, &node, &created); rc != ERROR_SUCCESS) return rc;
    if (created && keyClass != nullptr) node->keyClass = keyClass;
    persistent = created && PersistentLocked(node.get());
  }
  HANDLE h = InsertHandle(std::make_shared<KeyObject>(node));
  if (h == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = reinterpret_cast<HKEY>(h);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  if (persistent) PersistAfterChange();
  return ERROR_SUCCESS;
}

std::u16string ValueName(LPCWSTR name) { return name == nullptr ? std::u16string() : std::u16string(name); }

}  // namespace

}  // namespace vslhost::registry

using namespace vslhost;
using namespace vslhost::registry;

extern "C" VSLHOST_API LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  // The handheld ignores options and access: every key is fully accessible.
  (void)options;
  (void)desired;
  EnsureBooted();
  return Guard([&] { return OpenOrCreate(key, subKey, false, nullptr, false, result, nullptr); });
}

extern "C" VSLHOST_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                            REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
  (void)reserved;
  (void)desired;
  (void)attributes;
  EnsureBooted();
  return Guard([&] {
    return OpenOrCreate(key, subKey, true, keyClass, (options & REG_OPTION_VOLATILE) != 0, result, disposition);
  });
}

extern "C" VSLHOST_API LONG RegCloseKey(HKEY key) {
  EnsureBooted();
  return Guard([&] {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (RootIndex(key) >= 0) return ERROR_SUCCESS;
    auto h = reinterpret_cast<HANDLE>(key);
    if (!LookupHandleAs<KeyObject>(h, ObjectType::RegistryKey)) return ERROR_INVALID_HANDLE;
    return RemoveHandle(h) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

extern "C" VSLHOST_API LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                             LPDWORD dataSize) {
  (void)reserved;
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    std::u16string folded = FoldName(ValueName(valueName));
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    auto it = k->values.find(folded);
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const Value &v = it->second;
    if (type != nullptr) *type = v.type;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(v.data.size());
    if (data == nullptr) {
      *dataSize = size;
      return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    if (size > 0) std::memcpy(data, v.data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE *data,
                                           DWORD dataSize) {
  (void)reserved;
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    if (dataSize > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    std::u16string name = ValueName(valueName);
    if (name.size() > kMaxNameChars) return ERROR_INVALID_PARAMETER;
    bool persistent = false;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      // The bytes are kept as given: a string without its terminator, or of
      // an odd size, is the caller's business and comes back unchanged.
      SetValueLocked(k, name, type, data, dataSize);
      persistent = PersistentLocked(k);
    }
    if (persistent) PersistAfterChange();
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    std::u16string folded = FoldName(ValueName(valueName));
    bool persistent = false;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      if (k->values.erase(folded) == 0) return ERROR_FILE_NOT_FOUND;
      k->lastWrite = Now();
      persistent = PersistentLocked(k);
    }
    if (persistent) PersistAfterChange();
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> parts;
    if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
    bool persistent = false;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      std::shared_ptr<Key> node;
      bool created = false;
      if (LONG rc = WalkLocked(k, parts, false, false, &node, &created); rc != ERROR_SUCCESS) return rc;
      if (!node || node->parent == nullptr) return ERROR_ACCESS_DENIED;  // a root stays
      persistent = PersistentLocked(node.get());
      DeleteLocked(node.get());
    }
    if (persistent) PersistAfterChange();
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                          LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWrite) {
  (void)reserved;
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (keyClass != nullptr && classChars == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    if (index >= k->children.size()) return ERROR_NO_MORE_ITEMS;
    const Key &child = *std::next(k->children.begin(), static_cast<std::ptrdiff_t>(index))->second;
    if (!CopyName(child.name, name, nameChars)) return ERROR_MORE_DATA;
    if (keyClass != nullptr && !CopyName(child.keyClass, keyClass, classChars)) return ERROR_MORE_DATA;
    if (keyClass == nullptr && classChars != nullptr) *classChars = static_cast<DWORD>(child.keyClass.size());
    if (lastWrite != nullptr) *lastWrite = child.lastWrite;
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD reserved,
                                          LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  (void)reserved;
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (valueName == nullptr || valueNameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value &v = std::next(k->values.begin(), static_cast<std::ptrdiff_t>(index))->second;
    if (!CopyName(v.name, valueName, valueNameChars)) return ERROR_MORE_DATA;
    if (type != nullptr) *type = v.type;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(v.data.size());
    if (data != nullptr && *dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    if (data != nullptr && size > 0) std::memcpy(data, v.data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                                             LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                                             LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityDescriptor,
                                             PFILETIME lastWrite) {
  (void)reserved;
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (keyClass != nullptr && classChars == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    size_t maxSub = 0, maxCls = 0, maxName = 0, maxData = 0;
    for (const auto &c : k->children) {
      maxSub = std::max(maxSub, c.second->name.size());
      maxCls = std::max(maxCls, c.second->keyClass.size());
    }
    for (const auto &v : k->values) {
      maxName = std::max(maxName, v.second.name.size());
      maxData = std::max(maxData, v.second.data.size());
    }
    if (keyClass != nullptr) {
      if (!CopyName(k->keyClass, keyClass, classChars)) return ERROR_MORE_DATA;
    } else if (classChars != nullptr) {
      *classChars = static_cast<DWORD>(k->keyClass.size());
    }
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(k->children.size());
    if (maxSubKeyChars != nullptr) *maxSubKeyChars = static_cast<DWORD>(maxSub);
    if (maxClassChars != nullptr) *maxClassChars = static_cast<DWORD>(maxCls);
    if (values != nullptr) *values = static_cast<DWORD>(k->values.size());
    if (maxValueNameChars != nullptr) *maxValueNameChars = static_cast<DWORD>(maxName);
    if (maxValueBytes != nullptr) *maxValueBytes = static_cast<DWORD>(maxData);
    if (securityDescriptor != nullptr) *securityDescriptor = 0;
    if (lastWrite != nullptr) *lastWrite = k->lastWrite;
    return ERROR_SUCCESS;
  });
}

extern "C" VSLHOST_API LONG RegFlushKey(HKEY key) {
  EnsureBooted();
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      if (NodeLocked(t) == nullptr) return ERROR_KEY_DELETED;
    }
    return SaveNow() ? ERROR_SUCCESS : ERROR_CANTWRITE;
  });
}

// --- control ------------------------------------------------------------------

extern "C" VSLHOST_API BOOL VslHostSaveRegistry(void) {
  EnsureBooted();
  try {
    return SaveNow() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

extern "C" VSLHOST_API BOOL VslHostRegistryExport(const char *keyPath, const char *filePath, char *error, DWORD errorSize) {
  EnsureBooted();
  try {
    if (keyPath == nullptr || filePath == nullptr || *filePath == '\0') {
      CopyError(error, errorSize, "registry export: no key or no file given");
      return FALSE;
    }
    std::string path = keyPath;
    size_t slash = path.find('\\');
    size_t root = 0;
    if (!regfile::ParseRoot(path.substr(0, slash), &root)) {
      CopyError(error, errorSize, "registry export: unknown root key in '" + path + "'");
      return FALSE;
    }
    std::u16string sub;
    if (slash != std::string::npos) {
      std::string rest = path.substr(slash + 1);
      int n = MultiByteToWideChar(CP_UTF8, 0, rest.data(), static_cast<int>(rest.size()), nullptr, 0);
      sub.assign(static_cast<size_t>(n > 0 ? n : 0), u'\0');
      if (n > 0) MultiByteToWideChar(CP_UTF8, 0, rest.data(), static_cast<int>(rest.size()), sub.data(), n);
    }
    std::vector<std::u16string> parts;
    if (SplitPath(sub.c_str(), &parts) != ERROR_SUCCESS) {
      CopyError(error, errorSize, "registry export: bad key path '" + path + "'");
      return FALSE;
    }
    std::string content;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      std::shared_ptr<Key> node;
      bool created = false;
      if (WalkLocked(S().roots[root].get(), parts, false, false, &node, &created) != ERROR_SUCCESS || !node) {
        CopyError(error, errorSize, "registry export: key '" + path + "' not found");
        return FALSE;
      }
      // The key's own names as stored, not as the caller spelled them.
      std::vector<std::u16string> names;
      for (const Key *k = node.get(); k->parent != nullptr; k = k->parent) names.insert(names.begin(), k->name);
      regfile::AppendHeader(&content);
      SerializeLocked(&content, node.get(), root, &names, false, !names.empty());
    }
    std::string why;
    if (!WriteAtomic(filePath, content, &why)) {
      CopyError(error, errorSize, "registry export: " + why);
      return FALSE;
    }
    CopyError(error, errorSize, "");
    return TRUE;
  } catch (...) {
    CopyError(error, errorSize, "registry export: out of memory");
    return FALSE;
  }
}

extern "C" VSLHOST_API BOOL VslHostRegistryImport(const char *filePath, char *error, DWORD errorSize) {
  EnsureBooted();
  try {
    if (filePath == nullptr || *filePath == '\0') {
      CopyError(error, errorSize, "registry import: no file given");
      return FALSE;
    }
    std::string text, why;
    switch (ReadWhole(filePath, &text, &why)) {
      case ReadResult::Missing:
        CopyError(error, errorSize, std::string("registry import: cannot open ") + filePath + ": " + Errno(ENOENT));
        return FALSE;
      case ReadResult::Failed:
        CopyError(error, errorSize, "registry import: " + why);
        return FALSE;
      case ReadResult::Ok:
        break;
    }
    regfile::Parsed parsed = regfile::Parse(text);
    if (!parsed.errors.empty()) {
      // Nothing is merged from a file with a mistake in it.
      CopyError(error, errorSize, Located(filePath, parsed.errors.front().line, parsed.errors.front().message));
      return FALSE;
    }
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      ApplyLocked(parsed);
    }
    if (!Persist(&why)) {
      CopyError(error, errorSize, "registry import: merged but not saved: " + why);
      return FALSE;
    }
    CopyError(error, errorSize, "");
    return TRUE;
  } catch (...) {
    CopyError(error, errorSize, "registry import: out of memory");
    return FALSE;
  }
}
