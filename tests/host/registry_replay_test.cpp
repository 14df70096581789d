// The registry's journal through boots: what a crash, a torn write or a
// stray file leaves in the terminal folder, what the next boot makes of it,
// and processes killed while they write.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/hostile_files.h"
#include "host/registry_support.h"
#include "registry/journal.h"
#include "support/test_support.h"

namespace {

using namespace regtest;
using vsltest::ToUtf16;
using vsltest::ToUtf8;
namespace journal = vslhost::journal;

journal::Op SetDword(std::vector<std::u16string> path, std::u16string name, uint32_t value) {
  journal::Op op;
  op.kind = journal::Kind::SetValue;
  op.root = 2;  // HKEY_LOCAL_MACHINE
  op.path = std::move(path);
  op.name = std::move(name);
  op.type = REG_DWORD;
  for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return op;
}

journal::Op KeyOp(journal::Kind kind, std::vector<std::u16string> path) {
  journal::Op op;
  op.kind = kind;
  op.root = 2;
  op.path = std::move(path);
  return op;
}

std::string Record(uint64_t generation, const std::vector<journal::Op> &ops) {
  std::string out;
  journal::EncodeRecord(generation, ops, &out);
  return out;
}

DWORD DwordAt(const char16_t *path, const char16_t *name) {
  Read r = Query(HKEY_LOCAL_MACHINE, path, name);
  if (r.rc != ERROR_SUCCESS || r.data.size() != 4) return 0xFFFFFFFFu;
  return static_cast<DWORD>(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | static_cast<DWORD>(r.data[3]) << 24);
}

class RegistryReplayTest : public vsltest::HostTest {
 protected:
  std::string RegFile() const { return dir_.path() + "/registry.reg"; }
  std::string JournalFile() const { return dir_.path() + "/registry.journal"; }
  void Boot() { ASSERT_TRUE(VslHostBoot(dir_.path().c_str())); }
  // A registry file of the given generation holding HKLM\Base "file"=1.
  void WriteBase(uint64_t generation) {
    Spit(RegFile(), "REGEDIT4\n\n" + journal::GenerationLine(generation) + "\n[HKEY_LOCAL_MACHINE\\Base]\n\"file\"=dword:00000001\n");
  }
  // The folder's registry files as a crash at this moment would leave them.
  std::vector<std::pair<std::string, std::string>> CrashImage() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &p : {RegFile(), JournalFile()}) {
      if (Exists(p)) files.emplace_back(p, Slurp(p));
    }
    return files;
  }
  void Restore(const std::vector<std::pair<std::string, std::string>> &image) {
    ::unlink(RegFile().c_str());
    ::unlink(JournalFile().c_str());
    for (const auto &[path, bytes] : image) Spit(path, bytes);
  }
  vsltest::TempDir dir_;
};

// Journals a crash, a disk or a stray process can leave beside a registry
// file of generation 4: what boot replays, and what it says.
struct JournalFixture {
  const char *label;
  std::string (*bytes)();
  std::vector<const char16_t *> present;  // values of HKLM\Base after boot
  std::vector<const char16_t *> absent;
  const char *debug;  // a fragment of the debug output, or null for none about the journal
};

std::string ThreeRecords(uint64_t generation) {
  return journal::EncodeHeader(generation) + Record(generation, {SetDword({u"Base"}, u"j1", 1)}) +
         Record(generation, {SetDword({u"Base"}, u"j2", 2)}) + Record(generation, {SetDword({u"Base"}, u"j3", 3)});
}

