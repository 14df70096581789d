// Records applications publish into the trigger driver's observer queue: the
// driver reads each one whatever its size and contents, and routes or drops
// it; none is lost and none hangs the observer.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "vslemu/trigger.h"
#include "vslhost/msgqueue.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;

struct Observer {
  HANDLE queue = nullptr;
  vslemu::TriggerHardware *trigger = nullptr;
  uint64_t handled = 0;
};

Observer &Setup() {
  static Observer o = [] {
    vslfuzz::InstallBuiltInTerminal();
    Observer s;
    s.trigger = vslemu::TriggerHardware::Installed();
    MSGQUEUEOPTIONS opt{};
    opt.dwSize = sizeof opt;
    opt.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    opt.dwMaxMessages = proto::kQueueMaxMessages;
    opt.cbMaxMessage = proto::kQueueMessageSize;
    opt.bReadAccess = FALSE;
    s.queue = CreateMsgQueue(proto::kObserverQueueName, &opt);
    if (s.trigger == nullptr || s.queue == nullptr) {
      std::fprintf(stderr, "fuzz: no trigger driver or observer queue\n");
      std::abort();
    }
    const auto c = s.trigger->Observer();
    s.handled = c.routed + c.dropped;
    return s;
  }();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Observer &o = Setup();
  std::vector<uint8_t> record(data, data + size);
  if (WriteMsgQueue(o.queue, record.empty() ? nullptr : record.data(), static_cast<DWORD>(record.size()), 0, 0) ==
      FALSE)
    return 0;  // refused by the queue itself (too large, full)
  ++o.handled;
  if (!o.trigger->WaitForObserved(o.handled, std::chrono::seconds(5))) {
    std::fprintf(stderr, "fuzz: the observer neither routed nor dropped a record\n");
    std::abort();
  }
  return 0;
}
