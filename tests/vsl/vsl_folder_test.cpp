// Several processes on one terminal folder at once: vsl runs from several
// shells, two programs writing the registry, a writer killed mid-write, and a
// full file system.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

#ifdef VSL_TEST_SLOW_PROCESSES
constexpr int kScaleDown = 5;
#else
constexpr int kScaleDown = 1;
#endif

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class VslFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a memory file system where there is one: what is tested here is
    // who writes and how files are replaced, not the disk's sync time.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "vslfolder-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  RunResult Vsl(std::vector<std::string> args) {
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, env_);
  }
  std::string RegFile() const { return terminal_ + "/registry.reg"; }
  std::string root_, terminal_;
  vsltest::Env env_;
};

// Short-lived owners race: each run either becomes the owner or forwards to
// the current one, and one that is ending hands over to the next.
TEST_F(VslFolder, ConcurrentVslRunsFromSeveralShellsAllSucceed) {
  constexpr int kShells = 6, kRuns = 100 / kScaleDown;
  std::vector<std::thread> shells;
  std::atomic<int> failures{0};
  std::string firstFailure;
  std::mutex mu;
  for (int s = 0; s < kShells; ++s) {
    shells.emplace_back([&, s] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string name = "s" + std::to_string(s) + "_" + std::to_string(i);
        RunResult r = Vsl({"registry", "set", "HKLM\\Software\\Shells", name, "dword", std::to_string(i)});
        if (r.exit != 0 && failures.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lk(mu);
          firstFailure = name + ": exit " + std::to_string(r.exit) + ": " + r.err;
        }
      }
    });
  }
  for (auto &t : shells) t.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  RunResult list = Vsl({"registry", "list", "HKLM\\Software\\Shells"});
  ASSERT_EQ(list.exit, 0) << list.err;
  EXPECT_EQ(Count(list.out, "REG_DWORD"), kShells * kRuns) << list.out.substr(0, 400);
}

// Two programs on one folder: the one that boots second owns nothing, is
// told so once, and never touches the file, so none of the owner's
// acknowledged writes is lost and the file is whole whenever it is read.
TEST_F(VslFolder, TwoProgramsOnOneFolderLoseNoAcknowledgedWrite) {
  constexpr int kWrites = 2000 / kScaleDown;
  fs::create_directories(terminal_);
  fs::permissions(terminal_, fs::perms::owner_all);
  Child a({VSL_TEST_APP, "write", std::to_string(kWrites), "a"}, env_);
  Child b({VSL_TEST_APP, "write", std::to_string(kWrites), "b"}, env_);
  EXPECT_EQ(a.ReadLine(), "started");
  EXPECT_EQ(b.ReadLine(), "started");

  // Sample the file while the writers run: always a whole registry (once
  // there is one: until the journal is first folded into it, there is none).
  std::atomic<bool> done{false};
  int samples = 0, damaged = 0;
  std::string bad;
  // At least one read even when a loaded machine runs the sampler only after
  // both writers finished.
  std::thread sampler([&] {
    do {
      ++samples;
      if (!fs::exists(RegFile())) continue;
      std::string text = Slurp(RegFile());
      bool whole = text.rfind("REGEDIT4\n", 0) == 0 && text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0;
      if (!whole && ++damaged == 1) bad = text.substr(0, 200);
    } while (!done.load());
  });
  std::string lineA = a.ReadLine(std::chrono::seconds(60)), lineB = b.ReadLine(std::chrono::seconds(60));
  done.store(true);
  sampler.join();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_GT(samples, 0);
  EXPECT_EQ(damaged, 0) << damaged << " of " << samples << " reads: " << bad;

  const std::string owned = "acked " + std::to_string(kWrites) + " refused 0 failed 0";
  const std::string refused = "acked 0 refused " + std::to_string(kWrites) + " failed 0";
  ASSERT_TRUE((lineA == owned && lineB == refused) || (lineA == refused && lineB == owned)) << lineA << " / " << lineB;
  Child &loser = lineA == refused ? a : b;
  Child &winner = lineA == refused ? b : a;
  const std::string said = loser.Errors();
  EXPECT_NE(said.find("owned by process " + std::to_string(winner.pid())), std::string::npos) << said;
  EXPECT_EQ(Count(said, "owned by process"), 1) << "said once: " << said;

  const std::string file = Slurp(RegFile());
  const std::string prefix = lineA == owned ? "\"a" : "\"b";
  EXPECT_EQ(Count(file, prefix), kWrites) << "every acknowledged write is in the file";
  EXPECT_EQ(Count(file, lineA == owned ? "\"b" : "\"a"), 0);
  EXPECT_FALSE(fs::exists(RegFile() + ".bad"));
}

// A writer killed at any moment leaves the old file or the new one, never a
// damaged one; the next owner clears its temporary file away.
TEST_F(VslFolder, KillingAWriterMidWriteLeavesAWholeRegistry) {
  constexpr int kTrials = 4;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    {
      Child w({VSL_TEST_APP, "write", "1000000", "k" + std::to_string(trial) + "_"}, env_);
      ASSERT_EQ(w.ReadLine(), "started");
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 13 * trial));
      w.Kill(SIGKILL);
      w.Wait();
    }
    RunResult r = Vsl({"registry", "list", "HKLM\\Software\\Writers"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err.find("bad registry"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(RegFile() + ".bad"));
    for (const auto &e : fs::directory_iterator(terminal_))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

// A registry change on a full file system fails (exit 1), and the value is
// not there in the next run; a refused set leaves no key behind.
TEST_F(VslFolder, ASetOnAFullFileSystemFailsAndLeavesNothing) {
  fs::create_directories(terminal_);
  const std::string script =
      "mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$VSL_TERMINAL\" || exit 200\n"
      "\"$VSL\" registry set 'HKLM\\Software\\Full' small dword 1 || exit 10\n"
      "dd if=/dev/zero of=\"$VSL_TERMINAL/filler\" bs=4k 2>/dev/null\n"
      "\"$VSL\" registry set 'HKLM\\Software\\Full\\New\\Deeper' big binary "
      "$(head -c 20000 /dev/zero | od -An -v -tx1 | tr -d ' \\n' | head -c 40000)\n"
      "rc=$?; [ $rc -eq 1 ] || exit 11\n"
      "\"$VSL\" registry get 'HKLM\\Software\\Full\\New\\Deeper' big >/dev/null 2>&1 && exit 12\n"
      "\"$VSL\" registry list 'HKLM\\Software\\Full' | grep -q New && exit 13\n"
      "\"$VSL\" registry get 'HKLM\\Software\\Full' small >/dev/null || exit 14\n"
      "exit 0\n";
  vsltest::Env env = env_;
  env["VSL"] = VSL_BINARY;
  const char *unshare = ::access("/usr/bin/unshare", X_OK) == 0 ? "/usr/bin/unshare" : "/bin/unshare";
  if (::access(unshare, X_OK) != 0) GTEST_SKIP() << "no unshare program here";
  RunResult r = vsltest::Run({unshare, "-rm", "/bin/sh", "-c", script}, env);
  if (r.exit == 200 || r.exit == 127 || (r.exit == 1 && r.err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no mount namespace with a tmpfs here: " << r.err;
  EXPECT_EQ(r.exit, 0) << "step " << r.exit << " failed: " << r.err;
}

}  // namespace
