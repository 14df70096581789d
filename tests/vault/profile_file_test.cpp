// Profile names and the profile-file reader, on crafted bytes: nothing a
// file claims is believed beyond the bytes it holds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "vault/profile_file.h"
#include "vault/vault_internal.h"

namespace {

namespace proto = vsl::proto::vault;
using vsl::vault::FormFilename;
using vsl::vault::MemorySource;
using vsl::vault::ParseFileEntries;
using vsl::vault::ParseProfileHeader;

// One row of the table below. When result is an error, out is null and is not compared.
struct FilenameCase {
  const char16_t *path;
  const char16_t *name;
  bool fullPath;
  SdkErrorCode result;
  const char16_t *out;
};

class FilenameTest : public ::testing::TestWithParam<FilenameCase> {};

TEST_P(FilenameTest, FormsTheNameOrPath) {
  const FilenameCase &c = GetParam();
  WCHAR out[VAULTRA_PATH_CHARS];
  // The filler keeps an untouched buffer from passing as an empty string, which is the answer the
  // empty-path case expects.
  std::fill(std::begin(out), std::end(out), u'#');
  ASSERT_EQ(Vaultra_GetFilename(c.path, c.name, c.fullPath ? TRUE : FALSE, out), c.result);
  // The guard matters because failing rows carry a null out, which must not reach the string
  // comparison.
  if (c.result == VSL_SUCCESS) {
    EXPECT_EQ(std::u16string(out), c.out);
  }
}

// A null or empty name keeps the path's own name; any other name replaces the last component, so
// \Profiles\Daily.pfl with Weekly gives \Profiles\Weekly.pfl as a full path. Without fullPath both
// the directory and the .pfl ending go, so Weekly.pfl gives Weekly. A bare Daily stays Daily, with
// no ending added. A colon, an asterisk, a forward slash or a .. component is refused, whether it
// comes in through the path or through the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilenameTest,
    ::testing::Values(FilenameCase{u"\\Profiles\\Daily.pfl", nullptr, false, 0, u"Daily"},
                      FilenameCase{u"\\Profiles\\Daily.pfl", u"", true, 0, u"\\Profiles\\Daily.pfl"},
                      FilenameCase{u"\\Profiles\\Daily.pfl", u"Weekly", true, 0, u"\\Profiles\\Weekly.pfl"},
                      FilenameCase{u"\\Profiles\\Daily.pfl", u"Weekly.pfl", false, 0, u"Weekly"},
                      FilenameCase{u"\\Daily.pfl", u"Weekly", true, 0, u"\\Weekly.pfl"},
                      FilenameCase{u"Daily", nullptr, true, 0, u"Daily"},
                      FilenameCase{u"", nullptr, false, 0, u""},
                      FilenameCase{u"\\Profiles\\a:b", nullptr, false, VAULTRA_E_INVALID_NAME, nullptr},
                      FilenameCase{u"\\Profiles\\Daily.pfl", u"x*y", true, VAULTRA_E_INVALID_NAME, nullptr},
                      FilenameCase{u"/Profiles/Daily.pfl", nullptr, false, VAULTRA_E_INVALID_NAME, nullptr},
                      FilenameCase{u"\\Profiles\\..\\Windows\\x", nullptr, true, VAULTRA_E_INVALID_NAME, nullptr},
                      FilenameCase{u"\\Profiles\\Daily.pfl", u"..\\Windows\\x", true, VAULTRA_E_INVALID_NAME, nullptr}));

// The path has 401 characters and the buffer takes 260, so 259 are kept and the last place holds
// the terminator. The string built from out stops at that terminator, so its length checks both
// the cut and the ending.
TEST(FilenameTest, CutsAtTheBufferAndTerminates) {
  const std::u16string longPath = u"\\" + std::u16string(400, u'a');
  WCHAR out[VAULTRA_PATH_CHARS];
  ASSERT_EQ(Vaultra_GetFilename(longPath.c_str(), nullptr, TRUE, out), VSL_SUCCESS);
  EXPECT_EQ(std::u16string(out).size(), 259u);
  EXPECT_EQ(Vaultra_GetFilename(longPath.c_str(), nullptr, TRUE, nullptr), VSL_E_INVALID_ARG);
}

TEST(ProfileValuesTest, DefaultsAndValidators) {
  ProfileStruct p;
  // Filling with 0x55 first means the zeros checked below, up to the last character of filename,
  // must have been written by Vaultra_SetDefault.
  std::memset(&p, 0x55, sizeof p);
  Vaultra_SetDefault(&p);
  EXPECT_EQ(p.filename[0], u'\0');
  EXPECT_EQ(p.filename[259], u'\0');
  EXPECT_EQ(p.profileType, 0);
  EXPECT_EQ(p.content, 7);
  // A null profile has to be tolerated; the call reports nothing, so coming back from it is the
  // whole check.
  Vaultra_SetDefault(nullptr);
  for (int t : {0, 1, 2}) EXPECT_EQ(Vaultra_ValidateType(t), VSL_SUCCESS) << t;
  for (int t : {3, -1}) EXPECT_EQ(Vaultra_ValidateType(t), VAULTRA_E_INVALID_TYPE) << t;
  // 260 two-byte characters take 520 bytes, which leaves 8 for the other members. A change of
  // layout stops the build here.
  static_assert(sizeof(ProfileStruct) == 528);
}

