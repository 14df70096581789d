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
// Persistence: registry.reg holds the tree as of its last rewrite, and
// registry.journal (journal.h) every change since, one synced record per
// call that changes a persistent key, so a change costs one small write
// however large the tree. The file is rewritten through the terminal folder's
// rules (a new file, synced, renamed over the old one) when the journal
// outgrows the tree, on VslHostSaveRegistry, at reset and at exit; boot reads
// the file and replays the journal. A change is made and written under the
// save lock; when the write fails the change is undone and the call fails
// (ERROR_DISK_FULL when the file system is full, else ERROR_WRITE_FAULT), so
// what a caller was told succeeded is what the next process reads.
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
#include "registry/journal.h"
#include "registry/regfile.h"
#include "vslhost/control.h"
#include "vslhost/folder.h"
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
  std::mutex saveMu;  // taken before treeMu, never after; held across every change and its write
  std::mutex treeMu;
  std::array<std::shared_ptr<Key>, kRootCount> roots;  // guarded by treeMu
  // The file, guarded by treeMu. No folder: not persisted (a bare host).
  std::shared_ptr<const folder::Dir> dir;
  std::string name;
  std::string file;        // dir's path of name, for messages
  bool writable = false;   // false: a file we could not read is there; changes fail
  bool damaged = false;    // the last Attach kept a damaged file aside
  // The journal, guarded by saveMu. Not open: every change rewrites the file.
  journal::File journal;
  bool journalBehind = false;  // its header still names an older file: rewrite before the next record
  uint64_t generation = 0;     // the file's
  size_t fileBytes = 0;        // the file's size when last read or written
  int batches = 0;             // open batch scopes: records are synced when the last one closes
  bool unsynced = false;       // records written since the last sync
};

constexpr char kJournalName[] = "registry.journal";
// The journal is folded into the file once it holds more than the file does
// (and at least this much), so replay at boot costs no more than the load.
constexpr size_t kMinJournalBound = 64 * 1024;
// About the least a journalled operation takes: a change of more steps than
// the bound holds of these is written as a rewrite without building its record.
constexpr size_t kMinOpBytes = 12;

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

// What a change did, so that a change that cannot be persisted is taken back.
struct Undo {
  enum class What { Value, Created, Deleted };
  What what = What::Value;
  Key *key = nullptr;          // Value: the key whose value changed; else the parent
  std::shared_ptr<Key> node;   // Created / Deleted: the key added or taken away
  std::u16string folded;       // Value: the value's folded name
  bool had = false;            // Value: whether the value existed before
  Value prev;                  // Value: what it was
  FILETIME lastWrite{};        // the key's (Value) or parent's last write time before
};
using UndoLog = std::vector<Undo>;

void MarkDeletedLocked(Key *k);

void UndoLocked(UndoLog &log) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    Undo &u = *it;
    switch (u.what) {
      case Undo::What::Value:
        if (u.had) {
          u.key->values[u.folded] = std::move(u.prev);
        } else {
          u.key->values.erase(u.folded);
        }
        break;
      case Undo::What::Created:
        u.key->children.erase(FoldName(u.node->name));
        MarkDeletedLocked(u.node.get());
        break;
      case Undo::What::Deleted: {
        u.key->children.emplace(FoldName(u.node->name), u.node);
        // Back into the tree, the subtree whole again.
        std::vector<std::pair<Key *, Key *>> stack{{u.node.get(), u.key}};
        while (!stack.empty()) {
          auto [n, parent] = stack.back();
          stack.pop_back();
          n->deleted = false;
          n->parent = parent;
          for (auto &c : n->children) stack.emplace_back(c.second.get(), n);
        }
        break;
      }
    }
    u.key->lastWrite = u.lastWrite;
  }
  log.clear();
}

