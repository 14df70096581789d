// Protocol of the trigger driver "TGR1:": I/O-control codes, request and
// answer records, statuses. Shared by the library and the emulated driver.
//
// Every record starts with its own size in bytes; every field is an unsigned
// 32-bit value except the pointer fields, which are DevicePtr (32 bits on the
// terminal). The driver uses the direct transfer method: it reads and writes
// the caller's records and the buffers they point to in place.
#pragma once

#include <cstddef>

#include "common/platform.h"
#include "common/protocol/record.h"

namespace vsl::trigger::protocol {

inline constexpr WCHAR kStreamName[] = u"TGR1:";

// Device type 0x800D, functions 0x800.., METHOD_NEITHER.
inline constexpr DWORD kSetDoubleClickTime = 0x800D2003u;
inline constexpr DWORD kSetSourceDoubleClickTime = 0x800D2007u;
inline constexpr DWORD kGetDoubleClickTime = 0x800D200Bu;
inline constexpr DWORD kGetRegisteredConsumers = 0x800D200Fu;
inline constexpr DWORD kGetAssociatedConsumers = 0x800D2013u;
inline constexpr DWORD kRegisterConsumer = 0x800D2017u;
inline constexpr DWORD kDeregisterConsumer = 0x800D201Bu;
inline constexpr DWORD kAddMapping = 0x800D201Fu;
inline constexpr DWORD kRemoveMapping = 0x800D2023u;
inline constexpr DWORD kRemoveAllMappings = 0x800D2027u;
inline constexpr DWORD kSetFriendlyName = 0x800D202Bu;
inline constexpr DWORD kRemoveFriendlyName = 0x800D202Fu;
inline constexpr DWORD kGetFriendlyName = 0x800D2033u;
inline constexpr DWORD kEnumerateSources = 0x800D2037u;
inline constexpr DWORD kRequest12 = 0x800D203Bu;
inline constexpr DWORD kRequest13 = 0x800D203Fu;
inline constexpr DWORD kRequest14 = 0x800D2043u;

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
struct EventRecord {
  DWORD size;  // 12
  DWORD sourceId;
  DWORD state;
};

// Double-click time: set (all sources), set per source, get.
struct DoubleClickTimeIn {
  DWORD size;  // 12
  DWORD sourceId;  // unused by the global set
  DWORD time;  // unused by the get
};
struct DoubleClickTimeOut {
  DWORD size;  // 16
  DWORD time;  // get only
  DWORD unused;
  DWORD status;
};

// Registered / associated consumers.
struct ConsumersIn {
  DWORD size;  // 16
  DWORD bufferChars;
  DWORD sourceId;  // 0 for the registered list
  DevicePtr buffer;
};
struct ConsumersOut {
  DWORD size;  // 24
  DWORD unused1;
  DWORD count;
  DWORD sizeChars;  // written or needed
  DWORD unused2;
  DWORD status;
};

// Register / deregister a consumer.
struct ConsumerIn {
  DWORD size;  // 16
  DWORD deliveryType;  // unused by deregister
  DWORD nameBytes;  // with the terminator
  DevicePtr name;
};

// Add / remove one mapping, remove all mappings of a source.
struct MappingIn {
  DWORD size;  // 20
  DWORD sourceId;
  DWORD flags;  // unused by the removals
  DWORD nameBytes;  // with the terminator; 0 for remove-all
  DevicePtr name;
};

// Set / remove / get a friendly name.
struct FriendlyNameIn {
  DWORD size;  // 16
  DWORD sourceId;
  DWORD chars;  // with the terminator; for get: capacity in, the name's size out
  DevicePtr name;
};

struct EnumerateSourcesIn {
  DWORD size;  // 12
  DWORD count;  // capacity in ids in, number of ids out
  DevicePtr ids;  // null asks for the number only
};

// The common 8-byte answer.
struct StatusOut {
  DWORD size;  // 8
  DWORD status;
};

// The three requests that no library operation issues (slots 12 to 14).
struct Request12In {
  DWORD size;  // 16
  DWORD value;
  DWORD textChars;
  DevicePtr text;
};
struct Request12Out {
  DWORD size;  // 12
  DWORD status;
  DWORD result;
};
struct Request13In {
  DWORD size;  // 12
  DWORD inOut;
  DWORD value;
};
struct Request13Out {
  DWORD size;  // 12
  DWORD result;
  DWORD status;
};
struct Request14In {
  DWORD size;  // 16
  DWORD value;
  DWORD inOut;
  DevicePtr buffer;
};
using Request14Out = Request13Out;

VSL_RECORD_SIZE_ALL(EventRecord, 12);
VSL_RECORD_OFFSET_ALL(EventRecord, sourceId, 4);
VSL_RECORD_OFFSET_ALL(EventRecord, state, 8);
VSL_RECORD_SIZE_ALL(DoubleClickTimeIn, 12);
VSL_RECORD_OFFSET_ALL(DoubleClickTimeIn, sourceId, 4);
VSL_RECORD_OFFSET_ALL(DoubleClickTimeIn, time, 8);
VSL_RECORD_SIZE_ALL(DoubleClickTimeOut, 16);
VSL_RECORD_OFFSET_ALL(DoubleClickTimeOut, time, 4);
VSL_RECORD_OFFSET_ALL(DoubleClickTimeOut, status, 12);
VSL_RECORD_SIZE(ConsumersIn, 16);
VSL_RECORD_OFFSET(ConsumersIn, bufferChars, 4);
VSL_RECORD_OFFSET(ConsumersIn, sourceId, 8);
VSL_RECORD_OFFSET(ConsumersIn, buffer, 12);
VSL_RECORD_SIZE_ALL(ConsumersOut, 24);
VSL_RECORD_OFFSET_ALL(ConsumersOut, count, 8);
VSL_RECORD_OFFSET_ALL(ConsumersOut, sizeChars, 12);
VSL_RECORD_OFFSET_ALL(ConsumersOut, status, 20);
VSL_RECORD_SIZE(ConsumerIn, 16);
VSL_RECORD_OFFSET(ConsumerIn, deliveryType, 4);
VSL_RECORD_OFFSET(ConsumerIn, nameBytes, 8);
VSL_RECORD_OFFSET(ConsumerIn, name, 12);
VSL_RECORD_SIZE(MappingIn, 20);
VSL_RECORD_OFFSET(MappingIn, sourceId, 4);
VSL_RECORD_OFFSET(MappingIn, flags, 8);
VSL_RECORD_OFFSET(MappingIn, nameBytes, 12);
VSL_RECORD_OFFSET(MappingIn, name, 16);
VSL_RECORD_SIZE(FriendlyNameIn, 16);
VSL_RECORD_OFFSET(FriendlyNameIn, sourceId, 4);
VSL_RECORD_OFFSET(FriendlyNameIn, chars, 8);
VSL_RECORD_OFFSET(FriendlyNameIn, name, 12);
VSL_RECORD_SIZE(EnumerateSourcesIn, 12);
VSL_RECORD_OFFSET(EnumerateSourcesIn, count, 4);
VSL_RECORD_OFFSET(EnumerateSourcesIn, ids, 8);
VSL_RECORD_SIZE_ALL(StatusOut, 8);
VSL_RECORD_OFFSET_ALL(StatusOut, status, 4);
VSL_RECORD_SIZE(Request12In, 16);
VSL_RECORD_OFFSET(Request12In, value, 4);
VSL_RECORD_OFFSET(Request12In, textChars, 8);
VSL_RECORD_OFFSET(Request12In, text, 12);
VSL_RECORD_SIZE_ALL(Request12Out, 12);
VSL_RECORD_OFFSET_ALL(Request12Out, status, 4);
VSL_RECORD_OFFSET_ALL(Request12Out, result, 8);
VSL_RECORD_SIZE_ALL(Request13In, 12);
VSL_RECORD_OFFSET_ALL(Request13In, inOut, 4);
VSL_RECORD_OFFSET_ALL(Request13In, value, 8);
VSL_RECORD_SIZE_ALL(Request13Out, 12);
VSL_RECORD_OFFSET_ALL(Request13Out, result, 4);
VSL_RECORD_OFFSET_ALL(Request13Out, status, 8);
VSL_RECORD_SIZE(Request14In, 16);
VSL_RECORD_OFFSET(Request14In, value, 4);
VSL_RECORD_OFFSET(Request14In, inOut, 8);
VSL_RECORD_OFFSET(Request14In, buffer, 12);

// The queue a consumer reads and a publisher writes: 60 messages of 12 bytes,
// usable while the other end is absent.
inline constexpr DWORD kQueueMaxMessages = 60;
inline constexpr DWORD kQueueMessageSize = 12;
// Events published by applications are routed by the driver from this queue.
inline constexpr WCHAR kObserverQueueName[] = u"TriggerObserverMessageQueue";

}  // namespace vsl::trigger::protocol
