// Remap tables and object remaps against the emulated keyboard: what lands in
// the registry, what the keyboard reloads, and every refusal.
#include <cstdio>

#include <gtest/gtest.h>

#include "VslSdkCommon/keyboard.h"
#include "keyboard/keyboard_fixture.h"
#include "keyboard/keyboard_internal.h"

namespace {

using kbtest::Dword;
using kbtest::KeyboardTest;
using kbtest::RawValue;
using Entry = VslKeyboardTableEntry;
namespace kproto = vsl::proto::keyboard;

// Puts n into the low half of a fixed base, so Prop(3) is 0xE7030003. Keep n within 16 bits, or it
// would change the upper half too.
constexpr SdkErrorCode Prop(DWORD n) { return 0xE7030000u | n; }

// The entry starts zeroed, so the unused byte stays 0 unless a test sets it. The data word goes
// into virtualKey whatever the function is; with kMacro it carries the macro number.
Entry E(WORD scan, WORD data, BYTE function) {
  Entry e{};
  e.scanCode = scan;
  e.remapping.virtualKey = data;
  e.remapping.function = function;
  return e;
}

// The vector is taken by value, so p points into a copy that lives until the call returns. An
// empty vector may give a null p, which is why the tests for null arrays and zero counts call the
// library directly.
SdkErrorCode Add(int table, std::vector<Entry> entries) {
  Entry *p = entries.data();
  return keyboard_AddScancodeRemapsDirect(table, static_cast<DWORD>(entries.size()), &p);
}

// Passes its array as Add does, but the call replaces the table instead of merging into it.
SdkErrorCode Set(int table, std::vector<Entry> entries) {
  Entry *p = entries.data();
  return keyboard_SetScancodeRemapDirect(table, static_cast<DWORD>(entries.size()), &p);
}

// The table as the library reads it, "scan:data:function".
std::vector<std::string> Read(int table, SdkErrorCode *rc = nullptr) {
  // Starting from a null pointer asks the library to allocate the array, which Read then owns. A
  // non-null pointer would be taken as the caller's own buffer.
  DWORD count = 0;
  Entry *entries = nullptr;
  const SdkErrorCode r = keyboard_getScancodeRemapTableDirect(table, &count, &entries);
  // Without rc a caller cannot tell a refused read from an empty table, since both can come back
  // as an empty vector.
  if (rc != nullptr) *rc = r;
  std::vector<std::string> out;
  for (DWORD i = 0; i < count && entries != nullptr; ++i) {
    // The longest text is FFFF:FFFF:255, 13 characters and a terminator, so 32 is ample. The scan
    // code and data print as hex without leading zeros and the function as decimal: 0x1E, 0x41 and
    // 8 give 1E:41:8.
    char s[32];
    std::snprintf(s, sizeof s, "%X:%X:%u", entries[i].scanCode, entries[i].remapping.virtualKey,
                  entries[i].remapping.function);
    out.push_back(s);
  }
  if (entries != nullptr) {
    // LocalFree returns null on success, so this also proves that the array came from the local
    // heap.
    EXPECT_EQ(LocalFree(entries), nullptr);
  }
  return out;
}

TEST_F(KeyboardTest, AddedEntriesAreNamedByScanCodeAndReloadedByTheKeyboard) {
  InstallKeyboard();
  // Taken before the change, because a count read afterwards might already include the reload the
  // test waits for.
  const uint64_t reloads = keyboard->Reloads();
  // F1 (0x3B) sends VK 0x75 instead; an entry with the skip code writes nothing.
  ASSERT_EQ(Add(kproto::kTableNormal, {E(0x3B, 0x75, kproto::kSendCode), E(0xFFFF, 1, 1), E(0x1E, 0x41, 8)}), 0u);
  // The value name is 0x and four upper-case hex digits. The DWORD holds the function in bits 16
  // to 23 and the data in the low 16 bits, so function 8 with 0x41 becomes 0x080041. The entry
  // with 0xFFFF leaves no value.
  EXPECT_EQ(Values(kproto::kTableNormal), (std::vector<std::string>{"0x001E=0x080041", "0x003B=0x090075"}));
  ASSERT_TRUE(Reloaded(reloads));
  auto f1 = keyboard->Resolve(0x3B, kproto::kTableNormal);
  ASSERT_TRUE(f1);
  EXPECT_EQ(f1->data, 0x75);
  EXPECT_TRUE(f1->remapped);
  EXPECT_EQ(Read(kproto::kTableNormal), (std::vector<std::string>{"1E:41:8", "3B:75:9"}));
  // Overwriting keeps one value per scan code.
  ASSERT_EQ(keyboard_AddScancodeRemap(kproto::kTableNormal, 0x3B, 0x76, kproto::kSendCode), 0u);
  EXPECT_EQ(Read(kproto::kTableNormal), (std::vector<std::string>{"1E:41:8", "3B:76:9"}));
  // An Orange remap applies with Orange only.
  ASSERT_EQ(keyboard_AddScancodeRemap(kproto::kTableOrange, 0x02, 0x70, kproto::kSendCode), 0u);
  // The add can return before the keyboard has taken in the new table, so the result is polled
  // for.
  ASSERT_TRUE(Eventually([&] { return keyboard->Resolve(0x02, kproto::kTableOrange)->data == 0x70; }));
  // Without the modifier the key still gives its usual character, so the Orange entry did not
  // reach the Normal table.
  EXPECT_EQ(keyboard->Resolve(0x02, kproto::kTableNormal)->data, u'1');
}

// One row of the read test: raw registry values, the code the read must return and the entries in
// the format of Read. The name becomes the suffix of the test's name, so it must be unique and
// made of characters gtest accepts there.
struct ReadCase {
  const char *name;
  std::vector<RawValue> values;
  SdkErrorCode expected;
  std::vector<std::string> entries;
};

// KeyboardTest is not parameterised itself, so WithParamInterface supplies GetParam beside the
// fixture.
class TableReadTest : public KeyboardTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TableReadTest, ReadsWhatTheDriverWouldAndRefusesTheRestWhole) {
  InstallKeyboard();
  // The values go into the key directly and not through the add functions, so a row can hold
  // names, types and sizes that an add would not produce.
  for (const RawValue &v : GetParam().values) Put(kproto::kTableBlue, v);
  SdkErrorCode rc = 0;
  const auto entries = Read(kproto::kTableBlue, &rc);
  EXPECT_EQ(rc, GetParam().expected);
  // For a refused table this list is empty even where a well-formed value sits beside the bad one:
  // a caller gets the whole table or nothing.
  EXPECT_EQ(entries, GetParam().entries);
}

