// The registry journal's format and file on their own: what a reader accepts
// from a journal a crash or a disk left behind, and how the file is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/journal.h"
#include "support/test_support.h"

namespace {

using vslhost::journal::Crc32c;
using vslhost::journal::EncodeHeader;
using vslhost::journal::EncodeRecord;
using vslhost::journal::Error;
using vslhost::journal::File;
using vslhost::journal::Kind;
using vslhost::journal::kHeaderBytes;
using vslhost::journal::kRecordHeaderBytes;
using vslhost::journal::Op;
using vslhost::journal::Read;
using vslhost::journal::Scan;

// Also the base for a DeleteValue operation, made by changing the kind afterwards. The root
// differs from the one in KeyOp, so a reader that mixed up or dropped the root would be noticed.
Op SetOp(std::u16string key, std::u16string name, uint32_t type, std::vector<uint8_t> data) {
  Op op;
  op.kind = Kind::SetValue;
  op.root = 2;
  op.path = {u"Drivers", std::move(key)};
  op.name = std::move(name);
  op.type = type;
  op.data = std::move(data);
  return op;
}

// Name, type and data keep their defaults, as creating or deleting a key concerns only the path.
Op KeyOp(Kind kind, std::vector<std::u16string> path) {
  Op op;
  op.kind = kind;
  op.root = 1;
  op.path = std::move(path);
  return op;
}

// Returns each record as its own string, so tests can join records into a journal and use their
// sizes to work out offsets.
std::string Record(uint64_t generation, const std::vector<Op> &ops) {
  std::string out;
  EncodeRecord(generation, ops, &out);
  return out;
}

// Puts a record's checksum right again after a test changed its bytes.
void Reseal(std::string *record) {
  // The checksum fills the first four bytes and covers everything after them, so it has to be left
  // out of its own calculation.
  uint32_t crc = Crc32c(record->data() + 4, record->size() - 4);
  // Stored with the lowest byte first: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) (*record)[static_cast<size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

bool SameOp(const Op &a, const Op &b) {
  return a.kind == b.kind && a.root == b.root && a.path == b.path && a.name == b.name && a.type == b.type && a.data == b.data;
}

TEST(RegistryJournalFormat, EveryKindOfChangeComesBackInOrder) {
  // 70000 bytes is more than a 16-bit length can express (65535), and the empty name stands for a
  // default value.
  std::vector<Op> first = {SetOp(u"Scanner", u"", 1, {'a', 0, 0, 0}), SetOp(u"Scanner", u"Big", 3, std::vector<uint8_t>(70000, 0xA5))};
  std::vector<Op> second = {KeyOp(Kind::CreateKey, {u"Software", u"Empty"}), KeyOp(Kind::DeleteKey, {u"Software", u"Old"})};
  Op del = SetOp(u"Scanner", u"Gone", 0, {});
  del.kind = Kind::DeleteValue;
  // A letter outside ASCII, a character that needs a surrogate pair and a value without data.
  std::vector<Op> third = {del, SetOp(u"\u00c4rger \U0001F600", u"Zero", 4, {})};

  std::string j = EncodeHeader(7) + Record(7, first) + Record(7, second) + Record(7, third);
  // Measured before the zeros are added, because goodEnd must point just past the last record and
  // not at the end of the file.
  size_t end = j.size();
  j.append(4096, '\0');  // the zero-filled room a live journal keeps
  Scan s = Read(j);
  ASSERT_TRUE(s.headerValid);
  EXPECT_EQ(s.generation, 7u);
  // Zeros after the last record count as unused room, not as damage.
  EXPECT_TRUE(s.tailClean) << s.problem;
  EXPECT_EQ(s.goodEnd, end);
  ASSERT_EQ(s.records.size(), 3u);
  const std::vector<Op> *want[] = {&first, &second, &third};
  for (size_t r = 0; r < 3; ++r) {
    ASSERT_EQ(s.records[r].size(), want[r]->size());
    for (size_t i = 0; i < want[r]->size(); ++i) EXPECT_TRUE(SameOp(s.records[r][i], (*want[r])[i])) << r << "/" << i;
  }
}

// A journal of three records with one of them (or the header) spoiled as a
// crash, a disk or a hand would; what survives is the whole prefix.
struct Damage {
  const char *what;
  // A plain function pointer, so the lambdas cannot capture anything. The starts hold the offset
  // of each record, which lets a case aim at a field of a particular one.
  void (*spoil)(std::string *journal, const std::vector<size_t> &starts);
  // Also the index of the first record lost, which the test uses to find where the good part must
  // end.
  size_t recordsKept;
  bool headerValid;
};

// XOR with a non-zero mask changes the byte whatever it was: 0x00 becomes 0x40 and 0x40 becomes
// 0x00.
void Flip(std::string *j, size_t at) { (*j)[at] = static_cast<char>((*j)[at] ^ 0x40); }

// The offsets follow the record layout: checksum at 0, length at 4, generation at 8, and the
// payload at kRecordHeaderBytes, which begins with a four-byte count followed by the first
// operation's kind. Damage to the middle record keeps only one, although the third is still
// intact, because replaying past a gap would apply changes out of their order.
const Damage kDamages[] = {
    {"torn in its header", [](std::string *j, const std::vector<size_t> &s) { j->resize(s[2] + 9); }, 2, true},
    {"torn in its payload", [](std::string *j, const std::vector<size_t> &s) { j->resize(j->size() - 3); (void)s; }, 2, true},
    {"torn, then zeros", [](std::string *j, const std::vector<size_t> &) { std::fill(j->end() - 5, j->end(), '\0'); j->append(100, '\0'); }, 2, true},
    {"checksum byte flipped", [](std::string *j, const std::vector<size_t> &s) { Flip(j, s[2] + 1); }, 2, true},
    {"payload byte flipped in the middle record", [](std::string *j, const std::vector<size_t> &s) { Flip(j, s[1] + 20); }, 1, true},
    {"generation byte flipped", [](std::string *j, const std::vector<size_t> &s) { Flip(j, s[1] + 8); }, 1, true},
    {"huge length field", [](std::string *j, const std::vector<size_t> &s) {
       // Makes the length 0xF0F0F0F0, about four billion, which a reader must reject before using
       // it to move on or to reserve memory.
       for (int i = 0; i < 4; ++i) (*j)[s[2] + 4 + static_cast<size_t>(i)] = static_cast<char>(0xF0);
     }, 2, true},
    {"resealed record of an unknown kind", [](std::string *j, const std::vector<size_t> &s) {
       std::string rec = j->substr(s[1], s[2] - s[1]);
       rec[kRecordHeaderBytes + 4] = 9;
       // With the checksum right again, the record gets past that test, so the unknown kind itself
       // has to be what stops the reader.
       Reseal(&rec);
       j->replace(s[1], rec.size(), rec);
     }, 1, true},
    {"resealed record whose count asks for more than it holds", [](std::string *j, const std::vector<size_t> &s) {
       std::string rec = j->substr(s[2]);
       // A count of 0x7F7F7F7F in a record that holds one operation. The checksum is made valid
       // here too, so the reader has to compare the count with the bytes it really has.
       for (int i = 0; i < 4; ++i) rec[kRecordHeaderBytes + static_cast<size_t>(i)] = static_cast<char>(0x7F);
       Reseal(&rec);
       j->replace(s[2], rec.size(), rec);
     }, 2, true},
    {"header cut short", [](std::string *j, const std::vector<size_t> &) { j->resize(kHeaderBytes - 1); }, 0, false},
    {"header byte flipped", [](std::string *j, const std::vector<size_t> &) { Flip(j, 17); }, 0, false},
    {"not a journal", [](std::string *j, const std::vector<size_t> &) { (*j)[0] = 'X'; }, 0, false},
};

class RegistryJournalDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RegistryJournalDamage, OnlyTheWholePrefixIsReplayed) {
  const Damage &d = GetParam();
  std::string j = EncodeHeader(3);
  std::vector<size_t> starts;
  for (int i = 0; i < 3; ++i) {
    starts.push_back(j.size());
    // The names V0, V1 and V2 give each record's position, so the last check can tell that the
    // survivors are the first ones, in order.
    j += Record(3, {SetOp(u"Key", u"V" + std::u16string(1, static_cast<char16_t>(u'0' + i)), 4, {1, 2, 3, 4})});
  }
  d.spoil(&j, starts);
  Scan s = Read(j);
  EXPECT_EQ(s.headerValid, d.headerValid) << d.what;
  EXPECT_EQ(s.records.size(), d.recordsKept) << d.what;
  EXPECT_FALSE(s.tailClean) << d.what;
  EXPECT_FALSE(s.problem.empty()) << d.what;
  // Without a valid header there is no good part to measure, so goodEnd is not checked in those
  // cases.
  if (d.headerValid) {
    // The good part ends where the first lost record starts: with two records kept, that is
    // starts[2].
    EXPECT_EQ(s.goodEnd, starts[d.recordsKept]) << d.what;
  }
  for (size_t i = 0; i < s.records.size(); ++i) EXPECT_EQ(s.records[i][0].name, u"V" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
}
INSTANTIATE_TEST_SUITE_P(Fixtures, RegistryJournalDamage, ::testing::ValuesIn(kDamages));

TEST(RegistryJournalFormat, RecordsOfAnEarlierGenerationEndTheJournalQuietly) {
  // A journal restarted at generation 5 over the room where generation 4's
  // records were: those are already in the registry file.
  std::string j = EncodeHeader(5) + Record(5, {SetOp(u"K", u"New", 4, {5})});
  size_t end = j.size();
  // Whole and with a valid checksum, so its generation is the one thing that can end the scan
  // here.
  j += Record(4, {SetOp(u"K", u"Old", 4, {4})});
  Scan s = Read(j);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_EQ(s.records[0][0].name, u"New");
  // A leftover from an earlier generation is a normal end. This differs from the flipped
  // generation byte among the damage cases, where the checksum fails and the tail is not clean.
  EXPECT_TRUE(s.tailClean) << s.problem;
  EXPECT_EQ(s.goodEnd, end);
}

TEST(RegistryJournalFormat, GenerationLineOfARegistryFile) {
  using vslhost::journal::GenerationLine;
  using vslhost::journal::GenerationOf;
  // Zero is the answer when there is no usable generation line. The line counts only ahead of the
  // first key, and its number must be all digits and fit in 64 bits: the 21 digits below exceed
  // the largest such value, which has 20.
  EXPECT_EQ(GenerationOf("REGEDIT4\n" + GenerationLine(42) + "\n[HKEY_LOCAL_MACHINE\\A]\n"), 42u);
  EXPECT_EQ(GenerationOf("REGEDIT4\r\n; generation 9\r\n"), 9u);
  EXPECT_EQ(GenerationOf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n; generation 3\n"), 0u);  // a comment inside a key
  EXPECT_EQ(GenerationOf("REGEDIT4\n; generation x1\n"), 0u);
  EXPECT_EQ(GenerationOf("REGEDIT4\n; generation 123456789012345678901\n"), 0u);
  EXPECT_EQ(GenerationOf(""), 0u);
}

// --- the file ---------------------------------------------------------------------

class RegistryJournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
  }
  // Runs even if SetUp failed. The descriptor is then -1, and close simply returns an error.
  void TearDown() override { ::close(dirFd_); }
  std::string Path() const { return dir_.path() + "/registry.journal"; }
  // Reads in binary and to the end, so any zero-filled room after the records is part of the
  // result.
  std::string Bytes() const {
    std::ifstream in(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Scan Reopen(File *f) {
    Scan s;
    Error e;
    // EXPECT is needed here because the ASSERT macros return without a value, which a function
    // returning a Scan does not allow.
    EXPECT_EQ(f->Open(dirFd_, "registry.journal", &s, &e), File::OpenResult::Ok) << e.text;
    return s;
  }

  vsltest::TempDir dir_;
  int dirFd_ = -1;
};

TEST_F(RegistryJournalFile, AppendsSurviveAReopenAndAResetStartsEmpty) {
  File f;
  Scan s;
  Error e;
  // Missing is the normal result in a new folder. The same File object is then used for Reset,
  // which creates the journal.
  ASSERT_EQ(f.Open(dirFd_, "registry.journal", &s, &e), File::OpenResult::Missing);
  ASSERT_TRUE(f.Reset(1, &e)) << e.text;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.Append(Record(1, {SetOp(u"K", u"V", 4, {static_cast<uint8_t>(i)})}), true, &e)) << e.text;
  // Kept to compare with the second File, which has to arrive at the same figure from its scan and
  // not from its own appends.
  size_t used = f.recordBytes();
  EXPECT_GT(used, 0u);

  File again;
  s = Reopen(&again);
  EXPECT_EQ(s.generation, 1u);
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[2][0].data, std::vector<uint8_t>{2});
  EXPECT_TRUE(s.tailClean) << s.problem;
  // After a scan, Continue takes up the journal where the good records end, while Reset starts it
  // over.
  ASSERT_TRUE(again.Continue(s, &e));
  EXPECT_EQ(again.recordBytes(), used);