const JournalFixture kFixtures[] = {
    {"whole", [] { return ThreeRecords(4) + std::string(64, '\0'); }, {u"file", u"j1", u"j2", u"j3"}, {}, nullptr},
    {"torn_tail", [] { std::string j = ThreeRecords(4); j.resize(j.size() - 2); return j; }, {u"file", u"j1", u"j2"}, {u"j3"},
     "dropped a damaged tail"},
    {"flipped_checksum", [] { std::string j = ThreeRecords(4); size_t last = j.size() - Record(4, {SetDword({u"Base"}, u"j3", 3)}).size(); j[last] ^= 1; return j; },
     {u"file", u"j1", u"j2"}, {u"j3"}, "checksum mismatch"},
    {"huge_length", [] { std::string j = ThreeRecords(4); size_t last = j.size() - Record(4, {SetDword({u"Base"}, u"j3", 3)}).size();
       for (size_t i = 0; i < 4; ++i) j[last + 4 + i] = static_cast<char>(0xFF);
       return j; }, {u"file", u"j1", u"j2"}, {u"j3"}, "runs past the end"},
    {"truncated_header", [] { return ThreeRecords(4).substr(0, 20); }, {u"file"}, {u"j1"}, "journal ignored: journal header cut short"},
    // The file was rewritten (generation 4) from a tree that held these
    // records; the crash came before the journal moved on.
    {"older_generation", [] { return ThreeRecords(3); }, {u"file"}, {u"j1", u"j2", u"j3"}, nullptr},
    {"newer_generation", [] { return ThreeRecords(9); }, {u"file"}, {u"j1"}, "of generation 9 ignored"},
    {"key_changes", [] {
       return journal::EncodeHeader(4) + Record(4, {KeyOp(journal::Kind::DeleteKey, {u"Base"}), KeyOp(journal::Kind::CreateKey, {u"Base", u"New"})}) +
              Record(4, {SetDword({u"Base"}, u"j2", 2)});
     }, {u"j2"}, {u"file"}, nullptr},
};

class JournalAtBoot : public RegistryReplayTest, public ::testing::WithParamInterface<JournalFixture> {};

TEST_P(JournalAtBoot, ReplaysTheRecordsOfItsFileUpToTheLastWholeOne) {
  const JournalFixture &f = GetParam();
  WriteBase(4);
  Spit(JournalFile(), f.bytes());
  {
    vsltest::DebugCapture debug;
    Boot();
    if (f.debug != nullptr) {
      EXPECT_TRUE(debug.Contains(f.debug)) << "the journal's problem is reported";
    } else {
      EXPECT_FALSE(debug.Contains("registry journal")) << "nothing to report";
    }
  }
  auto check = [&](const char *when) {
    for (const char16_t *v : f.present) EXPECT_NE(DwordAt(u"Base", v), 0xFFFFFFFFu) << when << ": " << ToUtf8(v);
    for (const char16_t *v : f.absent) EXPECT_EQ(DwordAt(u"Base", v), 0xFFFFFFFFu) << when << ": " << ToUtf8(v);
  };
  check("replayed");
  // Changes after the replay go on from the good prefix, and the next boot
  // sees the same tree plus them: nothing is lost, nothing comes back.
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Base", &k), ERROR_SUCCESS);
  ASSERT_EQ(Set(k.get(), u"after", REG_DWORD, {7, 0, 0, 0}), ERROR_SUCCESS);
  auto image = CrashImage();
  VslHostReset();
  Restore(image);
  Boot();
  check("after a crash");
  EXPECT_EQ(DwordAt(u"Base", u"after"), 7u);
  VslHostReset();
  Boot();
  check("after a clean restart");
  EXPECT_EQ(DwordAt(u"Base", u"after"), 7u);
  EXPECT_FALSE(Exists(RegFile() + ".bad")) << "the registry file is not damaged";
}
INSTANTIATE_TEST_SUITE_P(Fixtures, JournalAtBoot, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<JournalFixture> &i) { return std::string(i.param.label); });