// Four bytes is the size a DWORD would have, so the type alone sets this value apart from a good
// one.
RawValue Text(const std::u16string &name) { return {name, REG_SZ, {'x', 0, 0, 0}}; }

// The rows fix which code a bad table gives. Names of the wrong form give Prop(9): a capital X,
// three digits or seven characters. A value of the wrong type or size gives Prop(8), and so does a
// key whose one name has just four characters. Among the good rows, 0x0A0042 reads as 10:42:10
// because the function 0x0A prints in decimal, and 0xFF090041 reads as 41:9 because the top byte
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Values, TableReadTest,
    ::testing::Values(
        ReadCase{"Empty", {}, 0, {}},
        ReadCase{"LowerCaseDigits", {Dword(u"0x00ab", 0x090041)}, 0, {"AB:41:9"}},
        ReadCase{"DefaultSkipped", {Dword(u"Default", 7), Dword(u"0x0010", 0x0A0042)}, 0, {"10:42:10"}},
        ReadCase{"TopByteIgnored", {Dword(u"0x0010", 0xFF090041)}, 0, {"10:41:9"}},
        ReadCase{"CapitalX", {Dword(u"0x0010", 1), Dword(u"0X0011", 1)}, Prop(9), {}},
        ReadCase{"ThreeDigitsBesideGoodOnes", {Dword(u"0x0010", 1), Dword(u"0x011", 1)}, Prop(9), {}},
        ReadCase{"SevenCharacters", {Dword(u"0x00100", 1)}, Prop(9), {}},
        ReadCase{"OnlyShortNames", {Dword(u"0x11", 1)}, Prop(8), {}},
        ReadCase{"TextValue", {Text(u"0x0010")}, Prop(8), {}},
        ReadCase{"ShortData", {RawValue{u"0x0010", REG_DWORD, {1, 0}}}, Prop(8), {}},
        ReadCase{"LongData", {RawValue{u"0x0010", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}}}, Prop(8), {}}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(KeyboardTest, CallerArraysMustHoldEveryValueOfTheKey) {
  InstallKeyboard();
  Put(kproto::kTableNormal, Dword(u"Default", 0));
  Put(kproto::kTableNormal, Dword(u"0x0002", 0x090031));
  Entry buffer[2] = {};
  Entry *p = buffer;
  DWORD count = 1;  // two values, one of them "Default"
  // Just one entry would come back, yet room for one is refused: the Default value is counted when
  // the buffer is checked and skipped when it is filled.
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(kproto::kTableNormal, &count, &p), Prop(20));
  count = 2;
  ASSERT_EQ(keyboard_getScancodeRemapTableDirect(kproto::kTableNormal, &count, &p), 0u);
  // On success count changes meaning, from the room offered (2) to the entries stored (1).
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0].scanCode, 2);
  // The pointer is unchanged, so the library used the caller's buffer and there is nothing to
  // free.
  EXPECT_EQ(p, buffer);

  // The parallel form wants the exact count and says what it is.
  WORD scans[3], keys[3];
  BYTE functions[3];
  count = 3;
  // Three slots are more than the table needs, but the same code comes back as for too few. The
  // count written back leaves Default out, unlike the check of the direct form, and a second call
  // with it succeeds.
  EXPECT_EQ(keyboard_getScancodeRemapTable(kproto::kTableNormal, &count, scans, keys, functions), VSL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(keyboard_getScancodeRemapTable(kproto::kTableNormal, &count, scans, keys, functions), 0u);
  // The stored 0x090031 splits into key 0x31 and function 9.
  EXPECT_EQ(keys[0], 0x31);
  EXPECT_EQ(functions[0], 9);

  // Null pointers and other tables.
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(kproto::kTableNormal, nullptr, &p), Prop(3));
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(kproto::kTableNormal, &count, nullptr), Prop(3));
  // The tables are 0 to 2, so 3 and -1 are the nearest numbers outside at either end.
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(3, &count, &p), Prop(3));
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(-1, &count, &p), Prop(3));
}

