// Protocol of the second NDIS user-mode I/O driver "UIO2:", which carries the
// cellular modem's requests (object identifiers, OIDs) to the WWAN miniport
// and brings its answers and spontaneous indications back through a message
// queue the caller registers. Shared by the library and the emulated modem.
//
// Requests: the adapter list, a synchronous object query, the submit of an
// asynchronous request, and the queue's registration. Every pointer a request
// carries (the adapter name) is followed in place, so it is a DevicePtr;
// handles travel as 32-bit values. A submit is one block: the record, then
// its input right behind it, so the input offset is always the distance from
// the request id to the end of the record (two separate heap blocks of a
// 64-bit host may lie further apart than a 32-bit offset reaches).
//
// The modem's own records (device capabilities, PIN, registration, ...) have
// the sizes the library passes through; their fields are written out here so
// that the emulated modem and `vsl` read them the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::wwan {

inline constexpr WCHAR kStreamName[] = u"UIO2:";

// --- channel requests ----------------------------------------------------------------

inline constexpr DWORD IOCTL_WWAN_GET_ADAPTERS = 0x0012FFFCu;
inline constexpr DWORD IOCTL_WWAN_QUERY = 0x0012FFF8u;
inline constexpr DWORD IOCTL_WWAN_SUBMIT = 0x0012FFF4u;
inline constexpr DWORD IOCTL_WWAN_REGISTER_QUEUE = 0x0012FFF0u;
inline constexpr DWORD IOCTL_WWAN_UNREGISTER_QUEUE = 0x0012FFECu;

// The adapter list: terminated UTF-16 names, ended by an empty one.
inline constexpr DWORD kAdapterListBytes = 160;
// The adapter name: the miniport's name (at most 15 characters) and "1".
inline constexpr DWORD kMaxMiniportChars = 15;
inline constexpr WCHAR kDefaultMiniportName[] = u"WWAN";
inline constexpr DWORD kMaxAdapterNameChars = kMaxMiniportChars + 1;

// The synchronous query: the OID and the adapter's name go in, the answer
// comes back in the same record from Data on. The record is as long as the
// caller made it (Data runs on to its end); the input is the first
// kQueryInputBytes of it and the byte count returned is the answer's size.
struct WWAN_QUERY {
  DWORD Oid;
  DevicePtr AdapterName;
  BYTE Data[4];
};
VSL_RECORD_SIZE(WWAN_QUERY, 12);
VSL_RECORD_OFFSET(WWAN_QUERY, AdapterName, 4);
VSL_RECORD_OFFSET(WWAN_QUERY, Data, 8);

inline constexpr DWORD kQueryDataOffset = offsetof(WWAN_QUERY, Data);
inline constexpr DWORD kQueryInputBytes = kQueryDataOffset + 4;
// The size of a query record whose answer takes `answerBytes` (the terminal's
// query records are 12 bytes beside their data).
inline constexpr DWORD QueryRecordBytes(DWORD answerBytes) { return kQueryInputBytes + answerBytes; }

// The submit of an asynchronous request; its input follows the record.
struct WWAN_SUBMIT {
  DWORD Oid;
  DevicePtr AdapterName;
  DWORD RequestId;
  DWORD InputSize;
  LONG InputOffset;  // from RequestId to the input; 0 without input
  DWORD Unused;
};
VSL_RECORD_SIZE(WWAN_SUBMIT, 24);
VSL_RECORD_OFFSET(WWAN_SUBMIT, AdapterName, 4);
VSL_RECORD_OFFSET(WWAN_SUBMIT, RequestId, 8);
VSL_RECORD_OFFSET(WWAN_SUBMIT, InputSize, 12);
VSL_RECORD_OFFSET(WWAN_SUBMIT, InputOffset, 16);

// The one input offset a submit may carry: the input right behind the record.
inline constexpr LONG kSubmitInputOffset = static_cast<LONG>(sizeof(WWAN_SUBMIT) - offsetof(WWAN_SUBMIT, RequestId));

// The queue's registration: the adapter's name and the caller's queue in;
// the driver writes its registration handle into the record.
struct WWAN_REGISTER_QUEUE {
  DevicePtr AdapterName;
  DWORD Queue;
  DWORD Registration;
};
VSL_RECORD_SIZE(WWAN_REGISTER_QUEUE, 12);
VSL_RECORD_OFFSET(WWAN_REGISTER_QUEUE, Queue, 4);
VSL_RECORD_OFFSET(WWAN_REGISTER_QUEUE, Registration, 8);

// Handle numbers fit in 32 bits (they index the host's handle table).
inline DWORD HandleField(HANDLE handle) noexcept { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle)); }
inline HANDLE HandleFromField(DWORD field) noexcept { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(field)); }

// --- queue messages ------------------------------------------------------------------

// The caller's queue, as the library creates it.
inline constexpr DWORD kQueueMaxMessages = 200;
inline constexpr DWORD kMaxMessageBytes = 512;

// Statuses at offset 4 of every message.
inline constexpr DWORD kStatusCompleted = 0x40020000u;
inline constexpr DWORD kStatusIndication = 0x40020001u;
inline constexpr DWORD kStatusLineUp = 0x40010008u;
inline constexpr DWORD kStatusLineDown = 0x40010009u;
inline constexpr DWORD kStatusClosing = 0xC001000Eu;

