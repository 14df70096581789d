// Trigger consumers: a worker thread that waits for the trigger events of one
// consumer, delivered by the driver into the message queue that bears the
// consumer's name or through the named events "<name>On" and "<name>Off", and
// hands each one to a listener.
//
// Start, Stop and destruction belong to the owner's thread. The worker reads
// the handles and the listener the owner set before starting it and touches
// nothing else of the object, so the two never race: "running" is known to
// the owner alone (it holds the thread and the stop event from Start until
// Stop, or until it finds at the next Start that the thread ended by itself).
#pragma once

#include <memory>
#include <string>

#include "VslSdkCommon/trigger.h"
#include "common/handle.h"
#include "common/platform.h"
#include "common/simple_thread.h"

namespace vsl::trigger {

using common::KernelHandle;
using common::QueueHandle;

// The queue a consumer reads or a publisher writes: 60 records of 12 bytes,
// usable while the other end is absent. Null when it cannot be created.
HANDLE CreateTriggerQueue(const std::u16string &name, bool readAccess);
// "<name>On", created not signalled, and "<name>Off", created signalled,
// when nobody created them first. Null when an event cannot be created.
HANDLE CreateOnEvent(const std::u16string &name);
HANDLE CreateOffEvent(const std::u16string &name);

// What a delivery path does on the worker thread once as the worker starts
// and once as it ends (a Java path attaches the thread to the virtual machine
// for the worker's life). Both run on the worker, before the first and after
// the last event.
class WorkerHooks {
 public:
  virtual void WorkerStarted() = 0;
  virtual void WorkerEnding() = 0;

 protected:
  ~WorkerHooks() = default;
};

// What both consumer kinds share: the listener thread, the listener and the
// stop event, and the Start/Stop protocol over them.
class ConsumerBase : public VSL::Trigger::TriggerConsumer {
 public:
  ConsumerBase() = default;
  ConsumerBase(const ConsumerBase &) = delete;
  ConsumerBase &operator=(const ConsumerBase &) = delete;

  DWORD Start(VSL::Trigger::TriggerConsumerListener *listener) final;
  void Stop() final;

  // Set before Start, on the owner's thread; not owned. Null for none.
  void SetWorkerHooks(WorkerHooks *hooks) { hooks_ = hooks; }

 protected:
  // Derived destructors call Stop before their handles go.
  ~ConsumerBase() override = default;

  // Called on the owner's thread by Start just before the worker starts, to
  // take whatever the worker must know of the world as it was at Start.
  virtual void Prepare() {}
  // The worker's loop; it returns when the stop event is set or a wait fails.
  virtual void Listen() = 0;

  // Hands one event to the listener on the worker thread. A listener that
  // throws loses that event, not the thread.
  void Deliver(const VSL::Trigger::TriggerEvent &event) const;

  HANDLE StopEvent() const { return stopEvent_.get(); }

 private:
  static DWORD Run(void *self);

  VSL::Trigger::TriggerConsumerListener *listener_ = nullptr;  // not owned
  WorkerHooks *hooks_ = nullptr;                                 // not owned
  KernelHandle stopEvent_;  // manual reset, unnamed; present while started
  std::unique_ptr<vsl::common::SimpleThread> thread_;
};

}  // namespace vsl::trigger

// Reads 12-byte records from the queue named by the consumer.
class MessageQueueTriggerConsumer final : public vsl::trigger::ConsumerBase {
 public:
  explicit MessageQueueTriggerConsumer(const std::u16string &name);
  ~MessageQueueTriggerConsumer() override;

 private:
  void Listen() override;
  void ReadOne() const;

  vsl::trigger::QueueHandle queue_;  // read end; null when it could not be created
};

// Alternates between "<name>On" and "<name>Off", delivering { 12, 0, 2 } when
// On is set and { 12, 0, 1 } when Off is set. The events are never reset here.
class EventTriggerConsumer final : public vsl::trigger::ConsumerBase {
 public:
  explicit EventTriggerConsumer(const std::u16string &name);
  ~EventTriggerConsumer() override;

 private:
  void Prepare() override;
  void Listen() override;

  vsl::trigger::KernelHandle on_;
  vsl::trigger::KernelHandle off_;
  bool startsAwaitingOn_ = true;  // set by Prepare, read by the worker it starts
};