TEST_F(KeyboardTest, BadEntriesAreRefusedBeforeAnythingIsWritten) {
  // With this size the scan codes run from 0 to 0x5F. That makes 0x60 the first one refused and
  // 0x5F the last one accepted.
  InstallKeyboard("mapping_table_size = 0x60\n");
  const uint64_t reloads = keyboard->Reloads();
  // Each entry has one fault: a scan code equal to the table size, function 31, and macro numbers
  // 0 and 16, which lie just outside 1 to 15.
  struct Bad {
    Entry entry;
  } cases[] = {{E(0x60, 1, 9)}, {E(0x10, 1, 31)}, {E(0x10, 0, kproto::kMacro)}, {E(0x10, 16, kproto::kMacro)}};
  // A good entry goes first in each call. Had the library checked and wrote entry by entry, 0x0005
  // would be in the registry by the time the bad one was met, and the check for an empty table
  // below would fail.
  for (const Bad &c : cases)
    EXPECT_EQ(Add(kproto::kTableNormal, {E(0x05, 1, 9), c.entry}), VSL_E_INVALID_ARG) << c.entry.scanCode;
  EXPECT_TRUE(Values(kproto::kTableNormal).empty());
  // Null arrays: refused, except that an empty add succeeds before it looks.
  Entry *none = nullptr;
  EXPECT_EQ(keyboard_AddScancodeRemapsDirect(0, 1, &none), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_AddScancodeRemapsDirect(0, 1, nullptr), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_AddScancodeRemapsDirect(0, 0, nullptr), 0u);
  // Unlike an add, a set with count 0 has work to do, as it empties the table, and it insists on a
  // non-null pointer first.
  EXPECT_EQ(keyboard_SetScancodeRemapDirect(0, 0, nullptr), VSL_E_INVALID_ARG);
  WORD w = 0;
  BYTE b = 0;
  // One missing array is enough for a refusal, even with a count of 0.
  EXPECT_EQ(keyboard_SetScancodeRemap(0, 0, &w, nullptr, &b), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_AddScancodeRemaps(), VSL_E_INVALID_ARG);
  // The entry itself is good, so the code comes from the table number: Prop(3), not the invalid
  // argument code of a bad entry.
  EXPECT_EQ(Add(3, {E(0x05, 1, 9)}), Prop(3));
  // Macros 1 and 15 and the last scan code are fine.
  EXPECT_EQ(Add(kproto::kTableNormal, {E(0x5F, 1, kproto::kMacro), E(0x10, 15, kproto::kMacro)}), 0u);
  EXPECT_TRUE(Reloaded(reloads));
}