// Every message begins with these two words; line up, line down and closing
// carry nothing more.
struct WWAN_MESSAGE_HEADER {
  DWORD Unused;
  DWORD Status;
};
VSL_RECORD_SIZE_ALL(WWAN_MESSAGE_HEADER, 8);

// A request completed: its answer (AnswerSize bytes) starts AnswerOffset
// bytes after offset 8, inside the message.
struct WWAN_COMPLETION {
  DWORD Unused;
  DWORD Status;  // kStatusCompleted
  DWORD RequestId;
  DWORD Result;  // a result code
  DWORD AnswerSize;
  DWORD AnswerOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_COMPLETION, 24);
VSL_RECORD_OFFSET_ALL(WWAN_COMPLETION, RequestId, 8);
VSL_RECORD_OFFSET_ALL(WWAN_COMPLETION, Result, 12);
VSL_RECORD_OFFSET_ALL(WWAN_COMPLETION, AnswerSize, 16);
VSL_RECORD_OFFSET_ALL(WWAN_COMPLETION, AnswerOffset, 20);

// An indication: DataSize bytes at DataOffset after offset 8.
struct WWAN_INDICATION {
  DWORD Unused;
  DWORD Status;  // kStatusIndication
  DWORD Type;
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_INDICATION, 20);
VSL_RECORD_OFFSET_ALL(WWAN_INDICATION, Type, 8);
VSL_RECORD_OFFSET_ALL(WWAN_INDICATION, DataSize, 12);
VSL_RECORD_OFFSET_ALL(WWAN_INDICATION, DataOffset, 16);

// Where answers and indication data are counted from.
inline constexpr DWORD kMessageOffsetBase = 8;

// Indication types.
inline constexpr DWORD kIndicationReadyState = 0x1000;
inline constexpr DWORD kIndicationPinState = 0x1001;
inline constexpr DWORD kIndicationRegisterState = 0x1002;
inline constexpr DWORD kIndicationPacketService = 0x1003;
inline constexpr DWORD kIndicationSignalState = 0x1004;
inline constexpr DWORD kIndicationVoice = 0xD000;
inline constexpr DWORD kIndicationNewSms = 0xF000;

// --- result codes ---------------------------------------------------------------------

inline constexpr DWORD kResultSuccess = 0;
inline constexpr DWORD kResultFailure = 2;
inline constexpr DWORD kResultSimNotInserted = 3;
inline constexpr DWORD kResultNotReady = 6;
inline constexpr DWORD kResultPinRequired = 8;
inline constexpr DWORD kResultPukRequired = 9;
inline constexpr DWORD kResultBadPin = 14;
inline constexpr DWORD kResultPinUnlocked = 15;
inline constexpr DWORD kResultMustBeRegistered = 18;
inline constexpr DWORD kResultMustBeAttached = 19;
inline constexpr DWORD kResultMaxContexts = 20;
inline constexpr DWORD kResultNotSupported = 21;
inline constexpr DWORD kResultInvalidMessageIndex = 0x101;
inline constexpr DWORD kResultNotNow = 0x104;  // the modem's state does not allow it now
inline constexpr DWORD kResultAddressTooLong = 0x106;
inline constexpr DWORD kResultMessageTooLong = 0x108;
inline constexpr DWORD kResultInvalidPhonebook = 0x10A;
inline constexpr DWORD kResultNoEntry = 0x10B;
inline constexpr DWORD kResultListStart = 0x10C;
inline constexpr DWORD kResultListEntry = 0x10D;
inline constexpr DWORD kResultPhonebookFull = 0x10E;
inline constexpr DWORD kResultFunctionNotSupported = 0x10F;  // the modem does not have this function
inline constexpr DWORD kResultInvalidParameters = 0x110;

// --- OIDs -------------------------------------------------------------------------------