// --- crafted profile files ---------------------------------------------------------

void Put(std::vector<uint8_t> *out, const void *p, std::size_t n) {
  out->insert(out->end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
}

// The raw size is whatever the caller claims, while the stored size is taken from the bytes really
// given, so a test can make a record lie about its unpacked length. The sequence is 0 in every
// record built here.
void Record(std::vector<uint8_t> *out, DWORD type, DWORD id, DWORD raw, const std::vector<uint8_t> &stored) {
  const proto::VLT_RECORD_HEADER h{type, id, 0, raw, static_cast<DWORD>(stored.size())};
  Put(out, &h, sizeof h);
  Put(out, stored.data(), stored.size());
}

std::vector<uint8_t> Packed(const std::vector<uint8_t> &raw) {
  // compress needs room for the worst case, which can exceed the input. It then puts the real
  // length in size, and the buffer is cut to that.
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// Only the type and the registry flag are set and the rest stays zero, which is why ContentOf
// gives 2 for such a header.
std::vector<uint8_t> HeaderBytes(DWORD type) {
  proto::VLT_PROFILE_HEADER h{};
  h.profileType = type;
  h.registry = 1;
  std::vector<uint8_t> raw(sizeof h);
  std::memcpy(raw.data(), &h, sizeof h);
  return raw;
}

// An entry is the UTF-16 path, a two-byte terminator, then the content. \Temp\a.txt with 100 bytes
// of content makes 22 + 2 + 100 = 124 bytes.
std::vector<uint8_t> EntryBytes(std::u16string_view path, std::size_t contentBytes) {
  std::vector<uint8_t> raw;
  Put(&raw, path.data(), path.size() * 2);
  raw.push_back(0);
  raw.push_back(0);
  raw.resize(raw.size() + contentBytes, 0x41);
  return raw;
}

// A new source is made for each call, so parsing starts at the first byte. The result is 0 on
// success and an error code otherwise.
DWORD Header(const std::vector<uint8_t> &file, proto::VLT_PROFILE_HEADER *h) {
  MemorySource source(file.data(), file.size());
  return ParseProfileHeader(source, h);
}

TEST(ProfileHeaderTest, ReadsStoredAndPackedHeaders) {
  for (bool packed : {false, true}) {
    std::vector<uint8_t> file;
    Record(&file, 7, 0, 3, {1, 2, 3});  // an unknown record first is skipped
    const auto raw = HeaderBytes(2);
    // Both forms claim 708 raw bytes. The plain one also stores 708, while the packed one stores
    // fewer, and that difference is what tells them apart.
    Record(&file, proto::kRecordProfileHeader, 0, 708, packed ? Packed(raw) : raw);
    proto::VLT_PROFILE_HEADER h{};
    ASSERT_EQ(Header(file, &h), 0u) << packed;
    EXPECT_EQ(h.profileType, 2u);
    EXPECT_EQ(vsl::vault::ContentOf(h), 2);
  }
}

TEST(ProfileHeaderTest, DamagedFilesGiveTheirCodes) {
  const auto raw = HeaderBytes(1);
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    DWORD code;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, ERROR_INVALID_DATA});
  {
    std::vector<uint8_t> f;
    Record(&f, 0, 0, 707, std::vector<uint8_t>(raw.begin(), raw.begin() + 707));
    cases.push_back({"707-byte header", f, 1306});
  }
  {
    std::vector<uint8_t> f;
    // The claimed raw size is right here, but 800 stored bytes are more than a header can take, so
    // the record is refused with the same code as a header of the wrong size.
    Record(&f, 0, 0, 708, std::vector<uint8_t>(800, 0));
    cases.push_back({"stored larger than 708", f, 1306});
  }
  {
    std::vector<uint8_t> f;
    Record(&f, 0, 0, 708, raw);
    // The record still claims 708 stored bytes, but only 707 follow it.
    f.resize(f.size() - 1);
    cases.push_back({"truncated", f, 232});
  }
  {
    std::vector<uint8_t> f;
    auto packed = Packed(raw);
    packed[packed.size() / 2] ^= 0xFF;
    // Index 2 is the first byte after the two-byte zlib header, so the stream still starts like a
    // valid one and the damage lies in its data.
    packed[2] ^= 0xFF;
    Record(&f, 0, 0, 708, packed);
    cases.push_back({"broken stream", f, ERROR_INVALID_DATA});
  }
  {
    std::vector<uint8_t> f;
    // This stream unpacks without an error but yields 700 bytes where 708 are claimed, so a
    // successful unpack alone must not be accepted.
    Record(&f, 0, 0, 708, Packed(std::vector<uint8_t>(700, 1)));
    cases.push_back({"unpacks short", f, ERROR_INVALID_DATA});
  }
  {
    std::vector<uint8_t> f;
    Record(&f, 3, 1, 0xFFFFFFF0u, {});
    // No bytes follow this record, although it claims the largest size a DWORD can hold. Adding
    // that size to a position in 32 bits would wrap, and allocating it would ask for 4 GiB.
    const proto::VLT_RECORD_HEADER huge{5, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    Put(&f, &huge, sizeof huge);
    cases.push_back({"huge claimed size, no header", f, ERROR_INVALID_DATA});
  }
  for (const Case &c : cases) {
    proto::VLT_PROFILE_HEADER h{};
    EXPECT_EQ(Header(c.file, &h), c.code) << c.what;
  }
}

TEST(ProfileHeaderTest, AMillionTinyRecordsEndAtTheCap) {
  std::vector<uint8_t> file;
  file.reserve(20u * 1100000u);
  for (int i = 0; i < 1100000; ++i) Record(&file, 9, 0, 0, {});
  // A valid header does stand here, as record 1,100,001. The error expected below therefore means
  // the reader stopped counting records before it got this far.
  Record(&file, 0, 0, 708, HeaderBytes(1));
  proto::VLT_PROFILE_HEADER h{};
  EXPECT_EQ(Header(file, &h), static_cast<DWORD>(ERROR_INVALID_DATA));
  MemorySource source(file.data(), file.size());
  EXPECT_TRUE(ParseFileEntries(source).empty());
}

TEST(FileEntriesTest, TakesTheFirstRecordOfEachRun) {
  std::vector<uint8_t> file;
  Record(&file, 0, 0, 708, Packed(HeaderBytes(0)));
  const auto a = EntryBytes(u"\\Temp\\a.txt", 100);
  Record(&file, 3, 1, static_cast<DWORD>(a.size()), Packed(a));
  // The repeated id 1 makes this part of the same file. Its sequence is 0 like that of the first
  // record, so the sequence cannot tell the two apart.
  Record(&file, 3, 1, 5, {1, 2, 3, 4, 5});  // the rest of a.txt
  const auto b = EntryBytes(u"\\Temp\\b.txt", 3);
  Record(&file, 3, 2, static_cast<DWORD>(b.size()), b);
  const std::u16string longName(300, u'x');
  const auto c = EntryBytes(longName, 0);
  Record(&file, 3, 3, static_cast<DWORD>(c.size()), Packed(c));
  MemorySource source(file.data(), file.size());
  const auto entries = ParseFileEntries(source);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], u"\\Temp\\a.txt");
  EXPECT_EQ(entries[1], u"\\Temp\\b.txt");
  // A path of 300 characters is cut to 259, the same limit that Vaultra_GetFilename keeps.
  EXPECT_EQ(entries[2], longName.substr(0, 259));
}