// Each change is in the journal, not in the file, until the file is
// rewritten; the image a crash leaves at any moment boots to what was
// acknowledged.
TEST_F(RegistryReplayTest, EveryKindOfChangeSurvivesACrashThroughTheJournal) {
  Boot();
  const std::string import = dir_.path() + "/import.reg";
  Spit(import, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Imported\\Deep]\n\"v\"=dword:00000005\n[-HKEY_LOCAL_MACHINE\\Doomed]\n");
  {
    Key a, doomed, vol, under;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"A\\B\\C", &a), ERROR_SUCCESS);
    ASSERT_EQ(Set(a.get(), u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Set(a.get(), u"gone", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(a.get(), u"gone"), ERROR_SUCCESS);
    ASSERT_EQ(Set(a.get(), u"v", REG_DWORD, {2, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Doomed\\Child", &doomed), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Empty\\Leaf", &doomed), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"Gone\\Sub", &doomed), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Gone"), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Vol", 0, nullptr, REG_OPTION_VOLATILE, 0, nullptr, vol.out(), nullptr), ERROR_SUCCESS);
    ASSERT_EQ(Set(vol.get(), u"x", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    char err[256];
    ASSERT_TRUE(VslHostRegistryImport(import.c_str(), err, sizeof err)) << err;
  }
  EXPECT_FALSE(Exists(RegFile())) << "no change rewrote the file";
  char err[256];
  const std::string live = dir_.path() + "/live.reg", replayed = dir_.path() + "/replayed.reg", folded = dir_.path() + "/folded.reg";
  ASSERT_TRUE(VslHostRegistryExport("HKEY_LOCAL_MACHINE", live.c_str(), err, sizeof err)) << err;
  // The export shows the volatile key, which no restart keeps.
  std::string liveText = Slurp(live);
  const std::string volatileSection = "[HKEY_LOCAL_MACHINE\\Vol]\n\"x\"=dword:00000001\n\n";
  ASSERT_NE(liveText.find(volatileSection), std::string::npos);
  liveText.erase(liveText.find(volatileSection), volatileSection.size());
  auto image = CrashImage();
  VslHostReset();
  Restore(image);
  Boot();
  EXPECT_EQ(DwordAt(u"A\\B\\C", u"v"), 2u);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, u"A\\B\\C", u"gone").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Empty\\Leaf"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Gone"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Doomed"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Vol")) << "volatile keys are not journalled";
  EXPECT_EQ(DwordAt(u"Imported\\Deep", u"v"), 5u);
  // Export, a rewrite of the file and a restart all see the one tree.
  ASSERT_TRUE(VslHostRegistryExport("HKEY_LOCAL_MACHINE", replayed.c_str(), err, sizeof err)) << err;
  EXPECT_EQ(Slurp(replayed), liveText);
  VslHostReset();
  Boot();
  ASSERT_TRUE(VslHostRegistryExport("HKEY_LOCAL_MACHINE", folded.c_str(), err, sizeof err)) << err;
  EXPECT_EQ(Slurp(folded), liveText);
  EXPECT_NE(Slurp(RegFile()).find("[HKEY_LOCAL_MACHINE\\Imported\\Deep]"), std::string::npos) << "the reset rewrote the file";
}

// Rewriting the file is "new file, then restart the journal": a crash
// between the two leaves the new file with the old journal, whose records
// the file already holds and which must not be replayed onto it (here one of
// them would bring back a value deleted since).
TEST_F(RegistryReplayTest, ACrashBetweenTheRewriteAndTheJournalRestartReplaysNothingTwice) {
  Boot();
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"kept", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"deleted", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  auto before = CrashImage();  // the journal holding both records
  ASSERT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"deleted"), ERROR_SUCCESS);
  ASSERT_TRUE(VslHostSaveRegistry());
  auto after = CrashImage();
  VslHostReset();
  // The new file with the journal as it was before the restart.
  Restore(after);
  for (const auto &[path, bytes] : before) {
    if (path == JournalFile()) Spit(path, bytes);
  }
  Boot();
  EXPECT_EQ(DwordAt(nullptr, u"kept"), 1u);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"deleted").rc, ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"later", REG_DWORD, {3, 0, 0, 0}), ERROR_SUCCESS);
  auto image = CrashImage();
  VslHostReset();
  Restore(image);
  Boot();
  EXPECT_EQ(DwordAt(nullptr, u"later"), 3u) << "the journal restarted at the file's generation";
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"deleted").rc, ERROR_FILE_NOT_FOUND);

  // A crash before the new file's rename leaves the old file and the whole
  // journal: everything is replayed.
  VslHostReset();
  Restore(before);
  Boot();
  EXPECT_EQ(DwordAt(nullptr, u"kept"), 1u);
  EXPECT_EQ(DwordAt(nullptr, u"deleted"), 1u);
}