inline constexpr DWORD OID_WWAN_DEVICE_CAPS = 0x0E010101u;
inline constexpr DWORD OID_WWAN_READY_STATE = 0x0E010104u;
inline constexpr DWORD OID_WWAN_PIN_STATE = 0x0E010105u;
inline constexpr DWORD OID_WWAN_SET_PIN = 0x0E010106u;
inline constexpr DWORD OID_WWAN_PROVIDERS = 0x0E010109u;
inline constexpr DWORD OID_WWAN_REGISTER_STATE = 0x0E01010Au;
inline constexpr DWORD OID_WWAN_SET_REGISTER_STATE = 0x0E01010Bu;
inline constexpr DWORD OID_WWAN_PACKET_SERVICE = 0x0E01010Cu;
inline constexpr DWORD OID_WWAN_SIGNAL_SUGGESTION = 0x0E01010Du;
inline constexpr DWORD OID_WWAN_PROVISIONED_CONTEXTS = 0x0E010110u;
inline constexpr DWORD OID_WWAN_DRIVER_VERSION = 0x00010116u;
inline constexpr DWORD OID_WWAN_SIM_ID = 0x0E010E00u;
inline constexpr DWORD OID_WWAN_SMS_CAPS = 0x0E010F00u;
inline constexpr DWORD OID_WWAN_SMS_READ = 0x0E010F01u;
inline constexpr DWORD OID_WWAN_SMS_DELETE = 0x0E010F02u;
inline constexpr DWORD OID_WWAN_SMS_SEND = 0x0E010F03u;
inline constexpr DWORD OID_WWAN_SMS_CONFIGURATION = 0x0E010F04u;
inline constexpr DWORD OID_WWAN_SET_SMS_CONFIGURATION = 0x0E010F05u;
inline constexpr DWORD OID_WWAN_PHONEBOOK_CAPS = 0x0E010F10u;
inline constexpr DWORD OID_WWAN_PHONEBOOK_READ = 0x0E010F11u;
inline constexpr DWORD OID_WWAN_PHONEBOOK_DELETE = 0x0E010F12u;
inline constexpr DWORD OID_WWAN_PHONEBOOK_WRITE = 0x0E010F13u;
inline constexpr DWORD OID_WWAN_PHONEBOOK_LIST = 0x0E010F14u;
inline constexpr DWORD OID_WWAN_VOICE_DIAL = 0x0E010D00u;
inline constexpr DWORD OID_WWAN_VOICE_CALL_CMD = 0x0E010D01u;
inline constexpr DWORD OID_WWAN_VOICE_SEND_DTMF = 0x0E010D02u;
inline constexpr DWORD OID_WWAN_VOICE_CALL_LIST = 0x0E010D03u;
inline constexpr DWORD OID_WWAN_VOICE_CALL_STATUS = 0x0E010D04u;
inline constexpr DWORD OID_WWAN_VOICE_SET_VOLUME = 0x0E010D06u;
inline constexpr DWORD OID_WWAN_VOICE_SET_MUTE = 0x0E010D07u;
inline constexpr DWORD OID_WWAN_VOICE_SETTINGS = 0x0E010D08u;
inline constexpr DWORD OID_WWAN_VOICE_GET_FORWARDING = 0x0E010D09u;
inline constexpr DWORD OID_WWAN_VOICE_SET_FORWARDING = 0x0E010D0Au;
inline constexpr DWORD OID_WWAN_VOICE_GET_WAITING = 0x0E010D0Bu;
inline constexpr DWORD OID_WWAN_VOICE_SET_WAITING = 0x0E010D0Cu;
inline constexpr DWORD OID_WWAN_VOICE_GET_CALLER_ID = 0x0E010D0Du;
inline constexpr DWORD OID_WWAN_VOICE_SET_CALLER_ID = 0x0E010D0Eu;

// How a request's answer is shaped.
enum class Answer : uint8_t {
  None,      // no answer
  Fixed,     // exactly `answerBytes`
  Variable,  // a header of `answerBytes` with a size and an offset field, then data
  Text,      // a terminated UTF-16 text of at most `answerBytes` / 2 - 1 characters
  List,      // several completions: list start, one entry of `answerBytes` each, the end
};

// One request of the modem: its OID, whether it goes through the query
// (synchronous) or the submit, its input and its answer. `inputBytes` is
// exact, except for kVariableInput (a header with a size field; see
// VariableInput).
struct RequestShape {
  DWORD oid;
  bool query;
  DWORD inputBytes;
  Answer answer;
  DWORD answerBytes;
  DWORD sizeField = 0;    // Variable: where the header holds the data's size
  DWORD offsetField = 0;  // Variable: where it holds the data's offset
};

inline constexpr DWORD kVariableInput = 0xFFFFFFFFu;

// The answers' sizes.
inline constexpr DWORD kDeviceCapsBytes = 224;
inline constexpr DWORD kDeviceCapsRoom = 228;  // what the library's query record leaves for it
inline constexpr DWORD kReadyStateHeaderBytes = 144;
inline constexpr DWORD kPinStateBytes = 20;
inline constexpr DWORD kSetPinBytes = 136;
inline constexpr DWORD kProviderListHeaderBytes = 12;
inline constexpr DWORD kRegistrationBytes = 80;
inline constexpr DWORD kPacketServiceBytes = 8;
inline constexpr DWORD kSignalStateBytes = 12;
inline constexpr DWORD kContextListHeaderBytes = 12;
inline constexpr DWORD kContextBytes = 268;
inline constexpr DWORD kMaxContexts = 16;
inline constexpr DWORD kSmsCapsHeaderBytes = 16;
inline constexpr DWORD kSmsCapsQueryBytes = 92;  // the library's whole query record
inline constexpr DWORD kSmsReadRequestBytes = 8;
inline constexpr DWORD kSmsReadResultHeaderBytes = 104;
inline constexpr DWORD kSmsLocationBytes = 4;
inline constexpr DWORD kSmsSendHeaderBytes = 88;
inline constexpr DWORD kMaxSmsBytes = 576;
inline constexpr DWORD kSmsConfigBytes = 76;
inline constexpr DWORD kSimIdBytes = 66;  // at most 32 characters and the terminator
inline constexpr DWORD kMaxSimIdChars = 32;
inline constexpr DWORD kPhonebookLocationBytes = 4;
inline constexpr DWORD kPhonebookEntryBytes = 392;
inline constexpr DWORD kPhonebookListInputBytes = 4;
inline constexpr DWORD kVoiceDialBytes = 128;
inline constexpr DWORD kVoiceCallDataBytes = 148;
inline constexpr DWORD kVoiceCallCmdBytes = 8;
inline constexpr DWORD kVoiceDtmfBytes = 128;
inline constexpr DWORD kVoiceCallListBytes = 8;
inline constexpr DWORD kVoiceSettingsBytes = 12;
inline constexpr DWORD kVoiceForwardingGetBytes = 8;
inline constexpr DWORD kVoiceForwardingBytes = 144;
inline constexpr DWORD kVoiceWaitingBytes = 8;
inline constexpr DWORD kVoiceCallerIdGetBytes = 4;
inline constexpr DWORD kVoiceCallerIdResultBytes = 24;

