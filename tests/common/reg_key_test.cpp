/*
 * Checks RegKey against the host's registry: what it reads back, when it refuses, and how many
 * handles it holds. Where a test needs a value with particular bytes, it stores them through the
 * plain registry calls first, so that RegKey is measured against data it did not write itself. The
 * fixture notes the live handle count once the host is up, and the ownership tests compare later
 * counts with that number. A RegKey gives up its handle when it leaves scope or is opened again,
 * which is why some tests use inner blocks or reuse one object.
 */
#include "common/reg_key.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vslhost/control.h"

namespace {

using vsl::common::RegKey;

// Nothing creates this key in advance: a test has to go through Store or Create before Open can
// succeed on it.
constexpr const WCHAR *kKey = u"Software\\VslTest\\RegKey";

class RegKeyTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Taken after the base set-up, so handles that are already open by then belong to the baseline
    // and not to the test.
    baseline_ = VslHostLiveHandleCount();
  }

  // Stores raw bytes under kKey, bypassing the helper under test.
  static void Store(const WCHAR *name, DWORD type, const void *data, DWORD size) {
    // A failed ASSERT in here leaves only Store; the calling test runs on. The key is closed again
    // before returning, so the helper adds nothing to the handle counts.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  DWORD baseline_ = 0;
};

TEST_F(RegKeyTest, CreateWriteThenReadBack) {
  {
    RegKey key;
    ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_TRUE(key.WriteDword(u"Level", 42));
    // One handle while the object lives; the end of the block must bring the count back to the
    // baseline.
    EXPECT_EQ(VslHostLiveHandleCount(), baseline_ + 1);
  }
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);

  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  EXPECT_EQ(key.ReadDword(u"Level", 7), 42u);
  // Callers open for reading and go on to write; the platform allows it.
  EXPECT_TRUE(key.WriteDword(u"Level", 0xFFFFFFFFu));
  // All bits set is an ordinary value and must not be mistaken for a failed read, which would give
  // the default 7.
  EXPECT_EQ(key.ReadDword(u"Level", 7), 0xFFFFFFFFu);

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.Handle(), u"Level", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
}

// The four bytes are little-endian, so 05 00 00 00 reads as 5. The default of 0 would show if
// Create had emptied the key.
TEST_F(RegKeyTest, CreateOpensAnExistingKeyWithItsValues) {
  Store(u"Kept", REG_DWORD, "\x05\x00\x00\x00", 4);
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kKey));
  EXPECT_EQ(key.ReadDword(u"Kept", 0), 5u);
}

TEST_F(RegKeyTest, EmptyOrFailedKeyGivesDefaultsAndRefusesWrites) {
  RegKey key;
  EXPECT_EQ(key.ReadDword(u"Level", 7), 7u);
  EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, u"Software\\VslTest\\Missing", KEY_READ));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.ReadDword(u"Level", 7), 7u);
  EXPECT_FALSE(key.WriteDword(u"Level", 1));
  // Filled beforehand so that the empty string found afterwards must have been written by the
  // failing ReadString.
  WCHAR text[8] = {u'x', u'x'};
  EXPECT_FALSE(key.ReadString(u"Name", text, 8));
  EXPECT_EQ(text[0], u'\0');
  // Open does not create.
  HKEY probe = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VslTest\\Missing", 0, KEY_READ, &probe), ERROR_SUCCESS);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(RegKeyTest, ReopeningClosesTheHeldKeyAlsoWhenTheNewOpenFails) {
  Store(u"A", REG_DWORD, "\x01\x00\x00\x00", 4);
  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  // The same object takes a second key while holding the first. The count stays at baseline plus
  // one; plus two would mean that the first handle was dropped without being closed.
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, u"Software\\VslTest\\Other"));
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_ + 1);
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_ + 1);

  EXPECT_FALSE(key.Open(HKEY_LOCAL_MACHINE, u"Software\\VslTest\\Missing", KEY_READ));
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
  // Nothing of the old key is left to read through.
  EXPECT_EQ(key.ReadDword(u"A", 9), 9u);

  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  // Create under a root that is no key fails, and the held key is still let go.
  EXPECT_FALSE(key.Create(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234u)), u"X"));
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

