// Protocol of the trigger driver "TGR1:": I/O-control codes, request and
// answer records, statuses. Shared by the library and the emulated driver.
//
// Every record starts with its own size in bytes; every field is an unsigned
// 32-bit value except the pointer fields, which are DevicePtr (32 bits on the
// terminal). The driver uses the direct transfer method: it reads and writes
// the caller's records and the buffers they point to in place.
#pragma once

#include <cstddef>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::trigger {

inline constexpr WCHAR kStreamName[] = u"TGR1:";

// Device type 0x800D, functions 0x800.., METHOD_NEITHER.
inline constexpr DWORD IOCTL_TGR_SET_DOUBLE_CLICK_TIME = 0x800D2003u;
inline constexpr DWORD IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME = 0x800D2007u;
inline constexpr DWORD IOCTL_TGR_GET_DOUBLE_CLICK_TIME = 0x800D200Bu;
inline constexpr DWORD IOCTL_TGR_GET_REGISTERED_CONSUMERS = 0x800D200Fu;
inline constexpr DWORD IOCTL_TGR_GET_ASSOCIATED_CONSUMERS = 0x800D2013u;
inline constexpr DWORD IOCTL_TGR_REGISTER_CONSUMER = 0x800D2017u;
inline constexpr DWORD IOCTL_TGR_DEREGISTER_CONSUMER = 0x800D201Bu;
inline constexpr DWORD IOCTL_TGR_ADD_MAPPING = 0x800D201Fu;
inline constexpr DWORD IOCTL_TGR_REMOVE_MAPPING = 0x800D2023u;
inline constexpr DWORD IOCTL_TGR_REMOVE_ALL_MAPPINGS = 0x800D2027u;
inline constexpr DWORD IOCTL_TGR_SET_FRIENDLY_NAME = 0x800D202Bu;
inline constexpr DWORD IOCTL_TGR_REMOVE_FRIENDLY_NAME = 0x800D202Fu;
inline constexpr DWORD IOCTL_TGR_GET_FRIENDLY_NAME = 0x800D2033u;
inline constexpr DWORD IOCTL_TGR_ENUMERATE_SOURCES = 0x800D2037u;
inline constexpr DWORD IOCTL_TGR_REQUEST_12 = 0x800D203Bu;
inline constexpr DWORD IOCTL_TGR_REQUEST_13 = 0x800D203Fu;
inline constexpr DWORD IOCTL_TGR_REQUEST_14 = 0x800D2043u;

// Trigger statuses (codes of the proprietary code set).
inline constexpr DWORD kStatusOk = 0;
inline constexpr DWORD kStatusNoDriver = 1;
inline constexpr DWORD kStatusNoMemory = 2;
inline constexpr DWORD kStatusInvalidParameter = 3;
inline constexpr DWORD kStatusNotFound = 4;
inline constexpr DWORD kStatusBufferTooSmall = 7;
inline constexpr DWORD kStatusAlreadyExists = 9;
inline constexpr DWORD kStatusRequestFailed = 12;
inline constexpr DWORD kStatusMappingConflict = 15;
inline constexpr DWORD kStatusNotOpen = 16;

// Delivery types of RegisterConsumer.
inline constexpr DWORD kDeliveryEvents = 1;
inline constexpr DWORD kDeliveryQueue = 2;

// Mapping flags. The low bits are the driver's own; these two are known here.
inline constexpr DWORD kMappingExclusive = 0x001;
inline constexpr DWORD kMappingIfAbsent = 0x100;
inline constexpr DWORD kMappingTemporary = 0x200;

// The 12-byte event record a driver writes into a consumer's queue.
struct TGR_EVENT_RECORD {
  DWORD size;  // 12
  DWORD sourceId;
  DWORD state;
};

// Double-click time: set (all sources), set per source, get.
struct TGR_DOUBLE_CLICK_TIME_IN {
  DWORD size;  // 12
  DWORD sourceId;  // unused by the global set
  DWORD time;  // unused by the get
};
struct TGR_DOUBLE_CLICK_TIME_OUT {
  DWORD size;  // 16
  DWORD time;  // get only
  DWORD unused;
  DWORD status;
};