inline constexpr RequestShape kRequests[] = {
    {OID_WWAN_DEVICE_CAPS, true, 0, Answer::Fixed, kDeviceCapsBytes},
    {OID_WWAN_READY_STATE, false, 0, Answer::Variable, kReadyStateHeaderBytes, 136, 140},
    {OID_WWAN_PIN_STATE, false, 0, Answer::Fixed, kPinStateBytes},
    {OID_WWAN_SET_PIN, false, kSetPinBytes, Answer::None, 0},
    {OID_WWAN_PROVIDERS, false, 0, Answer::Variable, kProviderListHeaderBytes, 4, 8},
    {OID_WWAN_REGISTER_STATE, false, 0, Answer::Fixed, kRegistrationBytes},
    {OID_WWAN_SET_REGISTER_STATE, false, kRegistrationBytes, Answer::None, 0},
    {OID_WWAN_PACKET_SERVICE, false, 0, Answer::Fixed, kPacketServiceBytes},
    {OID_WWAN_SIGNAL_SUGGESTION, false, kSignalStateBytes, Answer::None, 0},
    {OID_WWAN_PROVISIONED_CONTEXTS, false, kVariableInput, Answer::None, 0},
    {OID_WWAN_DRIVER_VERSION, true, 0, Answer::Fixed, 4},
    {OID_WWAN_SIM_ID, false, 0, Answer::Text, kSimIdBytes},
    {OID_WWAN_SMS_CAPS, true, 0, Answer::Variable, kSmsCapsHeaderBytes, 8, 12},
    {OID_WWAN_SMS_READ, false, kSmsReadRequestBytes, Answer::Variable, kSmsReadResultHeaderBytes, 92, 96},
    {OID_WWAN_SMS_DELETE, false, kSmsLocationBytes, Answer::None, 0},
    {OID_WWAN_SMS_SEND, false, kVariableInput, Answer::None, 0},
    {OID_WWAN_SMS_CONFIGURATION, false, 0, Answer::Fixed, kSmsConfigBytes},
    {OID_WWAN_SET_SMS_CONFIGURATION, false, kSmsConfigBytes, Answer::None, 0},
    {OID_WWAN_PHONEBOOK_CAPS, false, 0, Answer::Variable, 16, 4, 12},
    {OID_WWAN_PHONEBOOK_READ, false, kPhonebookLocationBytes, Answer::Fixed, kPhonebookEntryBytes},
    {OID_WWAN_PHONEBOOK_DELETE, false, kPhonebookLocationBytes, Answer::None, 0},
    {OID_WWAN_PHONEBOOK_WRITE, false, kPhonebookEntryBytes, Answer::None, 0},
    {OID_WWAN_PHONEBOOK_LIST, false, kPhonebookListInputBytes, Answer::List, kPhonebookEntryBytes},
    {OID_WWAN_VOICE_DIAL, false, kVoiceDialBytes, Answer::Fixed, kVoiceCallDataBytes},
    {OID_WWAN_VOICE_CALL_CMD, false, kVoiceCallCmdBytes, Answer::None, 0},
    {OID_WWAN_VOICE_SEND_DTMF, false, kVoiceDtmfBytes, Answer::None, 0},
    {OID_WWAN_VOICE_CALL_LIST, false, 0, Answer::Fixed, kVoiceCallListBytes},
    {OID_WWAN_VOICE_CALL_STATUS, true, 0, Answer::Fixed, kVoiceCallDataBytes},
    {OID_WWAN_VOICE_SET_VOLUME, false, 4, Answer::None, 0},
    {OID_WWAN_VOICE_SET_MUTE, false, 4, Answer::None, 0},
    {OID_WWAN_VOICE_SETTINGS, true, 0, Answer::Fixed, kVoiceSettingsBytes},
    {OID_WWAN_VOICE_GET_FORWARDING, false, kVoiceForwardingGetBytes, Answer::Fixed, kVoiceForwardingBytes},
    {OID_WWAN_VOICE_SET_FORWARDING, false, kVoiceForwardingBytes, Answer::None, 0},
    {OID_WWAN_VOICE_GET_WAITING, false, 4, Answer::Fixed, kVoiceWaitingBytes},
    {OID_WWAN_VOICE_SET_WAITING, false, kVoiceWaitingBytes, Answer::None, 0},
    {OID_WWAN_VOICE_GET_CALLER_ID, false, kVoiceCallerIdGetBytes, Answer::Fixed, kVoiceCallerIdResultBytes},
    {OID_WWAN_VOICE_SET_CALLER_ID, false, 4, Answer::None, 0},
};