// Walks (and with create, makes) a path below k. Checks everything before it
// creates anything, so a failure leaves the tree as it was.
LONG WalkLocked(Key *k, const std::vector<std::u16string> &parts, bool create, bool makeVolatile, std::shared_ptr<Key> *out,
                bool *created, UndoLog *log = nullptr) {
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
    Key *first = node;
    const size_t firstNew = i;
    FILETIME firstWrite = node->lastWrite;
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
    if (log != nullptr) {
      // Removing the first new key takes the ones below it along.
      Undo u;
      u.what = Undo::What::Created;
      u.key = first;
      u.node = ChildSharedLocked(first, parts[firstNew]);
      u.lastWrite = firstWrite;
      log->push_back(std::move(u));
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

// Detaches k from its parent; it and its subtree live on only in open handles
// (and in the undo log, until the change is saved).
void DeleteLocked(Key *k, UndoLog *log = nullptr) {
  Key *parent = k->parent;
  std::shared_ptr<Key> keep;
  if (parent != nullptr) {
    auto it = parent->children.find(FoldName(k->name));
    if (it != parent->children.end()) {
      keep = it->second;  // the node must outlive the erase below
      parent->children.erase(it);
    }
    if (log != nullptr && keep != nullptr) {
      Undo u;
      u.what = Undo::What::Deleted;
      u.key = parent;
      u.node = keep;
      u.lastWrite = parent->lastWrite;
      log->push_back(std::move(u));
    }
    parent->lastWrite = Now();
  }
  MarkDeletedLocked(k);
}

bool PersistentLocked(const Key *k) { return !k->isVolatile; }

// --- file writing ---------------------------------------------------------------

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

std::string SerializeAllLocked(uint64_t generation) {
  std::string out;
  regfile::AppendHeader(&out);
  out += journal::GenerationLine(generation);
  out += '\n';
  std::vector<std::u16string> path;
  for (size_t r = 0; r < kRootCount; ++r) SerializeLocked(&out, S().roots[r].get(), r, &path, true, false);
  return out;
}

LONG WriteFailure(int code) { return code == ENOSPC || code == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT; }

// Writes the tree to the attached file, with saveMu held; ERROR_SUCCESS when
// written or nothing is attached.
LONG WriteWithSaveLock(std::string *why) {
  State &s = S();
  std::shared_ptr<const folder::Dir> dir;
  std::string name, content;
  {
    std::lock_guard<std::mutex> lk(s.treeMu);
    if (s.dir == nullptr) return ERROR_SUCCESS;
    if (!s.writable) {
      *why = s.file + " could not be read at boot and is not replaced";
      return ERROR_WRITE_FAULT;
    }
    dir = s.dir;
    name = s.name;
    content = SerializeAllLocked(s.generation + 1);
  }
  folder::Error err;
  if (!dir->Write(name, content, 0600, &err)) {
    *why = err.text;
    return WriteFailure(err.code);
  }
  // The file holds every change now; the journal starts over at its
  // generation. Until it has, its records are older than the file and are
  // ignored at boot, so no record may be added to it.
  s.generation += 1;
  s.fileBytes = content.size();
  s.unsynced = false;
  if (s.journal.open()) {
    journal::Error jerr;
    s.journalBehind = !s.journal.Reset(s.generation, &jerr);
    if (s.journalBehind) Debug("VslHost: registry journal not restarted, changes rewrite the file: " + jerr.text);
  }
  return ERROR_SUCCESS;
}

// The path of a key in the tree below its root; false once it is deleted.
bool PathLocked(const Key *k, uint8_t *root, std::vector<std::u16string> *path) {
  path->clear();
  for (; k->parent != nullptr; k = k->parent) path->push_back(k->name);
  for (size_t r = 0; r < kRootCount; ++r) {
    if (S().roots[r].get() == k) {
      *root = static_cast<uint8_t>(r);
      std::reverse(path->begin(), path->end());
      return true;
    }
  }
  return false;
}

// Every persistent key of a new subtree that has no persistent key below it:
// creating those creates it all.
void CreateLeavesLocked(const Key *k, std::vector<journal::Op> *ops) {
  bool leaf = true;
  for (const auto &c : k->children) {
    if (!PersistentLocked(c.second.get())) continue;
    leaf = false;
    CreateLeavesLocked(c.second.get(), ops);
  }
  if (!leaf) return;
  journal::Op op;
  op.kind = journal::Kind::CreateKey;
  if (PathLocked(k, &op.root, &op.path)) ops->push_back(std::move(op));
}

// What a change did to the persistent tree, as journal operations that
// replayed in order on the tree as it was give the tree as it is. The undo
// log names each step; a value's step records the value as it is now (a
// later step can only have changed it again), and steps on keys deleted
// later in the same change, or on volatile keys, are left out.
void OpsFromLogLocked(const UndoLog &log, std::vector<journal::Op> *ops) {
  for (const Undo &u : log) {
    journal::Op op;
    switch (u.what) {
      case Undo::What::Value: {
        if (!PersistentLocked(u.key) || !PathLocked(u.key, &op.root, &op.path)) break;
        auto it = u.key->values.find(u.folded);
        if (it == u.key->values.end()) {
          if (!u.had) break;
          op.kind = journal::Kind::DeleteValue;
          op.name = u.prev.name;
        } else {
          op.kind = journal::Kind::SetValue;
          op.name = it->second.name;
          op.type = it->second.type;
          op.data = it->second.data;
        }
        ops->push_back(std::move(op));
        break;
      }
      case Undo::What::Created:
        if (!u.node->deleted && PersistentLocked(u.node.get())) CreateLeavesLocked(u.node.get(), ops);
        break;
      case Undo::What::Deleted:
        if (!PersistentLocked(u.node.get()) || !PathLocked(u.key, &op.root, &op.path)) break;
        op.kind = journal::Kind::DeleteKey;
        op.path.push_back(u.node->name);
        ops->push_back(std::move(op));
        break;
    }
  }
}

// Persists a change that the tree already holds, with saveMu held: one
// journal record, or a rewrite of the file when the journal is full (or
// cannot take records).
LONG RecordWithSaveLock(const UndoLog &log, std::string *why) {
  State &s = S();
  std::string record;
  {
    std::lock_guard<std::mutex> lk(s.treeMu);
    if (s.dir == nullptr) return ERROR_SUCCESS;
    const size_t bound = std::max(kMinJournalBound, s.fileBytes);
    // A bulk change (an import) that could not fit goes straight to a
    // rewrite, without building the record first.
    if (s.writable && s.journal.open() && !s.journalBehind && log.size() * kMinOpBytes <= bound) {
      std::vector<journal::Op> ops;
      OpsFromLogLocked(log, &ops);
      if (ops.empty()) return ERROR_SUCCESS;
      journal::EncodeRecord(s.journal.generation(), ops, &record);
      if (s.journal.recordBytes() + record.size() > bound) record.clear();
    }
  }
  if (record.empty()) return WriteWithSaveLock(why);
  journal::Error err;
  // Inside a batch the record is written now and synced with the batch.
  if (s.journal.Append(record, s.batches == 0, &err)) {
    if (s.batches > 0) s.unsynced = true;
    return ERROR_SUCCESS;
  }
  *why = err.text;
  return WriteFailure(err.code);
}

// Rewrites the file now (VslHostSaveRegistry).
LONG Persist(std::string *why) {
  std::lock_guard<std::mutex> save(S().saveMu);
  return WriteWithSaveLock(why);
}

// Makes every change so far durable (RegFlushKey): outside a batch each one
// is already, so only a batch's records need their sync.
LONG Flush(std::string *why) {
  State &s = S();
  std::lock_guard<std::mutex> save(s.saveMu);
  if (s.dir == nullptr) return ERROR_SUCCESS;
  if (!s.writable || !s.journal.open() || s.journalBehind) return WriteWithSaveLock(why);
  if (!s.unsynced) return ERROR_SUCCESS;
  journal::Error err;
  if (!s.journal.Sync(&err)) {
    *why = err.text;
    return WriteFailure(err.code);
  }
  s.unsynced = false;
  return ERROR_SUCCESS;
}

// Makes a change and persists it. `apply` runs under the tree lock, records
// what it did in the log and says whether the change touched a persistent
// key; a change that cannot be written is undone and the call fails, said on
// the debug output and to `why`.
template <class F>
LONG Change(F &&apply, std::string *why = nullptr) {
  State &s = S();
  std::string reason;
  LONG rc = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> save(s.saveMu);
    UndoLog log;
    bool persistent = false;
    {
      std::lock_guard<std::mutex> lk(s.treeMu);
      rc = apply(&log, &persistent);
      if (rc != ERROR_SUCCESS) UndoLocked(log);
      if (rc != ERROR_SUCCESS || !persistent || log.empty()) return rc;
    }
    rc = RecordWithSaveLock(log, &reason);
    if (rc != ERROR_SUCCESS) {
      std::lock_guard<std::mutex> lk(s.treeMu);
      UndoLocked(log);
    }
  }
  if (rc != ERROR_SUCCESS) {
    Debug("VslHost: registry not saved, the change is undone: " + reason);
    if (why != nullptr) *why = reason;
  }
  return rc;
}

// --- applying parsed files ---------------------------------------------------------

LONG SetValueLocked(Key *k, std::u16string_view name, DWORD type, const BYTE *data, size_t size, UndoLog *log = nullptr) {
  std::u16string key = FoldName(name);
  auto it = k->values.find(key);
  if (log != nullptr) {
    Undo u;
    u.key = k;
    u.folded = key;
    u.had = it != k->values.end();
    if (u.had) u.prev = it->second;
    u.lastWrite = k->lastWrite;
    log->push_back(std::move(u));
  }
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

bool EraseValueLocked(Key *k, const std::u16string &folded, UndoLog *log) {
  auto it = k->values.find(folded);
  if (it == k->values.end()) return false;
  if (log != nullptr) {
    Undo u;
    u.key = k;
    u.folded = folded;
    u.had = true;
    u.prev = std::move(it->second);
    u.lastWrite = k->lastWrite;
    log->push_back(std::move(u));
  }
  k->values.erase(it);
  return true;
}

void ApplyLocked(const regfile::Parsed &parsed, UndoLog *log = nullptr) {
  for (const auto &sec : parsed.sections) {
    Key *root = S().roots[sec.root].get();
    std::shared_ptr<Key> node;
    bool created = false;
    if (sec.remove) {
      if (WalkLocked(root, sec.path, false, false, &node, &created) == ERROR_SUCCESS && node) DeleteLocked(node.get(), log);
      continue;
    }
    // Under an existing volatile key the imported keys are volatile too.
    Key *probe = root;
    for (const auto &p : sec.path) {
      Key *c = ChildLocked(probe, p);
      if (c == nullptr) break;
      probe = c;
    }
    if (WalkLocked(root, sec.path, true, probe->isVolatile, &node, &created, log) != ERROR_SUCCESS || !node) continue;
    for (const auto &v : sec.values) {
      if (v.remove) {
        EraseValueLocked(node.get(), FoldName(v.name), log);
      } else {
        SetValueLocked(node.get(), v.name, v.type, v.data.data(), v.data.size(), log);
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
  s.dir.reset();
  s.name.clear();
  s.file.clear();
  s.writable = false;
  s.damaged = false;
  s.journal.Close();
  s.journalBehind = false;
  s.generation = 0;
  s.fileBytes = 0;
  s.unsynced = false;
}

// Replays journal operations onto the tree, as an import of the same
// changes would make them.
void ReplayLocked(const std::vector<journal::Op> &ops) {
  regfile::Parsed parsed;
  for (const journal::Op &op : ops) {
    regfile::Section sec;
    sec.root = op.root;
    sec.path = op.path;
    switch (op.kind) {
      case journal::Kind::SetValue:
      case journal::Kind::DeleteValue: {
        regfile::Value v;
        v.name = op.name;
        v.type = op.type;
        v.data = op.data;
        v.remove = op.kind == journal::Kind::DeleteValue;
        sec.values.push_back(std::move(v));
        break;
      }
      case journal::Kind::CreateKey:
        break;
      case journal::Kind::DeleteKey:
        sec.remove = true;
        break;
    }
    parsed.sections.push_back(std::move(sec));
  }
  ApplyLocked(parsed);
}

// With saveMu held, once the file is loaded: replays the journal's records
// that belong to the file and opens the journal for what comes. `discard`:
// the file was damaged and kept aside, and the journal goes with it.
void OpenJournalWithSaveLock(const folder::Dir &dir, bool discard, std::vector<std::string> *report) {
  State &s = S();
  auto refuse = [&] {
    std::lock_guard<std::mutex> lk(s.treeMu);
    s.writable = false;
  };
  journal::Scan scan;
  journal::Error err;
  journal::File::OpenResult result = s.journal.Open(dir.fd(), kJournalName, &scan, &err);
  if (result == journal::File::OpenResult::Refused || (result == journal::File::OpenResult::Ok && discard)) {
    s.journal.Close();
    std::string kept;
    folder::Error ferr;
    if (!dir.KeepAside(kJournalName, &kept, &ferr)) {
      report->push_back("VslHost: registry journal: " + ferr.text + "; changes cannot be saved and are refused");
      refuse();
      return;
    }
    report->push_back("VslHost: kept the registry journal as " + kept +
                      (result == journal::File::OpenResult::Refused ? " (" + err.text + ")" : ""));
    result = s.journal.Open(dir.fd(), kJournalName, &scan, &err);
  }
  switch (result) {
    case journal::File::OpenResult::Refused:
    case journal::File::OpenResult::Failed:
      // Its records may be changes that were acknowledged: nothing may be
      // saved over them.
      report->push_back("VslHost: registry journal: " + err.text + "; changes cannot be saved and are refused");
      s.journal.Close();
      refuse();
      return;
    case journal::File::OpenResult::Missing:
      break;
    case journal::File::OpenResult::Ok:
      if (scan.headerValid && scan.generation == s.generation) {
        {
          std::lock_guard<std::mutex> lk(s.treeMu);
          for (const auto &ops : scan.records) ReplayLocked(ops);
        }
        if (!scan.tailClean) {
          report->push_back("VslHost: registry journal: dropped a damaged tail (" + scan.problem + ") after " +
                            std::to_string(scan.records.size()) + " whole records");
        }
        if (!s.journal.Continue(scan, &err)) {
          report->push_back("VslHost: registry journal: " + err.text + "; changes rewrite the file");
          s.journalBehind = true;
        }
        return;
      }
      // Records of an older generation are in the file already (it was
      // rewritten and the journal not yet restarted); anything else does not
      // belong to this file.
      if (!scan.headerValid && scan.problem != "empty journal") {
        report->push_back("VslHost: registry journal ignored: " + scan.problem);
      } else if (scan.headerValid && scan.generation > s.generation) {
        report->push_back("VslHost: registry journal of generation " + std::to_string(scan.generation) +
                          " ignored: the registry file is of generation " + std::to_string(s.generation));
      }
      break;
  }
  if (!s.journal.Reset(s.generation, &err)) {
    report->push_back("VslHost: registry journal: " + err.text + "; changes rewrite the file");
    s.journalBehind = true;
  }
}

// With saveMu held: folds the journal into the file when it holds anything.
void FoldJournalWithSaveLock() {
  State &s = S();
  if (s.dir == nullptr || !s.writable || !s.journal.open()) return;
  if (s.journal.recordBytes() == 0 && !s.journalBehind) return;
  std::string why;
  if (WriteWithSaveLock(&why) != ERROR_SUCCESS) Debug("VslHost: registry file not rewritten, the journal keeps the changes: " + why);
}

void FoldAtExit() {
  try {
    std::lock_guard<std::mutex> save(S().saveMu);
    FoldJournalWithSaveLock();
  } catch (...) {
  }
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

bool Attach(std::shared_ptr<const folder::Dir> dir, const std::string &name) {
  State &s = S();
  std::vector<std::string> report;
  bool ok = true;
  {
    std::lock_guard<std::mutex> save(s.saveMu);
    const std::string path = dir->PathOf(name);
    auto attach = [&](bool writable, bool damaged) {
      std::lock_guard<std::mutex> lk(s.treeMu);
      s.dir = dir;
      s.name = name;
      s.file = path;
      s.writable = writable;
      s.damaged = damaged;
    };
    {
      std::lock_guard<std::mutex> lk(s.treeMu);
      ResetLocked();
    }
    // Left by an owner that was killed while writing; only the owner attaches.
    dir->RemoveStaleTemporaries(name);

    std::string text;
    folder::Error err;
    bool damaged = false;
    switch (dir->Read(name, folder::MaxBytes(folder::Kind::Registry), &text, &err)) {
      case folder::ReadResult::Missing:
        attach(true, false);
        break;
      case folder::ReadResult::Failed:
        // Writing now would replace a file we could not read.
        report.push_back("VslHost: registry " + err.text + "; changes cannot be saved and are refused");
        attach(false, false);
        ok = false;
        break;
      case folder::ReadResult::Refused:
        report.push_back("VslHost: bad registry file " + err.text);
        damaged = true;
        break;
      case folder::ReadResult::Ok: {
        regfile::Parsed parsed = regfile::Parse(text);
        if (parsed.errors.empty()) {
          std::lock_guard<std::mutex> lk(s.treeMu);
          ApplyLocked(parsed);
          s.dir = dir;
          s.name = name;
          s.file = path;
          s.writable = true;
          s.generation = journal::GenerationOf(text);
          s.fileBytes = text.size();
          break;
        }
        for (size_t i = 0; i < parsed.errors.size() && i < kMaxReportedErrors; ++i) {
          report.push_back("VslHost: bad registry file " + Located(path, parsed.errors[i].line, parsed.errors[i].message));
        }
        if (parsed.errors.size() > kMaxReportedErrors) {
          report.push_back("VslHost: ... and " + std::to_string(parsed.errors.size() - kMaxReportedErrors) + " more problems");
        }
        damaged = true;
        break;
      }
    }
    if (damaged) {
      std::string kept;
      if (dir->KeepAside(name, &kept, &err)) {
        report.push_back("VslHost: kept the bad registry file as " + kept + "; starting with an empty registry");
        attach(true, true);
      } else {
        report.push_back("VslHost: " + err.text + "; changes cannot be saved and are refused");
        attach(false, true);
        ok = false;
      }
    }
    if (s.writable) OpenJournalWithSaveLock(*dir, damaged, &report);
    if (!s.writable) ok = false;
  }
  // A clean exit leaves the whole registry in the file.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(FoldAtExit); });
  Report(report);
  return ok;
}

bool Damaged() {
  std::lock_guard<std::mutex> lk(S().treeMu);
  return S().damaged;
}

void Reset() {
  State &s = S();
  std::lock_guard<std::mutex> save(s.saveMu);
  FoldJournalWithSaveLock();
  std::lock_guard<std::mutex> lk(s.treeMu);
  ResetLocked();
}

Batch::Batch() {
  std::lock_guard<std::mutex> save(S().saveMu);
  ++S().batches;
}

Batch::~Batch() {
  State &s = S();
  std::string why;
  {
    std::lock_guard<std::mutex> save(s.saveMu);
    if (--s.batches > 0 || !s.unsynced) return;
    s.unsynced = false;
    journal::Error err;
    if (s.journal.open() && s.journal.Sync(&err)) return;
    why = err.text;
  }
  Debug("VslHost: registry changes of a batch not synced: " + why);
}

bool SaveNow() {
  std::string why;
  if (Persist(&why) == ERROR_SUCCESS) return true;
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
  if (!create) {
    std::lock_guard<std::mutex> lk(S().treeMu);
    Key *k = NodeLocked(t);
    if (k == nullptr) return ERROR_KEY_DELETED;
    if (LONG rc = WalkLocked(k, parts, false, false, &node, &created); rc != ERROR_SUCCESS) return rc;
  } else {
    LONG rc = Change([&](UndoLog *log, bool *persistent) -> LONG {
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      if (LONG r = WalkLocked(k, parts, true, makeVolatile, &node, &created, log); r != ERROR_SUCCESS) return r;
      if (created && keyClass != nullptr) node->keyClass = keyClass;
      *persistent = created && PersistentLocked(node.get());
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  HANDLE h = InsertHandle(std::make_shared<KeyObject>(node));
  if (h == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = reinterpret_cast<HKEY>(h);
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&] { return OpenOrCreate(key, subKey, false, nullptr, false, result, nullptr); });
}

extern "C" VSLHOST_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                            REGSAM desired, LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
  (void)reserved;
  (void)desired;
  (void)attributes;
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&] {
    return OpenOrCreate(key, subKey, true, keyClass, (options & REG_OPTION_VOLATILE) != 0, result, disposition);
  });
}

extern "C" VSLHOST_API LONG RegCloseKey(HKEY key) {
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    if (dataSize > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    std::u16string name = ValueName(valueName);
    if (name.size() > kMaxNameChars) return ERROR_INVALID_PARAMETER;
    return Change([&](UndoLog *log, bool *persistent) -> LONG {
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      // The bytes are kept as given: a string without its terminator, or of
      // an odd size, is the caller's business and comes back unchanged.
      SetValueLocked(k, name, type, data, dataSize, log);
      *persistent = PersistentLocked(k);
      return ERROR_SUCCESS;
    });
  });
}

extern "C" VSLHOST_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    std::u16string folded = FoldName(ValueName(valueName));
    return Change([&](UndoLog *log, bool *persistent) -> LONG {
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      if (!EraseValueLocked(k, folded, log)) return ERROR_FILE_NOT_FOUND;
      k->lastWrite = Now();
      *persistent = PersistentLocked(k);
      return ERROR_SUCCESS;
    });
  });
}

extern "C" VSLHOST_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> parts;
    if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
    return Change([&](UndoLog *log, bool *persistent) -> LONG {
      Key *k = NodeLocked(t);
      if (k == nullptr) return ERROR_KEY_DELETED;
      std::shared_ptr<Key> node;
      bool created = false;
      if (LONG rc = WalkLocked(k, parts, false, false, &node, &created); rc != ERROR_SUCCESS) return rc;
      if (!node || node->parent == nullptr) return ERROR_ACCESS_DENIED;  // a root stays
      *persistent = PersistentLocked(node.get());
      DeleteLocked(node.get(), log);
      return ERROR_SUCCESS;
    });
  });
}

