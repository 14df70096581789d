// The registry's file: persistence in the terminal folder across boots, the
// atomic write, recovery from bad files, and export/import.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/hostile_files.h"
#include "host/registry_support.h"
#include "support/test_support.h"
#include "vslhost/platform.h"

namespace {

using namespace regtest;

// A sample of every kind of content a round trip must keep.
struct Sample {
  const char *label;
  const char16_t *name;  // null = default value
  DWORD type;
  // Raw bytes as the registry holds them, so an entry may carry data that does not fit its type,
  // such as a REG_DWORD of two bytes.
  std::vector<BYTE> data;
};

// Built on first use and shared by WriteSamples and ExpectSamples, so both walk the same list.
// Names must differ, because the samples go into one key and a repeated name would overwrite the
// earlier entry. Numbers are little-endian: {0x2A, 0, 0, 0} is 42. The REG_MULTI_SZ bytes are "a",
// NUL, "b", NUL, NUL in UTF-16. An odd byte count or a lone surrogate is not valid UTF-16 text, so
// those entries must come back byte for byte.
const std::vector<Sample> &Samples() {
  static const std::vector<Sample> s = {
      {"dword", u"Count", REG_DWORD, {0x2A, 0, 0, 0}},
      {"string", u"Name", REG_SZ, Wide(u"Caf\u00e9 \"quoted\" back\\slash")},
      {"string_empty", u"Empty", REG_SZ, Wide(u"")},
      {"string_unterminated", u"Raw", REG_SZ, {0x41, 0x00, 0x42, 0x00}},
      {"string_odd", u"Odd", REG_SZ, {0x41, 0x00, 0x42}},
      {"string_control", u"Lines", REG_SZ, Wide(u"one\r\ntwo\t\u0001")},
      {"string_lone_surrogate", u"Surrogate", REG_SZ, Wide(std::u16string(1, u'\xD800') + u"x")},
      {"expand", u"Path", REG_EXPAND_SZ, Wide(u"%WINDIR%\\sys")},
      {"multi", u"List", REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {"binary", u"Data", REG_BINARY, {0x00, 0x01, 0xFE, 0xFF}},
      {"binary_long", u"Long", REG_BINARY, std::vector<BYTE>(300, 0xAB)},
      {"binary_empty", u"Nothing", REG_BINARY, {}},
      {"qword", u"Big", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"dword_be", u"BE", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 2}},
      {"dword_short", u"Short", REG_DWORD, {1, 2}},
      {"none", u"None", REG_NONE, {}},
      {"other_type", u"Other", 0x1234u, {9, 8}},
      {"default", nullptr, REG_SZ, Wide(u"default")},
      {"name_with_quote", u"a \"b\" \\c", REG_DWORD, {1, 0, 0, 0}},
  };
  return s;
}

// ASSERT_EQ in a helper returns from the helper alone. The calling test runs on after a failed
// write, and the samples not written fail again in ExpectSamples.
void WriteSamples(HKEY k) {
  for (const auto &s : Samples()) ASSERT_EQ(Set(k, s.name, s.type, s.data), ERROR_SUCCESS) << s.label;
}

// Reads each sample back by path rather than through an open handle, so it also works after a
// reset and boot or an import. A sample that cannot be read ends the loop, while a wrong type or
// wrong data is reported and the loop goes on.
void ExpectSamples(HKEY root, const char16_t *path) {
  for (const auto &s : Samples()) {
    // Adds the label to each failure below, since the type and data checks do not say which sample
    // they belong to.
    SCOPED_TRACE(s.label);
    Read r = Query(root, path, s.name);
    ASSERT_EQ(r.rc, ERROR_SUCCESS);
    EXPECT_EQ(r.type, s.type);
    EXPECT_EQ(r.data, s.data);
  }
}

class RegistryFileTest : public vsltest::HostTest {
 protected:
  // Tests derive the sibling names from this path by adding ".bad", ".bad.1" or ".tmp-killed1", so
  // they follow if the file name changes here.
  std::string RegFile() const { return dir_.path() + "/registry.reg"; }
  // A failed ASSERT_TRUE leaves only this function, so the test body continues without a booted
  // host and its later checks fail too.
  void Boot() { ASSERT_TRUE(VslHostBoot(dir_.path().c_str())); }
  // Lives as long as the fixture, which is what lets a second Boot() in one test find the files
  // the first one left.
  vsltest::TempDir dir_;
};

TEST_F(RegistryFileTest, EverythingSurvivesARestart) {
  Boot();
  {
    // The inner scope ends these wrappers before the reset below, so none of them outlives the
    // registry it was opened on.
    Key k, empty, vol;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Vsl", &k), ERROR_SUCCESS);
    WriteSamples(k.get());
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Empty\\Key", &empty), ERROR_SUCCESS);
    // Calls the API directly to pass REG_OPTION_VOLATILE. This key is the counterpart to
    // Empty\Key: both hold no values, but only the non-volatile one may come back.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Volatile", 0, nullptr, REG_OPTION_VOLATILE, 0, nullptr, vol.out(), nullptr),
              ERROR_SUCCESS);
  }
  VslHostReset();  // a reset writes the whole registry to its file
  std::string text = Slurp(RegFile());
  // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
  // with" test.
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Vsl]"), std::string::npos);
  // The stored bytes 2A 00 00 00 are one little-endian number, written as eight hex digits with
  // the highest first.
  EXPECT_NE(text.find("\"Count\"=dword:0000002a"), std::string::npos);
  // The sample with a null name is the key's default value, which the file spells as @ instead of
  // a quoted name.
  EXPECT_NE(text.find("@=\"default\""), std::string::npos);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Vsl")) << "a reset host is bare";
  Boot();
  ExpectSamples(HKEY_LOCAL_MACHINE, u"Software\\Vsl");
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Empty\\Key"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Volatile")) << "volatile keys are not kept";
  // Reading back and writing again gives the same file (but for the
  // generation each rewrite takes): output is stable.
  ASSERT_TRUE(VslHostSaveRegistry());
  // The generation must be left out on both sides, because the save just made took a new one.
  // Everything else has to match, including the order of keys and values.
  EXPECT_EQ(WithoutGeneration(Slurp(RegFile())), WithoutGeneration(text));
}