// The shape of `oid`, or null for an OID the modem does not know.
inline constexpr const RequestShape *ShapeOf(DWORD oid) {
  for (const RequestShape &s : kRequests)
    if (s.oid == oid) return &s;
  return nullptr;
}

// --- the modem's records ------------------------------------------------------------------

// Device capabilities.
struct WWAN_DEVICE_CAPS {
  DWORD DeviceType;     // 1 embedded
  DWORD CellularClass;  // kCellularGsm
  DWORD VoiceClass;     // 0 none, 1 separate voice and data
  DWORD SimClass;       // 2 removable SIM
  DWORD DataClass;      // kDataClass* bits
  DWORD SmsCaps;        // 1 receive, 2 send
  DWORD ControlCaps;
  DWORD MaxActivatedContexts;
  WCHAR Manufacturer[32];
  WCHAR Model[32];
  WCHAR FirmwareInfo[32];
};
VSL_RECORD_SIZE_ALL(WWAN_DEVICE_CAPS, kDeviceCapsBytes);
VSL_RECORD_OFFSET_ALL(WWAN_DEVICE_CAPS, Manufacturer, 32);
VSL_RECORD_OFFSET_ALL(WWAN_DEVICE_CAPS, FirmwareInfo, 160);

inline constexpr DWORD kCellularGsm = 1;
inline constexpr DWORD kDataClassGprs = 0x1;
inline constexpr DWORD kDataClassEdge = 0x2;
inline constexpr DWORD kDataClassUmts = 0x4;
inline constexpr DWORD kDataClassHsdpa = 0x8;

// The ready state; its data is TelephoneNumberCount numbers of 16 units each.
struct WWAN_READY_STATE {
  DWORD Flags;  // kReadyFlag* bits
  DWORD ReadyState;
  DWORD EmergencyMode;
  WCHAR SubscriberId[16];
  WCHAR SimIccId[24];
  DWORD TelephoneNumberCount;
  BYTE Reserved[40];
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_READY_STATE, kReadyStateHeaderBytes);
VSL_RECORD_OFFSET_ALL(WWAN_READY_STATE, SubscriberId, 12);
VSL_RECORD_OFFSET_ALL(WWAN_READY_STATE, SimIccId, 44);
VSL_RECORD_OFFSET_ALL(WWAN_READY_STATE, TelephoneNumberCount, 92);
VSL_RECORD_OFFSET_ALL(WWAN_READY_STATE, DataSize, 136);
VSL_RECORD_OFFSET_ALL(WWAN_READY_STATE, DataOffset, 140);

inline constexpr DWORD kReadyFlagVoice = 0x8;  // the modem carries voice calls
inline constexpr DWORD kTelephoneNumberChars = 16;

// WWAN_READY_STATE::ReadyState
inline constexpr DWORD kReadyOff = 0;
inline constexpr DWORD kReadyInitialized = 1;
inline constexpr DWORD kReadySimNotInserted = 2;
inline constexpr DWORD kReadyBadSim = 3;
inline constexpr DWORD kReadyFailure = 4;
inline constexpr DWORD kReadyNotActivated = 5;
inline constexpr DWORD kReadyDeviceLocked = 6;  // waits for a PIN or PUK

struct WWAN_PIN_STATE {
  DWORD PinType;  // the code asked for: kPinType*
  DWORD PinState;  // 0 unlocked, 1 a code must be entered
  DWORD AttemptsRemaining;
  DWORD PinFormat;  // 1 numeric
  DWORD PinLengthMax;
};
VSL_RECORD_SIZE_ALL(WWAN_PIN_STATE, kPinStateBytes);

inline constexpr DWORD kPinTypeNone = 0;
inline constexpr DWORD kPinTypePin1 = 2;
inline constexpr DWORD kPinTypePuk1 = 3;
inline constexpr DWORD kPinStateUnlocked = 0;
inline constexpr DWORD kPinStateEnter = 1;

// A PIN to enter, enable, disable or change, or a PUK with the new PIN.
struct WWAN_SET_PIN {
  DWORD PinType;
  DWORD PinOperation;  // kPinOp*
  WCHAR Pin[32];
  WCHAR NewPin[32];
};
VSL_RECORD_SIZE_ALL(WWAN_SET_PIN, kSetPinBytes);
VSL_RECORD_OFFSET_ALL(WWAN_SET_PIN, Pin, 8);
VSL_RECORD_OFFSET_ALL(WWAN_SET_PIN, NewPin, 72);

inline constexpr DWORD kPinOpEnter = 0;
inline constexpr DWORD kPinOpEnable = 1;
inline constexpr DWORD kPinOpDisable = 2;
inline constexpr DWORD kPinOpChange = 3;
inline constexpr DWORD kMaxPinChars = 8;

