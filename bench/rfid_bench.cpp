// RFID on the emulated terminal: RfidReadData of a 2 KiB tag against the same
// block requests sent to the emulated reader directly (the layout and one read
// per block), in the same run; a trigger report from the reader to a window
// procedure on its own thread (one hop) against a condition-variable hand-off
// (BM_CondVarOneHop); and the CPU an open reader reporting to a window costs
// while nothing happens.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VslSdkCommon/rfid.h"
#include "bench_support.h"
#include "vslemu/profile.h"
#include "vslemu/rfid.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/rfid.h"

namespace {

namespace proto = vsl::proto::rfid;
using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;

constexpr unsigned kBlocks = 64;
constexpr unsigned kBlockSize = 32;  // 2 KiB

class RfidTerminal {
 public:
  RfidTerminal() {
    VslHostReset();
    const std::string text = "[terminal]\n[rfid]\n[[rfid.reader]]\nname = \"RFD1:\"\n[[rfid.tag]]\nid = \"E0040100\"\n"
                             "blocks = " + std::to_string(kBlocks) + "\nblock_size = " + std::to_string(kBlockSize) + "\n";
    vslemu::Profile profile;
    std::string error;
    if (!vslemu::Profile::Parse(text, "bench", profile, error) || !vslemu::InstallTerminal(profile, &error)) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\VantorSolvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      const DWORD one = 1;
      RegSetValueExW(key, u"RfidEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
      RegCloseKey(key);
    }
    tag_.id[0] = 0xE0;
    tag_.id[1] = 0x04;
    tag_.id[2] = 0x01;
    ok_ = RfidOpen(u"RFD1:", &reader_) == RFID_SUCCESS;
  }
  ~RfidTerminal() {
    if (reader_ != nullptr) RfidClose(reader_);
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  bool ok() const { return ok_; }
  HANDLE reader() const { return reader_; }
  const TagId &tag() const { return tag_; }

 private:
  bool ok_ = false;
  HANDLE reader_ = nullptr;
  TagId tag_{};
};

void BM_RfidReadData(benchmark::State &state) {
  RfidTerminal t;
  if (!t.ok()) {
    state.SkipWithError("no reader");
    return;
  }
  std::vector<BYTE> buffer(kBlocks * kBlockSize);
  for (auto _ : state) {
    unsigned size = static_cast<unsigned>(buffer.size());
    if (RfidReadData(t.reader(), &t.tag(), buffer.data(), &size) != RFID_SUCCESS) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_RfidReadData);

void BM_RfidRawBlockRequests(benchmark::State &state) {
  RfidTerminal t;
  if (!t.ok()) {
    state.SkipWithError("no reader");
    return;
  }
  std::vector<BYTE> buffer(kBlocks * kBlockSize);
  for (auto _ : state) {
    DWORD returned = 0;
    proto::RFID_BLOCK_LAYOUT layout{};
    bool ok = DeviceIoControl(t.reader(), proto::IOCTL_RFID_GET_BLOCK_INFO, const_cast<TagId *>(&t.tag()), sizeof(TagId),
                              &layout, sizeof layout, &returned, nullptr) != FALSE;
    for (unsigned b = 0; ok && b < kBlocks; ++b) {
      proto::RFID_READ_BLOCK in{};
      std::memcpy(in.tag.bytes, t.tag().id, sizeof in.tag.bytes);
      in.block = b;
      ok = DeviceIoControl(t.reader(), proto::IOCTL_RFID_READ_BLOCK, &in, sizeof in, buffer.data() + b * kBlockSize,
                           kBlockSize, &returned, nullptr) != FALSE;
    }
    if (!ok) {
      state.SkipWithError("request failed");
      return;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_RfidRawBlockRequests);

void BM_RfidTriggerToWindow(benchmark::State &state) {
  RfidTerminal t;
  Arrival arrival;
  vslbench::ArrivalWindow window(arrival, proto::RFID_MSG_TRIGGER_PRESS, u"RfidBenchWindow");
  auto rfid = vslemu::RfidHardware::Installed();
  if (!t.ok() || window.window() == nullptr || rfid == nullptr ||
      RfidSetTriggerCaptureState(t.reader(), window.window(), TRUE) != RFID_SUCCESS) {
    state.SkipWithError("cannot set up the reader and window");
    return;
  }
  std::string error;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!rfid->Trigger(u"RFD1:", true, &error)) {
      state.SkipWithError("report refused");
      break;
    }
    const auto at = arrival.Wait();
    if (at == Clock::time_point{}) {
      state.SkipWithError("report lost");
      break;
    }
    state.SetIterationTime(Seconds(at - start));
  }
}
BENCHMARK(BM_RfidTriggerToWindow)->UseManualTime();

// CPU time of the whole process over 200 ms while a reader reports its
// trigger to a window that waits: the readers keep no thread of their own.
void BM_RfidIdleCpu(benchmark::State &state) {
  RfidTerminal t;
  Arrival arrival;
  vslbench::ArrivalWindow window(arrival, proto::RFID_MSG_TRIGGER_PRESS, u"RfidIdleWindow");
  if (!t.ok() || window.window() == nullptr ||
      RfidSetTriggerCaptureState(t.reader(), window.window(), TRUE) != RFID_SUCCESS) {
    state.SkipWithError("cannot set up the reader and window");
    return;
  }
  vslbench::CountIdleCpu(state);
}
BENCHMARK(BM_RfidIdleCpu)->Iterations(1)->UseRealTime();

}  // namespace
