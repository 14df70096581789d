// The file system: terminal names under the root folder, CreateFileW's
// dispositions and sharing, the handle functions, searches, attributes, the
// names that must not leave the root, and where the host differs from the
// platform (marked "Host:").
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "vslhost/control.h"
#include "vslhost/platform.h"

namespace {

namespace fs = std::filesystem;

// Base of the suites here. Tests act through the terminal's functions and check the result through
// the Linux-side helpers, or prepare with the helpers and read through the terminal, so that
// neither side is tested only against itself.
class FilesTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    vsltest::HostTest::SetUp();
    // The root is a subfolder of the temporary directory, which leaves room for EscapeTest to put
    // a sibling folder outside the root.
    root_ = dir_.path() + "/files";
    ASSERT_TRUE(VslHostSetFileRoot(root_.c_str()));
    // Creates the root folder too if it is not there yet, since create_directories makes the
    // missing parents.
    fs::create_directories(root_ + "/Temp");
  }

  // Linux-side helpers: what the terminal's files look like in the folder.
  void Put(const std::string &rel, const std::string &data) {
    // Writes past the host, so no sharing rule or attribute handling of the host applies. The path
    // is spelled exactly, with forward slashes. The stream is a temporary and closes at the end of
    // its statement, so the data can be read by the next call.
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary | std::ios::trunc) << data;
  }
  // Gives an empty string for a missing file as well as for an empty one; a test that must tell
  // them apart uses Exists.
  std::string Get(const std::string &rel) const {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Looks at the entry itself and does not follow a link, so a dangling link counts as existing.
  // The spelling must match exactly, which lets tests check the case a name was stored with.
  bool Exists(const std::string &rel) const { return fs::exists(fs::symlink_status(root_ + "/" + rel)); }

  // Leaves the last error as CreateFileW set it, so the caller can check it straight after.
  // FILE_ATTRIBUTE_NORMAL is fixed here; a test that needs another attribute calls CreateFileW
  // itself.
  static HANDLE Open(const char16_t *name, DWORD access, DWORD share, DWORD creation) {
    return CreateFileW(name, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Reads in pieces of up to 256 bytes from the handle's current pointer, not from the start of
  // the file. A failed read ends the loop just as the end of the file does, and leaves what was
  // collected so far.
  static std::string ReadAll(HANDLE h) {
    std::string out;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }
  // True only if all bytes were taken; a short write counts as a failure.
  static bool Write(HANDLE h, const std::string &data) {
    DWORD n = 0;
    return WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  }

  vsltest::TempDir dir_;
  std::string root_;
};

// --- dispositions ---------------------------------------------------------------

struct DispositionCase {
  // One row: the disposition, whether the file holds "old" beforehand, and what must come out.
  DWORD creation;
  bool existing;
  // A row that opens needs a non-null contentAfter, because the test compares it with the text
  // read through the handle.
  bool opens;
  DWORD lastError;        // after the call, success or failure
  const char *contentAfter;  // nullptr: the file does not exist afterwards
};

class DispositionTest : public FilesTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, OpensCreatesOrTruncatesAsTheDispositionSays) {
  const DispositionCase &c = GetParam();
  if (c.existing) Put("Temp/d.txt", "old");
  // A stale value that no row expects. It shows that success sets the last error too: CREATE_NEW
  // on an absent file must turn 12345 into ERROR_SUCCESS.
  SetLastError(12345);
  HANDLE h = Open(u"\\Temp\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, c.creation);
  // Checked before anything else is called, since a later call could change the last error.
  EXPECT_EQ(GetLastError(), c.lastError);
  EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_EQ(ReadAll(h), c.contentAfter) << "what the handle sees";
    EXPECT_TRUE(CloseHandle(h));
  }
  if (c.contentAfter == nullptr) {
    EXPECT_FALSE(Exists("Temp/d.txt"));
  } else {
    // Read from the Linux side, so a refused open must also have left the old content: CREATE_NEW
    // on an existing file still finds "old".
    EXPECT_EQ(Get("Temp/d.txt"), c.contentAfter);
  }
}

// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report ERROR_ALREADY_EXISTS;
// they differ in the content, empty against "old". The values 0 and 6 lie just outside the valid
// range of 1 to 5, and are refused whether or not the file exists.
INSTANTIATE_TEST_SUITE_P(Files, DispositionTest,
                         ::testing::Values(DispositionCase{CREATE_NEW, false, true, ERROR_SUCCESS, ""},
                                           DispositionCase{CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
                                           DispositionCase{CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
                                           DispositionCase{CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                                           DispositionCase{OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                                           DispositionCase{OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
                                           DispositionCase{OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
                                           DispositionCase{OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
                                           DispositionCase{TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                                           DispositionCase{TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
                                           DispositionCase{0, true, false, ERROR_INVALID_PARAMETER, "old"},
                                           DispositionCase{6, false, false, ERROR_INVALID_PARAMETER, nullptr}));

// Read access alone is not enough to empty a file. The request is a parameter error, not a denied
// access, and the content must survive it.
TEST_F(FilesTest, TruncatingNeedsWriteAccess) {
  Put("Temp/t.txt", "keep");
  EXPECT_EQ(Open(u"\\Temp\\t.txt", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Get("Temp/t.txt"), "keep");
}

TEST_F(FilesTest, AMissingFolderOnTheWayIsPathNotFound) {
  EXPECT_EQ(Open(u"\\Nope\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A file standing where a folder is needed gives the same error as a folder that is missing.
  Put("Temp/file", "x");
  EXPECT_EQ(Open(u"\\Temp\\file\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, FoldersAndTheRootDoNotOpenAsFiles) {
  // The root is included because it has no parent entry inside the tree to be looked up in, yet
  // must answer like an ordinary folder.
  for (const char16_t *name : {u"\\Temp", u"\\"}) {
    EXPECT_EQ(Open(name, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

// --- names ------------------------------------------------------------------------

TEST_F(FilesTest, NamesMatchCaseBlindWithEitherSeparatorAndWithoutTheLeadingBackslash) {
  Put("Temp/Report.TXT", "data");
  // Besides case and separators, the list has doubled separators, a "." step and a step through
  // "sub" and back. No folder "sub" exists in this test, so ".." must cancel the step before it
  // without that folder being looked up.
  for (const char16_t *name : {u"\\Temp\\Report.TXT", u"\\TEMP\\report.txt", u"/temp/REPORT.txt", u"Temp\\Report.TXT",
                               u"\\\\Temp\\\\.\\Report.TXT", u"\\Temp\\sub\\..\\Report.TXT"}) {
    HANDLE h = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << vsltest::ToUtf8(name);
    EXPECT_EQ(ReadAll(h), "data");
    CloseHandle(h);
  }
  // A new file keeps the caller's spelling; an existing one keeps its own.
  HANDLE h = Open(u"\\temp\\New File.Txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("Temp/New File.Txt"));
  // CREATE_ALWAYS under another spelling must empty the file already there. A second file named
  // REPORT.TXT would be possible on Linux, so both spellings are checked below.
  h = Open(u"\\TEMP\\REPORT.TXT", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists("Temp/Report.TXT"));
  EXPECT_FALSE(Exists("Temp/REPORT.TXT"));
}

TEST_F(FilesTest, HostTwoNamesDifferingOnlyInCaseResolveToTheExactOneFirst) {
  // Host: a Linux folder can hold both; the platform's cannot.
  Put("Temp/a.txt", "lower");
  Put("Temp/A.txt", "upper");
  // "A.TXT" matches neither file exactly. "A.txt" wins over "a.txt" because 'A' is byte 0x41 and
  // 'a' is 0x61.
  for (auto [name, want] : {std::pair{u"\\Temp\\a.txt", "lower"}, {u"\\Temp\\A.txt", "upper"}, {u"\\Temp\\A.TXT", "upper"}}) {
    HANDLE h = Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(h), want) << vsltest::ToUtf8(name) << ": exact bytes first, else the first in byte order";
    CloseHandle(h);
  }
}

// --- names that must stay inside the root ---------------------------------------------

struct EscapeCase {
  const char *what;
  std::u16string name;
  // The one code that each call with a checked error must report for this name; which function was
  // called makes no difference.
  DWORD error;
};

class EscapeTest : public FilesTest, public ::testing::WithParamInterface<EscapeCase> {
 protected:
  // The base runs first because the links go into the Temp folder it makes. The outside folder is
  // a sibling of the root, and it holds exactly one file so that anything added can be counted.
  void SetUp() override {
    FilesTest::SetUp();
    outside_ = dir_.path() + "/outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ + "/secret.txt") << "secret";
    fs::create_symlink(outside_, root_ + "/Temp/out");                     // a folder link leading out
    fs::create_symlink(outside_ + "/secret.txt", root_ + "/Temp/abs.txt");  // an absolute link to a file
    // Relative to the folder the link is in: from files/Temp, two steps up lead to the temporary
    // directory, and from there to outside/secret.txt. The link therefore has a real target, and
    // only the refusal of links stops it.
    fs::create_symlink("../../outside/secret.txt", root_ + "/Temp/rel.txt");
    // Points to itself, so a lookup that followed links would not reach a file.
    fs::create_symlink("loop", root_ + "/Temp/loop");
    fs::create_symlink("inside.txt", root_ + "/Temp/near.txt");  // even one staying inside
    Put("Temp/inside.txt", "inside");
  }
  std::string outside_;
};

// Passes one bad name through opening, creating, querying, deleting, making a folder, copying,
// moving and searching, and then looks at the outside folder directly.
TEST_P(EscapeTest, IsRefusedByEveryKindOfCallAndTouchesNothingOutside) {
  const EscapeCase &c = GetParam();
  const char16_t *name = c.name.c_str();
  EXPECT_EQ(Open(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error) << "open";
  EXPECT_EQ(Open(name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error) << "create";
  EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), c.error) << "attributes";
  EXPECT_FALSE(DeleteFileW(name));
  EXPECT_EQ(GetLastError(), c.error) << "delete";
  // Only the refusal is checked here, and for the search below; their error codes are left open.
  EXPECT_FALSE(CreateDirectoryW(name, nullptr));
  // The source is a good, existing file, so the failure must come from the target name. The same
  // holds for the move, which must also leave the source in place.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\inside.txt", name, FALSE));
  EXPECT_EQ(GetLastError(), c.error) << "copy onto";
  EXPECT_FALSE(MoveFileW(u"\\Temp\\inside.txt", name));
  EXPECT_EQ(GetLastError(), c.error) << "move onto";
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(name, &data), INVALID_HANDLE_VALUE);

  // Read around the host. A followed link would show here as a truncated or overwritten secret,
  // and a file created outside would raise the count below from 1.
  std::ifstream in(outside_ + "/secret.txt");
  std::string secret;
  in >> secret;
  EXPECT_EQ(secret, "secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1) << "nothing new outside";
  EXPECT_EQ(Get("Temp/inside.txt"), "inside");
}

// "\Temp\" has 6 characters, so 254 more make 260, which leaves no room for a terminator in
// MAX_PATH. "NEAR.txt" differs in case from the link "near.txt", so the case-blind match must
// refuse links as well. A surrogate without its partner, 0xD800, is not valid UTF-16 and has no
// UTF-8 form.
INSTANTIATE_TEST_SUITE_P(
    Files, EscapeTest,
    ::testing::Values(EscapeCase{"dot-dot above the root", u"..\\..\\outside\\secret.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"dot-dot from a store", u"\\Temp\\..\\..\\outside\\secret.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"folder link leading out", u"\\Temp\\out\\secret.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"absolute link", u"\\Temp\\abs.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"relative link leading out", u"\\Temp\\rel.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"link loop", u"\\Temp\\loop", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"host: a link inside the root is refused too", u"\\Temp\\NEAR.txt", ERROR_PATH_NOT_FOUND},
                      EscapeCase{"260 characters", u"\\Temp\\" + std::u16string(254, u'x'), ERROR_FILENAME_EXCED_RANGE},
                      EscapeCase{"far over MAX_PATH", u"\\" + std::u16string(4000, u'y'), ERROR_FILENAME_EXCED_RANGE},
                      EscapeCase{"a reserved character", u"\\Temp\\a<b", ERROR_INVALID_NAME},
                      EscapeCase{"an unpaired surrogate", std::u16string(u"\\Temp\\a") + char16_t(0xD800), ERROR_INVALID_NAME}));

TEST_F(FilesTest, NamesJustUnderMaxPathAreNotRefusedForLength) {
  // 6 + 253 = 259 characters, which with the terminator exactly fill MAX_PATH. The long component
  // is also within the 255 bytes that common Linux file systems allow. ERROR_FILE_NOT_FOUND shows
  // that the length was accepted and the lookup took place.
  std::u16string name = u"\\Temp\\" + std::u16string(253, u'x');  // 259 characters
  ASSERT_EQ(name.size(), 259u);
  EXPECT_EQ(Open(name.c_str(), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, SearchesDoNotListLinks) {
  // "etc" sorts before "real.txt", so if links were listed it would be the first entry found.
  fs::create_symlink("/etc", root_ + "/Temp/etc");
  Put("Temp/real.txt", "");
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(u"\\Temp\\*", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"real.txt");
  EXPECT_FALSE(FindNextFileW(f, &data));
  EXPECT_TRUE(FindClose(f));
}

TEST_F(FilesTest, WithoutARootEveryNameIsPathNotFound) {
  // A null root takes the file system away. Even a creating open, and a query of the root itself,
  // then find no path.
  ASSERT_TRUE(VslHostSetFileRoot(nullptr));
  EXPECT_EQ(Open(u"\\Temp\\a.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// --- sharing ------------------------------------------------------------------------

struct ShareCase {
  // What each of the two opens asks for and what it lets the other do; conflicts is the expected
  // answer for the second while the first is still open.
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool conflicts;
};

class ShareTest : public FilesTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareTest, ASecondOpenConflictingWithTheFirstFailsWithSharingViolation) {
  const ShareCase &c = GetParam();
  Put("Temp/s.txt", "x");
  HANDLE first = Open(u"\\Temp\\s.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Opened under another spelling, because the sharing rules belong to the file and not to the
  // name it was opened by.
  HANDLE second = Open(u"\\TEMP\\S.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
  if (c.conflicts) {
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  } else {
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
  // Closing the first ends the conflict.
  CloseHandle(first);
  // The same request as before, now expected to succeed in each row. This shows that an earlier
  // refusal was due to the first handle and not to the request itself.
  second = Open(u"\\Temp\\s.txt", c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

// Short names keep the table rows on one line. SR and SW are used again further down, where one
// file is opened by several handles.
constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
// The check goes both ways: each side's access must be within the other's share mode. With a
// reader sharing both, a writer that shares reading fits. With a writer open, a reader that shares
// only reading fails, because the first handle's write access is not in the second's share mode.
// Access 0 asks for nothing, so it conflicts with nothing, even with share mode 0.
INSTANTIATE_TEST_SUITE_P(Files, ShareTest,
                         ::testing::Values(ShareCase{R, 0, R, SR | SW, true},          // first shares nothing
                                           ShareCase{R, SR, R, SR, false},            // readers together
                                           ShareCase{R, SR, W, SR | SW, true},        // first does not share writing
                                           ShareCase{R, SR | SW, W, SR, false},       // and the writer lets it read
                                           ShareCase{W, SR | SW, R, SR, true},        // second does not let it write
                                           ShareCase{R | W, SR | SW, R | W, SR | SW, false},
                                           ShareCase{0, 0, R | W, 0, false},          // query access shares with all
                                           ShareCase{R | W, 0, 0, 0, false}));

TEST_F(FilesTest, ConcurrentExclusiveCreatesOfOneNameHaveOneWinner) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // Sized before the threads start, so each thread writes only its own elements and no lock is
  // needed.
  std::vector<HANDLE> got(kThreads, INVALID_HANDLE_VALUE);
  std::vector<DWORD> errors(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // A simple barrier: each thread reports in and then spins until all eight have arrived, so
      // that the creates overlap as far as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Differently spelled, the same name to the terminal.
      got[i] = Open(i % 2 == 0 ? u"\\Temp\\race.txt" : u"\\TEMP\\RACE.TXT", GENERIC_WRITE, 0, CREATE_NEW);
      // Must be read on the thread that made the call, since the last error is kept per thread.
      errors[i] = GetLastError();
    });
  }
  // The results may be read only after the joins.
  for (auto &t : threads) t.join();
  int winners = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (got[i] != INVALID_HANDLE_VALUE) {
      ++winners;
      CloseHandle(got[i]);
    } else {
      // The winner still holds the file with share mode 0, yet a loser must see that the name
      // exists, not a sharing violation.
      EXPECT_EQ(errors[i], static_cast<DWORD>(ERROR_FILE_EXISTS));
    }
  }
  EXPECT_EQ(winners, 1);
  // Counted in the Linux folder, where "race.txt" and "RACE.TXT" could both exist if the
  // case-blind check and the creation were not one step.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/Temp"), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AnOpenFileCannotBeDeletedMovedOrReplaced) {
  Put("Temp/busy.txt", "busy");
  Put("Temp/other.txt", "other");
  // Shares both reading and writing, and the file must still be protected: these share flags do
  // not cover deleting, renaming or replacing.
  HANDLE h = Open(u"\\Temp\\busy.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\busy.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileW(u"\\Temp\\busy.txt", u"\\Temp\\moved.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Here the open file is the target. The copy must not swap a new file in under the open handle.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\other.txt", u"\\Temp\\busy.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Get("Temp/busy.txt"), "busy");
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileW(u"\\Temp\\busy.txt"));
}

TEST_F(FilesTest, HandlesAreClosedByCloseHandleAndCounted) {
  const DWORD before = VslHostLiveHandleCount();
  HANDLE h = Open(u"\\Temp\\c.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(VslHostLiveHandleCount(), before + 1);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(VslHostLiveHandleCount(), before);
  // The closed value must be refused as a handle, although the count pointer is null as well.
  EXPECT_FALSE(WriteFile(h, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- reading, writing and the pointer ------------------------------------------------

TEST_F(FilesTest, ReadsAndWritesNeedTheirAccessAndMoveThePointer) {
  HANDLE h = Open(u"\\Temp\\rw.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "hello world"));
  // A move by 0 from the current position changes nothing and reports the pointer: 11 after the 11
  // bytes of "hello world".
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  EXPECT_EQ(ReadAll(h), "world");
  // Preset to something other than 0, so the zero checked below must have been written by the
  // call.
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, &n, 4, &n, nullptr)) << "a read at the end succeeds with nothing";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  // Cuts the file at the pointer, which the line above put at 5, so "hello" is left.
  EXPECT_TRUE(SetEndOfFile(h));
  // Also preset, to show that the high part is written even when it is zero.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(Get("Temp/rw.txt"), "hello");

  // The next two blocks open the same file with one kind of access each. An operation that lacks
  // its access must fail with ERROR_ACCESS_DENIED, and setting the size or the times counts as
  // writing.
  HANDLE ro = Open(u"\\Temp\\rw.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(ro, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Write(ro, "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(ro));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  FILETIME t{1, 1};
  EXPECT_FALSE(SetFileTime(ro, nullptr, nullptr, &t));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(ro);

  HANDLE wo = Open(u"\\Temp\\rw.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(wo, INVALID_HANDLE_VALUE);
  char buf[4];
  EXPECT_FALSE(ReadFile(wo, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Writing past the end fills the gap with zeros.
  EXPECT_EQ(SetFilePointer(wo, 2, nullptr, FILE_END), 7u);
  EXPECT_TRUE(Write(wo, "!"));
  CloseHandle(wo);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(Get("Temp/rw.txt"), std::string("hello\0\0!", 8));
}

// One move from position 4 in a file of 10 bytes, with its expected result.
struct SeekCase {
  LONG distance;
  // Whether a pointer to the high part is passed at all. This changes how the low part is read:
  // alone it is a signed 32-bit distance, with a high part it is the lower half of a 64-bit one.
  bool withHigh;
  LONG high;
  DWORD method;
  DWORD result;       // low part, or INVALID_SET_FILE_POINTER
  // Compared only when the high part is passed and the move succeeds.
  LONG highAfter;
  DWORD lastError;
};

class SeekTest : public FilesTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTest, MovesThePointerFromItsBase) {
  const SeekCase &c = GetParam();
  Put("Temp/ten.bin", "0123456789");
  HANDLE h = Open(u"\\Temp\\ten.bin", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A start other than 0 makes FILE_CURRENT give different results from FILE_BEGIN, and lets the
  // check below notice a failed move that changed the position.
  ASSERT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  // A successful move must clear this. Otherwise a caller could not tell the position 0xFFFFFFFF
  // from INVALID_SET_FILE_POINTER, which has the same value.
  SetLastError(12345);
  LONG high = c.high;
  EXPECT_EQ(SetFilePointer(h, c.distance, c.withHigh ? &high : nullptr, c.method), c.result);
  EXPECT_EQ(GetLastError(), c.lastError);
  if (c.withHigh && c.lastError == ERROR_SUCCESS) {
    EXPECT_EQ(high, c.highAfter);
  }
  if (c.lastError != ERROR_SUCCESS) {
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u) << "a failed move stays put";
  }
  CloseHandle(h);
}

// Worked from position 4 and size 10: 4 + 3 = 7, 10 - 1 = 9 and 10 + 100 = 110, while 4 - 5 and 10
// - 11 are negative and refused. Low -1 with high 0 is the positive distance 0xFFFFFFFF; low -1
// with high -1 is the 64-bit -1, which from the end gives 9 again. Method 3 is one past FILE_END.
INSTANTIATE_TEST_SUITE_P(
    Files, SeekTest,
    ::testing::Values(SeekCase{3, false, 0, FILE_BEGIN, 3, 0, ERROR_SUCCESS},
                      SeekCase{3, false, 0, FILE_CURRENT, 7, 0, ERROR_SUCCESS},
                      SeekCase{-1, false, 0, FILE_END, 9, 0, ERROR_SUCCESS},
                      SeekCase{-4, false, 0, FILE_CURRENT, 0, 0, ERROR_SUCCESS},
                      SeekCase{100, false, 0, FILE_END, 110, 0, ERROR_SUCCESS},  // past the end is allowed
                      SeekCase{-5, false, 0, FILE_CURRENT, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK},
                      SeekCase{-11, false, 0, FILE_END, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK},
                      SeekCase{0, false, 0, 3, INVALID_SET_FILE_POINTER, 0, ERROR_INVALID_PARAMETER},
                      // 64 bits through the high part: 4 GiB + 16.
                      SeekCase{16, true, 1, FILE_BEGIN, 16, 1, ERROR_SUCCESS},
                      // A low part of 0xFFFFFFFF is a position, told apart by last error 0.
                      SeekCase{-1, true, 0, FILE_BEGIN, 0xFFFFFFFFu, 0, ERROR_SUCCESS},
                      SeekCase{-1, true, -1, FILE_END, 9, 0, ERROR_SUCCESS},
                      SeekCase{-20, true, -1, FILE_END, INVALID_SET_FILE_POINTER, 0, ERROR_NEGATIVE_SEEK}));

TEST_F(FilesTest, WithoutTheHighPartAPositionOf4GiBOrMoreIsRefused) {
  HANDLE h = Open(u"\\Temp\\big.bin", GENERIC_READ, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONG high = 0;
  // The high pointer is needed here even though the high part is 0: without it, 0xF0000000 would
  // be a negative distance.
  ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(0xF0000000u), &high, FILE_BEGIN), 0xF0000000u);
  // 0xF0000000 + 0x10000000 = 0x100000000, exactly 4 GiB. It needs a 33rd bit, which cannot be
  // reported without the high part, so the move is refused.
  EXPECT_EQ(SetFilePointer(h, 0x10000000, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  high = 0;
  // The same move with somewhere to put the high part gives low 0 and high 1. It also shows that
  // the refused move left the pointer at 0xF0000000.
  EXPECT_EQ(SetFilePointer(h, 0x10000000, &high, FILE_CURRENT), 0u);
  EXPECT_EQ(high, 1);
  CloseHandle(h);
}

TEST_F(FilesTest, EachHandleHasItsOwnPointerAndSeesTheOthersWrites) {
  HANDLE a = Open(u"\\Temp\\p.txt", GENERIC_READ | GENERIC_WRITE, SR | SW, CREATE_NEW);
  HANDLE b = Open(u"\\Temp\\p.txt", GENERIC_READ | GENERIC_WRITE, SR | SW, OPEN_EXISTING);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // Moves only the pointer of a. The pointer of b is still at 0, so b reads the whole text from
  // the start.
  EXPECT_TRUE(Write(a, "abcdef"));
  EXPECT_EQ(ReadAll(b), "abcdef");
  // CREATE_ALWAYS truncates the file itself: a handle still open sees it empty.
  HANDLE c = Open(u"\\Temp\\p.txt", GENERIC_WRITE, SR | SW, CREATE_ALWAYS);
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(a, nullptr), 0u);
  for (HANDLE h : {a, b, c}) CloseHandle(h);
}

// --- delete, move, copy, folders -------------------------------------------------------

TEST_F(FilesTest, DeleteRefusesWhatItMustNotRemove) {
  Put("Temp/gone.txt", "x");
  EXPECT_TRUE(DeleteFileW(u"\\temp\\GONE.txt"));
  EXPECT_FALSE(Exists("Temp/gone.txt"));
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\gone.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A folder is refused with an access error; RemoveDirectoryW is the call for folders.
  EXPECT_FALSE(DeleteFileW(u"\\Temp"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  Put("Temp/ro.txt", "x");
  // Read-only protects the file against deleting, opening for writing and replacing, in that order
  // below.
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFileW(u"\\Temp\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open(u"\\Temp\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Asks only for read access, but CREATE_ALWAYS would empty the file, so the attribute must stop
  // it too.
  EXPECT_EQ(Open(u"\\Temp\\ro.txt", GENERIC_READ, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Get("Temp/ro.txt"), "x");
  // Clearing the attribute is enough to make the file deletable again.
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"\\Temp\\ro.txt"));
}

TEST_F(FilesTest, MoveRenamesButNeverOverwrites) {
  Put("Temp/a.txt", "a");
  Put("Temp/b.txt", "b");
  // "B.TXT" names the existing b.txt, so this is a clash although Linux would allow both files.
  EXPECT_FALSE(MoveFileW(u"\\Temp\\a.txt", u"\\Temp\\B.TXT"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(Get("Temp/b.txt"), "b");
  EXPECT_FALSE(MoveFileW(u"\\Temp\\none.txt", u"\\Temp\\c.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The source exists here, so the error must come from the missing target folder.
  EXPECT_FALSE(MoveFileW(u"\\Temp\\a.txt", u"\\Nope\\a.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CreateDirectoryW(u"\\Flash Disk", nullptr));
  EXPECT_TRUE(MoveFileW(u"\\Temp\\a.txt", u"\\Flash Disk\\moved.txt"));
  EXPECT_EQ(Get("Flash Disk/moved.txt"), "a");
  // A new spelling of the same name is a rename, not a clash.
  EXPECT_TRUE(MoveFileW(u"\\Temp\\b.txt", u"\\Temp\\B.TXT"));
  EXPECT_TRUE(Exists("Temp/B.TXT"));
  EXPECT_FALSE(Exists("Temp/b.txt"));
  // Folders move too.
  EXPECT_TRUE(MoveFileW(u"\\Flash Disk", u"\\Storage"));
  EXPECT_EQ(Get("Storage/moved.txt"), "a");
}

TEST_F(FilesTest, CopyReplacesWholeOrNotAtAll) {
  Put("Temp/src.txt", "new content");
  Put("Temp/dst.txt", "old");
  // TRUE means fail if the target exists; below, the same flag on an absent target must let the
  // copy through.
  EXPECT_FALSE(CopyFileW(u"\\Temp\\src.txt", u"\\Temp\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get("Temp/dst.txt"), "old");
  // The inode number identifies the Linux file behind the name, so comparing it before and after
  // tells a replaced file from one written in place.
  struct stat before {};
  ASSERT_EQ(::stat((root_ + "/Temp/dst.txt").c_str(), &before), 0);
  EXPECT_TRUE(CopyFileW(u"\\Temp\\src.txt", u"\\Temp\\dst.txt", FALSE));
  EXPECT_EQ(Get("Temp/dst.txt"), "new content");
  struct stat after {};
  ASSERT_EQ(::stat((root_ + "/Temp/dst.txt").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the target is replaced by a new file, never written in place";
  EXPECT_TRUE(CopyFileW(u"\\Temp\\src.txt", u"\\Temp\\fresh.txt", TRUE));
  EXPECT_EQ(Get("Temp/fresh.txt"), "new content");

  // A source another handle keeps from being read is not copied; the target stays.
  HANDLE h = Open(u"\\Temp\\src.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Gives the target a content different from the source, so that a copy which wrote anything
  // before failing would be noticed.
  Put("Temp/dst.txt", "old again");
  EXPECT_FALSE(CopyFileW(u"\\Temp\\src.txt", u"\\Temp\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_EQ(Get("Temp/dst.txt"), "old again");
  EXPECT_FALSE(CopyFileW(u"\\Temp\\missing.txt", u"\\Temp\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Nothing of the copies' own is left behind.
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(u"\\Temp\\*", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Starts at 1 because FindFirstFileW has already returned an entry. The three expected are
  // src.txt, dst.txt and fresh.txt; a leftover working file would make it four.
  int count = 1;
  while (FindNextFileW(f, &data)) ++count;
  FindClose(f);
  EXPECT_EQ(count, 3);
}

TEST_F(FilesTest, FoldersAreCreatedAndRemovedWithThePlatformsErrors) {
  EXPECT_TRUE(CreateDirectoryW(u"\\Temp\\sub", nullptr));
  // The same folder in another case already exists, so no second one may be made beside it.
  EXPECT_FALSE(CreateDirectoryW(u"\\TEMP\\SUB", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"\\Nope\\sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  Put("Temp/sub/f.txt", "x");
  // Only an empty folder can be removed. The file is deleted further down, and the same call then
  // succeeds.
  EXPECT_FALSE(RemoveDirectoryW(u"\\Temp\\sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // Naming a file gives ERROR_DIRECTORY, which sets it apart from a name that does not exist.
  EXPECT_FALSE(RemoveDirectoryW(u"\\Temp\\sub\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(RemoveDirectoryW(u"\\"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(DeleteFileW(u"\\Temp\\sub\\f.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"\\Temp\\Sub"));
  EXPECT_FALSE(RemoveDirectoryW(u"\\Temp\\sub"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// --- searches -------------------------------------------------------------------------

struct FindCase {
  std::u16string pattern;
  // The full result in order, so an extra, missing or misplaced entry fails the row.
  std::vector<std::u16string> names;  // empty: the search fails with `error`
  DWORD error;
};

class FindTest : public FilesTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, ListsTheMatchingEntriesCaseBlindInOrder) {
  const FindCase &c = GetParam();
  // Created out of alphabetical order and in mixed case, so the sorted result cannot come from the
  // order of creation.
  for (const char *f : {"Temp/b.TXT", "Temp/a.txt", "Temp/c.dat", "Temp/ab", "Temp/readme"}) Put(f, "12345");
  fs::create_directories(root_ + "/Temp/Sub");
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(c.pattern.c_str(), &data);
  if (c.names.empty()) {
    EXPECT_EQ(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
  // FindFirstFileW has already delivered the first match, so it is taken before the loop asks for
  // more.
  std::vector<std::u16string> got{data.cFileName};
  while (FindNextFileW(f, &data)) got.emplace_back(data.cFileName);
  // Tells a search that has run out from one that broke off. It must be read before FindClose,
  // which could change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(f));
  EXPECT_EQ(got, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FindTest,
    ::testing::Values(FindCase{u"\\Temp\\*", {u"a.txt", u"ab", u"b.TXT", u"c.dat", u"readme", u"Sub"}, 0},
                      FindCase{u"\\Temp\\*.*", {u"a.txt", u"ab", u"b.TXT", u"c.dat", u"readme", u"Sub"}, 0},
                      FindCase{u"\\Temp\\*.txt", {u"a.txt", u"b.TXT"}, 0},
                      FindCase{u"/temp/?.TXT", {u"a.txt", u"b.TXT"}, 0},
                      FindCase{u"\\Temp\\a*", {u"a.txt", u"ab"}, 0},
                      FindCase{u"\\Temp\\*b*", {u"ab", u"b.TXT", u"Sub"}, 0},
                      FindCase{u"\\Temp\\??", {u"ab"}, 0},
                      FindCase{u"\\Temp\\README", {u"readme"}, 0},  // no wildcard: the one entry
                      FindCase{u"\\*", {u"Temp"}, 0},
                      FindCase{u"\\Temp\\x*", {}, ERROR_FILE_NOT_FOUND},
                      FindCase{u"\\Nope\\*", {}, ERROR_PATH_NOT_FOUND},
                      FindCase{u"\\Te*\\*", {}, ERROR_INVALID_NAME}));

TEST_F(FilesTest, SearchRecordsDescribeTheEntries) {
  Put("Temp/five.bin", "12345");
  fs::create_directories(root_ + "/Temp/Dir");
  // 40 bytes of fixed fields and 260 characters of two bytes each. Code built against the platform
  // reads this structure directly, so a field too many would shift the name.
  static_assert(sizeof(WIN32_FIND_DATAW) == 40 + 2 * MAX_PATH, "the platform's layout: no short name");
  static_assert(offsetof(WIN32_FIND_DATAW, dwOID) == 36 && offsetof(WIN32_FIND_DATAW, cFileName) == 40);
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(u"\\Temp\\*", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Entries come in name order, so "Dir" is first and "five.bin" second; the checks below rely on
  // that.
  EXPECT_EQ(std::u16string(data.cFileName), u"Dir");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(FindNextFileW(f, &data));
  EXPECT_EQ(std::u16string(data.cFileName), u"five.bin");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_FALSE(FindNextFileW(f, &data));
  EXPECT_TRUE(FindClose(f));
  // The first close ended the search, so the same handle is now invalid.
  EXPECT_FALSE(FindClose(f));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The attributes a search reports are the stored ones, read for each entry
// without opening it, and names beyond ASCII come back as they are.
TEST_F(FilesTest, SearchRecordsCarryStoredAttributesAndNamesBeyondAscii) {
  // The name is given in UTF-8 bytes. The literal is split before "e.txt" because a hexadecimal
  // escape takes in as many hex digits as follow, and 'e' is one.
  Put("Temp/gr\xc3\xbc\xc3\x9f" "e.txt", "x");
  Put("Temp/h.txt", "");
  // Tries out whether this file system stores user attributes at all. Without them HIDDEN and
  // SYSTEM have nowhere to be kept, so the test is skipped rather than failed.
  if (::setxattr((root_ + "/Temp/h.txt").c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\h.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  WIN32_FIND_DATAW data;
  HANDLE f = FindFirstFileW(u"\\Temp\\*.TXT", &data);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"gr\u00fc\u00dfe.txt");
  // Nothing was stored for this file, so it reports the default, ARCHIVE. The next one reports
  // exactly what was set, without ARCHIVE added.
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(FindNextFileW(f, &data));
  EXPECT_EQ(std::u16string(data.cFileName), u"h.txt");
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_FALSE(FindNextFileW(f, &data));
  FindClose(f);
}

// --- attributes and times --------------------------------------------------------------

TEST_F(FilesTest, AttributesOfFilesFoldersAndTheRoot) {
  Put("Temp/f.txt", "");
  EXPECT_EQ(GetFileAttributesW(u"\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\F.TXT"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // The two misses differ: here only the last part of the name is missing, below a folder on the
  // way to it is.
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"\\None\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  // READONLY is kept as the missing write permission of the Linux file's owner.
  EXPECT_EQ(fs::status(root_ + "/Temp/f.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  // HIDDEN and SYSTEM need the Linux file system's user attributes.
  if (::setxattr((root_ + "/Temp/f.txt").c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // Calls CreateFileW directly because Open has no parameter for the attributes. A file created as
  // HIDDEN gets ARCHIVE as well, whereas SetFileAttributesW stores just what it is given.
  HANDLE h = CreateFileW(u"\\Temp\\h.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\h.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(FilesTest, FileTimesAreHundredsOfNanosecondsSince1601) {
  Put("Temp/t.txt", "x");
  HANDLE h = Open(u"\\Temp\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 2001-09-09 01:46:40 UTC is 1,000,000,000 s after 1970.
  const uint64_t v = (1000000000ull + 11644473600ull) * 10000000ull + 1234500;
  const FILETIME write{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  // One second later than the write time, so that swapping the two would be noticed.
  const FILETIME access{static_cast<DWORD>(v + 10000000), static_cast<DWORD>((v + 10000000) >> 32)};
  const FILETIME creation{1, 1};
  ASSERT_TRUE(SetFileTime(h, &creation, &access, &write));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(w.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(w.dwHighDateTime, write.dwHighDateTime);
  EXPECT_EQ(a.dwLowDateTime, access.dwLowDateTime);
  // Host: the creation time cannot be set on Linux; it stays the file's own.
  EXPECT_NE(c.dwHighDateTime, creation.dwHighDateTime);
  CloseHandle(h);
  // Asks Linux directly, because a conversion wrong in the same way in both directions would still
  // agree with itself above.
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/Temp/t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123450000);
}

// --- temporary names and space -------------------------------------------------------------

TEST_F(FilesTest, TempPathIsTheTempStoreAndSaysHowMuchRoomItNeeds) {
  WCHAR small[6];
  // A buffer too small gives the size needed with the terminator, 7. Success gives the length
  // without it, 6, so a result larger than the buffer tells the caller to try again.
  EXPECT_EQ(GetTempPathW(6, small), 7u) << "six characters and the terminator";
  WCHAR buf[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 6u);
  EXPECT_EQ(std::u16string(buf), u"\\Temp\\");
}

TEST_F(FilesTest, TempFileNamesAreMadeAndWithZeroCreated) {
  WCHAR name[MAX_PATH];
  // Only the first three characters of the prefix and the low 16 bits of the number go into the
  // name: "abcdef" gives "abc" and 0x1A2B3C gives "2B3C". The return value is still the whole
  // number.
  EXPECT_EQ(GetTempFileNameW(u"\\Temp", u"abcdef", 0x1A2B3C, name), 0x1A2B3Cu);
  EXPECT_EQ(std::u16string(name), u"\\Temp\\abc2B3C.TMP");
  EXPECT_FALSE(Exists("Temp/abc2B3C.TMP")) << "a given number makes only the name";

  // Zero asks the call to find a free number itself. The folder may end in a backslash, and the
  // name must not get a second one.
  UINT n1 = GetTempFileNameW(u"\\Temp\\", u"vs", 0, name);
  ASSERT_NE(n1, 0u);
  // Copied because the next call writes into the same buffer.
  const std::u16string first = name;
  EXPECT_EQ(GetFileAttributesW(first.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << "zero creates the file";
  UINT n2 = GetTempFileNameW(u"\\Temp\\", u"vs", 0, name);
  ASSERT_NE(n2, 0u);
  // The first file exists by now, so its number is taken and the second call must find another.
  EXPECT_NE(n1, n2);
  EXPECT_NE(first, std::u16string(name));

  EXPECT_EQ(GetTempFileNameW(u"\\Nope", u"vs", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // 1 + 246 = 247 characters. A separator, an 8.3 name of 12 and the terminator would make 261,
  // one more than MAX_PATH. The folder does not exist either, so the length must be checked before
  // the path is looked up.
  const std::u16string longPath = u"\\" + std::u16string(MAX_PATH - 14, u'p');
  EXPECT_EQ(GetTempFileNameW(longPath.c_str(), u"vs", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(GetTempFileNameW(nullptr, u"vs", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, FreeSpaceIsTheLinuxFileSystemsUnderTheFolder) {
  ULARGE_INTEGER caller{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Temp", &caller, &total, &free));
  // The real numbers depend on the machine, so only their relations are checked.
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // Linux file systems can hold blocks back from ordinary users, so the caller may have less than
  // the total free space but not more.
  EXPECT_LE(caller.QuadPart, free.QuadPart);
  // A null folder name is allowed, and so are null pointers for the results the caller does not
  // want.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &caller, nullptr, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\Nope", &caller, &total, &free));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// --- beside stream devices -----------------------------------------------------------------

DWORD_PTR DevInit(void *, LPCWSTR) { return 1; }
// Any value but 0 counts as a successful open; the 1 is passed back to the driver's other
// functions as its context.
DWORD_PTR DevOpen(DWORD_PTR, DWORD, DWORD) { return 1; }
// Returns the same three bytes on each call, without a position or an end. A buffer smaller than
// that gets nothing.
DWORD DevRead(DWORD_PTR, LPVOID buffer, DWORD count) {
  if (count < 3) return 0;
  std::memcpy(buffer, "dev", 3);
  return 3;
}

TEST_F(FilesTest, FileAndDeviceHandlesWorkSideBySideThroughTheSameFunctions) {
  // Only the three entry points the test needs are set; the others stay null.
  VslStreamDriver driver{};
  driver.Init = &DevInit;
  driver.Open = &DevOpen;
  driver.Read = &DevRead;
  HANDLE dev = VslActivateStreamDriver(u"TST1:", &driver, nullptr);
  ASSERT_NE(dev, nullptr);
  Put("Temp/f.txt", "file");
  // The form with a colon selects the device, through the same CreateFileW call that opens the
  // file on the next line.
  HANDLE d = Open(u"TST1:", GENERIC_READ, 0, OPEN_EXISTING);
  HANDLE f = Open(u"\\Temp\\f.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  char buf[8];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(d, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "dev");
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "file");
  // "TST1" without the colon is a file name.
  EXPECT_EQ(Open(u"TST1", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The file-only functions refuse a device.
  EXPECT_EQ(GetFileSize(d, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(GetFileSize(f, nullptr), 4u);
  // The device's handle is closed before the device is deactivated, so no open handle is left on
  // it.
  CloseHandle(d);
  CloseHandle(f);
  EXPECT_TRUE(DeactivateDevice(dev));
}

}  // namespace