TEST_F(KeyboardTest, RemovingEntriesAndTables) {
  InstallKeyboard();
  ASSERT_EQ(Add(kproto::kTableBlue, {E(0x10, 1, 9), E(0x11, 2, 9)}), 0u);
  uint64_t reloads = keyboard->Reloads();
  // A code within range but without an entry and a code out of range give different errors, so
  // callers can tell them apart.
  EXPECT_EQ(keyboard_RemoveScancodeRemap(kproto::kTableBlue, 0x12), Prop(1));  // no such entry
  EXPECT_EQ(keyboard_RemoveScancodeRemap(kproto::kTableBlue, 0x80), Prop(3));  // not below the size
  ASSERT_EQ(keyboard_RemoveScancodeRemap(kproto::kTableBlue, 0x10), 0u);
  EXPECT_EQ(Values(kproto::kTableBlue), (std::vector<std::string>{"0x0011=0x090002"}));
  ASSERT_TRUE(Reloaded(reloads));
  // The skip code removes nothing and still tells the keyboard.
  reloads = keyboard->Reloads();
  EXPECT_EQ(keyboard_RemoveScancodeRemap(kproto::kTableBlue, 0xFFFF), 0u);
  EXPECT_TRUE(Reloaded(reloads));
  ASSERT_EQ(keyboard_RemoveAllScancodeRemaps(kproto::kTableBlue), 0u);
  EXPECT_TRUE(Values(kproto::kTableBlue).empty());
  EXPECT_EQ(keyboard_RemoveAllScancodeRemaps(5), Prop(3));
}

TEST_F(KeyboardTest, ReplacingATableKeepsItWholeOnABadEntry) {
  InstallKeyboard();
  ASSERT_EQ(Add(kproto::kTableOrange, {E(0x10, 1, 9), E(0x11, 2, 9)}), 0u);
  // The first new entry is good and the second has function 40. The old entries survive because
  // the whole list is checked before the table is cleared.
  EXPECT_EQ(Set(kproto::kTableOrange, {E(0x12, 3, 9), E(0x13, 4, 40)}), VSL_E_INVALID_ARG);
  EXPECT_EQ(Read(kproto::kTableOrange), (std::vector<std::string>{"10:1:9", "11:2:9"}));
  ASSERT_EQ(Set(kproto::kTableOrange, {E(0x12, 3, 9)}), 0u);
  // The old 0x10 and 0x11 are gone: a set does not merge.
  EXPECT_EQ(Read(kproto::kTableOrange), (std::vector<std::string>{"12:3:9"}));
  WORD scans[] = {0x20, 0x21};
  WORD keys[] = {5, 6};
  BYTE functions[] = {9, 7};
  // Element i of the three arrays makes one entry, so 0x20, 5 and 9 read back as 20:5:9.
  ASSERT_EQ(keyboard_SetScancodeRemap(kproto::kTableOrange, 2, scans, keys, functions), 0u);
  EXPECT_EQ(Read(kproto::kTableOrange), (std::vector<std::string>{"20:5:9", "21:6:7"}));
  // Count 0 still needs a pointer to a real array, so an unused entry stands behind it.
  Entry none{};
  Entry *empty = &none;
  ASSERT_EQ(keyboard_SetScancodeRemapDirect(kproto::kTableOrange, 0, &empty), 0u);  // empties it
  EXPECT_TRUE(Read(kproto::kTableOrange).empty());
}

