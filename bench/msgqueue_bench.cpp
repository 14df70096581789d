// Message-queue round trip between two threads (the trigger event path: a
// 12-byte record written by one thread, read by a blocked reader), measured
// against the same hand-off done with a bare std::condition_variable.
#include <benchmark/benchmark.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"

namespace {

using Record = std::array<unsigned char, 12>;

struct QueuePair {
  HANDLE write = nullptr;
  HANDLE read = nullptr;

  QueuePair() {
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof(o);
    o.dwFlags = 0;
    o.dwMaxMessages = 60;
    o.cbMaxMessage = sizeof(Record);
    o.bReadAccess = TRUE;
    read = CreateMsgQueue(nullptr, &o);
    o.bReadAccess = FALSE;
    write = read != nullptr ? OpenMsgQueue(GetCurrentProcess(), read, &o) : nullptr;
  }
  ~QueuePair() {
    CloseWrite();
    if (read != nullptr) CloseMsgQueue(read);
  }
  QueuePair(const QueuePair &) = delete;
  QueuePair &operator=(const QueuePair &) = delete;
  void CloseWrite() {
    if (write != nullptr) CloseMsgQueue(write);
    write = nullptr;
  }
  bool ok() const { return read != nullptr && write != nullptr; }
};

void BM_MsgQueuePingPong(benchmark::State &state) {
  VslHostReset();  // a bare host: no terminal is booted for the benchmark
  QueuePair ping;
  QueuePair pong;
  if (!ping.ok() || !pong.ok()) {
    state.SkipWithError("cannot create the queues");
    return;
  }
  // The echo thread ends when the ping queue loses its writer: its blocked
  // read then fails.
  std::thread echo([&] {
    Record r{};
    DWORD got = 0;
    DWORD flags = 0;
    while (ReadMsgQueue(ping.read, r.data(), sizeof(r), &got, INFINITE, &flags)) {
      if (!WriteMsgQueue(pong.write, r.data(), got, INFINITE, 0)) break;
    }
  });

  Record out{12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  Record in{};
  DWORD got = 0;
  DWORD flags = 0;
  for (auto _ : state) {
    if (!WriteMsgQueue(ping.write, out.data(), sizeof(out), INFINITE, 0) ||
        !ReadMsgQueue(pong.read, in.data(), sizeof(in), &got, INFINITE, &flags)) {
      state.SkipWithError("queue round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in);
  }
  ping.CloseWrite();
  echo.join();
}
BENCHMARK(BM_MsgQueuePingPong)->UseRealTime();

// The baseline: one lock, one slot each way, a condition variable per direction.
struct Slot {
  Record data{};
  bool full = false;
  std::condition_variable cv;
};

void BM_CondVarPingPong(benchmark::State &state) {
  std::mutex mu;
  Slot ping;
  Slot pong;
  bool stop = false;

  std::thread echo([&] {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      ping.cv.wait(lk, [&] { return ping.full || stop; });
      if (stop) return;
      pong.data = ping.data;
      ping.full = false;
      pong.full = true;
      pong.cv.notify_one();
    }
  });

  Record out{12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  Record in{};
  for (auto _ : state) {
    std::unique_lock<std::mutex> lk(mu);
    ping.data = out;
    ping.full = true;
    ping.cv.notify_one();
    pong.cv.wait(lk, [&] { return pong.full; });
    in = pong.data;
    pong.full = false;
    benchmark::DoNotOptimize(in);
  }
  {
    std::lock_guard<std::mutex> lk(mu);
    stop = true;
  }
  ping.cv.notify_one();
  echo.join();
}
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

}  // namespace
