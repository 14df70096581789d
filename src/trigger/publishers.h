// Trigger event publishers: how an application feeds a trigger event of its
// own into the system, as a record written into a named queue or by driving
// the named events "<name>On" and "<name>Off".
//
// A publisher holds only its handles; the queue and the events are the
// platform's and may be shared with other processes.
#pragma once

#include <string>

#include "VslSdkCommon/trigger.h"
#include "trigger/consumers.h"

// Writes 12-byte records into the queue `name`.
class MessageQueueTriggerEventPublisher final : public VSL::Trigger::TriggerEventPublisher {
 public:
  explicit MessageQueueTriggerEventPublisher(const std::u16string &name);
  ~MessageQueueTriggerEventPublisher() override = default;
  MessageQueueTriggerEventPublisher(const MessageQueueTriggerEventPublisher &) = delete;
  MessageQueueTriggerEventPublisher &operator=(const MessageQueueTriggerEventPublisher &) = delete;

  DWORD Publish(const VSL::Trigger::TriggerEvent &event) override;

 private:
  vsl::trigger::QueueHandle queue_;  // write end; null when it could not be created
};

// State 0 turns the trigger off (On reset, then Off set), any other state on.
class EventsTriggerEventPublisher final : public VSL::Trigger::TriggerEventPublisher {
 public:
  explicit EventsTriggerEventPublisher(const std::u16string &name);
  ~EventsTriggerEventPublisher() override = default;
  EventsTriggerEventPublisher(const EventsTriggerEventPublisher &) = delete;
  EventsTriggerEventPublisher &operator=(const EventsTriggerEventPublisher &) = delete;

  DWORD Publish(const VSL::Trigger::TriggerEvent &event) override;

 private:
  vsl::trigger::KernelHandle on_;
  vsl::trigger::KernelHandle off_;
};
