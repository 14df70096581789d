// The terminal's change feed: every request a driver answers and every
// control command that runs is noted here, in order, so a watcher (the
// `vsl face` page, a test) learns that the terminal's state may have changed
// without asking each driver. State that changes on its own (a timer in a
// driver) notes its change too.
//
// The feed keeps the last kKept entries; a watcher further behind is told it
// missed some and reads the whole state again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"

namespace vslemu::changes {

constexpr std::size_t kKept = 512;
constexpr std::size_t kMaxText = 200;  // bytes of an entry's text kept

struct Entry {
  uint64_t seq = 0;
  std::string source;  // a driver's stream name ("NLD1:") or "control"
  std::string text;    // what happened, short and without secrets
  std::string cause;   // the control command it happened under, if any
  int64_t timeMs = 0;  // milliseconds since the feed started
};

struct Batch {
  uint64_t seq = 0;       // the newest entry's number (0: none yet)
  bool missed = false;    // entries after `since` were dropped before being read
  std::vector<Entry> entries;
};

// Notes a change. Safe from any thread and under a driver's own lock. A
// change noted while a control command runs on the same thread (a request
// the command made) carries that command as its cause, so a reader can tell
// what its own commands caused.
VSLEMU_API void Note(std::string_view source, std::string_view text);

// Names the control command running on this thread (empty: none) for the
// notes made meanwhile; returns the one it replaces.
VSLEMU_API std::string SetCause(std::string cause);

// The entries after `since` (at most `max`, the oldest first).
VSLEMU_API Batch Since(uint64_t since, std::size_t max = kKept);

// Waits until there is an entry after `since` or `timeout` passes; true when
// there is one.
VSLEMU_API bool WaitAfter(uint64_t since, std::chrono::milliseconds timeout);

// Called after every note (with no lock of the feed held); the control
// server uses it to wake its loop for callers waiting on the feed. One
// waker at a time; null removes it.
using Waker = void (*)();
VSLEMU_API void SetWaker(Waker waker);

// The batch as JSON: {"seq":N,"missed":B,"entries":[{"seq":..,"source":..,"text":..,"cause":..,"ms":..}]}
VSLEMU_API std::string ToJson(const Batch &batch);

}  // namespace vslemu::changes
