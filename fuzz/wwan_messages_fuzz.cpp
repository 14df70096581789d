// Arbitrary bytes as one message in the WWAN request layer's queue, read by
// its reader thread: a completion, an indication (a voice call's for the
// voice call manager and its event queue) or anything else. The reader
// checks every offset and size against the message, so nothing is read
// outside it, and it stays alive: the next request is still answered.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VslSdkCommon/wwan.h"
#include "fuzz_support.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"

namespace {

using VantorSolvane::WWANImpl::WirelessWANImpl;

// Takes every indication, reading all of what it is given.
class Reader : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  void OnReadyState(const _WWAN_READY_STATE *s) override {
    DWORD size = 0;
    std::memcpy(&size, reinterpret_cast<const BYTE *>(s) + 136, 4);
    const BYTE *data = reinterpret_cast<const BYTE *>(s) + 144;
    for (DWORD i = 0; i < size; ++i) sum_ += data[i];
  }
  void OnSignalState(const _WWAN_SIGNAL_STATE *s) override { sum_ += s->words[0]; }
  unsigned sum_ = 0;
};

struct Setup {
  vslemu::WwanHardware *modem = nullptr;
  HANDLE event = nullptr;
  _WWAN_READY_STATE *ready = nullptr;
  VantorSolvane::WWAN::WWanRequestParameters params{nullptr, 0};
  Reader reader;
};

Setup &TheSetup() {
  static Setup *s = [] {
    auto *t = new Setup();
    vslfuzz::InstallBuiltInTerminal();
    t->modem = vslemu::WwanHardware::Installed();
    t->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WirelessWANImpl::SetIndicationsListener(&t->reader);
    WirelessWANImpl::SetIndicationsState(true);
    if (t->modem == nullptr || t->event == nullptr || WirelessWANImpl::Initialize() != 0) {
      std::fprintf(stderr, "fuzz: no modem or no channel\n");
      std::abort();
    }
    return t;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup &s = TheSetup();
  // The voice call manager with a queue for every call's records (Shutdown
  // below ends both).
  HANDLE calls = nullptr;
  DWORD result = 0;
  if (WWANVoiceStartReceivingEvents(&calls, 0, true, &result) != 0 || result != 0) {
    std::fprintf(stderr, "fuzz: no voice call manager\n");
    std::abort();
  }
  // A request waits for its answer, which the modem never gives: the message
  // may complete it with whatever it holds.
  s.modem->SetFault(vslemu::WwanFault::Silent);
  s.params = {s.event, 0};
  if (WirelessWANImpl::GetReadyState(s.params, &s.ready) != 0) std::abort();
  s.modem->InjectMessage(std::vector<uint8_t>(data, data + size));
  s.modem->Flush();
  // The reader is alive: a request made now is answered, unless the message
  // closed the channel.
  VantorSolvane::WWAN::WWanRequestParameters sync{nullptr, 0};
  _WWAN_PIN_STATE pin{};
  const DWORD status = WirelessWANImpl::GetPinState(sync, pin);
  if (status != 0 && status != 2) {  // 2: the message said the adapter closes
    std::fprintf(stderr, "fuzz: the reader no longer answers\n");
    std::abort();
  }
  // The first request ends by a message or by Shutdown's completion.
  WirelessWANImpl::Shutdown();
  WaitForSingleObject(s.event, INFINITE);
  std::free(s.ready);
  s.ready = nullptr;
  if (WirelessWANImpl::Initialize() != 0) std::abort();
  return 0;
}