// Registered / associated consumers.
struct TGR_CONSUMERS_IN {
  DWORD size;  // 16
  DWORD bufferChars;
  DWORD sourceId;  // 0 for the registered list
  DevicePtr buffer;
};
struct TGR_CONSUMERS_OUT {
  DWORD size;  // 24
  DWORD unused1;
  DWORD count;
  DWORD sizeChars;  // written or needed
  DWORD unused2;
  DWORD status;
};

// Register / deregister a consumer.
struct TGR_CONSUMER_IN {
  DWORD size;  // 16
  DWORD deliveryType;  // unused by deregister
  DWORD nameBytes;  // with the terminator
  DevicePtr name;
};

// Add / remove one mapping, remove all mappings of a source.
struct TGR_MAPPING_IN {
  DWORD size;  // 20
  DWORD sourceId;
  DWORD flags;  // unused by the removals
  DWORD nameBytes;  // with the terminator; 0 for remove-all
  DevicePtr name;
};

// Set / remove / get a friendly name.
struct TGR_FRIENDLY_NAME_IN {
  DWORD size;  // 16
  DWORD sourceId;
  DWORD chars;  // with the terminator; for get: capacity in, the name's size out
  DevicePtr name;
};

struct TGR_ENUMERATE_SOURCES_IN {
  DWORD size;  // 12
  DWORD count;  // capacity in ids in, number of ids out
  DevicePtr ids;  // null asks for the number only
};

// The common 8-byte answer.
struct TGR_STATUS_OUT {
  DWORD size;  // 8
  DWORD status;
};

// The three requests that no library operation issues (slots 12 to 14).
struct TGR_REQUEST_12_IN {
  DWORD size;  // 16
  DWORD value;
  DWORD textChars;
  DevicePtr text;
};
struct TGR_REQUEST_12_OUT {
  DWORD size;  // 12
  DWORD status;
  DWORD result;
};
struct TGR_REQUEST_13_IN {
  DWORD size;  // 12
  DWORD inOut;
  DWORD value;
};
struct TGR_REQUEST_13_OUT {
  DWORD size;  // 12
  DWORD result;
  DWORD status;
};
struct TGR_REQUEST_14_IN {
  DWORD size;  // 16
  DWORD value;
  DWORD inOut;
  DevicePtr buffer;
};
using TGR_REQUEST_14_OUT = TGR_REQUEST_13_OUT;

