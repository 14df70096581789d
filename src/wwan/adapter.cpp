// The .NET binding's indication pump. The adapter is the request layer's
// listener: each operation stores its kind and data, signals
// "indication ready" and holds the reader thread until the .NET side has
// copied the data, so indications reach .NET one at a time and in order.
//
// The pump's three events live for the whole process (the terminal's library
// closed them with the adapter, under any .NET thread still waiting on
// them). The reader is let go without a copy when the adapter is replaced,
// when the channel closes (the reader's stop event) or at Shutdown.
#include <algorithm>
#include <cstring>
#include <new>

#include "VslSdkCommon/wwan.h"
#include "common/critical_section.h"
#include "common/handle.h"
#include "vslproto/wwan.h"
#include "wwan/channel.h"
#include "wwan/listener_dispatch.h"

namespace vsl::wwan {

void ReplaceListener(VantorSolvane::WWANImpl::IndicationsListener *listener);  // wwan.cpp

namespace {

namespace pw = vsl::proto::wwan;
using common::ScopedLock;

constexpr unsigned kKindBase = 0x400;

class IndicationsAdapter;

struct Pump {
  common::CriticalSection lock;
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copied = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  unsigned kind = 0;
  DWORD size = 0;
  bool hasData = false;
  alignas(8) BYTE data[pw::kReadyStateHeaderBytes] = {};
  IndicationsAdapter *adapter = nullptr;  // the one SetIndicationsListenerNative made
};

Pump &ThePump() {
  static Pump *const pump = new Pump();
  return *pump;
}

class IndicationsAdapter final : public VantorSolvane::WWANImpl::IndicationsListener {
 public:
  IndicationsAdapter() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool valid() const { return release_.valid(); }
  void Release() { SetEvent(release_.get()); }

  void OnReadyState(const _WWAN_READY_STATE *s) override { Hold(1, s, pw::kReadyStateHeaderBytes); }
  void OnSignalState(const _WWAN_SIGNAL_STATE *s) override { Hold(2, s, pw::kSignalStateBytes); }
  void OnPinState(const _WWAN_PIN_STATE *s) override { Hold(3, s, pw::kPinStateBytes); }
  void OnRegisterState(const _WWAN_REGISTRATION *s) override { Hold(4, s, pw::kRegistrationBytes); }
  void OnPacketService(const _WWAN_PACKET_SERVICE *s) override { Hold(5, s, pw::kPacketServiceBytes); }
  void OnNewSmsMessage(const SMS_LOCATION *s) override { Hold(6, s, pw::kSmsLocationBytes); }
  void OnStatusWanLineUp() override { Hold(7, nullptr, 0); }
  void OnStatusWanLineDown() override { Hold(8, nullptr, 0); }
  void OnStatusClosingIndicated() override { Hold(9, nullptr, 0); }

 private:
  void Hold(unsigned slot, const void *data, DWORD size) {
    Pump &p = ThePump();
    {
      ScopedLock lock(p.lock);
      p.kind = kKindBase + slot;
      p.size = size;
      p.hasData = data != nullptr;
      // A copy of its own, so the .NET side never reads the reader's buffer.
      if (data != nullptr) std::memcpy(p.data, data, std::min<DWORD>(size, sizeof p.data));
    }
    // A copy confirmed after an earlier release must not stand for this one.
    ResetEvent(p.copied);
    SetEvent(p.ready);
    HANDLE waits[3] = {p.copied, release_.get(), ReaderStopEvent()};
    WaitForMultipleObjects(waits[2] != nullptr ? 3 : 2, waits, FALSE, INFINITE);
  }

  common::KernelHandle release_;
};

}  // namespace

void ReleaseAdapterHold() {
  Pump &p = ThePump();
  ScopedLock lock(p.lock);
  if (p.adapter != nullptr) p.adapter->Release();
}

}  // namespace vsl::wwan

using vsl::wwan::ThePump;

extern "C" {

VSL_API void SetIndicationsListenerNative(void) {
  vsl::wwan::Pump &p = ThePump();
  auto *next = new (std::nothrow) vsl::wwan::IndicationsAdapter();
  if (next != nullptr && !next->valid()) {
    delete next;
    next = nullptr;
  }
  vsl::wwan::IndicationsAdapter *old = nullptr;
  {
    vsl::common::ScopedLock lock(p.lock);
    old = p.adapter;
  }
  // The .NET waiter wakes; the reader leaves the old adapter before it goes.
  SetEvent(p.stop);
  vsl::wwan::ReplaceListener(next);
  {
    vsl::common::ScopedLock lock(p.lock);
    p.adapter = next;
  }
  delete old;
}

VSL_API unsigned WaitForIndicationNative(void) {
  vsl::wwan::Pump &p = ThePump();
  HANDLE waits[2] = {p.ready, p.stop};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  vsl::common::ScopedLock lock(p.lock);
  return p.kind;
}

VSL_API const void *GetIndicationDataPointerNative(void) {
  vsl::wwan::Pump &p = ThePump();
  vsl::common::ScopedLock lock(p.lock);
  return p.hasData ? p.data : nullptr;
}

VSL_API unsigned GetIndicationDataSizeNative(void) {
  vsl::wwan::Pump &p = ThePump();
  vsl::common::ScopedLock lock(p.lock);
  return p.hasData ? p.size : 0;
}

VSL_API void FinishedDataCopyNative(void) { SetEvent(ThePump().copied); }

VSL_API void StopWaitingForIndicationNative(void) { SetEvent(ThePump().stop); }

}  // extern "C"
