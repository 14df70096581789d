// Registry persistence: what one acknowledged change costs, measured against
// a baseline in the same run and on the same file system.
//
// - BM_SetValueVsSqlite: RegSetValueExW on a small tree against an SQLite
//   single-row commit (WAL, synchronous=FULL) in the same folder, the two
//   interleaved so that disk noise falls on both alike.
// - BM_SetValueGrowth: the cost per change with 100 values in the registry
//   and again with 100,000.
// - BM_ImportVsRewrite: importing 10,000 values against one full rewrite of
//   the same tree (VslHostSaveRegistry).
//
// Each repetition is one whole experiment (Iterations(1)); the counters are
// per change in microseconds and the ratio of the two, and the aggregates
// give their medians over the repetitions. The folder is made under
// VSL_BENCH_DIR (default TMPDIR, else /tmp): point it at the file system to
// measure.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vslhost/control.h"
#include "vslhost/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Owns one fresh folder per experiment. An empty path_ means it could not be made, and the
// destructor then removes nothing. The benchmarks declare it before Host and Sqlite, so it is
// destroyed last, once both have let go of their files.
class BenchFolder {
 public:
  BenchFolder() {
    const char *base = std::getenv("VSL_BENCH_DIR");
    // A variable that is set but empty counts as unset, so the choice falls through to the next
    // one.
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string tmpl = std::string(base) + "/vsl-regbench-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable, terminated
    // buffer instead of the string itself.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  // FTW_DEPTH visits a folder's contents before the folder, so remove() finds each folder already
  // emptied. FTW_PHYS reports symbolic links without following them, so nothing they point to
  // outside the folder is deleted.
  ~BenchFolder() {
    if (path_.empty()) return;
    ::nftw(
        path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  BenchFolder(const BenchFolder &) = delete;
  BenchFolder &operator=(const BenchFolder &) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A registry file of `keys` keys under HKLM\Bench\<prefix>NNNNN with
// `perKey` values each: half DWORDs, half short strings, as drivers write.
bool WriteImportFile(const std::string &path, const std::string &prefix, int keys, int perKey) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "REGEDIT4\n\n";
  char line[160];
  for (int k = 0; k < keys; ++k) {
    std::snprintf(line, sizeof line, "[HKEY_LOCAL_MACHINE\\Bench\\%s%05d]\n", prefix.c_str(), k);
    out << line;
    for (int v = 0; v < perKey; ++v) {
      if (v % 2 == 0) {
        // The number k * perKey + v differs for each value in the file: with perKey 100, key 2 and
        // v 4 it is 204, written as "Value0004"=dword:000000cc, and v 5 becomes the string
        // "setting text 205".
        std::snprintf(line, sizeof line, "\"Value%04d\"=dword:%08x\n", v, static_cast<unsigned>(k * perKey + v));
      } else {
        std::snprintf(line, sizeof line, "\"Value%04d\"=\"setting text %d\"\n", v, k * perKey + v);
      }
      out << line;
    }
    out << "\n";
  }
  // Closing first flushes the buffer, so a write that fails only at that point, such as on a full
  // disk, still makes the result false.
  out.close();
  return static_cast<bool>(out);
}

// Boots the host on the given folder and resets it at the end of the scope, so each experiment
// starts from its own registry. Import and the key functions below need a booted Host.
class Host {
 public:
  explicit Host(const std::string &folder) {
    ::setenv("VSL_DRIVER_MODULES", "", 1);  // the registry alone, no emulated drivers
    booted_ = VslHostBoot(folder.c_str()) == TRUE;
  }
  ~Host() { VslHostReset(); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;
  bool ok() const { return booted_; }

 private:
  bool booted_ = false;
};

bool Import(const std::string &file) {
  char error[512];
  return VslHostRegistryImport(file.c_str(), error, sizeof error) == TRUE;
}

// Opens a key below HKEY_LOCAL_MACHINE, creating it if absent, and returns null on failure. The
// caller closes it. Bench\Small00000 is the first key that WriteImportFile writes for the prefix
// "Small".
HKEY OpenBenchKey(const char16_t *sub) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS) return nullptr;
  return key;
}

// Builds the name in the form WriteImportFile uses, so index 7 overwrites the imported Value0007
// instead of adding a value. An odd index holds a string after the import and becomes a DWORD on
// its first change.
bool SetDword(HKEY key, int index, DWORD value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", index);
  std::u16string name = u"Value";
  for (const char *c = digits; *c != '\0'; ++c) name.push_back(static_cast<char16_t>(*c));
  return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) == ERROR_SUCCESS;
}

// The baseline database. The constructor may return early at any step with ok_ still false; the
// destructor copes because SQLite accepts a null statement or connection in finalize and close.
class Sqlite {
 public:
  explicit Sqlite(const std::string &file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return;
    if (sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE kv(k INTEGER PRIMARY KEY, v BLOB);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return;
    }
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv VALUES(?, ?)", -1, &put_, nullptr) != SQLITE_OK) return;
    ok_ = true;
    // Fills keys 0 to 99 beforehand, so the timed Puts replace existing rows, just as the registry
    // changes overwrite existing values.
    for (int i = 0; i < 100 && ok_; ++i) ok_ = Put(i, static_cast<uint32_t>(i));
  }
  ~Sqlite() {
    // The statement must go first: sqlite3_close refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(put_);
    sqlite3_close(db_);
  }
  Sqlite(const Sqlite &) = delete;
  Sqlite &operator=(const Sqlite &) = delete;
  bool ok() const { return ok_; }
  // One row, one autocommitted transaction.
  bool Put(int key, uint32_t value) {
    sqlite3_bind_int(put_, 1, key);
    sqlite3_bind_blob(put_, 2, &value, sizeof value, SQLITE_TRANSIENT);
    int rc = sqlite3_step(put_);
    // Without the reset, the next call could not bind new values to the statement. The step's
    // result is kept in rc beforehand because it decides the return value.
    sqlite3_reset(put_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *put_ = nullptr;
  bool ok_ = false;
};

// Two passes over the 100 values and the 100 rows, since both sides use i % 100 as the index.
constexpr int kChanges = 200;

void BM_SetValueVsSqlite(benchmark::State &state) {
  for (auto _ : state) {
    BenchFolder dir;
    if (!dir.ok()) return state.SkipWithError("cannot make a folder");
    std::string file = dir.path() + "/small.import";
    if (!WriteImportFile(file, "Small", 1, 100)) return state.SkipWithError("cannot write the import file");
    Host host(dir.path() + "/terminal");
    if (!host.ok() || !Import(file)) return state.SkipWithError("cannot boot or import");
    HKEY key = OpenBenchKey(u"Bench\\Small00000");
    Sqlite db(dir.path() + "/baseline.db");
    if (key == nullptr || !db.ok()) return state.SkipWithError("cannot open the key or the database");
    Clock::duration reg{}, base{};
    for (int i = 0; i < kChanges; ++i) {
      auto t0 = Clock::now();
      if (!SetDword(key, i % 100, static_cast<DWORD>(i))) return state.SkipWithError("RegSetValueExW failed");
      // t1 ends the registry change and starts the SQLite commit, so each pair runs back to back
      // and the two sums leave no gap between them.
      auto t1 = Clock::now();
      if (!db.Put(i % 100, static_cast<uint32_t>(i))) return state.SkipWithError("SQLite commit failed");
      auto t2 = Clock::now();
      reg += t1 - t0;
      base += t2 - t1;
    }
    RegCloseKey(key);
    state.SetIterationTime(std::chrono::duration<double>(reg).count());
    // Total time over the number of changes: 30 ms for 200 changes gives 150. A ratio above 1
    // means the registry change costs more than the commit.
    state.counters["reg_us"] = Micros(reg) / kChanges;
    state.counters["sqlite_us"] = Micros(base) / kChanges;
    state.counters["ratio"] = Micros(reg) / Micros(base);
  }
}
BENCHMARK(BM_SetValueVsSqlite)->Iterations(1)->Repetitions(5)->UseManualTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Changes spread over the key's values; the tree around them is what grows.
Clock::duration TimeChanges(HKEY key, int count, bool *ok) {
  auto t0 = Clock::now();
  // Stops at the first failure and leaves *ok false, in which case the returned duration covers
  // fewer than `count` changes and callers discard it. A false *ok on entry changes nothing.
  for (int i = 0; i < count && *ok; ++i) *ok = SetDword(key, i % 100, static_cast<DWORD>(i * 7));
  return Clock::now() - t0;
}

void BM_SetValueGrowth(benchmark::State &state) {
  constexpr int kGrowthChanges = 100;
  for (auto _ : state) {
    BenchFolder dir;
    if (!dir.ok()) return state.SkipWithError("cannot make a folder");
    std::string small = dir.path() + "/small.import", big = dir.path() + "/big.import";
    // The small file gives 1 * 100 values and the big one 999 * 100 = 99,900, which together make
    // the 100,000 of the second measurement.
    if (!WriteImportFile(small, "Small", 1, 100) || !WriteImportFile(big, "Big", 999, 100)) {
      return state.SkipWithError("cannot write the import files");
    }
    Host host(dir.path() + "/terminal");
    if (!host.ok() || !Import(small)) return state.SkipWithError("cannot boot or import");
    HKEY key = OpenBenchKey(u"Bench\\Small00000");
    if (key == nullptr) return state.SkipWithError("cannot open the key");
    bool ok = true;
    // Runs before the big import, while the tree holds only the small file's values. The same key
    // and indexes are timed again afterwards, so what differs is the size of the tree around them.
    auto at100 = TimeChanges(key, kGrowthChanges, &ok);
    if (!ok || !Import(big)) return state.SkipWithError("RegSetValueExW or the import failed");
    auto at100k = TimeChanges(key, kGrowthChanges, &ok);
    RegCloseKey(key);
    if (!ok) return state.SkipWithError("RegSetValueExW failed");
    state.SetIterationTime(std::chrono::duration<double>(at100k).count());
    state.counters["at100_us"] = Micros(at100) / kGrowthChanges;
    state.counters["at100k_us"] = Micros(at100k) / kGrowthChanges;
    // Near 1 when the cost of a change does not depend on the registry's size; 10 would mean ten
    // times the cost in the large tree.
    state.counters["ratio"] = Micros(at100k) / Micros(at100);
  }
}
BENCHMARK(BM_SetValueGrowth)->Iterations(1)->Repetitions(5)->UseManualTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_ImportVsRewrite(benchmark::State &state) {
  for (auto _ : state) {
    BenchFolder dir;
    if (!dir.ok()) return state.SkipWithError("cannot make a folder");
    std::string file = dir.path() + "/ten-thousand.import";
    if (!WriteImportFile(file, "Import", 100, 100)) return state.SkipWithError("cannot write the import file");
    Host host(dir.path() + "/terminal");
    if (!host.ok()) return state.SkipWithError("cannot boot");
    auto t0 = Clock::now();
    if (!Import(file)) return state.SkipWithError("import failed");
    auto t1 = Clock::now();
    // Must follow the import, so that the rewrite saves the tree holding the 100 * 100 values just
    // imported.
    if (VslHostSaveRegistry() != TRUE) return state.SkipWithError("rewrite failed");
    auto t2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    // Micros divided by 1000 gives milliseconds, and both figures are for the whole operation, not
    // per value.
    state.counters["import_ms"] = Micros(t1 - t0) / 1000;
    state.counters["rewrite_ms"] = Micros(t2 - t1) / 1000;
    state.counters["ratio"] = Micros(t1 - t0) / Micros(t2 - t1);
  }
}
BENCHMARK(BM_ImportVsRewrite)->Iterations(1)->Repetitions(5)->UseManualTime()->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace
