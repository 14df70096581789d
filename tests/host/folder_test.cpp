// The terminal folder's rules: who owns it, which folders are used at all,
// how files are read and replaced, and what a full file system does to the
// registry.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/hostile_files.h"
#include "support/test_support.h"
#include "vslhost/folder.h"
#include "vslhost/platform.h"

namespace {

namespace vf = vslhost::folder;

// Checks how a terminal folder is opened, read, written and owned, by building real files in
// temporary folders and looking at what is on disk afterwards. Slurp and Spit use plain streams,
// so the expected contents do not depend on the code under test; both follow links. The first
// tests call vf::Dir directly, while the ownership tests go through VslHostBoot and then judge
// registry calls or the text of owner.lock. Two tests need mounts of their own, so their bodies
// run in a forked child and report a failed step by its exit code.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class FolderTest : public vsltest::HostTest {
 protected:
  // Made anew for each test, since the test framework builds a new fixture every time, so no test
  // sees another's files or folder mode.
  vsltest::TempDir dir_;
};

// --- reading and writing -------------------------------------------------------

class HostileFile : public FolderTest, public ::testing::WithParamInterface<hostile::Case> {};

// Runs once per hostile case. The thing sits under the very name being read and written, and a
// file in a second folder shows whether a link was followed.
TEST_P(HostileFile, IsNeitherReadNorReplaced) {
  const hostile::Case &c = GetParam();
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  Spit(outside, "outside");
  // An empty string means the thing was made. Making a device node usually needs root, so that
  // case is skipped rather than failed elsewhere.
  if (std::string why = hostile::Make(c.thing, dir_.path() + "/file", outside); !why.empty())
    GTEST_SKIP() << "cannot make the fixture: " << why;
  vf::Dir d;
  vf::Error err;
  ASSERT_TRUE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err)) << err.text;

  // Starts non-empty so that the check for empty text below proves a refused Read clears the
  // caller's string.
  std::string text = "unchanged";
  EXPECT_EQ(d.Read("file", 1 << 20, &text, &err), vf::ReadResult::Refused);
  EXPECT_NE(err.text.find(dir_.path() + "/file"), std::string::npos) << err.text;
  EXPECT_TRUE(text.empty());

  // The huge file is left out because it is a regular file: only its size, 64 MiB against the 1
  // MiB cap, makes Read refuse it.
  if (c.thing != hostile::Thing::HugeFile) {
    EXPECT_FALSE(d.Write("file", "new", 0600, &err));
    EXPECT_NE(err.text.find("not replaced"), std::string::npos) << err.text;
    // TypeAt does not follow links, so a link that had been replaced by a new regular file would
    // show here as S_IFREG instead of S_IFLNK.
    EXPECT_EQ(hostile::TypeAt(dir_.path() + "/file"), hostile::TypeOf(c.thing));
  }
  EXPECT_EQ(Slurp(outside), "outside");
}

// The label becomes part of the test's name, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, HostileFile, ::testing::ValuesIn(hostile::AllCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

TEST_F(FolderTest, WriteReplacesWholeWithTheModeAskedAndLeavesNoTemporary) {
  vf::Dir d;
  vf::Error err;
  ASSERT_TRUE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err)) << err.text;
  Spit(dir_.path() + "/f", "old");
  // A link planted at any name a writer might pick is never written through.
  vsltest::TempDir elsewhere;
  Spit(elsewhere.path() + "/outside", "outside");
  ASSERT_EQ(::symlink((elsewhere.path() + "/outside").c_str(), (dir_.path() + "/f.tmp").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere.path() + "/outside").c_str(), (dir_.path() + "/f.new").c_str()), 0);
  ::umask(077);
  // The umask of 077 would turn a mode merely passed at creation from 0644 into 0600. Seeing 0644
  // below shows that the mode asked for wins over the umask.
  ASSERT_TRUE(d.Write("f", "new text", 0644, &err)) << err.text;
  ::umask(022);
  EXPECT_EQ(Slurp(dir_.path() + "/f"), "new text");
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(Slurp(elsewhere.path() + "/outside"), "outside");
  d.RemoveStaleTemporaries("f");
  // Counted after the stale temporaries are removed. The three are f, f.tmp and f.new, so a
  // leftover from Write would raise the count and a removed link would lower it.
  int entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3) << "f and the two planted links only";

  std::string text;
  // "new text" is 8 bytes long, so a cap of 8 just admits it and a cap of 7 is one byte short. A
  // file over the cap is refused with EFBIG, not cut to fit.
  EXPECT_EQ(d.Read("f", 8, &text, &err), vf::ReadResult::Ok);
  EXPECT_EQ(text, "new text") << "a file of exactly the cap is read";
  EXPECT_EQ(d.Read("f", 7, &text, &err), vf::ReadResult::Refused);
  EXPECT_EQ(err.code, EFBIG);
  EXPECT_EQ(d.Read("missing", 8, &text, &err), vf::ReadResult::Missing);
}