TEST(FileEntriesTest, AClaimedHugeEntryIsInflatedOnlyForItsPath) {
  // A path then 32 MiB of content, packed: reading the list must not unpack
  // the content (the claimed size is never allocated).
  std::vector<uint8_t> raw = EntryBytes(u"\\Temp\\big.bin", 32u << 20);
  std::vector<uint8_t> file;
  Record(&file, 3, 1, static_cast<DWORD>(raw.size()), Packed(raw));
  // The packed copy is already in file, so the 32 MiB original can be released before the list is
  // read.
  raw.clear();
  raw.shrink_to_fit();
  const auto b = EntryBytes(u"\\Temp\\after.txt", 0);
  // Finding this entry shows that the reader moves on by the stored size of the big record, even
  // though it stopped unpacking early.
  Record(&file, 3, 2, static_cast<DWORD>(b.size()), b);
  MemorySource source(file.data(), file.size());
  const auto entries = ParseFileEntries(source);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], u"\\Temp\\big.bin");
  EXPECT_EQ(entries[1], u"\\Temp\\after.txt");
}

TEST(FileEntriesTest, DamageEndsTheListWhereItIs) {
  std::vector<uint8_t> file;
  const auto a = EntryBytes(u"\\a", 0);
  Record(&file, 3, 1, static_cast<DWORD>(a.size()), a);
  auto broken = Packed(EntryBytes(u"\\b", 4000));
  // The two zlib header bytes are kept. The low bits of 0xEE then announce a deflate block of the
  // reserved type 3, so unpacking fails at the first block.
  std::fill(broken.begin() + 2, broken.end(), 0xEE);
  Record(&file, 3, 2, 4000, broken);
  // This record is intact but comes after the damage, so it must not be listed. The entry read
  // before the damage is kept.
  Record(&file, 3, 3, static_cast<DWORD>(a.size()), a);
  MemorySource source(file.data(), file.size());
  const auto entries = ParseFileEntries(source);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], u"\\a");
}

}  // namespace