struct WWAN_REGISTRATION {
  DWORD RegisterState;  // kRegister*
  DWORD RegisterMode;   // 1 automatic, 2 manual
  DWORD NetworkError;
  WCHAR ProviderId[8];
  WCHAR ProviderName[24];
  DWORD DataClass;
};
VSL_RECORD_SIZE_ALL(WWAN_REGISTRATION, kRegistrationBytes);
VSL_RECORD_OFFSET_ALL(WWAN_REGISTRATION, ProviderId, 12);
VSL_RECORD_OFFSET_ALL(WWAN_REGISTRATION, ProviderName, 28);
VSL_RECORD_OFFSET_ALL(WWAN_REGISTRATION, DataClass, 76);

inline constexpr DWORD kRegisterUnknown = 0;
inline constexpr DWORD kRegisterDeregistered = 1;
inline constexpr DWORD kRegisterSearching = 2;
inline constexpr DWORD kRegisterHome = 3;
inline constexpr DWORD kRegisterRoaming = 4;
inline constexpr DWORD kRegisterDenied = 6;
inline constexpr DWORD kRegisterModeAutomatic = 1;
inline constexpr DWORD kRegisterModeManual = 2;

struct WWAN_PACKET_SERVICE {
  DWORD State;  // kPacket*
  DWORD DataClass;
};
VSL_RECORD_SIZE_ALL(WWAN_PACKET_SERVICE, kPacketServiceBytes);

inline constexpr DWORD kPacketUnknown = 0;
inline constexpr DWORD kPacketAttached = 2;
inline constexpr DWORD kPacketDetached = 4;

// The signal (also the suggestion of how often to report it).
struct WWAN_SIGNAL_STATE {
  DWORD Rssi;  // 0..31 as 27.007's +CSQ, 99 unknown
  DWORD ErrorRate;
  DWORD RssiInterval;  // seconds between reports, 0 on change only
};
VSL_RECORD_SIZE_ALL(WWAN_SIGNAL_STATE, kSignalStateBytes);

inline constexpr DWORD kRssiUnknown = 99;

// The provider list: Count providers of 64 bytes each.
struct WWAN_PROVIDER_LIST {
  DWORD Count;
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_PROVIDER_LIST, kProviderListHeaderBytes);

struct WWAN_PROVIDER {
  WCHAR ProviderId[8];
  WCHAR ProviderName[20];
  DWORD State;  // 1 home, 2 forbidden, 4 preferred, 8 visible
  DWORD DataClass;
};
VSL_RECORD_SIZE_ALL(WWAN_PROVIDER, 64);

inline constexpr DWORD kProviderHome = 0x1;
inline constexpr DWORD kProviderForbidden = 0x2;
inline constexpr DWORD kProviderVisible = 0x8;

struct WWAN_CONTEXT {
  DWORD ContextId;
  DWORD ContextType;  // 1 internet
  WCHAR AccessString[64];
  WCHAR UserName[32];
  WCHAR Password[32];  // a secret: never shown or logged
  DWORD AuthType;
};
VSL_RECORD_SIZE_ALL(WWAN_CONTEXT, kContextBytes);
VSL_RECORD_OFFSET_ALL(WWAN_CONTEXT, AccessString, 8);
VSL_RECORD_OFFSET_ALL(WWAN_CONTEXT, UserName, 136);
VSL_RECORD_OFFSET_ALL(WWAN_CONTEXT, Password, 200);

struct WWAN_CONTEXT_LIST {
  DWORD Count;
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_CONTEXT_LIST, kContextListHeaderBytes);

// --- SMS ----------------------------------------------------------------------------------

struct SMS_LOCATION {
  DWORD Index;
};
VSL_RECORD_SIZE_ALL(SMS_LOCATION, kSmsLocationBytes);

struct SMS_READ_REQUEST {
  DWORD Flag;  // kSmsRead*
  DWORD Index;
};
VSL_RECORD_SIZE_ALL(SMS_READ_REQUEST, kSmsReadRequestBytes);

inline constexpr DWORD kSmsReadIndex = 1;
inline constexpr DWORD kSmsReadFirstNew = 2;

// A message read: its text (DataSize bytes of UTF-16) follows the header.
struct SMS_READ_RESULT {
  DWORD Index;
  DWORD MessageStatus;  // kSms*
  WCHAR Address[40];
  DWORD Format;         // 1 text
  DWORD DataSize;
  DWORD DataOffset;
  DWORD Timestamp;      // seconds since 1970
};
VSL_RECORD_SIZE_ALL(SMS_READ_RESULT, kSmsReadResultHeaderBytes);
VSL_RECORD_OFFSET_ALL(SMS_READ_RESULT, Address, 8);
VSL_RECORD_OFFSET_ALL(SMS_READ_RESULT, DataSize, 92);
VSL_RECORD_OFFSET_ALL(SMS_READ_RESULT, DataOffset, 96);

inline constexpr DWORD kSmsNew = 0;
inline constexpr DWORD kSmsOld = 1;
inline constexpr DWORD kSmsSent = 3;
inline constexpr DWORD kMaxSmsAddressChars = 39;