// One stored value and what ReadDword must make of it; 0xDEFA is the default passed in, so that
// result means the value was turned down.
struct DwordCase {
  const char *name;
  DWORD type;
  std::vector<BYTE> bytes;
  DWORD expected;
};

TEST_F(RegKeyTest, ReadDwordTakesOnlyFourByteValues) {
  const DwordCase cases[] = {
      {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
      {"type not examined", REG_BINARY, {0x02, 0x00, 0x00, 0x00}, 2u},
      {"short value", REG_BINARY, {0x02, 0x00}, 0xDEFAu},
      {"empty value", REG_BINARY, {}, 0xDEFAu},
      {"long value", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}, 0xDEFAu},
  };
  for (const auto &c : cases) {
    // Each round replaces the same value V, and a new RegKey then reads it.
    Store(u"V", c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    RegKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
    // 78 56 34 12 gives 0x12345678. The two-byte value 02 00 gives the default and not 2, so a
    // partial read is never passed on.
    EXPECT_EQ(key.ReadDword(u"V", 0xDEFAu), c.expected) << c.name;
  }
  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  EXPECT_EQ(key.ReadDword(u"Absent", 0xDEFAu), 0xDEFAu);
}

// Builds the stored form of a string, two bytes per unit. For "abc" that is 6 bytes, 8 with the
// terminator, and one more with the stray byte, which makes the count odd.
std::vector<BYTE> Bytes(const std::u16string &s, bool terminator, bool strayByte = false) {
  // The vector is zero-filled, so the terminator is already there when only the text is copied.
  std::vector<BYTE> b((s.size() + (terminator ? 1 : 0)) * 2, 0);
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size() * 2);
  if (strayByte) b.push_back('z');
  return b;
}

// The capacity counts WCHARs and includes the terminator: "abc" fits in 4, while "abcd" needs 5
// and is refused even if it was stored without one.
struct StringCase {
  const char *name;
  std::vector<BYTE> stored;
  DWORD capacity;
  bool ok;
  std::u16string expected;
};

TEST_F(RegKeyTest, ReadStringStaysWithinCapacityAndTerminates) {
  const StringCase cases[] = {
      {"terminated", Bytes(u"abc", true), 10, true, u"abc"},
      {"no terminator", Bytes(u"abc", false), 10, true, u"abc"},
      {"odd byte count", Bytes(u"abc", false, true), 10, true, u"abc"},
      {"odd byte count, terminated", Bytes(u"abc", true, true), 10, true, u"abc"},
      {"fills capacity with its terminator", Bytes(u"abc", true), 4, true, u"abc"},
      {"fits only without terminator", Bytes(u"abcd", false), 4, false, u""},
      {"too long", Bytes(u"abcdefgh", true), 4, false, u""},
      {"empty value", {}, 4, true, u""},
      {"one unit of room", Bytes(u"", true), 1, true, u""},
      {"one unit of room, one char", Bytes(u"a", false), 1, false, u""},
  };
  constexpr WCHAR kGuard = 0xBEEF;
  for (const auto &c : cases) {
    Store(u"S", REG_BINARY, c.stored.data(), static_cast<DWORD>(c.stored.size()));
    RegKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
    // Four guard units follow the capacity the call is told about; one that changes means a write
    // past the end.
    std::vector<WCHAR> buffer(c.capacity + 4, kGuard);
    EXPECT_EQ(key.ReadString(u"S", buffer.data(), c.capacity), c.ok) << c.name;
    // This conversion reads up to the first zero, so refused cases too must leave a terminated,
    // empty buffer.
    EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.name;
    for (size_t i = c.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << c.name << " overran at " << i;
  }
}

TEST_F(RegKeyTest, ReadStringOfAStringValue) {
  const std::u16string name = u"Vantor Solvane \u00e9";
  auto bytes = Bytes(name, true);
  Store(u"Name", REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ));
  WCHAR text[64];
  ASSERT_TRUE(key.ReadString(u"Name", text, 64));
  EXPECT_EQ(std::u16string(text), name);
  // The buffer still holds the name from the read before, so the empty text shows that a failed
  // read clears it.
  EXPECT_FALSE(key.ReadString(u"Absent", text, 64));
  EXPECT_EQ(text[0], u'\0');
  EXPECT_FALSE(key.ReadString(u"Name", nullptr, 64));
  EXPECT_FALSE(key.ReadString(u"Name", text, 0));
}

}  // namespace