  // Folding the records into the file: the next generation starts empty and
  // none of the old records can come back.
  ASSERT_TRUE(again.Reset(2, &e)) << e.text;
  // Counts the records alone: a journal that has just been reset has a header but reports zero.
  EXPECT_EQ(again.recordBytes(), 0u);
  File third;
  s = Reopen(&third);
  EXPECT_EQ(s.generation, 2u);
  EXPECT_TRUE(s.records.empty());
  EXPECT_TRUE(s.tailClean) << s.problem;
}

TEST_F(RegistryJournalFile, ADamagedTailIsCutBeforeTheNextAppend) {
  File f;
  Scan s;
  Error e;
  ASSERT_EQ(f.Open(dirFd_, "registry.journal", &s, &e), File::OpenResult::Missing);
  ASSERT_TRUE(f.Reset(4, &e));
  ASSERT_TRUE(f.Append(Record(4, {SetOp(u"K", u"Kept", 4, {1})}), true, &e));
  // A record torn by a crash: its first bytes reached the disk, the rest did not.
  std::string torn = Record(4, {SetOp(u"K", u"Torn", 4, std::vector<uint8_t>(300, 7))});
  std::string bytes = Bytes();
  // Encoding the same operation again gives the same size, so this is the offset just past the
  // record for Kept.
  size_t at = kHeaderBytes + Record(4, {SetOp(u"K", u"Kept", 4, {1})}).size();
  // The torn record holds 300 bytes of data, so its first 100 bytes contain a length that promises
  // more than is there.
  bytes.replace(at, 100, torn.substr(0, 100));
  std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;

  File g;
  s = Reopen(&g);
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_FALSE(s.tailClean);
  ASSERT_TRUE(g.Continue(s, &e)) << e.text;
  // The cut must come before the append. If bytes of the torn record stayed in front of the new
  // one, the next reader would stop at them and lose it.
  EXPECT_EQ(Bytes().size(), at);  // cut to the good prefix
  ASSERT_TRUE(g.Append(Record(4, {SetOp(u"K", u"After", 4, {2})}), true, &e));

  File h;
  s = Reopen(&h);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[1][0].name, u"After");
  EXPECT_TRUE(s.tailClean) << s.problem;
}