struct SMS_SEND_REQUEST {
  WCHAR Address[40];
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(SMS_SEND_REQUEST, kSmsSendHeaderBytes);
VSL_RECORD_OFFSET_ALL(SMS_SEND_REQUEST, DataSize, 80);
VSL_RECORD_OFFSET_ALL(SMS_SEND_REQUEST, DataOffset, 84);

struct SMS_CONFIG {
  WCHAR ServiceCenter[32];
  DWORD Format;
  DWORD MaxMessages;
  DWORD Flags;
};
VSL_RECORD_SIZE_ALL(SMS_CONFIG, kSmsConfigBytes);

struct SMS_CAPS {
  DWORD Flags;
  DWORD MaxMessages;
  DWORD DataSize;
  DWORD DataOffset;
};
VSL_RECORD_SIZE_ALL(SMS_CAPS, kSmsCapsHeaderBytes);

// --- phonebooks ------------------------------------------------------------------------------

struct WWAN_PHONEBOOK_LOCATION {
  int16_t Phonebook;
  int16_t Entry;
};
VSL_RECORD_SIZE_ALL(WWAN_PHONEBOOK_LOCATION, kPhonebookLocationBytes);

struct WWAN_PHONEBOOK_ENTRY {
  int16_t Phonebook;
  int16_t Entry;
  DWORD EntryWord;
  WCHAR Number[64];  // the first text
  WCHAR Name[128];   // the second text
};
VSL_RECORD_SIZE_ALL(WWAN_PHONEBOOK_ENTRY, kPhonebookEntryBytes);
VSL_RECORD_OFFSET_ALL(WWAN_PHONEBOOK_ENTRY, Number, 8);
VSL_RECORD_OFFSET_ALL(WWAN_PHONEBOOK_ENTRY, Name, 136);

// One item of the phonebook capabilities.
struct WWAN_PHONEBOOK_CAPS_ITEM {
  DWORD Flags;  // bits 0 to 3
  DWORD Value;
  int16_t Unused;
  int16_t Entries;
  int16_t Low;
  int16_t High;
};
VSL_RECORD_SIZE_ALL(WWAN_PHONEBOOK_CAPS_ITEM, 16);

struct WWAN_PHONEBOOK_LIST {
  DWORD Common;
  DWORD Count;
  DWORD Unused;
  DWORD ItemsOffset;
};
VSL_RECORD_SIZE_ALL(WWAN_PHONEBOOK_LIST, 16);

// --- voice -------------------------------------------------------------------------------------

// Numbers (dialled, of the other party, forwarded to) and DTMF digits: at
// most 63 characters, terminated inside their 64 units.
inline constexpr DWORD kMaxDialChars = 63;

// The characters of a dial string (27.007's D command): digits, * # + A-D,
// and the pauses , P W.
inline constexpr bool IsDialChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'+' || (c >= u'A' && c <= u'D') ||
         (c >= u'a' && c <= u'd') || c == u',' || c == u'P' || c == u'p' || c == u'W' || c == u'w';
}
// A number to dial: 1 to kMaxDialChars dial-string characters.
inline constexpr bool IsDialString(std::u16string_view number) {
  if (number.empty() || number.size() > kMaxDialChars) return false;
  for (char16_t c : number)
    if (!IsDialChar(c)) return false;
  return true;
}
// The characters a DTMF tone is sent for.
inline constexpr bool IsDtmfChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || (c >= u'A' && c <= u'D');
}

struct WWAN_VOICE_DIAL {
  WCHAR Number[64];
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_DIAL, kVoiceDialBytes);

struct WWAN_VOICE_CALL_DATA {
  DWORD CallId;
  DWORD State;  // kCall*
  DWORD Kind;   // 0 in every indication of a call's state
  DWORD Direction;  // kDirectionOutgoing, kDirectionIncoming
  WCHAR Number[64];
  DWORD Unused;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_CALL_DATA, kVoiceCallDataBytes);
VSL_RECORD_OFFSET_ALL(WWAN_VOICE_CALL_DATA, Number, 16);

// Call states, as 27.007's +CLCC.
inline constexpr DWORD kCallActive = 0;
inline constexpr DWORD kCallHeld = 1;
inline constexpr DWORD kCallDialing = 2;
inline constexpr DWORD kCallAlerting = 3;
inline constexpr DWORD kCallIncoming = 4;
inline constexpr DWORD kCallWaiting = 5;
inline constexpr DWORD kCallGone = 6;  // the last indication of a call that ended
inline constexpr DWORD kMaxCallId = 10;  // ids are 1..10
// A state's name as the modem's tools show it ("gone" for any other value).
inline constexpr const char *CallStateName(DWORD state) {
  constexpr const char *kNames[] = {"active", "held", "dialing", "alerting", "incoming", "waiting"};
  return state <= kCallWaiting ? kNames[state] : "gone";
}
inline constexpr DWORD kDirectionOutgoing = 0;
inline constexpr DWORD kDirectionIncoming = 1;

struct WWAN_VOICE_CALL_LIST {
  DWORD Calls;
  DWORD Active;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_CALL_LIST, kVoiceCallListBytes);