extern "C" VSLHOST_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                          LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWrite) {
  (void)reserved;
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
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
  if (!NeedTerminal()) return ERROR_SHARING_VIOLATION;
  return Guard([&]() -> LONG {
    Target t;
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    {
      std::lock_guard<std::mutex> lk(S().treeMu);
      if (NodeLocked(t) == nullptr) return ERROR_KEY_DELETED;
    }
    std::string why;
    LONG rc = Flush(&why);
    if (rc != ERROR_SUCCESS) Debug("VslHost: registry not saved: " + why);
    return rc;
  });
}

// --- control ------------------------------------------------------------------

extern "C" VSLHOST_API BOOL VslHostRegistryDamaged(void) {
  try {
    return Damaged() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

extern "C" VSLHOST_API BOOL VslHostSaveRegistry(void) {
  if (!NeedTerminal()) return FALSE;
  try {
    return SaveNow() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

extern "C" VSLHOST_API BOOL VslHostRegistryExport(const char *keyPath, const char *filePath, char *error, DWORD errorSize) {
  if (!NeedTerminal()) {
    CopyError(error, errorSize, "the terminal is owned by another process");
    return FALSE;
  }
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
    // Only a regular file is replaced: a FIFO, a device or a link named as
    // the export is refused, never written through or swapped for a file.
    folder::Error err;
    if (!folder::WritePath(filePath, content, 0600, &err)) {
      CopyError(error, errorSize, "registry export: " + err.text);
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
  if (!NeedTerminal()) {
    CopyError(error, errorSize, "the terminal is owned by another process");
    return FALSE;
  }
  try {
    if (filePath == nullptr || *filePath == '\0') {
      CopyError(error, errorSize, "registry import: no file given");
      return FALSE;
    }
    std::string text, why;
    folder::Error err;
    switch (folder::ReadPath(filePath, folder::MaxBytes(folder::Kind::Import), &text, &err)) {
      case folder::ReadResult::Missing:
        CopyError(error, errorSize, std::string("registry import: cannot open ") + filePath + ": " + std::strerror(ENOENT));
        return FALSE;
      case folder::ReadResult::Refused:
      case folder::ReadResult::Failed:
        CopyError(error, errorSize, "registry import: " + err.text);
        return FALSE;
      case folder::ReadResult::Ok:
        break;
    }
    regfile::Parsed parsed = regfile::Parse(text);
    if (!parsed.errors.empty()) {
      // Nothing is merged from a file with a mistake in it.
      CopyError(error, errorSize, Located(filePath, parsed.errors.front().line, parsed.errors.front().message));
      return FALSE;
    }
    LONG rc = Change(
        [&](UndoLog *log, bool *persistent) -> LONG {
          ApplyLocked(parsed, log);
          *persistent = true;
          return ERROR_SUCCESS;
        },
        &why);
    if (rc != ERROR_SUCCESS) {
      CopyError(error, errorSize, "registry import: not merged, the registry cannot be saved: " + why);
      return FALSE;
    }
    CopyError(error, errorSize, "");
    return TRUE;
  } catch (...) {
    CopyError(error, errorSize, "registry import: out of memory");
    return FALSE;
  }
}
