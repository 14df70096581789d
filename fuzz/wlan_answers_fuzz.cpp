// Arbitrary answers of "UIO1:" as the WLAN code reads them: the binding
// list, the BSSID list of a scan and the association's objects. Whatever a
// driver answers and whatever size it claims, nothing is read past the bytes
// it returned and every record stays within its fields.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "vslemu/driver.h"
#include "vslproto/ndisuio.h"
#include "wlan/wlan_internal.h"

namespace {

namespace uio = vsl::proto::ndisuio;

// Answers every request with the fuzzed bytes, claiming the fuzzed size.
class FakeUio final : public vslemu::EmulatedDriver {
 public:
  FakeUio() : EmulatedDriver(uio::kStreamName) {}
  ~FakeUio() override { Deactivate(); }
  std::vector<uint8_t> answer;
  DWORD claimed = 0;

 protected:
  BOOL IoControl(vslemu::OpenContext &, DWORD, const BYTE *, DWORD, BYTE *out, DWORD outSize, DWORD *returned) override {
    if (out == nullptr) return TRUE;
    const std::size_t n = std::min<std::size_t>(answer.size(), outSize);
    if (n > 0) std::memcpy(out, answer.data(), n);
    *returned = claimed;  // may exceed what was written, or the buffer
    return TRUE;
  }
};

FakeUio &Driver() {
  static FakeUio *driver = [] {
    vslfuzz::BootBareHost();
    auto *d = new FakeUio();
    std::string error;
    if (!d->Activate(&error)) std::abort();
    return d;
  }();
  return *driver;
}

}  // namespace

// The input: the claimed size (4 bytes), then the answer's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FakeUio &d = Driver();
  vslfuzz::Bytes in(data, size);
  d.claimed = in.U32();
  d.answer.assign(data + std::min<size_t>(4, size), data + size);

  for (const std::u16string &name : vsl::wlan::ListBindings())
    if (name.size() > uio::kMaxDeviceNameChars) std::abort();

  std::unique_ptr<WLANInterface> w = vsl::wlan::MakeNoSupport();
  w->SetInterfaceName(u"WLAN1");
  std::vector<NetworkStruct> networks(8);
  const int n = w->GetAvailableNetworks(networks.data(), 8);
  if (n < 0 || n > 8) std::abort();
  for (int i = 0; i < n; ++i)
    if (networks[static_cast<std::size_t>(i)].ssidLength > WLAN_SSID_BYTES) std::abort();
  ConnectionStateStruct state{};
  if (w->GetCurrentConnection(&state) == 1 && state.ssidLength > WLAN_SSID_BYTES) std::abort();
  return 0;
}
