// A network adapter's media event: the emulated adapter's link goes up or
// down, the NDIS user-mode I/O driver writes its notification into a queue a
// thread registered, and that thread, woken by the queue, reads it with
// handleAdapterEvent. One thread hop, against the condition-variable hand-off
// of one hop (BM_CondVarOneHop, trigger_bench.cpp) in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "VslSdkCommon/peripherals.h"
#include "bench_support.h"
#include "vslemu/ndisuio.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/ndisuio.h"

namespace {

using vslbench::Arrival;
using vslbench::Clock;
using vslbench::Seconds;
namespace uio = vsl::proto::ndisuio;

// Registers a queue with "UIO1:" and reads each notification on its own thread.
class AdapterWaiter {
 public:
  explicit AdapterWaiter(Arrival &arrival) : arrival_(arrival) {
    driver_ = CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.dwMaxMessages = 5;
    o.cbMaxMessage = 788;
    o.bReadAccess = FALSE;
    write_ = CreateMsgQueue(nullptr, &o);
    o.bReadAccess = TRUE;
    read_ = write_ != nullptr ? OpenMsgQueue(GetCurrentProcess(), write_, &o) : nullptr;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (driver_ == INVALID_HANDLE_VALUE || read_ == nullptr || stop_ == nullptr) return;
    uio::NDISUIO_REQUEST_NOTIFICATION request{uio::QueueField(write_), uio::kNotifyAll};
    if (!DeviceIoControl(driver_, uio::IOCTL_NDISUIO_REQUEST_NOTIFICATION, &request, sizeof request, nullptr, 0, nullptr,
                         nullptr))
      return;
    thread_ = std::thread([this] {
      HANDLE waits[2] = {read_, stop_};
      WCHAR text[PERIPHERAL_ADAPTER_TEXT_CHARS], name[PERIPHERAL_ADAPTER_TEXT_CHARS];
      while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
        while (handleAdapterEvent(read_, text, name)) arrival_.Arrive();
    });
    ok_ = true;
  }
  ~AdapterWaiter() {
    if (stop_ != nullptr) SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (driver_ != INVALID_HANDLE_VALUE) {
      DeviceIoControl(driver_, uio::IOCTL_NDISUIO_CANCEL_NOTIFICATION, nullptr, 0, nullptr, 0, nullptr, nullptr);
      CloseHandle(driver_);
    }
    if (read_ != nullptr) CloseMsgQueue(read_);
    if (write_ != nullptr) CloseMsgQueue(write_);
    if (stop_ != nullptr) CloseHandle(stop_);
  }
  AdapterWaiter(const AdapterWaiter &) = delete;
  AdapterWaiter &operator=(const AdapterWaiter &) = delete;
  bool ok() const { return ok_; }

 private:
  Arrival &arrival_;
  HANDLE driver_ = INVALID_HANDLE_VALUE;
  HANDLE write_ = nullptr, read_ = nullptr, stop_ = nullptr;
  std::thread thread_;
  bool ok_ = false;
};

void BM_AdapterMediaEvent(benchmark::State &state) {
  VslHostReset();
  std::string error;
  if (!vslemu::InstallTerminal(vslemu::Profile(), &error) || vslemu::NdisuioHardware::Installed() == nullptr) {
    state.SkipWithError("cannot set up the terminal");
    VslHostReset();
    return;
  }
  {
    // The cradle's Ethernet: no radio decides its link (WLAN1's is the radio environment's).
    vslemu::NdisuioHardware *hw = vslemu::NdisuioHardware::Installed();
    hw->SetBound(u"ETH1", true);
    Arrival arrival;
    AdapterWaiter waiter(arrival);
    if (!waiter.ok()) state.SkipWithError("cannot register for adapter notifications");
    bool up = false;  // it starts connected
    for (auto _ : state) {
      if (!waiter.ok()) break;
      const auto start = Clock::now();
      hw->Update(u"ETH1", [up](vslemu::AdapterInfo &a) { a.connected = up; });
      const auto at = arrival.Wait();
      if (at == Clock::time_point{}) {
        state.SkipWithError("the notification never came");
        break;
      }
      state.SetIterationTime(Seconds(at - start));
      up = !up;
    }
  }
  vslemu::UninstallTerminal();
  VslHostReset();
}
BENCHMARK(BM_AdapterMediaEvent)->UseManualTime();

}  // namespace
