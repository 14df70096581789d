// The flat trigger control API: one process-wide state (reference count,
// driver interface, publisher of application events, and one window delivery
// path per consumer name) behind one lock.
//
// Locking. The control lock guards everything teardown frees, so every flat
// function takes it, the pass-through calls included: a call that has the
// driver interface in hand keeps it until it returns, and teardown cannot pull
// it away underneath. Teardown holds the lock while it stops the consumers'
// worker threads, so nothing those threads run may take the lock; the adaptor
// only posts a message to its window.
#pragma once

#include <memory>
#include <string>

#include "VslSdkCommon/trigger.h"
#include "common/platform.h"

namespace vsl::trigger {

// One delivery path: a queue consumer on the consumer's name whose events are
// posted to one window as TRIGGER_EVENT_MESSAGE (wParam source id, lParam
// state), on the consumer's worker thread.
class TriggerConsumerAdaptor final : public VSL::Trigger::TriggerConsumerListener {
 public:
  TriggerConsumerAdaptor(std::u16string consumerName, HWND window);
  // Stops the consumer (waits for its worker) before anything else goes.
  ~TriggerConsumerAdaptor() override;
  TriggerConsumerAdaptor(const TriggerConsumerAdaptor &) = delete;
  TriggerConsumerAdaptor &operator=(const TriggerConsumerAdaptor &) = delete;

  const std::u16string &consumerName() const { return name_; }

  // Creates the queue consumer and starts it with this adaptor as listener.
  // A trigger status; on failure no consumer is kept.
  DWORD Start();

  void OnTriggerEvent(const VSL::Trigger::TriggerEvent &event) override;

 private:
  std::u16string name_;
  std::unique_ptr<VSL::Trigger::TriggerConsumer> consumer_;
  HWND window_;  // set before the worker starts and never changed after
};

// No terminal has anywhere near this many trigger sources; a driver that
// claims more is answering garbage, and the lookup does not allocate for it.
inline constexpr DWORD kMaxTriggerSources = 0x10000;

}  // namespace vsl::trigger