TEST_F(RegistryFileTest, DeletionsArePersistedToo) {
  Boot();
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"A\\B", &k), ERROR_SUCCESS);
    ASSERT_EQ(Set(k.get(), u"x", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"y", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  }
  // A still contains B, so this one call has to remove a whole subtree and not just an empty key.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"y"), ERROR_SUCCESS);
  // The deletions must already be in effect when the reset writes the file. If the file still
  // listed A or y, the next boot would bring them back.
  VslHostReset();
  Boot();
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"A"));
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"y").rc, ERROR_FILE_NOT_FOUND);
}

// Every kind of change, made while no file can be written (the process may
// write no byte to any file): each fails with the write fault, and memory
// still matches the files.
TEST_F(RegistryFileTest, AChangeThatCannotBeSavedFailsAndIsNotKept) {
  Boot();
  // Stays open through the refused changes on purpose: the checks after them use this same handle
  // to show that its key is still usable.
  Key existing;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Kept\\Sub", &existing), ERROR_SUCCESS);
  ASSERT_EQ(Set(existing.get(), u"old", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_TRUE(VslHostSaveRegistry());
  // Taken right after a full save, so it describes the state every refused change has to leave
  // behind.
  const std::string before = WithoutGeneration(Slurp(RegFile()));
  const std::string import = dir_.path() + "/import.reg";
  // Written before writing is blocked. It both creates a key and deletes one, so a half-applied
  // import would show as Imported being present or Kept being gone.
  Spit(import, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Imported]\n\"v\"=dword:00000001\n[-HKEY_LOCAL_MACHINE\\Kept]\n");

  struct Case {
    const char *label;
    // Returns the error code of the attempted change. The lambdas capture the test's locals by
    // reference, so they may run only while this test is active.
    std::function<LONG()> change;
  };
  const Case cases[] = {
      {"new value", [&] { return Set(existing.get(), u"new", REG_DWORD, {2, 0, 0, 0}); }},
      {"changed value", [&] { return Set(existing.get(), u"old", REG_DWORD, {9, 0, 0, 0}); }},
      {"new keys", [&] {
         HKEY h = nullptr;
         DWORD disp = 0;
         LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Fresh\\Deep\\Key", 0, nullptr, 0, 0, nullptr, &h, &disp);
         // Should the creation succeed against expectation, the handle is closed so that the
         // failure does not also leave a key open.
         if (h != nullptr) RegCloseKey(h);
         return rc;
       }},
      {"deleted value", [&] { return RegDeleteValueW(existing.get(), u"old"); }},
      {"deleted key", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Kept"); }},
      {"import", [&] {
         char error[256];
         // Import reports a bool, so its failure is mapped to the code the shared check expects.
         // The debug message is what ties this case to saving.
         return VslHostRegistryImport(import.c_str(), error, sizeof error) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
       }},
  };
  {
    // Blocks file writes until the end of this scope. The checks after the scope change values and
    // save again, so they need writing to work.
    NoFileWrites refuse;
    // The cases run in turn on one registry, so each depends on the one before having been taken
    // back. For example, deleting "old" can reach the write fault only if the value is still there
    // after the refused change to 9.
    for (const auto &c : cases) {
      SCOPED_TRACE(c.label);
      // A new capture for each case, so that a message from one change cannot satisfy the check
      // for the next.
      vsltest::DebugCapture debug;
      EXPECT_EQ(c.change(), ERROR_WRITE_FAULT);
      EXPECT_TRUE(debug.Contains("registry not saved")) << "the failure is reported";
    }
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS) << "every acknowledged change is durable already";
    // Unlike the flush, a full save has to write the file again, so it must fail while writing is
    // blocked.
    EXPECT_FALSE(VslHostSaveRegistry());
  }

  // Nothing of the failed changes is left in memory.
  EXPECT_EQ(Query(existing.get(), nullptr, u"old").data, (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(Query(existing.get(), nullptr, u"new").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Fresh"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Imported"));
  // The key whose deletion was taken back works through its old handle.
  EXPECT_EQ(Set(existing.get(), u"after", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
  // Removes the extra value again, otherwise the final text could not equal the one taken before
  // the refused changes.
  EXPECT_EQ(RegDeleteValueW(existing.get(), u"after"), ERROR_SUCCESS);

  // Nor in the files: what the next boot reads is the registry from before.
  VslHostReset();
  Boot();
  ASSERT_TRUE(VslHostSaveRegistry());
  EXPECT_EQ(WithoutGeneration(Slurp(RegFile())), before);
}

TEST_F(RegistryFileTest, StaleTemporaryFileIsIgnoredAndRemoved) {
  Spit(RegFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Good]\n\"v\"=dword:00000001\n");
  // This text breaks off inside a section header. Had it been read as the registry, the boot would
  // meet a damaged file instead of the key Good.
  Spit(RegFile() + ".tmp-killed1", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Half");
  Boot();
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Good"));
  EXPECT_FALSE(Exists(RegFile() + ".tmp-killed1"));
}

TEST_F(RegistryFileTest, ReadsRegeditContinuationsCommentsAndCrLf) {
  // One file with several spellings at once: a UTF-8 byte order mark, CRLF line ends, a comment, a
  // hex list continued over two lines, a short root name and an empty quoted name.
  Spit(RegFile(),
       "\xEF\xBB\xBFREGEDIT4\r\n"
       "; a comment\r\n"
       "\r\n"
       "[HKEY_LOCAL_MACHINE\\Drivers\\X]\r\n"
       "\"Data\"=hex:01,02,\\\r\n"
       "  03,04\r\n"
       "\"Path\"=\"C:\\\\dir\\\\\"\r\n"
       "[HKLM\\Short]\r\n"
       "\"\"=dword:FFFFFFFF\r\n");
  Boot();
  Read r = Query(HKEY_LOCAL_MACHINE, u"Drivers\\X", u"Data");
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  // The backslash at the line end joins the two lines, and the indent of the second is skipped, so
  // 01,02 and 03,04 become one value of four bytes.
  EXPECT_EQ(r.data, (std::vector<BYTE>{1, 2, 3, 4}));
  r = Query(HKEY_LOCAL_MACHINE, u"Drivers\\X", u"Path");
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  EXPECT_EQ(r.data, Wide(u"C:\\dir\\"));
  // An empty quoted name means the default value, so it is found under a null name, just like one
  // written as @.
  r = Query(HKEY_LOCAL_MACHINE, u"Short", nullptr);
  ASSERT_EQ(r.rc, ERROR_SUCCESS);
  EXPECT_EQ(r.data, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
}

struct BadFile {
  const char *label;
  std::string text;
  // Counted from 1, the line the report has to name.
  int line;
};

class BadRegistryFile : public RegistryFileTest, public ::testing::WithParamInterface<BadFile> {};

// Each case goes through the whole recovery: boot on the bad file, report it, keep its bytes under
// another name, start empty, then save and load again from the fresh file.
TEST_P(BadRegistryFile, IsReportedWithLineKeptAsideAndTheHostStartsEmpty) {
  const BadFile &c = GetParam();
  Spit(RegFile(), c.text);
  {
    vsltest::DebugCapture debug;
    EXPECT_TRUE(VslHostBoot(dir_.path().c_str())) << "a bad file is recovered from, not a boot failure";
    EXPECT_TRUE(debug.Contains(RegFile() + ":" + std::to_string(c.line) + ":"))
        << "expected a report naming line " << c.line << "; got:\n"
        << [&] {
             std::string all;
             for (const auto &l : debug.Lines()) all += l + "\n";
             return all;
           }();
    EXPECT_TRUE(debug.Contains(".bad"));
  }
  EXPECT_EQ(Slurp(RegFile() + ".bad"), c.text) << "the original is kept whole";
  // The cases built on kGood have a complete key ahead of the broken line, so a loader that
  // applied entries as it read them would leave Good behind.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Good")) << "nothing of a bad file is loaded";
  // The host goes on persisting to a fresh file.
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"after", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  VslHostReset();
  ASSERT_TRUE(VslHostBoot(dir_.path().c_str()));
  // The value can only come from the file made after the bad one was set aside, so this shows that
  // the recovered host saves and loads normally.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"after").rc, ERROR_SUCCESS);
}

const std::string kGood = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Good]\n\"v\"=dword:00000001\n";

INSTANTIATE_TEST_SUITE_P(
    All, BadRegistryFile,
    ::testing::Values(BadFile{"empty_file", "", 1}, BadFile{"garbage", "\x7f" "ELF\x01\x02\x03 binary junk\n", 1},
                      BadFile{"truncated_header", kGood + "[HKEY_LOCAL_MA", 5},
                      BadFile{"truncated_dword", kGood + "\"w\"=dword:0000", 5},
                      BadFile{"truncated_hex_byte", kGood + "\"w\"=hex:01,0", 5},
                      BadFile{"truncated_continuation", kGood + "\"w\"=hex:01,\\\n", 5},
                      BadFile{"bad_hex", kGood + "\"w\"=hex:01,zz\n", 5}, BadFile{"bad_hex_type", kGood + "\"w\"=hex(q):01\n", 5},
                      BadFile{"unknown_root", kGood + "[HKEY_NOWHERE\\X]\n", 5},
                      BadFile{"unterminated_string", kGood + "\"w\"=\"abc\n", 5},
                      BadFile{"unterminated_name", kGood + "\"w=dword:00000001\n", 5},
                      BadFile{"bad_escape", kGood + "\"w\"=\"a\\qb\"\n", 5},
                      BadFile{"value_before_section", "REGEDIT4\n\"v\"=dword:00000001\n" + kGood.substr(9), 2},
                      BadFile{"stray_text", kGood + "hello\n", 5}, BadFile{"missing_equals", kGood + "\"w\" dword:00000001\n", 5},
                      BadFile{"empty_key_name", kGood + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 5},
                      BadFile{"invalid_utf8", kGood + "\"w\"=\"\xC3\x28\"\n", 5},
                      BadFile{"delete_root", kGood + "[-HKEY_LOCAL_MACHINE]\n", 5}),
    [](const ::testing::TestParamInfo<BadFile> &i) { return std::string(i.param.label); });

TEST_F(RegistryFileTest, ASecondDamagedFileDoesNotReplaceTheFirst) {
  Spit(RegFile(), "first damage");
  Boot();
  // Replaces the file while the host is running. The reset that follows must leave this text in
  // place, because the next boot has to find it and set it aside.
  Spit(RegFile(), "second damage");
  VslHostReset();
  {
    vsltest::DebugCapture debug;
    Boot();
    // The name ".bad" is taken by the first damaged file, so the second gets a number rather than
    // overwriting it.
    EXPECT_TRUE(debug.Contains(RegFile() + ".bad.1"));
  }
  // The flag tells about the latest boot. It is set here, and the boot on the fresh file further
  // down clears it again.
  EXPECT_TRUE(VslHostRegistryDamaged());
  EXPECT_EQ(Slurp(RegFile() + ".bad"), "first damage");
  EXPECT_EQ(Slurp(RegFile() + ".bad.1"), "second damage");
  VslHostReset();
  Boot();
  EXPECT_FALSE(VslHostRegistryDamaged()) << "the fresh file is whole";
}

class HostileRegistryFile : public RegistryFileTest, public ::testing::WithParamInterface<hostile::Case> {};

// Whatever stands in the registry file's place is neither read (a FIFO would
// hang, /dev/zero would fill memory) nor written through (a link would
// change a file elsewhere): it is moved aside whole, and the terminal starts
// on an empty registry that persists again.
TEST_P(HostileRegistryFile, IsMovedAsideUnreadAndTheRegistryStartsEmpty) {
  const hostile::Case &c = GetParam();
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  // A valid registry file, so that following a link to it would succeed and show itself by the key
  // Outside.
  Spit(outside, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Outside]\n");
  // Make returns an empty string on success and otherwise the reason. A system that cannot create
  // this kind of file skips the case instead of failing it.
  if (std::string why = hostile::Make(c.thing, RegFile(), outside); !why.empty()) GTEST_SKIP() << "cannot make the fixture: " << why;
  {
    vsltest::DebugCapture debug;
    EXPECT_TRUE(VslHostBoot(dir_.path().c_str()));
    EXPECT_TRUE(debug.Contains("bad registry file " + RegFile()));
    EXPECT_TRUE(debug.Contains("kept the bad registry file as " + RegFile() + ".bad"));
  }
  EXPECT_TRUE(VslHostRegistryDamaged());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Outside")) << "a link is not followed";
  // Compares file types, so a link has to be kept as a link. A copy of what it points to would not
  // pass.
  EXPECT_EQ(hostile::TypeAt(RegFile() + ".bad"), hostile::TypeOf(c.thing)) << "the thing itself is kept aside";
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"after", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  // Forces the file to be written now, so that the next check sees what stands at the registry's
  // own path after recovery.
  ASSERT_TRUE(VslHostSaveRegistry());
  EXPECT_EQ(hostile::TypeAt(RegFile()), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(Slurp(outside), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Outside]\n") << "nothing written elsewhere";
}

INSTANTIATE_TEST_SUITE_P(All, HostileRegistryFile, ::testing::ValuesIn(hostile::AllCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

// The targets a user names for an export: only a regular file is replaced.
class HostileExportTarget : public RegistryFileTest, public ::testing::WithParamInterface<hostile::Case> {};

TEST_P(HostileExportTarget, IsRefusedAndLeftAsItWas) {
  const hostile::Case &c = GetParam();
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  // Any write through the target would change this text, which the last check of the test
  // compares.
  Spit(outside, "untouched");
  const std::string target = elsewhere.path() + "/export.reg";
  if (std::string why = hostile::Make(c.thing, target, outside); !why.empty()) GTEST_SKIP() << "cannot make the fixture: " << why;
  Boot();
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  char error[512] = {};
  EXPECT_FALSE(VslHostRegistryExport("HKEY_LOCAL_MACHINE", target.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("not replaced"), std::string::npos) << error;
  // Refusing is not enough: the thing at the target must not have been removed or replaced on the
  // way to the error.
  EXPECT_EQ(hostile::TypeAt(target), hostile::TypeOf(c.thing));
  EXPECT_EQ(Slurp(outside), "untouched");
}

// Takes SpecialCases, whereas the suites for booting and importing take AllCases.
INSTANTIATE_TEST_SUITE_P(All, HostileExportTarget, ::testing::ValuesIn(hostile::SpecialCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

// Files a user names for an import: nothing but a regular file of a
// registry's size is read, and reading never blocks.
class HostileImportSource : public RegistryFileTest, public ::testing::WithParamInterface<hostile::Case> {};

TEST_P(HostileImportSource, IsRefusedWithoutReading) {
  const hostile::Case &c = GetParam();
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  // Valid on purpose: if the import followed a link here it would succeed, so a refusal cannot be
  // due to the content.
  Spit(outside, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Outside]\n");
  const std::string source = elsewhere.path() + "/import.reg";
  if (std::string why = hostile::Make(c.thing, source, outside); !why.empty()) GTEST_SKIP() << "cannot make the fixture: " << why;
  Boot();
  char error[512] = {};
  EXPECT_FALSE(VslHostRegistryImport(source.c_str(), error, sizeof error));
  // The message has to contain the path as the user gave it, so that the user can tell which file
  // was refused.
  EXPECT_NE(std::string(error).find(source), std::string::npos) << error;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Outside"));
}

INSTANTIATE_TEST_SUITE_P(All, HostileImportSource, ::testing::ValuesIn(hostile::AllCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

TEST_F(RegistryFileTest, ConcurrentChangesAllReachTheFile) {
  Boot();
  constexpr int kThreads = 4;
  // A BYTE because the round number is itself the one byte of data written, so it has to stay
  // within 255.
  constexpr BYTE kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures t by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      // Each thread owns one value, v0 to v3. With no two threads writing the same name, the final
      // content does not depend on how they interleave.
      std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      for (BYTE i = 1; i <= kRounds; ++i) ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, name.c_str(), REG_BINARY, {i}), ERROR_SUCCESS);
    });
  }
  // All threads must be finished before the reset, which tears down the registry they write to.
  for (auto &th : threads) th.join();
  VslHostReset();
  Boot();
  for (int t = 0; t < kThreads; ++t) {
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + t));
    // Each thread writes 1 to 25 in order, so 25 must be what remains. A lost or reordered save
    // would leave a smaller number.
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, name.c_str()).data, (std::vector<BYTE>{kRounds})) << t;
  }
}

// Boot() is not called here, so no folder is attached. The reset in the middle empties the
// registry, and what is found afterwards can only come from the import.
TEST_F(RegistryFileTest, ExportImportRoundTripIsLossless) {
  {
    Key k, sub, empty;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Software\\Vsl", &k), ERROR_SUCCESS);
    WriteSamples(k.get());
    ASSERT_EQ(Create(k.get(), u"Sub", &sub), ERROR_SUCCESS);
    WriteSamples(sub.get());
    ASSERT_EQ(Create(k.get(), u"Empty", &empty), ERROR_SUCCESS);
    // Sits on the root above the exported key, to show that an export covers the named key and
    // what is below it, not its parent.
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"OutsideExport", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  }
  std::string file = dir_.path() + "/export.reg";
  // Starts as "x" so that the check for an empty string proves that success clears the buffer.
  char err[256] = "x";
  // The path is given in lower case: the lookup ignores case, while the file shows the names as
  // they were created.
  ASSERT_TRUE(VslHostRegistryExport("HKEY_LOCAL_MACHINE\\software\\vsl", file.c_str(), err, sizeof err)) << err;
  EXPECT_STREQ(err, "");
  std::string text = Slurp(file);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Vsl]"), std::string::npos) << "names as stored";
  EXPECT_EQ(text.find("OutsideExport"), std::string::npos);

  VslHostReset();
  ASSERT_TRUE(VslHostRegistryImport(file.c_str(), err, sizeof err)) << err;
  ExpectSamples(HKEY_LOCAL_MACHINE, u"Software\\Vsl");
  ExpectSamples(HKEY_LOCAL_MACHINE, u"Software\\Vsl\\Sub");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Vsl\\Empty"));

  // Exporting again gives the same text.
  std::string again = dir_.path() + "/again.reg";
  ASSERT_TRUE(VslHostRegistryExport("HKLM\\Software\\Vsl", again.c_str(), err, sizeof err)) << err;
  // Compared without removing anything, so an export may not contain text that changes from run to
  // run. It also shows that HKLM and the full root name give the same output.
  EXPECT_EQ(Slurp(again), text);
}

TEST_F(RegistryFileTest, ImportMergesAndDeletes) {
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"M\\Old\\Deep", &k), ERROR_SUCCESS);
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"keep", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"drop", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  }
  std::string file = dir_.path() + "/merge.reg";
  // A minus before a root deletes a key with all below it, and =- deletes a value. Never\There and
  // "missing" do not exist, and deleting them must not make the import fail.
  Spit(file,
       "REGEDIT4\n\n"
       "[-HKEY_LOCAL_MACHINE\\M\\Old]\n\n"
       "[-HKEY_LOCAL_MACHINE\\Never\\There]\n\n"
       "[HKEY_LOCAL_MACHINE]\n\"drop\"=-\n\"missing\"=-\n\"added\"=\"yes\"\n");
  char err[256];
  ASSERT_TRUE(VslHostRegistryImport(file.c_str(), err, sizeof err)) << err;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"M\\Old"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"M"));
  // The import names the root but not this value, so it must stay: a section adds to a key and
  // does not replace its content.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"keep").rc, ERROR_SUCCESS);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"drop").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"added").data, Wide(u"yes"));
}

