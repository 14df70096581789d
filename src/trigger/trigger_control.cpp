// The flat trigger control API over its own trigger-control core, with window
// delivery: every consumer's events are posted to one window.
#include "VslSdkCommon/trigger.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "common/guard.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "trigger/control_core.h"
#include "vslproto/trigger.h"

namespace vsl::trigger {

using VSL::Trigger::TriggerApi;
using VSL::Trigger::TriggerEvent;

// Posts each event to one window as TRIGGER_EVENT_MESSAGE (wParam source id,
// lParam state). Posting is all it does: a window that is gone, or a full
// message queue, loses the event, as it would any posted message.
class WindowSink final : public DeliverySink {
 public:
  explicit WindowSink(HWND window) : window_(window) {}
  void Deliver(const TriggerEvent &event) override {
    PostMessageW(window_, TRIGGER_EVENT_MESSAGE, static_cast<WPARAM>(event.sourceId),
                 static_cast<LPARAM>(event.state));
  }

 private:
  HWND window_;
};

namespace {

// The flat surface's core. The driver interface, the publisher and any
// consumer an application forgot end with DestroyTriggerControlInternal, not
// from a destructor.
using State = common::ProcessState<ControlCore>;
ControlCore &Core() { return State::Unlocked(); }

// No exception leaves a flat function: lack of memory is the status that
// says so, anything else a failed request.
template <typename Body>
DWORD Guarded(Body &&body) noexcept {
  return common::Guarded<DWORD>(TRIGGER_STATUS_NO_MEMORY, TRIGGER_STATUS_REQUEST_FAILED, body);
}

// Runs `body` with the driver interface, which it keeps for the call; 16 when
// there is none.
template <typename Body>
DWORD WithApi(Body &&body) noexcept {
  return Guarded([&]() -> DWORD {
    const ApiRef api = Core().Api();
    if (!api) return TRIGGER_STATUS_NOT_OPEN;
    return body(*api.get());
  });
}

// The driver's consumer list as tab-ended names in the caller's text. `ask`
// is the driver-interface call (buffer, size in characters, count). The
// driver's second answer is outside data: its size must lie within the
// buffer it was given and every name it counts must end there, or the list
// is refused as a failed request; the caller's text is written only once the
// whole list is known to fit it.
template <typename Ask>
DWORD ConsumerList(Ask &&ask, WCHAR *text, DWORD capacityChars) {
  if (text == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;

  DWORD needed = 0;
  DWORD count = 0;
  DWORD status = ask(nullptr, &needed, &count);
  if (status != TRIGGER_STATUS_BUFFER_TOO_SMALL) return status;

  // The slack covers consumers registered between the two questions.
  const std::uint64_t bufferChars = std::uint64_t{needed} + proto::trigger::kConsumerListSlackChars;
  if (std::uint64_t{capacityChars} < bufferChars) return TRIGGER_STATUS_BUFFER_TOO_SMALL;
  const DWORD chars = static_cast<DWORD>(bufferChars);  // no more than capacityChars

  std::unique_ptr<WCHAR[]> list(new (std::nothrow) WCHAR[chars]());
  if (!list) return TRIGGER_STATUS_NO_MEMORY;
  DWORD size = chars;
  count = 0;
  status = ask(list.get(), &size, &count);
  if (status != TRIGGER_STATUS_OK) return status;
  if (size > chars) return TRIGGER_STATUS_REQUEST_FAILED;

  std::vector<std::pair<std::size_t, std::size_t>> names;
  if (!SplitConsumerList(list.get(), size, count, names)) return TRIGGER_STATUS_REQUEST_FAILED;
  // The names lie end to end, each with its terminator.
  const std::size_t used = names.empty() ? 0 : names.back().first + names.back().second + 1;
  // Each terminator becomes a tab; the text's own terminator comes after.
  if (used + 1 > capacityChars) return TRIGGER_STATUS_BUFFER_TOO_SMALL;
  for (std::size_t i = 0; i < used; ++i) text[i] = list[i] == u'\0' ? u'\t' : list[i];
  text[used] = u'\0';
  return TRIGGER_STATUS_OK;
}

DWORD LookUpSourceId(TriggerApi *api, const WCHAR *friendlyName, DWORD *sourceId) {
  if (api == nullptr) return TRIGGER_STATUS_NOT_OPEN;
  if (friendlyName == nullptr || sourceId == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;

  DWORD count = 0;
  DWORD status = api->EnumerateTriggerSources(nullptr, &count);
  // With no sources there is nothing the name could match: a success here
  // would leave the caller's id unwritten.
  if (count == 0) return status != TRIGGER_STATUS_OK ? status : TRIGGER_STATUS_NOT_FOUND;
  if (count > kMaxTriggerSources) return TRIGGER_STATUS_REQUEST_FAILED;

  // Twice the number, for sources that appear between the two questions.
  const DWORD capacity = count * 2;
  std::unique_ptr<DWORD[]> ids(new (std::nothrow) DWORD[capacity]());
  if (!ids) return TRIGGER_STATUS_NO_MEMORY;
  DWORD returned = capacity;
  status = api->EnumerateTriggerSources(ids.get(), &returned);
  if (status != TRIGGER_STATUS_OK) return status;
  // The driver cannot have written more ids than the array holds.
  if (returned > capacity) returned = capacity;

  const std::u16string_view wanted(friendlyName);
  for (DWORD i = 0; i < returned; ++i) {
    WCHAR name[proto::trigger::kFriendlyNameChars] = {};
    DWORD length = proto::trigger::kFriendlyNameChars;
    if (api->GetTriggerSourceFriendlyName(ids[i], name, &length) != TRIGGER_STATUS_OK) continue;
    // A name that fills the whole buffer without a terminator matches nothing.
    const std::size_t end = common::BoundedLength(name, proto::trigger::kFriendlyNameChars);
    if (end == proto::trigger::kFriendlyNameChars) continue;
    if (std::u16string_view(name, end) == wanted) {
      *sourceId = ids[i];
      return TRIGGER_STATUS_OK;
    }
  }
  return TRIGGER_STATUS_NOT_FOUND;
}

}  // namespace
}  // namespace vsl::trigger

using vsl::trigger::Core;
using vsl::trigger::Guarded;
using vsl::trigger::WithApi;
using VSL::Trigger::TriggerApi;

VSL_EXTERN_C VSL_API DWORD CreateTriggerControlInternal(void) {
  return Guarded([]() -> DWORD {
    Core().AddReference();
    return TRIGGER_STATUS_OK;
  });
}

VSL_EXTERN_C VSL_API DWORD DestroyTriggerControlInternal(void) {
  return Guarded([]() -> DWORD {
    Core().ReleaseReference();
    return TRIGGER_STATUS_OK;
  });
}

VSL_EXTERN_C VSL_API DWORD InitializeInternal(void) {
  return Guarded([]() -> DWORD {
    const DWORD status = Core().Initialize();
    if (status == TRIGGER_STATUS_OK || status == TRIGGER_STATUS_NO_MEMORY) return status;
    return status == TRIGGER_STATUS_NO_DRIVER ? TRIGGER_STATUS_REQUEST_FAILED : TRIGGER_STATUS_NO_DRIVER;
  });
}

VSL_EXTERN_C VSL_API DWORD RegisterConsumerInternal(const WCHAR *consumerName) {
  return WithApi([&](TriggerApi &api) { return api.RegisterConsumer(consumerName, TRIGGER_CONSUMER_QUEUE); });
}

VSL_EXTERN_C VSL_API DWORD DeregisterConsumerInternal(const WCHAR *consumerName) {
  return WithApi([&](TriggerApi &api) { return api.DeregisterConsumer(consumerName); });
}

VSL_EXTERN_C VSL_API DWORD GetRegisteredConsumersInternal(WCHAR *text, DWORD capacityChars) {
  return WithApi([&](TriggerApi &api) {
    return vsl::trigger::ConsumerList(
        [&](WCHAR *buffer, DWORD *size, DWORD *count) { return api.GetRegisteredConsumers(buffer, size, count); }, text,
        capacityChars);
  });
}

VSL_EXTERN_C VSL_API DWORD GetAssociatedConsumersInternal(DWORD sourceId, WCHAR *text, DWORD capacityChars) {
  return WithApi([&](TriggerApi &api) {
    return vsl::trigger::ConsumerList(
        [&](WCHAR *buffer, DWORD *size, DWORD *count) {
          return api.GetAssociatedConsumers(sourceId, buffer, size, count);
        },
        text, capacityChars);
  });
}

VSL_EXTERN_C VSL_API DWORD AddMappingInternal(DWORD sourceId, const WCHAR *consumerName, DWORD flags) {
  return WithApi([&](TriggerApi &api) { return api.AddMapping(sourceId, consumerName, flags); });
}

VSL_EXTERN_C VSL_API DWORD RemoveMappingInternal(DWORD sourceId, const WCHAR *consumerName) {
  return WithApi([&](TriggerApi &api) { return api.RemoveMapping(sourceId, consumerName); });
}

VSL_EXTERN_C VSL_API DWORD RemoveAllMappingsInternal(DWORD sourceId) {
  return WithApi([&](TriggerApi &api) { return api.RemoveAllMappings(sourceId); });
}

VSL_EXTERN_C VSL_API DWORD SetDoubleClickTimeInternal(DWORD time) {
  return WithApi([&](TriggerApi &api) { return api.SetDoubleClickTime(time); });
}

VSL_EXTERN_C VSL_API DWORD SetDoubleClickTimeSourceInternal(DWORD sourceId, DWORD time) {
  return WithApi([&](TriggerApi &api) { return api.SetSourceDoubleClickTime(sourceId, time); });
}

VSL_EXTERN_C VSL_API DWORD GetDoubleClickTimeInternal(DWORD sourceId, DWORD *time) {
  return WithApi([&](TriggerApi &api) { return api.GetDoubleClickTime(sourceId, time); });
}

VSL_EXTERN_C VSL_API DWORD GetTriggerSourceFriendlyNameInternal(DWORD sourceId, WCHAR *text, DWORD *lengthChars) {
  return WithApi([&](TriggerApi &api) -> DWORD {
    if (text == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
    return api.GetTriggerSourceFriendlyName(sourceId, text, lengthChars);
  });
}

VSL_EXTERN_C VSL_API DWORD SetTriggerSourceFriendlyNameInternal(DWORD sourceId, const WCHAR *name) {
  return WithApi([&](TriggerApi &api) -> DWORD {
    // The driver interface sends the name as it is given; a missing one
    // stops here instead of reaching the driver as a null pointer.
    if (name == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
    return api.SetTriggerSourceFriendlyName(sourceId, name);
  });
}

VSL_EXTERN_C VSL_API DWORD RemoveTriggerSourceFriendlyNameInternal(DWORD sourceId) {
  return WithApi([&](TriggerApi &api) { return api.RemoveTriggerSourceFriendlyName(sourceId); });
}

VSL_EXTERN_C VSL_API DWORD GetTriggerSourceIdInternal(const WCHAR *friendlyName, DWORD *sourceId) {
  return WithApi([&](TriggerApi &api) { return vsl::trigger::LookUpSourceId(&api, friendlyName, sourceId); });
}

VSL_EXTERN_C VSL_API DWORD triggerCommon_GetTriggerSourceId(TriggerApi *api, const WCHAR *friendlyName,
                                                             DWORD *sourceId) {
  return Guarded([&] { return vsl::trigger::LookUpSourceId(api, friendlyName, sourceId); });
}

VSL_EXTERN_C VSL_API DWORD PublishEventInternal(DWORD sourceId, DWORD flags) {
  return Guarded([&] { return Core().PublishEvent(sourceId, flags); });
}

VSL_EXTERN_C VSL_API DWORD RegisterForEventsInternal(const WCHAR *consumerName, HWND window) {
  return Guarded([&]() -> DWORD {
    if (consumerName == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
    std::u16string name(consumerName);
    std::unique_ptr<vsl::trigger::DeliveryPath> path;
    if (window != nullptr)
      path = std::make_unique<vsl::trigger::DeliveryPath>(name, std::make_unique<vsl::trigger::WindowSink>(window));
    return Core().SetDelivery(name, std::move(path));
  });
}
