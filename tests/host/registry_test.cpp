// The registry API: keys, values, enumeration, deletion and handles, as the
// library's settings, the keyboard tables and the Java registry class use them.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry_support.h"
#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

using regtest::Create;
using regtest::Key;

// The stored size is the vector's length in bytes and nothing is appended, so a text value gets a
// terminator only if the caller put one in. An empty vector passes size 0, perhaps with a null
// pointer, which the API takes as an empty value.
LONG SetBytes(HKEY k, const char16_t *name, DWORD type, const std::vector<BYTE> &data) {
  return RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Stores the number's four bytes as they lie in memory. The tests compare them low byte first, so
// 2 is expected back as {2, 0, 0, 0}.
LONG SetDword(HKEY k, const char16_t *name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
}

// Copies the UTF-16 code units as raw bytes and adds two zero bytes as the terminator.
// Wide(u"four") is therefore 4 * 2 + 2 = 10 bytes; with terminator false it would be 8.
std::vector<BYTE> Wide(const std::u16string &s, bool terminator = true) {
  std::vector<BYTE> out(reinterpret_cast<const BYTE *>(s.data()), reinterpret_cast<const BYTE *>(s.data() + s.size()));
  if (terminator) out.insert(out.end(), {0, 0});
  return out;
}

// The starting rc and type are values no test expects, so a field that a call left alone cannot
// pass for an answer.
struct Read {
  LONG rc = -1;
  DWORD type = 0xFFFF;
  std::vector<BYTE> data;
};

// Reads a value in two calls: the first, without a buffer, learns the type and size, and the
// second fetches the bytes. If the first fails, its code is returned with data still empty, so
// callers must look at rc before data.
Read Query(HKEY k, const char16_t *name) {
  Read r;
  DWORD size = 0;
  r.rc = RegQueryValueExW(k, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  r.data.resize(size);
  r.rc = RegQueryValueExW(k, name, nullptr, &r.type, r.data.data(), &size);
  // The second call writes size again; the vector follows it, so data.size() is the size the
  // registry reported last.
  r.data.resize(size);
  return r;
}

class RegistryTest : public vsltest::HostTest {};

TEST_F(RegistryTest, CreateOpenAndCloseCountHandles) {
  // The counts below are compared with this starting value, so the test does not depend on how
  // many handles were live before it.
  DWORD base = VslHostLiveHandleCount();
  {
    Key k;
    DWORD disp = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Vsl\\Test", &k, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    EXPECT_NE(k.get(), nullptr);
    // Handles travel in 32-bit fields.
    EXPECT_LE(reinterpret_cast<uintptr_t>(k.get()), 0xFFFFFFFFu);
    EXPECT_EQ(VslHostLiveHandleCount(), base + 1);

    Key again;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Vsl\\Test", &again, &disp), ERROR_SUCCESS);
    // The second create finds the key made above, so the disposition must change from created to
    // opened.
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    Key opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vsl", 0, KEY_READ, opened.out()), ERROR_SUCCESS);
    // Three handles are live now: k, again and opened. Though k and again name the same key, each
    // open counts as a handle of its own.
    EXPECT_EQ(VslHostLiveHandleCount(), base + 3);
  }
  // The three Key objects ended with the block, so the count can be back at base only if each of
  // them closed its handle.
  EXPECT_EQ(VslHostLiveHandleCount(), base);
}

TEST_F(RegistryTest, OpenMissingKeyFailsAndClearsResult) {
  // Starts as a non-null value, so the null seen after the failed open must have been written by
  // the call.
  HKEY k = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  // The refusal is for the null result pointer, not the path; a missing path would give
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, BadHandlesAreRejected) {
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, u"A", &k), ERROR_SUCCESS);
  HKEY closed = k.get();
  Key probe;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, 0, probe.out()), ERROR_SUCCESS);
  HKEY stale = probe.get();
  // Closing by hand turns stale into a value that was a key handle a moment ago. The next line
  // empties probe so that it no longer holds the closed handle.
  ASSERT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
  *probe.out() = nullptr;

  // A non-key handle of the host (an event) is not a key either.
  HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  // Four ways to be wrong: null, a closed key, a live handle of another kind, and a number close
  // to the predefined roots that is not accepted as one.
  const HKEY bad[] = {nullptr, stale, reinterpret_cast<HKEY>(ev), reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000004u))};
  for (HKEY h : bad) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    DWORD size = 0;
    Key sub;
    // No value or key x exists either, so these calls must check the handle before they look up
    // the name; otherwise the answer would be ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegOpenKeyExW(h, u"x", 0, 0, sub.out()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(h, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(h, u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(h, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(h, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
  }
  // Succeeds only if RegCloseKey in the loop refused the event without closing it.
  EXPECT_TRUE(CloseHandle(ev));
  (void)closed;
}