TEST_F(RegistryFileTest, ImportIsPersistedWhenAttached) {
  Boot();
  std::string file = dir_.path() + "/in.reg";
  Spit(file, "REGEDIT4\n[HKEY_CURRENT_USER\\Imported]\n\"v\"=dword:00000003\n");
  char err[256];
  ASSERT_TRUE(VslHostRegistryImport(file.c_str(), err, sizeof err)) << err;
  VslHostReset();
  Boot();
  EXPECT_EQ(Query(HKEY_CURRENT_USER, u"Imported", u"v").data, (std::vector<BYTE>{3, 0, 0, 0}));
}

TEST_F(RegistryFileTest, ImportErrorNamesFileAndLineAndChangesNothing) {
  std::string file = dir_.path() + "/bad.reg";
  // hex:1 is the fifth line and has one digit where a byte needs two. The valid key and value
  // before it would be merged if changes were applied while reading.
  Spit(file, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\First]\n\"ok\"=dword:00000001\n\"bad\"=hex:1\n");
  char err[256] = "";
  EXPECT_FALSE(VslHostRegistryImport(file.c_str(), err, sizeof err));
  EXPECT_NE(std::string(err).find(file + ":5:"), std::string::npos) << err;
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"First")) << "a bad file is not half merged";

  std::string missing = dir_.path() + "/missing.reg";
  EXPECT_FALSE(VslHostRegistryImport(missing.c_str(), err, sizeof err));
  EXPECT_NE(std::string(err).find(missing), std::string::npos) << err;
  // With no path and no buffer, the call must fail without trying to store a message.
  EXPECT_FALSE(VslHostRegistryImport(nullptr, nullptr, 0));
}

