// The change feed, and the control commands that read it:
//   changes [SINCE]             the entries after SINCE, at once
//   changes-wait SINCE [MS]     the same, once there is one or MS (at most
//                               kMaxWait) passed; over the control socket the
//                               server parks the caller instead of blocking
#include "vslemu/changes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "control/changes_wait.h"
#include "vslemu/control.h"
#include "vslemu/text.h"

namespace vslemu::changes {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps a bounded, numbered log of changes for the whole process and lets readers poll it or wait
// on it. Note adds an entry under the feed's mutex, then wakes waiting threads and calls the
// registered waker. A reader passes back the last number it saw and gets what follows, with a flag
// when something was left out. The commands below parse that number, wait if asked, and print the
// batch as text or JSON.
struct Feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Entry> kept;
  uint64_t seq = 0;
  Clock::time_point start = Clock::now();
};

Feed &TheFeed() {
  static auto *f = new Feed;  // outlives every driver and thread at exit
  return *f;
}

std::atomic<Waker> g_waker{nullptr};
// Held per thread, so commands running on different threads do not label each other's entries.
thread_local std::string t_cause;

}  // namespace

void Note(std::string_view source, std::string_view text) {
  Feed &f = TheFeed();
  {
    std::lock_guard<std::mutex> lk(f.mu);
    Entry e;
    // The first entry is number 1, which leaves 0 to mean "from the beginning".
    e.seq = ++f.seq;
    e.source.assign(source.substr(0, kMaxText));
    e.text.assign(text.substr(0, kMaxText));
    e.cause = t_cause;
    e.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - f.start).count();
    if (f.kept.size() >= kKept) f.kept.pop_front();
    f.kept.push_back(std::move(e));
  }
  // Done after the lock is released, so a waker may itself call Since without deadlock.
  f.cv.notify_all();
  if (Waker w = g_waker.load(); w != nullptr) w();
}

// Returns the previous cause, which the caller hands back later to restore it; this lets nested
// commands each have their own.
std::string SetCause(std::string cause) {
  if (cause.size() > kMaxText) cause.resize(kMaxText);
  std::swap(t_cause, cause);
  return cause;
}

// With entries 5 to 9 kept, `since` 4 gives all five and nothing missed, while `since` 2 sets
// `missed` because 3 and 4 are gone. With `max` 2, `since` 4 gives 5 and 6 and also sets `missed`.
Batch Since(uint64_t since, std::size_t max) {
  Feed &f = TheFeed();
  std::lock_guard<std::mutex> lk(f.mu);
  Batch b;
  b.seq = f.seq;
  // A number at or beyond the newest gives an empty batch, not an error.
  if (since >= f.seq) return b;
  const uint64_t oldest = f.kept.empty() ? f.seq + 1 : f.kept.front().seq;
  b.missed = since + 1 < oldest;
  for (const auto &e : f.kept) {
    if (e.seq <= since) continue;
    if (b.entries.size() >= max) {
      b.missed = true;  // the caller reads the rest as a whole new state
      break;
    }
    b.entries.push_back(e);
  }
  return b;
}

bool WaitAfter(uint64_t since, std::chrono::milliseconds timeout) {
  Feed &f = TheFeed();
  std::unique_lock<std::mutex> lk(f.mu);
  // The condition is tested before sleeping, so a change noted earlier returns at once; false
  // means the time ran out.
  return f.cv.wait_for(lk, timeout, [&] { return f.seq > since; });
}

void SetWaker(Waker waker) { g_waker.store(waker); }

std::string ToJson(const Batch &batch) {
  std::string out = "{\"seq\":" + std::to_string(batch.seq) + ",\"missed\":" + (batch.missed ? "true" : "false") +
                    ",\"entries\":[";
  bool first = true;
  for (const auto &e : batch.entries) {
    if (!first) out += ',';
    first = false;
    out += "{\"seq\":" + std::to_string(e.seq) + ",\"source\":" + JsonString(e.source) +
           ",\"text\":" + JsonString(e.text) + ",\"cause\":" + JsonString(e.cause) + ",\"ms\":" + std::to_string(e.timeMs) + "}";
  }
  return out + "]}";
}

}  // namespace vslemu::changes

namespace vslemu::control {
namespace {

Result Usage(const std::string &text) { return {kUsage, "", "vsl: " + text + "\n"}; }

bool ParseSince(const std::string &text, uint64_t *since) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 passes, but with a last digit of
    // 6 the limit falls to 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *since = v;
  return true;
}

std::string Show(const changes::Batch &b, bool json) {
  if (json) return changes::ToJson(b) + "\n";
  std::string out;
  if (b.missed) out += "(older changes were dropped)\n";
  for (const auto &e : b.entries)
    out += std::to_string(e.seq) + " " + std::to_string(e.timeMs) + "ms " + e.source + " " + e.text + "\n";
  if (b.entries.empty()) out += "no changes after that (newest " + std::to_string(b.seq) + ")\n";
  return out;
}

// Serves both commands, told apart by the first argument. Plain `changes` without a number starts
// from 0.
Result Changes(const std::vector<std::string> &args, bool json) {
  const bool wait = args[0] == "changes-wait";
  uint64_t since = 0;
  if (args.size() > 1 && !ParseSince(args[1], &since)) return Usage(args[0] + ": SINCE must be a change number");
  if (wait && args.size() < 2) return Usage("changes-wait SINCE [MS]");
  uint64_t ms = 0;
  if (wait && args.size() > 2 && !ParseSince(args[2], &ms)) return Usage("changes-wait: MS must be a number");
  if (args.size() > (wait ? 3u : 2u)) return Usage(args[0] + ": too many arguments");
  if (wait) {
    // Cut while still unsigned, so a huge MS cannot overflow the signed duration. Without MS the
    // wait is zero.
    const auto timeout = std::chrono::milliseconds(std::min<uint64_t>(ms, kMaxChangesWait.count()));
    changes::WaitAfter(since, timeout);
  }
  // The wait's result is not needed: after a time-out the batch is empty and Show says so.
  return {kOk, Show(changes::Since(since), json), ""};
}

const bool g_registered = AddCommand("changes", &Changes) && AddCommand("changes-wait", &Changes);

}  // namespace

// Accepts the same arguments as Changes does for a wait, so keep the two in step. The outputs are
// written only on success.
bool ParkedChangesWait(const std::vector<std::string> &args, uint64_t *since, std::chrono::milliseconds *wait) {
  if (args.size() < 2 || args.size() > 3 || args[0] != "changes-wait") return false;
  uint64_t s = 0, ms = 0;
  if (!ParseSince(args[1], &s)) return false;
  if (args.size() == 3 && !ParseSince(args[2], &ms)) return false;
  *since = s;
  *wait = std::chrono::milliseconds(std::min<uint64_t>(ms, kMaxChangesWait.count()));
  return true;
}

}  // namespace vslemu::control