TEST_F(RegistryTest, RootsWorkDirectlyAndCloseHarmlessly) {
  ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"AtRoot", 7), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"AtRoot").data.size(), 4u);
  HKEY same = nullptr;
  // Opening a root with no sub key gives back the root itself, not a new handle, so a plain HKEY
  // is enough here. An ordinary key behaves differently: the backslash test below expects a new
  // handle.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, 0, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // The value is still readable, so the successful close just before it had no effect on the root.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"AtRoot").rc, ERROR_SUCCESS);
  // Roots are separate trees.
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"AtRoot").rc, ERROR_FILE_NOT_FOUND);
  // A root that went through a Java int comes back sign-extended.
  if (sizeof(uintptr_t) == 8) {
    // The int32_t cast makes 0x80000002 negative, and widening it gives 0xFFFFFFFF80000002. The
    // lookup must still land on HKEY_LOCAL_MACHINE, where AtRoot was stored. With 32-bit pointers
    // the two values are the same, hence the size check around this.
    auto widened = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));
    EXPECT_EQ(Query(widened, u"AtRoot").rc, ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, NamesAreCaseBlindAndKeepTheFirstCase) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\MixedCase", &k), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), u"Value", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), u"VALUE", 2), ERROR_SUCCESS);  // the same value

  Key again;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase", 0, 0, again.out()), ERROR_SUCCESS);
  Read r = Query(again.get(), u"vAlUe");
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  // The write under VALUE replaced the data of Value: 2 is read back, not 1.
  EXPECT_EQ(r.data, (std::vector<BYTE>{2, 0, 0, 0}));

  WCHAR name[32];
  DWORD chars = 32;
  // Index 0 is the sole value at this point, so this has to come before the accented name is added
  // below. The name keeps the spelling of the first write although VALUE was written later.
  ASSERT_EQ(RegEnumValueW(again.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Value");
  // The call above replaced the capacity with the length of the name, so it must be set again
  // before chars is reused.
  chars = 32;
  // Expects Software to be the first key under the root, which relies on the test starting from an
  // empty registry. Opening it as SOFTWARE did not change the stored spelling.
  ASSERT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Software");
  // Latin-1 letters fold too.
  ASSERT_EQ(SetDword(k.get(), u"\u00e9t\u00e9", 3), ERROR_SUCCESS);
  EXPECT_EQ(Query(k.get(), u"\u00c9T\u00c9").rc, ERROR_SUCCESS);
}

TEST_F(RegistryTest, SubKeyPathsTolerateStrayBackslashes) {
  Key made;
  // The leading and trailing backslashes add no empty key names: what is made is Software\X, as
  // the first path in the loop shows.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"\\Software\\X\\", &made), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(made.get(), u"v", 5), ERROR_SUCCESS);
  for (const char16_t *path : {u"Software\\X", u"\\Software\\X", u"\\\\Software\\\\X", u"Software\\X\\"}) {
    SCOPED_TRACE(vsltest::ToUtf8(path));
    Key k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, k.out()), ERROR_SUCCESS);
    // Finding v proves that the path led to the same key and not just to some key that could be
    // opened.
    EXPECT_EQ(Query(k.get(), u"v").rc, ERROR_SUCCESS);
  }
  // An empty sub key opens the key again, as a new handle.
  for (const char16_t *empty : {static_cast<const char16_t *>(nullptr), u""}) {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(made.get(), empty, 0, 0, k.out()), ERROR_SUCCESS);
    // Two handles to one key must differ, so that closing k at the end of the round leaves made
    // usable for the next one.
    EXPECT_NE(k.get(), made.get());
    EXPECT_EQ(Query(k.get(), u"v").rc, ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, CreateRejectsBadNamesWithoutCreatingAnything) {
  // One character over the limit for a key name; okName below is exactly at it.
  std::u16string longName(256, u'a');
  std::u16string okName(255, u'b');
  Key k;
  // Parent alone would be a valid name. The whole path must be checked before the first key is
  // made, or a failed call would leave Parent behind; the probe below looks for just that.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, (u"Parent\\" + longName).c_str(), &k), ERROR_INVALID_PARAMETER);
  // A control character, here the newline, makes a key name invalid.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"Parent\\bad\nname", &k), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(k.get(), nullptr);
  Key probe;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Parent", 0, 0, probe.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, okName.c_str(), &k), ERROR_SUCCESS);
  // The name is fine here; the missing place for the resulting handle is what is refused.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Any", 0, nullptr, 0, 0, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

// One value to store and read back. The label becomes part of the test's name, so it must be
// unique and use only letters, digits and underscores.
struct TypeCase {
  const char *label;
  DWORD type;
  std::vector<BYTE> data;
};

class ValueTypes : public vsltest::HostTest, public ::testing::WithParamInterface<TypeCase> {};

// The registry must treat the data as plain bytes whatever the type says: no terminator added, no
// odd size rounded, no byte order changed and no unknown type refused.
TEST_P(ValueTypes, StoredBytesComeBackExactly) {
  const TypeCase &c = GetParam();
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Types", &k), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(k.get(), u"v", c.type, c.data), ERROR_SUCCESS);
  Read r = Query(k.get(), u"v");
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  EXPECT_EQ(r.type, c.type);
  EXPECT_EQ(r.data, c.data);
}

// The cases to keep are those that invite a correction: text without a terminator, text of three
// bytes, a big-endian number, a type number with no name and empty data. For empty data, Query's
// second call may pass a null buffer and so be another size query, which still succeeds.
INSTANTIATE_TEST_SUITE_P(
    All, ValueTypes,
    ::testing::Values(TypeCase{"sz", REG_SZ, Wide(u"hello")}, TypeCase{"sz_no_terminator", REG_SZ, Wide(u"abc", false)},
                      TypeCase{"sz_odd_size", REG_SZ, {0x41, 0x00, 0x42}}, TypeCase{"sz_empty", REG_SZ, {}},
                      TypeCase{"expand", REG_EXPAND_SZ, Wide(u"%WINDIR%\\x")},
                      TypeCase{"multi", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
                      TypeCase{"binary", REG_BINARY, {0x00, 0xFF, 0x10, 0x80}}, TypeCase{"dword", REG_DWORD, {0x2A, 0, 0, 0}},
                      TypeCase{"dword_be", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 2}},
                      TypeCase{"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}, TypeCase{"none", REG_NONE, {9}},
                      TypeCase{"other", 0x12345u, {1, 2}}, TypeCase{"binary_empty", REG_BINARY, {}}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return std::string(i.param.label); });

// Writes through a null name, then reads and deletes through an empty one, and finally looks with
// null again. This passes only if both spellings reach the same value.
TEST_F(RegistryTest, DefaultValueIsNullOrEmptyName) {
  ASSERT_EQ(SetDword(HKEY_CURRENT_USER, nullptr, 11), ERROR_SUCCESS);
  Read r = Query(HKEY_CURRENT_USER, u"");
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  EXPECT_EQ(r.data, (std::vector<BYTE>{11, 0, 0, 0}));
  EXPECT_EQ(RegDeleteValueW(HKEY_CURRENT_USER, u""), ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_CURRENT_USER, nullptr).rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QuerySizesAndShortBuffers) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Sizes", &k), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(k.get(), u"s", REG_SZ, Wide(u"four")), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.get(), u"s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // Four characters and the terminator, two bytes each.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, REG_SZ);
  // Type alone, no size.
  type = 0;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"s", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);

  BYTE buf[16];
  std::memset(buf, 0xCC, sizeof buf);
  // One byte less than the value needs. The call must report the full 10 so that a caller can grow
  // its buffer and ask again.
  size = 9;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"s", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buf[0], 0xCC) << "nothing written on a short buffer";
  // size now holds 10 from the failed call; it must be set to the real capacity again.
  size = 16;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"s", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  // Index 10 is the first byte after the ten of the value and still has the fill from memset.
  EXPECT_EQ(buf[10], 0xCC) << "nothing written past the value";

  // A buffer without a size is refused, since the call could not know how much it may write.
  // Leaving out both is allowed, as seen above.
  EXPECT_EQ(RegQueryValueExW(k.get(), u"s", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  size = 16;
  EXPECT_EQ(RegQueryValueExW(k.get(), u"missing", nullptr, nullptr, buf, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SetRejectsMissingDataAndAbsurdSizes) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Limits", &k), ERROR_SUCCESS);
  // A null pointer is an error only when the size claims there is data: four bytes fail here, zero
  // bytes succeed on the next line.
  EXPECT_EQ(RegSetValueExW(k.get(), u"v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(k.get(), u"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // One byte over 1 MiB. After pop_back the size is exactly 1 MiB, the largest accepted, so the
  // two calls pin the limit from both sides.
  std::vector<BYTE> big(1024 * 1024 + 1);
  EXPECT_EQ(SetBytes(k.get(), u"big", REG_BINARY, big), ERROR_INVALID_PARAMETER);
  big.pop_back();
  EXPECT_EQ(SetBytes(k.get(), u"big", REG_BINARY, big), ERROR_SUCCESS);
  std::u16string longName(256, u'n');
  EXPECT_EQ(SetDword(k.get(), longName.c_str(), 1), ERROR_INVALID_PARAMETER);
  // The refused write at the start must not have left a value behind, not even an empty one.
  EXPECT_EQ(Query(k.get(), u"v").rc, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationIsSortedAndEndsWithNoMoreItems) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Enum", &k), ERROR_SUCCESS);
  for (const char16_t *n : {u"zeta", u"Alpha", u"mid"}) {
    Key sub;
    ASSERT_EQ(Create(k.get(), n, &sub), ERROR_SUCCESS);
    // The sub key and the value share a name on purpose: keys and values are separate name spaces,
    // and each list below must hold all three names once.
    ASSERT_EQ(SetDword(k.get(), n, 1), ERROR_SUCCESS);
  }
  std::vector<std::u16string> keys, values;
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    // chars is capacity going in and length coming out, without the terminator. It has to be set
    // in each round, or a short name would shrink the room for the next one.
    DWORD chars = 64;
    FILETIME ft{};
    LONG rc = RegEnumKeyExW(k.get(), i, name, &chars, nullptr, nullptr, nullptr, &ft);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(chars, std::u16string(name).size());
    // ft was zeroed, so a high part other than zero means that a time was really written.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    keys.emplace_back(name);
  }
  for (DWORD i = 0;; ++i) {
    // size offers eight bytes and must come back as 4, the size of the stored number.
    DWORD chars = 64, type = 0, size = 8;
    BYTE data[8];
    LONG rc = RegEnumValueW(k.get(), i, name, &chars, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    values.emplace_back(name);
  }
  const std::vector<std::u16string> expected = {u"Alpha", u"mid", u"zeta"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);
}

TEST_F(RegistryTest, EnumerationShortBuffers) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"EnumShort", &k), ERROR_SUCCESS);
  Key sub;
  ASSERT_EQ(Create(k.get(), u"Child", &sub), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(k.get(), u"Value", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);

  WCHAR name[8];
  DWORD chars = 5;  // "Child" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(k.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // A short buffer reports the room needed, terminator included: 6. On success the same variable
  // gets the bare length: 5. The two meanings must not be mixed up.
  EXPECT_EQ(chars, 6u);
  chars = 6;
  EXPECT_EQ(RegEnumKeyExW(k.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(RegEnumKeyExW(k.get(), 0, nullptr, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

  chars = 5;
  DWORD size = 0;
  // The name Value needs 6 as well. No data is asked for, so the short name alone causes the
  // failure.
  EXPECT_EQ(RegEnumValueW(k.get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  chars = 8;
  // Now the name fits and the data does not: five bytes into four. size must report the 5 needed.
  BYTE data[4];
  size = sizeof data;
  EXPECT_EQ(RegEnumValueW(k.get(), 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  // Size alone: no data buffer.
  chars = 8;
  size = 0;
  EXPECT_EQ(RegEnumValueW(k.get(), 0, name, &chars, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  // The key has one value, so index 1 is just past the end.
  EXPECT_EQ(RegEnumValueW(k.get(), 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, QueryInfoCountsAndMaxima) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Info", &k), ERROR_SUCCESS);
  {
    Key a, b;
    ASSERT_EQ(Create(k.get(), u"abc", &a), ERROR_SUCCESS);
    ASSERT_EQ(Create(k.get(), u"abcdefg", &b), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetBytes(k.get(), u"n", REG_BINARY, std::vector<BYTE>(33)), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), u"longername", 1), ERROR_SUCCESS);

  // maxClass starts at 9 so that the 0 checked below must have been written by the call.
  DWORD subKeys = 0, maxSub = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0, sd = 9;
  FILETIME ft{};
  ASSERT_EQ(RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName, &maxData, &sd,
                             &ft),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  // Lengths are in characters without a terminator: abcdefg gives 7 and longername gives 10. The
  // largest data is the 33 bytes of n, not the 4 of the number.
  EXPECT_EQ(maxSub, 7u);
  EXPECT_EQ(maxClass, 0u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 10u);
  EXPECT_EQ(maxData, 33u);
  EXPECT_NE(ft.dwHighDateTime, 0u);

  Key empty;
  // Create opens the existing abc here, which has no keys or values of its own.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Info\\abc", &empty), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyW(empty.get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // The variables still held the counts of the parent, so a zero sum shows that the call wrote
  // zeros for an empty key and did not skip them.
  EXPECT_EQ(subKeys + maxSub + values + maxName + maxData, 0u);
}

TEST_F(RegistryTest, DeleteKeyTakesTheSubtreeAndOpenHandlesLearnOfIt) {
  Key top, deep;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Del", &top), ERROR_SUCCESS);
  // Creating the long path also makes A and B on the way, so deleting A below has two levels
  // beneath it to take along.
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Del\\A\\B\\C", &deep), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(deep.get(), u"v", 1), ERROR_SUCCESS);
  Key sibling;
  ASSERT_EQ(Create(top.get(), u"Keep", &sibling), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyW(top.get(), u"A"), ERROR_SUCCESS);
  Key probe;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Del\\A\\B", 0, 0, probe.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Del\\Keep", 0, 0, probe.out()), ERROR_SUCCESS);

  // The handle below the deleted key still closes, and everything else on it
  // tells the caller the key is gone.
  DWORD size = 0;
  Key sub;
  // The answer differs from ERROR_FILE_NOT_FOUND on purpose: a caller can tell a missing value
  // from a key that was deleted under its open handle.
  EXPECT_EQ(RegQueryValueExW(deep.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(deep.get(), u"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(Create(deep.get(), u"New", &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(deep.get(), nullptr, nullptr, nullptr, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
            ERROR_KEY_DELETED);

  // A key made again under the old name is a new key: the old handle stays deleted.
  Key remade;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Del\\A\\B\\C", &remade), ERROR_SUCCESS);
  EXPECT_EQ(Query(remade.get(), u"v").rc, ERROR_FILE_NOT_FOUND);
  // A handle belongs to the key it was opened on and not to the path, so this write must not reach
  // the new key of the same name.
  EXPECT_EQ(SetDword(deep.get(), u"v", 2), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, DeleteKeyErrors) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"DelErr", &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"DelErr\\Missing"), ERROR_FILE_NOT_FOUND);
  // Null and empty differ here, unlike in RegOpenKeyExW: null is a bad argument, while an empty
  // name means the root itself, which may not be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(k.get(), u"missing"), ERROR_FILE_NOT_FOUND);
  // An empty sub key names the key itself.
  EXPECT_EQ(RegDeleteKeyW(k.get(), u""), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k.get(), u"v", 1), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, VolatileKeysTakeOnlyVolatileChildren) {
  Key v;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Vol", &v, nullptr, REG_OPTION_VOLATILE), ERROR_SUCCESS);
  Key child;
  // Create without options asks for a persistent key. Such a key cannot sit below a volatile one,
  // so the caller has to pass the option for the child too.
  EXPECT_EQ(Create(v.get(), u"Persistent", &child), ERROR_CHILD_MUST_BE_VOLATILE);
  EXPECT_EQ(Create(v.get(), u"AlsoVolatile", &child, nullptr, REG_OPTION_VOLATILE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ResetLeavesAnEmptyRegistry) {
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Gone", &k), ERROR_SUCCESS);
  // Written directly at a root, so the reset must clear the roots' own values as well as the keys
  // below them.
  ASSERT_EQ(SetDword(HKEY_USERS, u"v", 1), ERROR_SUCCESS);
  VslHostReset();
  *k.out() = nullptr;  // the reset closed it
  Key probe;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Gone", 0, 0, probe.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_USERS, u"v").rc, ERROR_FILE_NOT_FOUND);
  // Zero and not a saved base: the reset closed k's handle, and the failed open gave probe none.
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "nothing to write on a bare host";
}

// Each thread makes, writes and at times deletes its own key T0 to T3, while all of them read the
// shared parent Conc. No thread deletes Conc, so opening it must succeed in every round.
TEST_F(RegistryTest, ConcurrentWritersAndReadersKeepTheTreeWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::u16string path = u"Conc\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (int i = 0; i < kRounds; ++i) {
        Key k;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), &k), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(k.get(), u"n", static_cast<DWORD>(i)), ERROR_SUCCESS);
        DWORD subKeys = 0;
        Key parent;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Conc", 0, 0, parent.out()), ERROR_SUCCESS);
        ASSERT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_SUCCESS);
        // The thread's own key exists at this moment and no other thread deletes it, so the count
        // is at least 1 whatever the others do. A higher bound would depend on timing.
        ASSERT_GE(subKeys, 1u);
        // True for i = 9, 19 and so on up to 199, which makes 20 deletions per thread. The key
        // goes while k is still open on it, and the next round must create it afresh.
        if (i % 10 == 9) {
          ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), ERROR_SUCCESS);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  // Checked after all threads have ended, when every Key of theirs is gone. Handles to deleted
  // keys must have been released too.
  EXPECT_EQ(VslHostLiveHandleCount(), 0u);
}

}  // namespace