TEST_F(RegistryReplayTest, TheJournalOutgrowingTheFileRewritesIt) {
  Boot();
  std::vector<BYTE> blob(1000, 0x5A);
  for (int i = 0; i < 100; ++i) {
    blob[0] = static_cast<BYTE>(i);
    ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"blob", REG_BINARY, blob), ERROR_SUCCESS);
  }
  // 100 records of a kilobyte each are past the journal's bound: the file
  // was rewritten on the way and holds a recent value.
  ASSERT_TRUE(Exists(RegFile()));
  EXPECT_NE(Slurp(RegFile()).find("\"blob\"=hex:"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(JournalFile().c_str(), &st), 0);
  EXPECT_LT(st.st_size, 200 * 1024) << "the journal does not grow without bound";
  auto image = CrashImage();
  VslHostReset();
  Restore(image);
  Boot();
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, nullptr, u"blob").data[0], 99);
}

class HostileJournal : public RegistryReplayTest, public ::testing::WithParamInterface<hostile::Case> {};

TEST_P(HostileJournal, IsKeptAsideAndAFreshJournalStarts) {
  const hostile::Case &c = GetParam();
  vsltest::TempDir elsewhere;
  const std::string outside = elsewhere.path() + "/outside";
  Spit(outside, "outside");
  WriteBase(2);
  if (std::string why = hostile::Make(c.thing, JournalFile(), outside); !why.empty()) GTEST_SKIP() << "cannot make the fixture: " << why;
  {
    vsltest::DebugCapture debug;
    Boot();
    EXPECT_TRUE(debug.Contains("kept the registry journal as " + JournalFile() + ".bad"));
  }
  EXPECT_EQ(hostile::TypeAt(JournalFile() + ".bad"), hostile::TypeOf(c.thing)) << "the thing itself is kept aside";
  EXPECT_EQ(DwordAt(u"Base", u"file"), 1u);
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, u"after", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  EXPECT_EQ(hostile::TypeAt(JournalFile()), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(Slurp(outside), "outside") << "nothing written elsewhere";
  auto image = CrashImage();
  VslHostReset();
  Restore(image);
  Boot();
  EXPECT_EQ(DwordAt(nullptr, u"after"), 1u);
}
INSTANTIATE_TEST_SUITE_P(All, HostileJournal, ::testing::ValuesIn(hostile::SpecialCases()),
                         [](const ::testing::TestParamInfo<hostile::Case> &i) { return std::string(i.param.label); });

// --- processes killed while they write ------------------------------------------------

// The child of the kill trials: this program started again with
// VSL_KILL_TRIAL_FOLDER set writes values on that terminal folder and, after
// each call returns, reports it acknowledged on descriptor VSL_KILL_TRIAL_FD,
// until it is killed; it never gets to the tests. Slot i % 40 of HKLM\Trial
// gets value i; every seventh change is a larger one, and every tenth is
// followed by a rewrite of the file, so that kills land in rewrites and
// journal restarts too.
[[noreturn]] void KillTrialChild(const char *folder) {
  const char *fdText = std::getenv("VSL_KILL_TRIAL_FD");
  const char *firstText = std::getenv("VSL_KILL_TRIAL_FIRST");
  if (fdText == nullptr || firstText == nullptr) ::_exit(2);
  int fd = std::atoi(fdText);
  auto first = static_cast<uint32_t>(std::strtoul(firstText, nullptr, 10));
  if (!VslHostBoot(folder)) ::_exit(3);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Trial", 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) ::_exit(4);
  std::vector<BYTE> data(4);
  for (uint32_t i = first;; ++i) {
    std::u16string name = u"slot" + ToUtf16(std::to_string(i % 40));
    data.assign(i % 7 == 0 ? 2000 : 4, 0);
    for (int b = 0; b < 4; ++b) data[static_cast<size_t>(b)] = static_cast<BYTE>(i >> (8 * b));
    if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size())) != ERROR_SUCCESS) ::_exit(5);
    if (::write(fd, &i, sizeof i) != sizeof i) ::_exit(6);
    if (i % 10 == 0 && !VslHostSaveRegistry()) ::_exit(7);
  }
}