TEST_F(RegistryFileTest, ExportErrors) {
  char err[256] = "";
  std::string file = dir_.path() + "/x.reg";
  EXPECT_FALSE(VslHostRegistryExport("HKEY_LOCAL_MACHINE\\Missing", file.c_str(), err, sizeof err));
  EXPECT_NE(std::string(err).find("not found"), std::string::npos) << err;
  EXPECT_FALSE(VslHostRegistryExport("HKEY_NOWHERE", file.c_str(), err, sizeof err));
  EXPECT_NE(std::string(err).find("unknown root"), std::string::npos) << err;
  // Neither failed export may leave a file behind, not even an empty one.
  EXPECT_FALSE(Exists(file));
  // A message longer than the buffer is cut, still terminated.
  char tiny[8];
  // Filled with a non-zero character, so that a terminator found later was written by the call and
  // not left there by chance.
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_FALSE(VslHostRegistryExport("HKEY_NOWHERE", file.c_str(), tiny, sizeof tiny));
  // Eight bytes hold seven characters and the terminator.
  EXPECT_EQ(std::strlen(tiny), 7u);
  // A root alone exports the whole root.
  ASSERT_EQ(Set(HKEY_USERS, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_TRUE(VslHostRegistryExport("HKEY_USERS", file.c_str(), err, sizeof err)) << err;
  EXPECT_NE(Slurp(file).find("[HKEY_USERS]\n\"v\"=dword:00000001"), std::string::npos);
}

}  // namespace