TEST_F(FolderTest, SubFolderInPlaceOfALinkIsRefused) {
  vsltest::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir_.path() + "/images").c_str()), 0);
  vf::Dir d, sub;
  vf::Error err;
  ASSERT_TRUE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err)) << err.text;
  // The link leads to a real folder that this user owns, so being a link is the only ground for
  // refusing it.
  EXPECT_FALSE(d.OpenSub("images", true, 0755, &sub, &err));
  EXPECT_NE(err.text.find("symbolic link"), std::string::npos) << err.text;
  // Nothing called "fresh" exists yet, so success here also means that OpenSub created it. The
  // same Dir still works after the refusal above.
  EXPECT_TRUE(d.OpenSub("fresh", true, 0755, &sub, &err)) << err.text;
}

TEST_F(FolderTest, FoldersOthersCanChangeAreRefused) {
  vf::Dir d;
  vf::Error err;
  // 0777 opens the folder to both, 0770 to the group only and 0702 to others only, so either write
  // bit has to be enough for a refusal.
  for (mode_t mode : {0777u, 0770u, 0702u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dir_.path().c_str(), mode), 0);
    EXPECT_FALSE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err));
    EXPECT_NE(err.text.find("group or others may write"), std::string::npos) << err.text;
  }
  // Reading and searching by others is allowed; only their write bits matter.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_TRUE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err)) << err.text;
  // Giving a folder to another user takes root, so this part runs only then. The owner is put back
  // afterwards so that the boot below is refused for the mode and not for the owner.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(vf::Dir::OpenTerminal(dir_.path(), false, &d, &err));
    EXPECT_NE(err.text.find("not to this user"), std::string::npos) << err.text;
    ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
  }

  // And the host does not boot on one.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  vsltest::DebugCapture debug;
  EXPECT_FALSE(VslHostBoot(dir_.path().c_str()));
  EXPECT_TRUE(debug.Contains("terminal folder refused"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/owner.lock")) << "nothing is made in it";
  ::chmod(dir_.path().c_str(), 0700);
}

TEST_F(FolderTest, OwnerTextRoundTripsAndRejectsGarbage) {
  vf::OwnerInfo o{1234, "app", "/run/x.sock"};
  vf::OwnerInfo back;
  ASSERT_TRUE(vf::ParseOwnerText(vf::OwnerText(o), &back));
  EXPECT_EQ(back.pid, 1234);
  EXPECT_EQ(back.program, "app");
  EXPECT_EQ(back.socketPath, "/run/x.sock");
  // In order: no text, a pid without digits, a negative pid, a letter after the digits, a pid too
  // large for a 32-bit int, and text with no pid line at all.
  for (const char *bad : {"", "pid=\n", "pid=-5\n", "pid=12x\n", "pid=99999999999\n", "program=a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vf::ParseOwnerText(bad, &back));
  }
}

// --- ownership ------------------------------------------------------------------

// Another process's hold on the lock: flock conflicts between open files
// even within one process, which is all a test needs.
class HeldLock {
 public:
  // LOCK_NB makes a lock held elsewhere fail at once instead of hanging the test. ok_ turns true
  // only when the lock was taken and the whole owner text was written, so tests must check ok()
  // before relying on the hold.
  HeldLock(const std::string &folder, const std::string &text) {
    fd_ = ::open((folder + "/owner.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      ok_ = ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
  }
  ~HeldLock() {
    // Closing the descriptor also drops the flock, as no other descriptor shares this open file.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time and could let go of the lock while the
  // first object still counts on it.
  HeldLock(const HeldLock &) = delete;
  HeldLock &operator=(const HeldLock &) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(FolderTest, ANonOwnerNeverTouchesTheFolderAndItsCallsFailNamingTheOwner) {
  const std::string reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Owned]\n\"v\"=dword:00000001\n";
  Spit(dir_.path() + "/registry.reg", reg);
  // Named like a temporary of registry.reg. A process that cleaned up leftovers before it owned
  // the folder would delete the owner's unfinished write.
  Spit(dir_.path() + "/registry.reg.tmp-inwrite", "the owner's write in progress");
  HeldLock lock(dir_.path(), "pid=4242\nprogram=owner-app\nsocket=/nowhere\n");
  ASSERT_TRUE(lock.ok());

  vsltest::DebugCapture debug;
  EXPECT_FALSE(VslHostBoot(dir_.path().c_str()));
  EXPECT_TRUE(debug.Contains("owned by process 4242 (owner-app)"));
  ::testing::internal::CaptureStderr();
  HKEY h = nullptr;
  // The key is in registry.reg, so "not found" would be the wrong answer too. Open, set and create
  // must each report the sharing violation.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Owned", 0, 0, &h), ERROR_SHARING_VIOLATION);
  DWORD v = 2;
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), sizeof v),
            ERROR_SHARING_VIOLATION);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"New", 0, nullptr, 0, 0, nullptr, &h, nullptr), ERROR_SHARING_VIOLATION);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("owned by process 4242 (owner-app)"), std::string::npos) << err;
  // ERROR_SHARING_VIOLATION is 32, so the message carries the same code the callers got.
  EXPECT_NE(err.find("error 32"), std::string::npos) << err;
  // The first newline is also the last character, so three failed calls produced a single line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "said once: " << err;

  EXPECT_EQ(Slurp(dir_.path() + "/registry.reg"), reg);
  EXPECT_EQ(Slurp(dir_.path() + "/registry.reg.tmp-inwrite"), "the owner's write in progress");
  EXPECT_EQ(Slurp(dir_.path() + "/owner.lock"), "pid=4242\nprogram=owner-app\nsocket=/nowhere\n");
}