TEST_F(KeyboardTest, AllTablesComeInTableOrderWithTheirModifierIds) {
  InstallKeyboard();
  // The tables are filled as Blue, Normal, Orange, so the order checked below cannot come from the
  // order of the adds.
  ASSERT_EQ(Add(kproto::kTableBlue, {E(0x30, 3, 9)}), 0u);
  ASSERT_EQ(Add(kproto::kTableNormal, {E(0x10, 1, 9)}), 0u);
  ASSERT_EQ(Add(kproto::kTableOrange, {E(0x20, 2, 9), E(0x21, 22, 9)}), 0u);
  DWORD count = 0;
  // Null arrays with a valid count ask for the total over the three tables, here 1 + 2 + 1.
  ASSERT_EQ(keyboard_getAllScancodeRemaps(&count, nullptr, nullptr, nullptr, nullptr), 0u);
  ASSERT_EQ(count, 4u);
  // These arrays are DWORDs throughout, while the form for a single table takes WORDs and BYTEs.
  std::vector<DWORD> scans(count), mods(count), keys(count), functions(count);
  ASSERT_EQ(keyboard_getAllScancodeRemaps(&count, scans.data(), mods.data(), keys.data(), functions.data()), 0u);
  EXPECT_EQ(scans, (std::vector<DWORD>{0x10, 0x20, 0x21, 0x30}));
  // The tables are reported by modifier id and not by number: 0 for Normal, 0x71 for Orange and
  // 0x66 for Blue.
  EXPECT_EQ(mods, (std::vector<DWORD>{0, 0x71, 0x71, 0x66}));
  EXPECT_EQ(keys, (std::vector<DWORD>{1, 2, 22, 3}));
  EXPECT_EQ(keyboard_getAllScancodeRemaps(nullptr, nullptr, nullptr, nullptr, nullptr), VSL_E_INVALID_ARG);
}

