#include "trigger/trigger_driver_api.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "vslproto/trigger.h"

namespace VSL::Trigger {

// The interfaces are exported; their destructors are defined once, here, so
// that every user shares one vtable.
TriggerApi::~TriggerApi() = default;
TriggerConsumerListener::~TriggerConsumerListener() = default;
TriggerConsumer::~TriggerConsumer() = default;
TriggerEventPublisher::~TriggerEventPublisher() = default;

namespace {

namespace proto = vsl::proto::trigger;

// Length of a terminated text in characters, without the terminator.
std::size_t TextLength(const WCHAR *text) { return std::char_traits<WCHAR>::length(text); }

// Consumer names travel with their size in bytes, friendly names and the
// slot 12 text in characters; both include the terminator. A text too long
// to be described by a 32-bit count is refused rather than sent truncated.
bool TextBytes(const WCHAR *text, DWORD *bytes) {
  const std::size_t chars = TextLength(text) + 1;
  if (chars > 0xFFFFFFFFu / sizeof(WCHAR)) return false;
  *bytes = static_cast<DWORD>(chars * sizeof(WCHAR));
  return true;
}

bool TextChars(const WCHAR *text, DWORD *chars) {
  const std::size_t n = TextLength(text) + 1;
  if (n > 0xFFFFFFFFu) return false;
  *chars = static_cast<DWORD>(n);
  return true;
}

// The answer's status field starts as a refusal, so a driver that accepts a
// request but never writes its answer cannot be mistaken for a success.
template <typename Answer>
Answer NewAnswer() {
  Answer answer{};
  answer.size = sizeof(Answer);
  answer.status = proto::kStatusRequestFailed;
  return answer;
}

}  // namespace

bool TriggerDriverApi::Send(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize) {
  DWORD returned = 0;
  return driver_.Control(code, in, inSize, out, outSize, &returned) == VSL_SUCCESS;
}

DWORD TriggerDriverApi::Open() {
  if (driver_.IsOpen()) return TRIGGER_STATUS_OK;
  if (driver_.Open(proto::kStreamName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0) !=
      VSL_SUCCESS)
    return TRIGGER_STATUS_NO_DRIVER;
  return TRIGGER_STATUS_OK;
}

DWORD TriggerDriverApi::SetSourceDoubleClickTime(DWORD sourceId, DWORD time) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  proto::TGR_DOUBLE_CLICK_TIME_IN in{sizeof(in), sourceId, time};
  auto out = NewAnswer<proto::TGR_DOUBLE_CLICK_TIME_OUT>();
  if (!Send(proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME, &in, sizeof(in), &out, sizeof(out)))
    return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

DWORD TriggerDriverApi::SetDoubleClickTime(DWORD time) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  proto::TGR_DOUBLE_CLICK_TIME_IN in{sizeof(in), 0, time};
  auto out = NewAnswer<proto::TGR_DOUBLE_CLICK_TIME_OUT>();
  if (!Send(proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

DWORD TriggerDriverApi::GetDoubleClickTime(DWORD sourceId, DWORD *time) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (time == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_DOUBLE_CLICK_TIME_IN in{sizeof(in), sourceId, 0};
  auto out = NewAnswer<proto::TGR_DOUBLE_CLICK_TIME_OUT>();
  if (!Send(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *time = out.time;
  return out.status;
}

DWORD TriggerDriverApi::ConsumerList(DWORD code, DWORD sourceId, WCHAR *buffer, DWORD *sizeChars, DWORD *count) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  // The capacity is read from and the answer written to these two; without
  // them there is nothing to ask or to answer into.
  if (sizeChars == nullptr || count == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  // Without a buffer the capacity is 0 whatever the caller says, so that the
  // driver never writes through a null pointer.
  proto::TGR_CONSUMERS_IN in{sizeof(in), buffer != nullptr ? *sizeChars : 0, sourceId, vsl::proto::ToDevicePtr(buffer)};
  auto out = NewAnswer<proto::TGR_CONSUMERS_OUT>();
  if (!Send(code, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *count = out.count;
  *sizeChars = out.sizeChars;
  return out.status;
}

DWORD TriggerDriverApi::GetRegisteredConsumers(WCHAR *buffer, DWORD *sizeChars, DWORD *count) {
  return ConsumerList(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, 0, buffer, sizeChars, count);
}

DWORD TriggerDriverApi::GetAssociatedConsumers(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars, DWORD *count) {
  return ConsumerList(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, sourceId, buffer, sizeChars, count);
}

DWORD TriggerDriverApi::ConsumerRequest(DWORD code, const WCHAR *consumerName, DWORD deliveryType) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (consumerName == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_CONSUMER_IN in{sizeof(in), deliveryType, 0, vsl::proto::ToDevicePtr(consumerName)};
  if (!TextBytes(consumerName, &in.nameBytes)) return TRIGGER_STATUS_INVALID_PARAMETER;
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(code, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

DWORD TriggerDriverApi::RegisterConsumer(const WCHAR *consumerName, DWORD deliveryType) {
  return ConsumerRequest(proto::IOCTL_TGR_REGISTER_CONSUMER, consumerName, deliveryType);
}

DWORD TriggerDriverApi::DeregisterConsumer(const WCHAR *consumerName) {
  return ConsumerRequest(proto::IOCTL_TGR_DEREGISTER_CONSUMER, consumerName, 0);
}

DWORD TriggerDriverApi::MappingRequest(DWORD code, DWORD sourceId, const WCHAR *consumerName, DWORD flags) {
  proto::TGR_MAPPING_IN in{sizeof(in), sourceId, flags, 0, vsl::proto::ToDevicePtr(consumerName)};
  if (consumerName != nullptr && !TextBytes(consumerName, &in.nameBytes)) return TRIGGER_STATUS_INVALID_PARAMETER;
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(code, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

bool TriggerDriverApi::IsAssociated(DWORD sourceId, const WCHAR *consumerName) {
  DWORD needed = 0;
  DWORD count = 0;
  if (GetAssociatedConsumers(sourceId, nullptr, &needed, &count) != TRIGGER_STATUS_BUFFER_TOO_SMALL) return false;
  // Room beyond what the driver asked for, in case a consumer is added
  // between the two questions. A size no list can have is not believed.
  if (needed > kMaxCheckedListChars) return false;
  const DWORD capacity = needed + 100;
  std::unique_ptr<WCHAR[]> list(new (std::nothrow) WCHAR[capacity]());
  if (!list) return false;
  DWORD size = capacity;
  if (GetAssociatedConsumers(sourceId, list.get(), &size, &count) != TRIGGER_STATUS_OK) return false;

  // The count and size are the driver's word: the walk stays inside the
  // buffer and inside what the driver says it wrote, and stops at a name
  // that is not terminated there.
  const std::size_t limit = size < capacity ? size : capacity;
  const std::u16string_view wanted(consumerName);
  std::size_t pos = 0;
  for (DWORD i = 0; i < count && pos < limit; ++i) {
    std::size_t end = pos;
    while (end < limit && list[end] != u'\0') ++end;
    if (end == limit) break;
    if (std::u16string_view(list.get() + pos, end - pos) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

DWORD TriggerDriverApi::AddMapping(DWORD sourceId, const WCHAR *consumerName, DWORD flags) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (consumerName == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  if ((flags & TRIGGER_MAPPING_IF_ABSENT) != 0 && IsAssociated(sourceId, consumerName)) return TRIGGER_STATUS_OK;
  // The flags go to the driver unchanged, the if-absent bit included.
  return MappingRequest(proto::IOCTL_TGR_ADD_MAPPING, sourceId, consumerName, flags);
}

DWORD TriggerDriverApi::RemoveMapping(DWORD sourceId, const WCHAR *consumerName) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (consumerName == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  return MappingRequest(proto::IOCTL_TGR_REMOVE_MAPPING, sourceId, consumerName, 0);
}

DWORD TriggerDriverApi::RemoveAllMappings(DWORD sourceId) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  return MappingRequest(proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS, sourceId, nullptr, 0);
}

DWORD TriggerDriverApi::Request12(DWORD value, const WCHAR *text, DWORD *result) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (result == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_REQUEST_12_IN in{sizeof(in), value, 0, vsl::proto::ToDevicePtr(text)};
  if (text != nullptr && !TextChars(text, &in.textChars)) return TRIGGER_STATUS_INVALID_PARAMETER;
  auto out = NewAnswer<proto::TGR_REQUEST_12_OUT>();
  if (!Send(proto::IOCTL_TGR_REQUEST_12, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *result = out.result;
  return out.status;
}

DWORD TriggerDriverApi::Request13(DWORD value, DWORD *inOut, DWORD *result) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (inOut == nullptr || result == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_REQUEST_13_IN in{sizeof(in), *inOut, value};
  auto out = NewAnswer<proto::TGR_REQUEST_13_OUT>();
  if (!Send(proto::IOCTL_TGR_REQUEST_13, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *inOut = in.inOut;  // returned in place
  *result = out.result;
  return out.status;
}

DWORD TriggerDriverApi::Request14(DWORD value, void *buffer, DWORD *inOut, DWORD *result) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (inOut == nullptr || result == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_REQUEST_14_IN in{sizeof(in), value, *inOut, vsl::proto::ToDevicePtr(buffer)};
  auto out = NewAnswer<proto::TGR_REQUEST_14_OUT>();
  if (!Send(proto::IOCTL_TGR_REQUEST_14, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *inOut = in.inOut;  // returned in place
  *result = out.result;
  return out.status;
}

DWORD TriggerDriverApi::SetTriggerSourceFriendlyName(DWORD sourceId, const WCHAR *name) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  // Sent as given: a missing name is the driver's to refuse.
  proto::TGR_FRIENDLY_NAME_IN in{sizeof(in), sourceId, 0, vsl::proto::ToDevicePtr(name)};
  if (name != nullptr && !TextChars(name, &in.chars)) return TRIGGER_STATUS_INVALID_PARAMETER;
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(proto::IOCTL_TGR_SET_FRIENDLY_NAME, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

DWORD TriggerDriverApi::RemoveTriggerSourceFriendlyName(DWORD sourceId) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  proto::TGR_FRIENDLY_NAME_IN in{sizeof(in), sourceId, 0, 0};
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  return out.status;
}

DWORD TriggerDriverApi::GetTriggerSourceFriendlyName(DWORD sourceId, WCHAR *buffer, DWORD *sizeChars) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (sizeChars == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_FRIENDLY_NAME_IN in{sizeof(in), sourceId, buffer != nullptr ? *sizeChars : 0, vsl::proto::ToDevicePtr(buffer)};
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(proto::IOCTL_TGR_GET_FRIENDLY_NAME, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *sizeChars = in.chars;  // the name's size, returned in place
  return out.status;
}

DWORD TriggerDriverApi::EnumerateTriggerSources(DWORD *ids, DWORD *count) {
  if (!driver_.IsOpen()) return TRIGGER_STATUS_NOT_OPEN;
  if (count == nullptr) return TRIGGER_STATUS_INVALID_PARAMETER;
  proto::TGR_ENUMERATE_SOURCES_IN in{sizeof(in), ids != nullptr ? *count : 0, vsl::proto::ToDevicePtr(ids)};
  auto out = NewAnswer<proto::TGR_STATUS_OUT>();
  if (!Send(proto::IOCTL_TGR_ENUMERATE_SOURCES, &in, sizeof(in), &out, sizeof(out))) return TRIGGER_STATUS_REQUEST_FAILED;
  *count = in.count;  // the number of ids, returned in place
  return out.status;
}

}  // namespace VSL::Trigger

VSL_EXTERN_C VSL_API VSL::Trigger::TriggerApi *CreateTriggerDriverApi() {
  return new (std::nothrow) VSL::Trigger::TriggerDriverApi();
}