[[maybe_unused]] const bool kIsKillTrialChild = [] {
  if (const char *folder = std::getenv("VSL_KILL_TRIAL_FOLDER"); folder != nullptr) KillTrialChild(folder);
  return false;
}();

// 150 trials in all, in six runs of 25 that ctest can run side by side
// (each a few seconds even under the sanitizers).
class RegistryKillTrials : public RegistryReplayTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RegistryKillTrials, KilledWritersLoseNoAcknowledgedChangeAndDamageNoFile) {
  constexpr int kTrials = 25;
  std::mt19937 rng(GetParam());
  std::vector<uint32_t> slot(40, 0);  // the last acknowledged value of each slot (0 = none yet)
  uint32_t next = 1;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  int acknowledged = 0, inFlightKept = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    // Everything the child needs is made before the fork: between fork and
    // exec it may only make async-signal-safe calls.
    std::vector<std::string> env = {"VSL_KILL_TRIAL_FOLDER=" + dir_.path(), "VSL_KILL_TRIAL_FD=" + std::to_string(pipeFd[1]),
                                    "VSL_KILL_TRIAL_FIRST=" + std::to_string(next)};
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFd[0]);
      ::execle(self.c_str(), self.c_str(), static_cast<char *>(nullptr), envp.data());
      ::_exit(127);
    }
    ::close(pipeFd[1]);
    // Kill once it has acknowledged a few changes, a random while later.
    uint32_t got = 0, last = 0;
    int need = 1 + static_cast<int>(rng() % 20);
    for (int n = 0; n < need && ::read(pipeFd[0], &got, sizeof got) == sizeof got; ++n) last = got;
    ::usleep(static_cast<useconds_t>(rng() % 3000));
    ::kill(pid, SIGKILL);
    while (::read(pipeFd[0], &got, sizeof got) == sizeof got) last = got;  // acknowledged before it died
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "trial " << trial << ": the writer ended by itself, status " << status;
    ASSERT_NE(last, 0u) << "trial " << trial << ": nothing acknowledged";
    for (uint32_t i = next; i <= last; ++i) slot[i % 40] = i;
    acknowledged += static_cast<int>(last - next + 1);

    // What the next process reads: every acknowledged value, or the one
    // change that was in flight when the writer died.
    vsltest::DebugCapture debug;
    ASSERT_TRUE(VslHostBoot(dir_.path().c_str())) << "trial " << trial;
    ASSERT_FALSE(VslHostRegistryDamaged()) << "trial " << trial;
    for (uint32_t s = 0; s < 40; ++s) {
      if (slot[s] == 0) continue;
      std::u16string name = u"slot" + ToUtf16(std::to_string(s));
      Read r = Query(HKEY_LOCAL_MACHINE, u"Trial", name.c_str());
      ASSERT_EQ(r.rc, ERROR_SUCCESS) << "trial " << trial << " slot " << s;
      ASSERT_GE(r.data.size(), 4u);
      uint32_t v = static_cast<uint32_t>(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | static_cast<uint32_t>(r.data[3]) << 24);
      if (v == last + 1 && (last + 1) % 40 == s) {
        slot[s] = v;  // written, not yet acknowledged: kept is as good as lost
        ++inFlightKept;
        continue;
      }
      ASSERT_EQ(v, slot[s]) << "trial " << trial << " slot " << s << ": an acknowledged change was lost";
    }
    next = std::max(last, slot[(last + 1) % 40]) + 1;
    VslHostReset();
  }
  EXPECT_FALSE(Exists(RegFile() + ".bad"));
  RecordProperty("acknowledged", acknowledged);
  RecordProperty("in_flight_kept", inFlightKept);
}
INSTANTIATE_TEST_SUITE_P(Seeds, RegistryKillTrials, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