TEST_F(FolderTest, TheOwnerIsNamedInTheLockAndReleasedAtReset) {
  ASSERT_TRUE(VslHostBoot(dir_.path().c_str()));
  vf::OwnerInfo o;
  ASSERT_TRUE(vf::FindOwner(dir_.path(), &o));
  // The lock is held by this very process, so FindOwner has to report our own pid and not treat
  // our own hold as no owner.
  EXPECT_EQ(o.pid, static_cast<int>(::getpid()));
  EXPECT_EQ(o.program, vf::ProgramName());
  EXPECT_TRUE(vf::OwnsFolder(dir_.path()));
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() + "/owner.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  VslHostReset();
  // After the reset nobody holds the folder: a search from outside finds no owner, and the process
  // no longer counts any folder as its own.
  EXPECT_FALSE(vf::FindOwner(dir_.path(), nullptr));
  EXPECT_EQ(vf::OwnedFolder(), "");
}

TEST_F(FolderTest, AnOwnerLockThatIsNotARegularFileRefusesTheFolder) {
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  Spit(outside, "outside");
  ::chmod(outside.c_str(), 0644);
  for (const auto &c : hostile::SpecialCases()) {
    SCOPED_TRACE(c.label);
    // Each case gets a new folder, so what one case leaves behind cannot affect the next.
    vsltest::TempDir dir;
    // A case that cannot be made is passed over, not skipped, because a skip would end the loop
    // and lose the remaining cases.
    if (std::string why = hostile::Make(c.thing, dir.path() + "/owner.lock", outside); !why.empty()) continue;
    vsltest::DebugCapture debug;
    EXPECT_FALSE(VslHostBoot(dir.path().c_str()));
    EXPECT_TRUE(debug.Contains(dir.path() + "/owner.lock")) << "the refusal names the lock";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/registry.reg"));
    EXPECT_EQ(Slurp(outside), "outside");
    struct stat st{};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    // The lock is made with mode 0600, so a chmod that followed the link would have changed the
    // 0644 set above.
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "not chmod'ed through a link";
    VslHostReset();
  }
}

// --- in a mount namespace of our own ------------------------------------------------