VSL_RECORD_SIZE_ALL(TGR_EVENT_RECORD, 12);
VSL_RECORD_OFFSET_ALL(TGR_EVENT_RECORD, sourceId, 4);
VSL_RECORD_OFFSET_ALL(TGR_EVENT_RECORD, state, 8);
VSL_RECORD_SIZE_ALL(TGR_DOUBLE_CLICK_TIME_IN, 12);
VSL_RECORD_OFFSET_ALL(TGR_DOUBLE_CLICK_TIME_IN, sourceId, 4);
VSL_RECORD_OFFSET_ALL(TGR_DOUBLE_CLICK_TIME_IN, time, 8);
VSL_RECORD_SIZE_ALL(TGR_DOUBLE_CLICK_TIME_OUT, 16);
VSL_RECORD_OFFSET_ALL(TGR_DOUBLE_CLICK_TIME_OUT, time, 4);
VSL_RECORD_OFFSET_ALL(TGR_DOUBLE_CLICK_TIME_OUT, status, 12);
VSL_RECORD_SIZE(TGR_CONSUMERS_IN, 16);
VSL_RECORD_OFFSET(TGR_CONSUMERS_IN, bufferChars, 4);
VSL_RECORD_OFFSET(TGR_CONSUMERS_IN, sourceId, 8);
VSL_RECORD_OFFSET(TGR_CONSUMERS_IN, buffer, 12);
VSL_RECORD_SIZE_ALL(TGR_CONSUMERS_OUT, 24);
VSL_RECORD_OFFSET_ALL(TGR_CONSUMERS_OUT, count, 8);
VSL_RECORD_OFFSET_ALL(TGR_CONSUMERS_OUT, sizeChars, 12);
VSL_RECORD_OFFSET_ALL(TGR_CONSUMERS_OUT, status, 20);
VSL_RECORD_SIZE(TGR_CONSUMER_IN, 16);
VSL_RECORD_OFFSET(TGR_CONSUMER_IN, deliveryType, 4);
VSL_RECORD_OFFSET(TGR_CONSUMER_IN, nameBytes, 8);
VSL_RECORD_OFFSET(TGR_CONSUMER_IN, name, 12);
VSL_RECORD_SIZE(TGR_MAPPING_IN, 20);
VSL_RECORD_OFFSET(TGR_MAPPING_IN, sourceId, 4);
VSL_RECORD_OFFSET(TGR_MAPPING_IN, flags, 8);
VSL_RECORD_OFFSET(TGR_MAPPING_IN, nameBytes, 12);
VSL_RECORD_OFFSET(TGR_MAPPING_IN, name, 16);
VSL_RECORD_SIZE(TGR_FRIENDLY_NAME_IN, 16);
VSL_RECORD_OFFSET(TGR_FRIENDLY_NAME_IN, sourceId, 4);
VSL_RECORD_OFFSET(TGR_FRIENDLY_NAME_IN, chars, 8);
VSL_RECORD_OFFSET(TGR_FRIENDLY_NAME_IN, name, 12);
VSL_RECORD_SIZE(TGR_ENUMERATE_SOURCES_IN, 12);
VSL_RECORD_OFFSET(TGR_ENUMERATE_SOURCES_IN, count, 4);
VSL_RECORD_OFFSET(TGR_ENUMERATE_SOURCES_IN, ids, 8);
VSL_RECORD_SIZE_ALL(TGR_STATUS_OUT, 8);
VSL_RECORD_OFFSET_ALL(TGR_STATUS_OUT, status, 4);
VSL_RECORD_SIZE(TGR_REQUEST_12_IN, 16);
VSL_RECORD_OFFSET(TGR_REQUEST_12_IN, value, 4);
VSL_RECORD_OFFSET(TGR_REQUEST_12_IN, textChars, 8);
VSL_RECORD_OFFSET(TGR_REQUEST_12_IN, text, 12);
VSL_RECORD_SIZE_ALL(TGR_REQUEST_12_OUT, 12);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_12_OUT, status, 4);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_12_OUT, result, 8);
VSL_RECORD_SIZE_ALL(TGR_REQUEST_13_IN, 12);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_13_IN, inOut, 4);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_13_IN, value, 8);
VSL_RECORD_SIZE_ALL(TGR_REQUEST_13_OUT, 12);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_13_OUT, result, 4);
VSL_RECORD_OFFSET_ALL(TGR_REQUEST_13_OUT, status, 8);
VSL_RECORD_SIZE(TGR_REQUEST_14_IN, 16);
VSL_RECORD_OFFSET(TGR_REQUEST_14_IN, value, 4);
VSL_RECORD_OFFSET(TGR_REQUEST_14_IN, inOut, 8);
VSL_RECORD_OFFSET(TGR_REQUEST_14_IN, buffer, 12);

// The queue a consumer reads and a publisher writes: 60 messages of 12 bytes,
// usable while the other end is absent.
inline constexpr DWORD kQueueMaxMessages = 60;
inline constexpr DWORD kQueueMessageSize = 12;
// Events published by applications are routed by the driver from this queue.
inline constexpr WCHAR kObserverQueueName[] = u"TriggerObserverMessageQueue";

// A friendly name has at most 259 characters of its own; it is read into a
// buffer of 260 with the terminator.
inline constexpr DWORD kMaxFriendlyNameChars = 259;
inline constexpr DWORD kFriendlyNameChars = kMaxFriendlyNameChars + 1;

// A consumer list is read in two requests (its size, then the list); a reader
// offers this much more than the first answer said, for consumers registered
// in between.
inline constexpr DWORD kConsumerListSlackChars = 100;
// A driver that claims a longer consumer list than this is answering garbage.
inline constexpr DWORD kMaxConsumerListChars = 1u << 20;

}  // namespace vsl::proto::trigger
