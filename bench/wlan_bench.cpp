// The WLAN association query on the emulated terminal: one
// wlan_GetCurrentConnection (fourteen object queries, each opening "UIO1:"
// for itself, plus the backend's own) against one open-query-close of
// "UIO1:" in the same run; and what the radio environment costs in CPU time
// while nothing happens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "VslSdkCommon/wlan.h"
#include "vslemu/profile.h"
#include "vslemu/terminal.h"
#include "vslemu/wlan.h"
#include "vslhost/control.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/ndisuio.h"

namespace {

namespace uio = vsl::proto::ndisuio;

constexpr char kProfile[] = R"toml(
[terminal]
model = "Bench"

[[adapter]]
name = "WLAN1"
kind = "wlan"

[wlan]

[[wlan.ap]]
ssid = "Bench"
rssi = -40
)toml";

// A fresh host whose radio is connected to the open network.
class Terminal {
 public:
  Terminal() {
    VslHostReset();
    vslemu::Profile p;
    std::string error;
    ok_ = vslemu::Profile::Parse(kProfile, "bench.toml", p, error) && vslemu::InstallTerminal(p, &error) && wlan_SetConnectToAll(true) == 0 &&
          vslemu::WlanEnvironment::Installed()->WaitForState(u"WLAN1", vslemu::LinkState::Connected, std::chrono::seconds(5));
  }
  ~Terminal() {
    vslemu::UninstallTerminal();
    VslHostReset();
  }
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

void BM_WlanGetCurrentConnection(benchmark::State &state) {
  Terminal terminal;
  ConnectionStateStruct s{};
  if (!terminal.ok() || wlan_GetCurrentConnection(&s) != 1) {
    state.SkipWithError("cannot connect the emulated radio");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(wlan_GetCurrentConnection(&s));
}
BENCHMARK(BM_WlanGetCurrentConnection);

// The baseline: one object query of the link state, "UIO1:" opened and closed for it.
void BM_UioOpenQueryClose(benchmark::State &state) {
  Terminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  const char16_t name[] = u"WLAN1";
  std::vector<BYTE> buffer(uio::kOidDataOffset + 8);
  for (auto _ : state) {
    HANDLE h = CreateFileW(uio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::fill(buffer.begin(), buffer.end(), 0);
    const DWORD oid = uio::OID_GEN_MEDIA_CONNECT_STATUS;
    const vsl::proto::DevicePtr p = vsl::proto::ToDevicePtr(name);
    std::memcpy(buffer.data(), &oid, 4);
    std::memcpy(buffer.data() + offsetof(uio::NDISUIO_QUERY_OID, ptcDeviceName), &p, sizeof p);
    DWORD returned = 0;
    benchmark::DoNotOptimize(DeviceIoControl(h, uio::IOCTL_NDISUIO_QUERY_OID_VALUE, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             buffer.data(), static_cast<DWORD>(buffer.size()), &returned, nullptr));
    CloseHandle(h);
  }
}
BENCHMARK(BM_UioOpenQueryClose);

// CPU time over 200 ms with the radio connected and idle: the environment
// has no thread of its own, so this is the process's baseline.
void BM_IdleRadioCpu(benchmark::State &state) {
  Terminal terminal;
  if (!terminal.ok()) {
    state.SkipWithError("cannot set up the terminal");
    return;
  }
  vslbench::CountIdleCpu(state);
}
BENCHMARK(BM_IdleRadioCpu)->Iterations(1)->UseRealTime();

}  // namespace