struct WWAN_VOICE_CALL_CMD {
  DWORD CallId;
  DWORD Command;  // one kCmd* bit
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_CALL_CMD, kVoiceCallCmdBytes);

inline constexpr DWORD kCmdAnswer = 0x1;
inline constexpr DWORD kCmdHangUpAll = 0x2;
inline constexpr DWORD kCmdHangUpHeld = 0x4;
inline constexpr DWORD kCmdHangUpActive = 0x8;
inline constexpr DWORD kCmdHangUpCall = 0x10;
inline constexpr DWORD kCmdSwap = 0x20;
inline constexpr DWORD kCmdActivateCall = 0x40;
inline constexpr DWORD kCmdRetrieveHeld = 0x80;
inline constexpr DWORD kCmdTransfer = 0x100;
inline constexpr DWORD kCmdAll = 0x1FF;

struct WWAN_VOICE_SEND_DTMF {
  WCHAR Digits[64];
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_SEND_DTMF, kVoiceDtmfBytes);

inline constexpr DWORD kMaxVoiceVolume = 100;

struct WWAN_VOICE_SETTINGS {
  DWORD Commands;
  DWORD Volume;
  DWORD Mute;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_SETTINGS, kVoiceSettingsBytes);

struct WWAN_VOICE_FORWARDING {
  DWORD Status;
  DWORD Reason;
  DWORD Unused;
  WCHAR Number[64];
  DWORD Time;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_FORWARDING, kVoiceForwardingBytes);
VSL_RECORD_OFFSET_ALL(WWAN_VOICE_FORWARDING, Number, 12);
VSL_RECORD_OFFSET_ALL(WWAN_VOICE_FORWARDING, Time, 140);

// The forwarding asked for: its reason (27.007's +CCFC reasons).
struct WWAN_VOICE_FORWARDING_GET {
  DWORD Zero;
  DWORD Reason;  // kForward*
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_FORWARDING_GET, kVoiceForwardingGetBytes);

inline constexpr DWORD kForwardUnconditional = 0;
inline constexpr DWORD kForwardBusy = 1;
inline constexpr DWORD kForwardNoReply = 2;
inline constexpr DWORD kForwardNotReachable = 3;
inline constexpr DWORD kForwardAll = 4;
inline constexpr DWORD kForwardAllConditional = 5;
inline constexpr DWORD kForwardReasons = 6;

// Call waiting: the answer's status (1 on, 0 off) and the mode set (0 on,
// 1 off: the library sends 1 to switch it off).
struct WWAN_VOICE_WAITING_RESULT {
  DWORD Status;
  DWORD Unused;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_WAITING_RESULT, kVoiceWaitingBytes);

struct WWAN_VOICE_WAITING_SET {
  DWORD Mode;  // kWaitingOn, kWaitingOff
  DWORD Zero;
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_WAITING_SET, kVoiceWaitingBytes);

inline constexpr DWORD kWaitingOn = 0;
inline constexpr DWORD kWaitingOff = 1;

// Caller id: the query carries kCallerIdQuery; the answer's last three words
// are the ones the library gives on (27.007's +CLIR setting and status, and
// whether the other party's number is presented, +CLIP).
inline constexpr DWORD kCallerIdQuery = 4;
struct WWAN_VOICE_CALLER_ID_RESULT {
  DWORD Unused[3];
  DWORD Restriction;   // the own number: 0 as subscribed, 1 withheld, 2 shown (what a set gives)
  DWORD Provisioned;   // 27.007's +CLIR status: 1 permanent, 3 withheld by default, 4 shown by default
  DWORD Presentation;  // 1: the other party's number is presented
};
VSL_RECORD_SIZE_ALL(WWAN_VOICE_CALLER_ID_RESULT, kVoiceCallerIdResultBytes);
VSL_RECORD_OFFSET_ALL(WWAN_VOICE_CALLER_ID_RESULT, Restriction, 12);
inline constexpr DWORD kMaxCallerIdRestriction = 2;

// --- the audio driver of voice calls ----------------------------------------------------------

inline constexpr WCHAR kAudioStreamName[] = u"WAV1:";
inline constexpr DWORD IOCTL_WAV_VOICE_ROUTE = 0x262813u;   // 4 bytes: 1 route, 0 stop
inline constexpr DWORD IOCTL_WAV_VOICE_VOLUME = 0x262817u;  // 4 bytes: percent, 0..100
inline constexpr DWORD kAudioRouteOff = 0;
inline constexpr DWORD kAudioRouteOn = 1;

// --- registry ------------------------------------------------------------------------------------

inline constexpr WCHAR kRegistryKey[] = u"SOFTWARE\\Solvane\\WWAN";
inline constexpr WCHAR kAccessFlagsValue[] = u"AccessFlags";
inline constexpr WCHAR kMiniportNameValue[] = u"MiniportName";
inline constexpr WCHAR kGlobalFlagsValue[] = u"GlobalFlags";
inline constexpr DWORD kAccessSetPin = 0x1;
inline constexpr DWORD kAccessSetRegisterState = 0x2;
inline constexpr DWORD kAccessSetContexts = 0x4;
inline constexpr DWORD kGlobalFlagVoice = 0x200;

}  // namespace vsl::proto::wwan