// Runs `body` in a child process with a private mount namespace (inside a
// user namespace when not root), so it can mount a small tmpfs. Returns the
// child's exit code; -1 when this system gives no such namespace.
int InMountNamespace(const std::function<int()> &body) {
  // The child sends one byte through this pipe once its namespace is ready. That is how the parent
  // tells "no namespace here" from a result of the body.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(ready[0]);
    // Read before unshare: in a new user namespace without a mapping, these calls would return the
    // overflow ids instead of the real ones.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    int flags = CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) ::_exit(200);
    if (uid != 0) {
      // Writes the text in a single call, because the kernel takes an id map only as one write and
      // only once.
      auto put = [](const char *file, const std::string &text) {
        int fd = ::open(file, O_WRONLY);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      // An unprivileged process must give up setgroups before it may write gid_map. The result is
      // not checked here; if it mattered, the gid_map write fails next.
      put("/proc/self/setgroups", "deny");
      // User 1000, for example, writes "0 1000 1": one id, seen as root inside and as 1000
      // outside. Being root inside is what permits the mounts.
      if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        ::_exit(200);
    }
    // Makes every mount private, recursively, so that nothing mounted by the body spreads back to
    // the system's own mounts.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(200);
    char ok = 1;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(201);
    ::close(ready[1]);
    int rc = 1;
    // An exception must not unwind into the child's copy of the test runner. Leaving through _exit
    // also keeps the child from flushing output buffers it inherited from the parent.
    try {
      rc = body();
    } catch (...) {
      rc = 202;
    }
    ::_exit(rc);
  }
  ::close(ready[1]);
  char ok = 0;
  // The parent has closed its own write end by now, so a child that dies early gives end of file
  // here instead of a read that blocks for ever.
  bool started = ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!started) return -1;
  // A child killed by a signal gives 128 plus its number, so a segmentation fault, signal 11,
  // reads as 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FolderTest, AFullFileSystemFailsTheChangeWithDiskFullAndKeepsTheOldValue) {
  const std::string dir = dir_.path();
  int rc = InMountNamespace([&dir]() -> int {
    // The ready byte has already been sent, so a refused tmpfs comes back as 200, which the caller
    // treats as a skip just like -1.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return 200;
    if (!VslHostBoot(dir.c_str())) return 10;
    DWORD v = 1;
    if (RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), sizeof v) != ERROR_SUCCESS)
      return 11;
    // Fill what is left.
    int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'x');
    // Runs until a write adds nothing more, which on a full tmpfs is an error return.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    std::vector<BYTE> big(16384, 7);
    LONG set = RegSetValueExW(HKEY_LOCAL_MACHINE, u"big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size()));
    if (set != ERROR_DISK_FULL) return 12;
    // A small change may still fit the room the registry journal keeps
    // ahead of its records; whichever answer it gets is what stays.
    v = 2;
    LONG small = RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), sizeof v);
    if (small != ERROR_SUCCESS && small != ERROR_DISK_FULL) return 13;
    // If the small change was accepted, 2 must be read back, now and after the restart; if it was
    // refused, the earlier 1 must remain.
    const DWORD want = small == ERROR_SUCCESS ? 2 : 1;
    DWORD got = 0, size = sizeof got;
    if (RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size) != ERROR_SUCCESS ||
        got != want)
      return 14;
    // The refused value must not linger in memory either, or this process would see something the
    // next one cannot.
    if (RegQueryValueExW(HKEY_LOCAL_MACHINE, u"big", nullptr, nullptr, nullptr, &size) != ERROR_FILE_NOT_FOUND) return 15;
    // The next process reads what this one was told was saved.
    VslHostReset();
    if (!VslHostBoot(dir.c_str())) return 16;
    // The size is both input and output, and the query above may have changed it, so it is set
    // again before reuse.
    size = sizeof got;
    if (RegQueryValueExW(HKEY_LOCAL_MACHINE, u"v", nullptr, nullptr, reinterpret_cast<BYTE *>(&got), &size) != ERROR_SUCCESS ||
        got != want)
      return 17;
    VslHostReset();
    return 0;
  });
  if (rc == -1 || rc == 200) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  // The number names the check that failed: 12, say, means the big value did not report a full
  // disk.
  EXPECT_EQ(rc, 0) << "step " << rc << " of the full-disk run failed";
}

TEST_F(FolderTest, TheSocketFolderIsUsedOnlyWhenItIsTheUsersAlone) {
  int rc = InMountNamespace([]() -> int {
    // A /tmp of our own, so the real per-user folder is not touched.
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return 200;
    // The id is read inside the child. A user mapped to root there gets /tmp/vsl-0, whatever the
    // id is outside.
    const std::string p = "/tmp/vsl-" + std::to_string(::geteuid());
    std::string got;
    vf::Error err;
    if (!vf::PrivateSocketFolder(&got, &err) || got != p) return 10;
    struct stat st{};
    // lstat looks at the entry itself, so a link to a suitable folder would not pass for the
    // folder.
    if (::lstat(p.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return 11;
    // A link (to a folder another user could have made) and a folder others
    // can write are refused.
    if (::rmdir(p.c_str()) != 0 || ::mkdir("/tmp/decoy", 0700) != 0 || ::symlink("/tmp/decoy", p.c_str()) != 0) return 12;
    if (vf::PrivateSocketFolder(&got, &err) || err.text.find("not a real folder") == std::string::npos) return 13;
    // The mode is set by a separate chmod because mkdir applies the umask, which could strip the
    // very write bits this step needs.
    if (::unlink(p.c_str()) != 0 || ::mkdir(p.c_str(), 0700) != 0 || ::chmod(p.c_str(), 0777) != 0) return 14;
    if (vf::PrivateSocketFolder(&got, &err) || err.text.find("group or others") == std::string::npos) return 15;
    return 0;
  });
  if (rc == -1 || rc == 200) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(rc, 0) << "step " << rc << " failed";
}

}  // namespace