TEST_F(KeyboardTest, AKeyboardThatCannotRemapRefusesEveryTableFunction) {
  InstallKeyboard("remap_supported = false\n");
  DWORD count = 0;
  Entry *p = nullptr;
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(0, &count, &p), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(keyboard_getAllScancodeRemaps(&count, nullptr, nullptr, nullptr, nullptr), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(keyboard_AddScancodeRemap(0, 0x10, 1, 9), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(keyboard_RemoveScancodeRemap(0, 0x10), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(keyboard_RemoveAllScancodeRemaps(0), VSL_E_NOT_SUPPORTED);
  EXPECT_EQ(Set(0, {E(0x10, 1, 9)}), VSL_E_NOT_SUPPORTED);
  // Looks into the registry through the fixture, because Read would itself be refused on this
  // keyboard.
  EXPECT_TRUE(Values(0).empty());
}

TEST_F(KeyboardTest, NoModuleOrNoQueryEntryCountsAsSupported) {
  // Both set-ups say remapping is unsupported but leave the library no way to ask: the first has
  // no module, the second a module that exports just the scan code function.
  for (const char *lines : {"module = false\n", "entry_points = [\"SCRemap_GetKeyboardScanCode\"]\n"}) {
    // The loop shares one fixture, so the keyboard of the pass before must go before the next is
    // installed.
    terminal.Uninstall();
    InstallKeyboard(std::string("remap_supported = false\n") + lines);
    EXPECT_EQ(keyboard_AddScancodeRemap(0, 0x10, 1, 9), 0u) << lines;
  }
}

TEST_F(KeyboardTest, WithoutTheKeyboardsKeyNothingIsWritten) {
  // A bare host: no KEYBD key, no driver.
  EXPECT_EQ(keyboard_AddScancodeRemap(0, 0x10, 1, 9), Prop(1));  // the size cannot be read
  DWORD count = 0;
  Entry *p = nullptr;
  // The add stops earlier, at the table size, and so reports Prop(1); reading and clearing a table
  // report Prop(4).
  EXPECT_EQ(keyboard_getScancodeRemapTableDirect(0, &count, &p), Prop(4));
  EXPECT_EQ(keyboard_RemoveAllScancodeRemaps(0), Prop(4));
}

TEST_F(KeyboardTest, AChangeNobodyHearsStaysAndReportsTheNotification) {
  InstallKeyboard("notify = \"none\"\n");
  // The Win32 error is carried in the low bits: ERROR_FILE_NOT_FOUND is 2, so the result is
  // 0xE7010002. A caller must not take this failure to mean that nothing was written, as the value
  // stays.
  EXPECT_EQ(keyboard_AddScancodeRemap(0, 0x10, 1, 9), 0xE7010000u | ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Values(0), (std::vector<std::string>{"0x0010=0x090001"}));
  // Nothing the failed notification made is left behind for a later driver.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kproto::kParametersChangedName), nullptr);
  // OpenEventW finds events only, so a semaphore left under the same name needs its own probe.
  // Creating one would then report ERROR_ALREADY_EXISTS.
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, kproto::kParametersChangedName);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(s);
}

TEST_F(KeyboardTest, EventNotificationsArePulsedAtLeast150MsApart) {
  InstallKeyboard("notify = \"event\"\n");
  ASSERT_EQ(keyboard_AddScancodeRemap(0, 0x10, 1, 9), 0u);
  // A pulse finds the keyboard only while it waits (not while it starts or
  // reloads): the spacing is there to let it come back to its wait.
  auto remapped = [&] {
    const auto action = keyboard->Resolve(0x10, 0);
    return action && action->remapped;
  };
  // Any single pulse may be missed, so up to 20 are sent until one has taken effect.
  for (int pulse = 0; pulse < 20 && !remapped(); ++pulse) {
    const uint64_t reloads = keyboard->Reloads();
    const DWORD start = GetTickCount();
    ASSERT_TRUE(vsl::keyboard::NotifyKeyboardParametersChanged());
    // The unsigned difference stays right even if the tick count wraps between the two readings.
    EXPECT_GE(GetTickCount() - start, 150u);
    // The wait is bounded and its result ignored: after a missed pulse no reload comes, and the
    // loop simply sends another.
    keyboard->WaitForReloads(reloads + 1, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(remapped());
  ASSERT_TRUE(vsl::keyboard::NotifyKeyboardParametersChanged());
  // The clock starts right after one notification, so the time measured is that of a second one
  // following at once.
  const DWORD start = GetTickCount();
  ASSERT_TRUE(vsl::keyboard::NotifyKeyboardParametersChanged());
  EXPECT_GE(GetTickCount() - start, 150u);
}

// --- object remaps ---------------------------------------------------------------

TEST_F(KeyboardTest, ObjectRemapsAreUndoneOnlyWhereTheirOwnerLeftThem) {
  InstallKeyboard();
  const int first = keyboard_GetObjectIndex();
  const int second = keyboard_GetObjectIndex();
  EXPECT_EQ(second, first + 1);
  // Both remap 0x10 in Orange: the second takes the key over.
  ASSERT_EQ(keyboard_AddObjectRemap(first, 0x71, 0x10, 1, 9), 0u);
  // Modifier id 0 stands for the Normal table, so the first object owns one entry in each of two
  // tables.
  ASSERT_EQ(keyboard_AddObjectRemap(first, 0, 0x11, 2, 9), 0u);
  ASSERT_EQ(keyboard_AddObjectRemap(second, 0x71, 0x10, 3, 9), 0u);
  // Someone else overwrites the first object's Normal remap.
  ASSERT_EQ(keyboard_AddScancodeRemap(0, 0x11, 2, 7), 0u);
  // Neither entry is still as the first object wrote it: 0x10 now has data 3, and 0x11 has
  // function 7 instead of 9 with the same data. The comparison must therefore include the
  // function. Leaving both alone still counts as success.
  EXPECT_EQ(keyboard_RestoreObjectRemaps(first), 0u);
  EXPECT_EQ(Read(0), (std::vector<std::string>{"11:2:7"}));
  EXPECT_EQ(Read(1), (std::vector<std::string>{"10:3:9"}));
  // The second object's entry is unchanged since it was written, so this time it is removed.
  EXPECT_EQ(keyboard_RestoreObjectRemaps(second), 0u);
  EXPECT_TRUE(Read(1).empty());
  // Restoring again finds no records.
  ASSERT_EQ(keyboard_AddScancodeRemap(1, 0x10, 3, 9), 0u);
  // The entry just added equals the one the second object once wrote. A record kept from the first
  // restore would match and delete it.
  EXPECT_EQ(keyboard_RestoreObjectRemaps(second), 0u);
  EXPECT_EQ(Read(1), (std::vector<std::string>{"10:3:9"}));
}

TEST_F(KeyboardTest, ObjectRemapRefusalsChangeNothing) {
  InstallKeyboard();
  const int owner = keyboard_GetObjectIndex();
  ASSERT_EQ(keyboard_AddObjectRemap(owner, 0x66, 0x10, 1, 9), 0u);
  // 0x70 is none of the modifier ids 0, 0x66 and 0x71. It gives a plain Win32 error, where a bad
  // function or macro number gives the library's own code.
  EXPECT_EQ(keyboard_AddObjectRemap(owner, 0x70, 0x10, 1, 9), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The refused remaps aim at the slot that already holds an entry, so removing the old one before
  // the check would show up below.
  EXPECT_EQ(keyboard_AddObjectRemap(owner, 0x66, 0x10, 1, 31), VSL_E_INVALID_ARG);
  EXPECT_EQ(keyboard_AddObjectRemap(owner, 0x66, 0x10, 0, kproto::kMacro), VSL_E_INVALID_ARG);
  EXPECT_EQ(Read(2), (std::vector<std::string>{"10:1:9"}));  // the old entry stays
  EXPECT_EQ(keyboard_RemoveObjectRemap(0x75, 0x10), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(keyboard_RemoveObjectRemap(0x66, 0x11), Prop(1));
  ASSERT_EQ(keyboard_RemoveObjectRemap(0x66, 0x10), 0u);
  EXPECT_TRUE(Read(2).empty());
}

TEST_F(KeyboardTest, ForgettingAnObjectKeepsItsRemapsAndRemoveAllEmptiesEveryTable) {
  InstallKeyboard();
  const int owner = keyboard_GetObjectIndex();
  ASSERT_EQ(keyboard_AddObjectRemap(owner, 0, 0x10, 1, 9), 0u);
  // This drops the records of the object and not its registry entries, so the restore that follows
  // has nothing to undo.
  keyboard_RemoveObjectIndex(owner);
  EXPECT_EQ(keyboard_RestoreObjectRemaps(owner), 0u);
  EXPECT_EQ(Read(0), (std::vector<std::string>{"10:1:9"}));
  // This entry belongs to no object, and it must go too: removing all object remaps clears the
  // tables, not just what was recorded.
  ASSERT_EQ(keyboard_AddScancodeRemap(2, 0x20, 1, 9), 0u);
  EXPECT_EQ(keyboard_RemoveAllObjectRemaps(), 0u);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(Read(t).empty()) << t;
}

TEST(KeyboardClasses, ExportedRecordsHaveTheirLayoutAndCopy) {
  Entry a = E(0x10, 0x41, 9);
  // Set by hand because E leaves it 0, which could not show whether the copy includes it.
  a.remapping.unused = 7;
  Entry b{};
  b = a;
  EXPECT_EQ(b.scanCode, 0x10);
  EXPECT_EQ(b.remapping.virtualKey, 0x41);
  EXPECT_EQ(b.remapping.function, 9);
  EXPECT_EQ(b.remapping.unused, 7);
  Entry array[2] = {};
  // Two words and two bytes with no padding make 6. Callers step through arrays the library fills,
  // so a change in this size would break them.
  EXPECT_EQ(reinterpret_cast<BYTE *>(&array[1]) - reinterpret_cast<BYTE *>(&array[0]), 6);
  VantorSolvane::Keyboard::KeyRemapper r1{}, r2{};
  r1.objectIndex = 5;
  r2 = r1;
  EXPECT_EQ(r2.objectIndex, 5);
}

}  // namespace
