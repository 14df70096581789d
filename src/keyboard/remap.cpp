// The scan-code remap tables the keyboard driver reads from the registry, and
// the remaps recorded under an owning object so that they can be undone.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <utility>
#include <vector>

#include "VslSdkCommon/keyboard.h"
#include "common/guard.h"
#include "common/handle.h"
#include "common/process_state.h"
#include "common/reg_key.h"
#include "keyboard/keyboard_internal.h"

namespace vsl::keyboard {

namespace proto = vsl::proto::keyboard;
using common::KernelHandle;
using common::RegKey;
using Entry = VslKeyboardTableEntry;

namespace {

constexpr DWORD kOther = 1;          // "ERROR"
constexpr DWORD kBadParameter = 3;   // "Bad Parameter"
constexpr DWORD kNotFound = 4;       // "Not Found"
constexpr DWORD kCorruptData = 8;    // "Corrupt Data"
constexpr DWORD kBadData = 9;        // "Bad Data"
constexpr DWORD kNotSupported = 12;  // "Not Supported"
constexpr DWORD kWrongSize = 20;     // "Wrong Size"
constexpr DWORD kWriteFailed = 25;   // "Write Failed"
constexpr DWORD kReadFailed = 32;    // "Read Failed"

// The keyboard driver says whether it remaps at all. Anything short of a
// clear "no" (no module, no entry point, a failing query) counts as yes: the
// tables are the registry's, and editing them does no harm.
bool RemapSupported() {
  DriverModule module;
  auto getInfo = module.Entry<proto::KeybdDriverGetInfoFn>(proto::kGetInfoEntry);
  if (getInfo == nullptr) return true;
  BYTE supported = 0;
  // The answer counts only together with a non-zero return: supported starts at 0, which by itself
  // would make a failed query look like a "no".
  return !(getInfo(0, proto::kInfoRemapSupported, &supported) != 0 && supported == 0);
}

bool ValidTable(int table) { return table >= 0 && table < proto::kTableCount; }

// "mappingTableSize", read afresh by every step that needs it.
SdkErrorCode ReadTableSize(DWORD *size) {
  RegKey keybd;
  if (!keybd.Open(HKEY_LOCAL_MACHINE, proto::kKeybdKey, KEY_READ)) return Proprietary(kOther);
  DWORD type = 0;
  // Set to the room in *size and overwritten with the bytes stored. A longer value makes the query
  // fail; a shorter one is caught by the comparison afterwards.
  DWORD bytes = sizeof *size;
  if (RegQueryValueExW(keybd.Handle(), proto::kMappingTableSizeValue, nullptr, &type,
                       reinterpret_cast<BYTE *>(size), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof *size)
    return Proprietary(kNotSupported);
  return VSL_SUCCESS;
}

// The table's key, made when missing.
SdkErrorCode OpenTableKey(int table, RegKey *key) {
  if (!ValidTable(table)) return Proprietary(kBadParameter);
  RegKey keybd;
  // Full access is asked for even when the table is just read, because its subkey may have to be
  // created. Any failure to open, a refused right included, comes back as kNotFound.
  if (!keybd.Open(HKEY_LOCAL_MACHINE, proto::kKeybdKey, KEY_ALL_ACCESS)) return Proprietary(kNotFound);
  if (!key->Create(keybd.Handle(), proto::kTableKeys[table])) return Proprietary(kReadFailed);
  return VSL_SUCCESS;
}

bool IsDefaultName(const WCHAR *name) {
  const WCHAR *expected = proto::kDefaultValueName;
  for (; *name != u'\0' && *expected != u'\0'; ++name, ++expected) {
    auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
    if (lower(*name) != lower(*expected)) return false;
  }
  // The loop stops at the end of the shorter string, so a name that merely begins like the default
  // name, or runs on past it, is refused here.
  return *name == u'\0' && *expected == u'\0';
}

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "0x" and exactly four hexadecimal digits of either case.
bool ParseEntryName(const WCHAR *name, DWORD length, WORD *scanCode) {
  // The x must be lower case: "0X001D" is refused, while "0x001d" and "0x001D" both give 29.
  if (length != proto::kEntryNameChars || name[0] != u'0' || name[1] != u'x') return false;
  DWORD value = 0;
  for (DWORD i = 2; i < length; ++i) {
    const int d = HexDigit(name[i]);
    if (d < 0) return false;
    // Each digit moves the earlier ones up four bits: for "0x013A" value goes 0, 1, 0x13, 0x13A.
    // Four digits cannot exceed 0xFFFF, so the cast to WORD loses nothing.
    value = value << 4 | static_cast<DWORD>(d);
  }
  *scanCode = static_cast<WORD>(value);
  return true;
}

// The reverse of ParseEntryName: 0x1D becomes "0x001D". Registry value names ignore case, so this
// also reaches a value stored as "0x001d".
void EntryName(WORD scanCode, WCHAR (&name)[proto::kEntryNameChars + 1]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  name[0] = u'0';
  name[1] = u'x';
  for (int i = 0; i < 4; ++i) name[2 + i] = static_cast<WCHAR>(kDigits[(scanCode >> (12 - 4 * i)) & 0xF]);
  name[6] = u'\0';
}

// An array this library allocated for a caller, released unless handed out.
class LocalArray {
 public:
  ~LocalArray() {
    if (p_ != nullptr) LocalFree(p_);
  }
  bool Allocate(DWORD count) {
    if (count > 0xFFFFFFFFu / sizeof(Entry)) return false;
    // With LMEM_FIXED the handle is the address itself, so get() can cast it without LocalLock.
    // Call this once per object, as it overwrites p_ without freeing.
    p_ = LocalAlloc(LMEM_FIXED, static_cast<UINT>(count * sizeof(Entry)));
    return p_ != nullptr;
  }
  Entry *get() const { return static_cast<Entry *>(p_); }
  Entry *Release() { return static_cast<Entry *>(std::exchange(p_, nullptr)); }

 private:
  HLOCAL p_ = nullptr;
};

// Reads one table (no support check). With *entries null the array is
// allocated here; otherwise *count is its capacity. Never writes past the
// number of values the key reported, whatever happens to it meanwhile.
SdkErrorCode ReadTable(int table, DWORD *count, Entry **entries) {
  if (count == nullptr || entries == nullptr) return Proprietary(kBadParameter);
  RegKey key;
  if (SdkErrorCode rc = OpenTableKey(table, &key); rc != VSL_SUCCESS) return rc;
  DWORD values = 0;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(key.Handle(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return Proprietary(kReadFailed);
  // *entries stays untouched here, so a caller who passed null still has null and nothing to free.
  if (values == 0) {
    *count = 0;
    return VSL_SUCCESS;
  }
  if (longestName < proto::kEntryNameChars) return Proprietary(kCorruptData);
  LocalArray allocated;
  Entry *out = *entries;
  // A caller's array needs room for all the key's values, the default one included, though that
  // one gives no entry. With too little room *count is left unchanged.
  if (out == nullptr) {
    if (!allocated.Allocate(values)) return VSL_E_NOT_ENOUGH_MEMORY;
    out = allocated.get();
  } else if (*count < values) {
    return Proprietary(kWrongSize);
  }
  // Registry names are at most 255 characters, so a name always fits and a
  // value that does not is too long in its data.
  WCHAR name[256];
  // found can lag behind index but not pass it, so values added to the key during the loop cannot
  // push it past the array. Clearing *count next means a failure in the loop reports no entries.
  DWORD found = 0;
  *count = 0;
  for (DWORD index = 0; index < values; ++index) {
    DWORD nameChars = static_cast<DWORD>(std::size(name));
    DWORD type = 0;
    DWORD data = 0;
    DWORD dataBytes = sizeof data;
    const LONG rc = RegEnumValueW(key.Handle(), index, name, &nameChars, nullptr, &type,
                                  reinterpret_cast<BYTE *>(&data), &dataBytes);
    if (rc == ERROR_NO_MORE_ITEMS) break;  // values removed meanwhile
    // The data is longer than four bytes. The default value may hold anything, such as a long
    // string, and is passed over; under another name it makes the table corrupt.
    if (rc == ERROR_MORE_DATA) {
      if (!IsDefaultName(name)) return Proprietary(kCorruptData);
      continue;
    }
    if (rc != ERROR_SUCCESS) return Proprietary(kReadFailed);
    if (IsDefaultName(name)) continue;
    if (type != REG_DWORD || dataBytes != sizeof data) return Proprietary(kCorruptData);
    WORD scanCode = 0;
    // One value with a foreign name fails the whole read instead of being skipped.
    if (!ParseEntryName(name, nameChars, &scanCode)) return Proprietary(kBadData);
    Entry &e = out[found++];
    e.scanCode = scanCode;
    e.remapping.virtualKey = proto::EntryData(data);
    e.remapping.function = proto::EntryFunction(data);
    // LocalAlloc does not clear memory requested with LMEM_FIXED, so this field has to be set too.
    e.remapping.unused = 0;
  }
  *count = found;
  // Handed over after the last point of failure. A key that held just a default value gives an
  // array with a count of 0, which still has to be freed.
  if (allocated.get() != nullptr) *entries = allocated.Release();
  return VSL_SUCCESS;
}

// Reads a table into an owned vector.
SdkErrorCode ReadTable(int table, std::vector<Entry> *out) {
  DWORD count = 0;
  Entry *entries = nullptr;
  const SdkErrorCode rc = ReadTable(table, &count, &entries);
  out->clear();
  // Tests the pointer and not the count, since an array can come back with no entries. After a
  // failure the pointer is still null and out stays empty.
  if (entries != nullptr) {
    out->assign(entries, entries + count);
    LocalFree(entries);
  }
  return rc;
}

bool EntryFits(const Entry &e, DWORD tableSize) {
  const WORD scanCode = e.scanCode;
  const BYTE function = e.remapping.function;
  const WORD data = e.remapping.virtualKey;
  if (scanCode != proto::kSkipScanCode && scanCode >= tableSize) return false;
  if (function >= proto::kFunctionCount) return false;
  if (function == proto::kMacro && (data < proto::kMacroFirst || data > proto::kMacroLast)) return false;
  return true;
}

// A null array is refused even when count is 0, so SetDirect needs a real pointer to empty a
// table. One entry that does not fit fails the whole set, and as callers validate before they
// write, the table is then unchanged.
SdkErrorCode Validate(const Entry *entries, DWORD count) {
  if (entries == nullptr) return VSL_E_INVALID_ARG;
  DWORD size = 0;
  if (SdkErrorCode rc = ReadTableSize(&size); rc != VSL_SUCCESS) return rc;
  for (DWORD i = 0; i < count; ++i)
    if (!EntryFits(entries[i], size)) return VSL_E_INVALID_ARG;
  return VSL_SUCCESS;
}

// Writes validated entries (no support check, no notification).
SdkErrorCode WriteEntries(int table, const Entry *entries, DWORD count) {
  RegKey key;
  if (SdkErrorCode rc = OpenTableKey(table, &key); rc != VSL_SUCCESS) return rc;
  DWORD size = 0;
  if (SdkErrorCode rc = ReadTableSize(&size); rc != VSL_SUCCESS) return rc;
  // A failed write stops the loop with the earlier entries already stored. SetDirect then tries to
  // put the old table back; AddDirect returns the error as it is.
  for (DWORD i = 0; i < count; ++i) {
    const Entry &e = entries[i];
    const WORD scanCode = e.scanCode;
    // The size was read again above and may have shrunk since Validate. An entry now beyond it is
    // passed over without an error, like one with the skip code.
    if (scanCode == proto::kSkipScanCode || scanCode >= size || e.remapping.function >= proto::kFunctionCount) continue;
    WCHAR name[proto::kEntryNameChars + 1];
    EntryName(scanCode, name);
    const DWORD value = proto::EntryValue(e.remapping.virtualKey, e.remapping.function);
    if (RegSetValueExW(key.Handle(), name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) !=
        ERROR_SUCCESS)
      return Proprietary(kWriteFailed);
  }
  return VSL_SUCCESS;
}

// Empties a table (no support check, no notification).
SdkErrorCode EmptyTable(int table) {
  if (!ValidTable(table)) return Proprietary(kBadParameter);
  RegKey keybd;
  if (!keybd.Open(HKEY_LOCAL_MACHINE, proto::kKeybdKey, KEY_ALL_ACCESS)) return Proprietary(kNotFound);
  // The result is not needed: a missing key is as good as a deleted one, and a key that survived
  // is opened by the create call below, whose disposition then gives it away.
  RegDeleteKeyW(keybd.Handle(), proto::kTableKeys[table]);
  HKEY created = nullptr;
  DWORD disposition = 0;
  const LONG rc = RegCreateKeyExW(keybd.Handle(), proto::kTableKeys[table], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &created, &disposition);
  common::KeyHandle owned(created);
  if (rc != ERROR_SUCCESS || disposition != REG_CREATED_NEW_KEY) return Proprietary(kOther);
  return VSL_SUCCESS;
}

SdkErrorCode Notified() {
  return NotifyKeyboardParametersChanged() ? VSL_SUCCESS : Common(GetLastError());
}

SdkErrorCode AddDirect(int table, DWORD count, Entry **entries) {
  if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
  if (count == 0) return VSL_SUCCESS;
  const Entry *array = entries != nullptr ? *entries : nullptr;
  // All entries are checked before the first is written. Values already in the table stay, except
  // that one with the same scan code is overwritten.
  if (SdkErrorCode rc = Validate(array, count); rc != VSL_SUCCESS) return rc;
  if (SdkErrorCode rc = WriteEntries(table, array, count); rc != VSL_SUCCESS) return rc;
  return Notified();
}

SdkErrorCode RemoveAll(int table) {
  if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
  if (SdkErrorCode rc = EmptyTable(table); rc != VSL_SUCCESS) return rc;
  return Notified();
}

SdkErrorCode Remove(int table, WORD scanCode) {
  if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
  DWORD size = 0;
  if (ReadTableSize(&size) != VSL_SUCCESS) return Proprietary(kOther);
  // For the skip code nothing is deleted and the table number is not checked, but the notification
  // still goes out.
  if (scanCode != proto::kSkipScanCode) {
    if (scanCode >= size) return Proprietary(kBadParameter);
    RegKey key;
    if (SdkErrorCode rc = OpenTableKey(table, &key); rc != VSL_SUCCESS) return rc;
    WCHAR name[proto::kEntryNameChars + 1];
    EntryName(scanCode, name);
    // A scan code with no entry ends here too, so removing the same one twice fails the second
    // time.
    if (RegDeleteValueW(key.Handle(), name) != ERROR_SUCCESS) return Proprietary(kOther);
  }
  return Notified();
}

// A replace keeps the table whole: the old entries are read first and put
// back when the new ones cannot be written; a remove whose notification
// failed still goes on to the add, and its code is the one returned.
SdkErrorCode SetDirect(int table, DWORD count, Entry **entries) {
  const Entry *array = entries != nullptr ? *entries : nullptr;
  // Runs before the support check, so bad entries are reported as such even where remapping is not
  // supported. A bad table number is stopped in EmptyTable, before its delete.
  if (SdkErrorCode rc = Validate(array, count); rc != VSL_SUCCESS) return rc;
  if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
  std::vector<Entry> old;
  // A table that cannot be read, say because of one foreign value, can still be replaced, but then
  // there is nothing to put back.
  const bool haveOld = ReadTable(table, &old) == VSL_SUCCESS;
  if (SdkErrorCode rc = EmptyTable(table); rc != VSL_SUCCESS) return rc;
  const SdkErrorCode removed = Notified();
  if (count == 0) return removed;
  if (SdkErrorCode rc = WriteEntries(table, array, count); rc != VSL_SUCCESS) {
    // Emptied again first, as WriteEntries may have stored some of the new entries before it
    // failed.
    if (haveOld && EmptyTable(table) == VSL_SUCCESS) {
      WriteEntries(table, old.data(), static_cast<DWORD>(old.size()));
      Notified();
    }
    return rc;
  }
  const SdkErrorCode added = Notified();
  return removed != VSL_SUCCESS ? removed : added;
}

// --- object remaps ---------------------------------------------------------------

struct ObjectRemapRecord {
  int objectIndex;
  int table;
  WORD scanCode;
  WORD virtualKey;
  BYTE function;
};

// At most one record exists for each pair of table and scan code, because keyboard_AddObjectRemap
// removes the older one before it appends.
struct ObjectRemaps {
  std::vector<ObjectRemapRecord> records;  // in insertion order
  int nextIndex = 0;
};
using ObjectRemapState = common::ProcessState<ObjectRemaps>;

constexpr DWORD kBareInvalidParameter = ERROR_INVALID_PARAMETER;  // 87
constexpr DWORD kBareOutOfMemory = ERROR_OUTOFMEMORY;             // 14

// Four parallel arrays. The length of scanCodes is the number of entries; the others may be
// longer.
struct Snapshot {
  std::vector<DWORD> scanCodes, modifiers, virtualKeys, functions;
};

// All entries of the three tables, count first, then contents; a table that
// grows in between is counted again.
SdkErrorCode TakeSnapshot(Snapshot *s) {
  for (int attempt = 0;; ++attempt) {
    DWORD count = 0;
    SdkErrorCode rc = keyboard_getAllScancodeRemaps(&count, nullptr, nullptr, nullptr, nullptr);
    if (rc != VSL_SUCCESS) return rc;
    // At least one element, so that data() gives a real pointer even for empty tables: a null
    // array would turn the second call into another count.
    const std::size_t room = std::max<DWORD>(count, 1);
    s->scanCodes.assign(room, 0);
    s->modifiers.assign(room, 0);
    s->virtualKeys.assign(room, 0);
    s->functions.assign(room, 0);
    rc = keyboard_getAllScancodeRemaps(&count, s->scanCodes.data(), s->modifiers.data(), s->virtualKeys.data(),
                                       s->functions.data());
    if (rc == VSL_E_BUFFER_TOO_SMALL && attempt < 3) continue;
    // A second call that fails for another reason, or is still too small on the fourth attempt,
    // gives an empty snapshot and success; a failed count is passed on above.
    if (rc != VSL_SUCCESS) count = 0;
    s->scanCodes.resize(count);
    return VSL_SUCCESS;
  }
}

}  // namespace

int TableOfModifier(DWORD modifierId) {
  for (int t = 0; t < proto::kTableCount; ++t)
    if (proto::kTableModifierIds[t] == modifierId) return t;
  return -1;
}

BOOL NotifyKeyboardParametersChanged() {
  // Tick of this process's last pulse; a torn read only shortens one wait.
  static std::atomic<DWORD> lastPulse{0};
  // Tells a real tick from the initial 0, which would look like a recent pulse shortly after the
  // system starts.
  static std::atomic<bool> pulsed{false};
  {
    // Creating a semaphore under a name already in use opens the existing one and sets
    // ERROR_ALREADY_EXISTS, which must be read before another call changes the last error.
    KernelHandle first(CreateSemaphoreW(nullptr, 0, 1, proto::kParametersChangedName));
    const bool firstExisted = first.valid() && GetLastError() == ERROR_ALREADY_EXISTS;
    KernelHandle second(CreateSemaphoreW(nullptr, 0, 1, proto::kUnicodeParametersChangedName));
    const bool secondExisted = second.valid() && GetLastError() == ERROR_ALREADY_EXISTS;
    if (firstExisted && secondExisted) {
      // A release beyond the maximum fails: a change is already pending.
      ReleaseSemaphore(first.get(), 1, nullptr);
      ReleaseSemaphore(second.get(), 1, nullptr);
      return TRUE;
    }
  }  // what was made here goes again, so nobody mistakes it for the driver's
  KernelHandle event(OpenEventW(EVENT_ALL_ACCESS, FALSE, proto::kParametersChangedName));
  if (!event.valid()) return FALSE;
  // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it gives 32.
  // PulseEvent wakes just the threads waiting at that instant, so a waiter still busy with one
  // pulse would miss another that followed at once.
  if (pulsed.load() && GetTickCount() - lastPulse.load() <= proto::kPulseSpacingMs) Sleep(proto::kPulseSpacingMs);
  lastPulse.store(GetTickCount());
  pulsed.store(true);
  return PulseEvent(event.get());
}

}  // namespace vsl::keyboard

using namespace vsl::keyboard;
namespace kproto = vsl::proto::keyboard;
using vsl::common::Guarded;
using vsl::common::SdkGuarded;

extern "C" {

// If *entries was null on the way in, an array that comes back was made with LocalAlloc and is the
// caller's to release with LocalFree.
VSL_API SdkErrorCode keyboard_getScancodeRemapTableDirect(int table, DWORD *count, Entry **entries) {
  return SdkGuarded([&] {
    if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
    return ReadTable(table, count, entries);
  });
}

VSL_API SdkErrorCode keyboard_getScancodeRemapTable(int table, DWORD *count, WORD *scanCodes, WORD *virtualKeys,
                                                    BYTE *functions) {
  return SdkGuarded([&] {
    if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
    if (count == nullptr) return VSL_E_INVALID_ARG;
    std::vector<Entry> entries;
    if (SdkErrorCode rc = ReadTable(table, &entries); rc != VSL_SUCCESS) return rc;
    const DWORD n = static_cast<DWORD>(entries.size());
    // The count must match exactly; a larger one is answered in the same way. With three entries,
    // a call with *count 0 and null arrays sets it to 3, and a second call with 3 fills the
    // arrays.
    if (*count != n) {
      *count = n;
      return VSL_E_BUFFER_TOO_SMALL;
    }
    if (n == 0) return VSL_SUCCESS;
    if (scanCodes == nullptr || virtualKeys == nullptr || functions == nullptr) return VSL_E_INVALID_ARG;
    for (DWORD i = 0; i < n; ++i) {
      scanCodes[i] = entries[i].scanCode;
      virtualKeys[i] = entries[i].remapping.virtualKey;
      functions[i] = entries[i].remapping.function;
    }
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode keyboard_getAllScancodeRemaps(DWORD *count, DWORD *scanCodes, DWORD *modifiers,
                                                   DWORD *virtualKeys, DWORD *functions) {
  return SdkGuarded([&] {
    if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
    if (count == nullptr) return VSL_E_INVALID_ARG;
    std::vector<Entry> tables[kproto::kTableCount];
    DWORD total = 0;
    for (int t = 0; t < kproto::kTableCount; ++t) {
      if (SdkErrorCode rc = ReadTable(t, &tables[t]); rc != VSL_SUCCESS) return rc;
      total += static_cast<DWORD>(tables[t].size());
    }
    *count = total;
    if (scanCodes == nullptr || modifiers == nullptr || virtualKeys == nullptr || functions == nullptr)
      return VSL_SUCCESS;
    // The caller's arrays hold what was just counted and no more.
    const DWORD room = total;
    DWORD now = 0;
    for (int t = 0; t < kproto::kTableCount; ++t) {
      if (SdkErrorCode rc = ReadTable(t, &tables[t]); rc != VSL_SUCCESS) return rc;
      for (const Entry &e : tables[t]) {
        if (now < room) {
          scanCodes[now] = e.scanCode;
          modifiers[now] = kproto::kTableModifierIds[t];
          virtualKeys[now] = e.remapping.virtualKey;
          functions[now] = e.remapping.function;
        }
        // Goes on past room, so that *count ends as the number of entries found by this second
        // reading.
        ++now;
      }
    }
    *count = now;
    return now > room ? VSL_E_BUFFER_TOO_SMALL : VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode keyboard_AddScancodeRemap(int table, WORD scanCode, WORD virtualKey, BYTE function) {
  return SdkGuarded([&] {
    Entry e{};
    e.scanCode = scanCode;
    e.remapping.virtualKey = virtualKey;
    e.remapping.function = function;
    Entry *array = &e;
    return AddDirect(table, 1, &array);
  });
}

VSL_API SdkErrorCode keyboard_AddScancodeRemaps(...) { return VSL_E_INVALID_ARG; }

VSL_API SdkErrorCode keyboard_AddScancodeRemapsDirect(int table, DWORD count, Entry **entries) {
  return SdkGuarded([&] { return AddDirect(table, count, entries); });
}

VSL_API SdkErrorCode keyboard_SetScancodeRemap(int table, DWORD count, WORD *scanCodes, WORD *virtualKeys,
                                               BYTE *functions) {
  return SdkGuarded([&] {
    if (scanCodes == nullptr || virtualKeys == nullptr || functions == nullptr) return VSL_E_INVALID_ARG;
    // One spare element when count is 0, because Validate refuses a null array and an empty set
    // could then not clear the table.
    std::vector<Entry> entries(std::max<DWORD>(count, 1));
    for (DWORD i = 0; i < count; ++i) {
      entries[i].scanCode = scanCodes[i];
      entries[i].remapping.virtualKey = virtualKeys[i];
      entries[i].remapping.function = functions[i];
      entries[i].remapping.unused = 0;
    }
    Entry *array = entries.data();
    return SetDirect(table, count, &array);
  });
}

VSL_API SdkErrorCode keyboard_SetScancodeRemapDirect(int table, DWORD count, Entry **entries) {
  return SdkGuarded([&] { return SetDirect(table, count, entries); });
}

VSL_API SdkErrorCode keyboard_RemoveScancodeRemap(int table, WORD scanCode) {
  return SdkGuarded([&] { return Remove(table, scanCode); });
}

VSL_API SdkErrorCode keyboard_RemoveAllScancodeRemaps(int table) {
  return SdkGuarded([&] { return RemoveAll(table); });
}

VSL_API int keyboard_GetObjectIndex(void) {
  auto state = ObjectRemapState::Lock();
  // The lock keeps two threads from getting the same number; the first one handed out is 0.
  return state->nextIndex++;
}

VSL_API DWORD keyboard_AddObjectRemap(int objectIndex, int modifier, WORD scanCode, WORD virtualKey, BYTE function) {
  return Guarded<DWORD>(kBareOutOfMemory, ERROR_GEN_FAILURE, [&]() -> DWORD {
    const int table = TableOfModifier(static_cast<DWORD>(modifier));
    if (table < 0) return kBareInvalidParameter;
    // A bad entry changes nothing: checked before the old entry goes.
    if (!RemapSupported()) return VSL_E_NOT_SUPPORTED;
    Entry e{};
    e.scanCode = scanCode;
    e.remapping.virtualKey = virtualKey;
    e.remapping.function = function;
    if (SdkErrorCode rc = Validate(&e, 1); rc != VSL_SUCCESS) return rc;
    const ObjectRemapRecord record{objectIndex, table, scanCode, virtualKey, function};
    // The result is ignored, as there may be no entry to remove, which counts as a failure there.
    keyboard_RemoveScancodeRemap(table, scanCode);
    if (SdkErrorCode rc = keyboard_AddScancodeRemap(table, scanCode, virtualKey, function); rc != VSL_SUCCESS)
      return rc;
    auto state = ObjectRemapState::Lock();
    auto &records = state->records;
    // The newest owner takes the key over: an older record for the same table and scan code goes,
    // whichever object it belonged to, so that object's restore will not remove this entry.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const ObjectRemapRecord &r) { return r.table == table && r.scanCode == scanCode; }),
                  records.end());
    records.push_back(record);
    return VSL_SUCCESS;
  });
}

VSL_API DWORD keyboard_RemoveObjectRemap(int modifier, WORD scanCode) {
  return Guarded<DWORD>(kBareOutOfMemory, ERROR_GEN_FAILURE, [&]() -> DWORD {
    const int table = TableOfModifier(static_cast<DWORD>(modifier));
    if (table < 0) return kBareInvalidParameter;
    // The record is dropped after the registry entry is gone, whichever object added it; on
    // failure it stays.
    if (SdkErrorCode rc = keyboard_RemoveScancodeRemap(table, scanCode); rc != VSL_SUCCESS) return rc;
    auto state = ObjectRemapState::Lock();
    auto &records = state->records;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const ObjectRemapRecord &r) { return r.table == table && r.scanCode == scanCode; }),
                  records.end());
    return VSL_SUCCESS;
  });
}

// Forgets the object's records but leaves its entries in the registry, so a later restore for this
// index finds nothing to take out.
VSL_API void keyboard_RemoveObjectIndex(int objectIndex) {
  auto state = ObjectRemapState::Lock();
  auto &records = state->records;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const ObjectRemapRecord &r) { return r.objectIndex == objectIndex; }),
                records.end());
}

VSL_API DWORD keyboard_RestoreObjectRemaps(int objectIndex) {
  return Guarded<DWORD>(kBareOutOfMemory, ERROR_GEN_FAILURE, [&]() -> DWORD {
    Snapshot s;
    if (SdkErrorCode rc = TakeSnapshot(&s); rc != VSL_SUCCESS) return rc;
    auto state = ObjectRemapState::Lock();
    auto &records = state->records;
    for (auto it = records.begin(); it != records.end();) {
      if (it->objectIndex != objectIndex) {
        ++it;
        continue;
      }
      // Only what still reads as this object left it is taken out: a key
      // another owner changed since keeps that owner's entry.
      for (std::size_t i = 0; i < s.scanCodes.size(); ++i) {
        // An unknown modifier id gives -1, which matches no record. All four values must agree: if
        // the object mapped 0x3A to 0x11 and the table now has 0x1B there, the entry stays.
        if (TableOfModifier(s.modifiers[i]) == it->table && s.scanCodes[i] == it->scanCode &&
            s.virtualKeys[i] == it->virtualKey && s.functions[i] == it->function)
          keyboard_RemoveScancodeRemap(it->table, it->scanCode);
      }
      // The record goes whether or not its entry was removed; erase already returns the next one.
      it = records.erase(it);
    }
    return VSL_SUCCESS;
  });
}

VSL_API DWORD keyboard_RemoveAllObjectRemaps(void) {
  // Empties whole tables, including entries that no object recorded.
  for (int t = 0; t < kproto::kTableCount; ++t) keyboard_RemoveAllScancodeRemaps(t);
  ObjectRemapState::Lock()->records.clear();
  return VSL_SUCCESS;
}

}  // extern "C"