TEST_F(RegistryJournalFile, AResetOntoTheSameGenerationLeavesNoOldRecord) {
  // A journal dropped at boot (it belonged to another registry file) restarts
  // at the file's generation, which its old records may carry too.
  File f;
  Scan s;
  Error e;
  ASSERT_EQ(f.Open(dirFd_, "registry.journal", &s, &e), File::OpenResult::Missing);
  ASSERT_TRUE(f.Reset(6, &e));
  ASSERT_TRUE(f.Append(Record(6, {SetOp(u"K", u"Stale", 4, {1})}), true, &e));
  File g;
  s = Reopen(&g);
  // The old record carries generation 6 as well, so the generation cannot mark it as outdated. The
  // reset has to get rid of its bytes.
  ASSERT_TRUE(g.Reset(6, &e)) << e.text;
  File h;
  s = Reopen(&h);
  EXPECT_TRUE(s.records.empty());
}

TEST_F(RegistryJournalFile, OnlyARegularFileWithOneNameIsUsed) {
  struct Case {
    const char *what;
    // Returns whether the fixture could be made. The first argument is the journal's path, and the
    // second is the folder for any other file the case needs.
    bool (*make)(const std::string &path, const std::string &dir);
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string &p, const std::string &d) {
         std::ofstream(d + "/target") << "x";
         return ::symlink((d + "/target").c_str(), p.c_str()) == 0;
       }},
      {"dangling symbolic link", [](const std::string &p, const std::string &d) { return ::symlink((d + "/nowhere").c_str(), p.c_str()) == 0; }},
      {"FIFO", [](const std::string &p, const std::string &) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", [](const std::string &p, const std::string &) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"hard link", [](const std::string &p, const std::string &d) {
         // Starts with a valid journal header, so the refusal must come from the second name and
         // not from the content.
         std::ofstream(d + "/other") << EncodeHeader(1);
         return ::link((d + "/other").c_str(), p.c_str()) == 0;
       }},
      {"file over the cap", [](const std::string &p, const std::string &) {
         int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         // Extends the file to one byte over the limit without writing data, so the case stays
         // cheap even with a large cap.
         bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(vslhost::journal::kMaxFileBytes + 1)) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
  };
  for (const auto &c : cases) {
    // A new folder for each case, since the previous one still has its object under the journal's
    // name.
    vsltest::TempDir dir;
    std::string path = dir.path() + "/registry.journal";
    ASSERT_TRUE(c.make(path, dir.path())) << c.what;
    int dfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    File f;
    Scan s;
    Error e;
    // Refused has to be distinct from Missing: a dangling link taken for a missing file would
    // invite a Reset at that path. The FIFO case also needs an open that does not wait for a
    // writer.
    EXPECT_EQ(f.Open(dfd, "registry.journal", &s, &e), File::OpenResult::Refused) << c.what;
    EXPECT_FALSE(e.text.empty()) << c.what;
    ::close(dfd);
  }
}

}  // namespace
