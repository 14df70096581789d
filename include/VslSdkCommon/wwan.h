// The cellular modem (WWAN): its request layer over the user-mode I/O
// channel "UIO2:", indications to one listener, the access flags and the
// texts of both status vocabularies.
//
// Every request returns a WwanRequestStatus (0 made, 1 not issued, 2 not
// initialized, 3 driver missing or incompatible, 4 bad parameter, 5 bad
// event, 6 no memory, 7 buffer too small, 8 wrong driver state, 9 access flag
// not set, 10 not supported); the modem's own answer is the result code in
// the caller's WWanRequestParameters.
//
// An asynchronous request (an event in the parameters) returns at once; the
// answer is written into the caller's records and the result code set, then
// the event is signalled, once. Keep the records (and the parameters) alive
// until the event is signalled: nothing is written after it. A request the
// modem does not answer within the request timeout (HKLM
// "SOFTWARE\Solvane\WWAN" "RequestTimeoutMs", default 120000) completes with
// result code 2; one without an event returns 1 at the timeout. Shutdown and
// the adapter's closing complete every pending request with result code 2.
//
// The modem's records are given by size; their fields are the miniport's
// (the protocol header vslproto/wwan.h writes them out). Answers of variable
// size are handed out in one malloc block (header, then the data, the
// header's offset field rewritten to the header's length) that the caller
// releases with free.
#pragma once

#include <cstdint>

#include "VslSdkCommon/sdk_types.h"

// The records, as blocks of their size.
struct _WWAN_DEVICE_CAPS { DWORD words[56]; };     // 224 bytes
struct _WWAN_READY_STATE { DWORD words[36]; };     // 144-byte header; data may follow
struct _WWAN_PIN_STATE { DWORD words[5]; };        // 20
struct _WWAN_SET_PIN { DWORD words[34]; };         // 136; holds a PIN: cleared once sent
struct _WWAN_PROVIDER_LIST { DWORD words[3]; };    // 12-byte header; data may follow
struct _WWAN_REGISTRATION { DWORD words[20]; };    // 80
struct _WWAN_PACKET_SERVICE { DWORD words[2]; };   // 8
struct _WWAN_SIGNAL_STATE { DWORD words[3]; };     // 12
struct _WWAN_CONTEXT_LIST { DWORD words[3]; };     // 12-byte header, then the contexts
struct _WWAN_CONTEXT { DWORD words[67]; };         // 268
struct SMS_CAPS { DWORD words[4]; };               // 16-byte header; data may follow
struct SMS_LOCATION { DWORD words[1]; };           // 4
struct SMS_READ_REQUEST { DWORD words[2]; };       // 8
struct SMS_READ_RESULT { DWORD words[26]; };       // 104-byte header; the message follows
struct SMS_SEND_REQUEST { DWORD words[22]; };      // 88-byte header; the message follows
struct SMS_CONFIG { DWORD words[19]; };            // 76

// Phonebooks: a location, an entry, the capabilities (a 16-byte header, then
// 16-byte items) and an entry list as ReadPhonebookEntryList leaves it.
struct WWAN_PHONEBOOK_LOCATION {
  int16_t phonebook;
  int16_t entry;
};
struct WWAN_PHONEBOOK_ENTRY {
  int16_t phonebook;
  int16_t entry;
  DWORD entryWord;
  WCHAR firstText[64];    // at most 63 characters
  WCHAR secondText[128];  // at most 127 characters
};
struct WWAN_PHONEBOOK_LIST { DWORD words[4]; };
struct WWAN_PHONEBOOK_ENTRY_LIST {
  WWAN_PHONEBOOK_ENTRY *entries;  // one malloc block (free), or null
  DWORD count;
};

// Voice calls. Texts are terminated inside their fields (at most 63
// characters); words the library neither fills nor reads are the modem's.
struct WWAN_VOICE_DIAL {
  WCHAR number[64];
};
struct WWAN_VOICE_CALL_DATA {
  DWORD callId;
  DWORD state;  // 0 active, 1 held, 2 dialing, 3 alerting, 4 incoming, 5 waiting; else gone
  DWORD kind;   // 0 in every indication of a call's state
  DWORD word3;
  WCHAR number[64];  // the other party's
  DWORD word36;
};
struct WWAN_VOICE_CALL_CMD {
  DWORD callId;   // 0 for commands that name no call
  DWORD command;  // one bit: 0x1 answer ... 0x100 transfer
};
struct WWAN_VOICE_SEND_DTMF {
  WCHAR digits[64];
};
struct WWAN_VOICE_CALL_LIST {
  DWORD calls;   // bit n: call n exists
  DWORD active;  // bit n: call n is active
};
struct WWAN_VOICE_VOLUME {
  DWORD volume;  // 0 to 100
};
struct WWAN_VOICE_MUTE {
  DWORD mute;
};
struct WWAN_VOICE_SETTINGS {
  DWORD commands;  // the commands the modem supports
  DWORD volume;
  DWORD mute;
};
struct WWAN_VOICE_FORWARDING_GET {
  DWORD zero;
  DWORD reason;
};
struct WWAN_VOICE_FORWARDING_GET_RESULT {
  DWORD status;
  DWORD reason;
  DWORD zero;
  WCHAR number[64];
  DWORD time;
};
struct WWAN_VOICE_FORWARDING_SET {  // as the result: the word at 8 is written 0
  DWORD status;
  DWORD reason;
  DWORD zero;
  WCHAR number[64];
  DWORD time;
};
struct WWAN_VOICE_WAITING_GET {
  DWORD zero;
};
struct WWAN_VOICE_WAITING_GET_RESULT {
  DWORD status;
  DWORD word1;
};
struct WWAN_VOICE_WAITING_SET {
  DWORD mode;
  DWORD zero;
};
struct WWAN_VOICE_CALLER_ID_GET {
  DWORD value;  // 4
};
struct WWAN_VOICE_CALLER_ID_GET_RESULT {
  DWORD words[6];
};
struct WWAN_VOICE_CALLER_ID_SET {
  DWORD value;
};

#define WWAN_MAX_SMS_BYTES 576u
#define WWAN_MAX_CONTEXTS 16u

namespace VantorSolvane {
namespace WWAN {

struct WWanRequestParameters {
  HANDLE event;       // the completion event, or null for a request that waits
  DWORD resultCode;   // the modem's result code
};

// The class binding library's listener; every operation does nothing here.
class VSL_API IndicationsListener {
 public:
  virtual ~IndicationsListener();
  virtual void OnReadyState(const _WWAN_READY_STATE *state);
  virtual void OnSignalState(const _WWAN_SIGNAL_STATE *state);
  virtual void OnPinState(const _WWAN_PIN_STATE *state);
  virtual void OnRegisterState(const _WWAN_REGISTRATION *state);
  virtual void OnPacketService(const _WWAN_PACKET_SERVICE *state);
  virtual void OnNewSmsMessage(const SMS_LOCATION *location);
  virtual void OnStatusWanLineUp();
  virtual void OnStatusWanLineDown();
  virtual void OnStatusClosingIndicated();
};

}  // namespace WWAN

namespace WWANImpl {

using WWAN::WWanRequestParameters;

// The listener of the request layer. Its operations run on the layer's
// reader thread; while one runs, no other answer is read.
class VSL_API IndicationsListener {
 public:
  virtual ~IndicationsListener();
  virtual void OnReadyState(const _WWAN_READY_STATE *state);  // header and data, as an answer
  virtual void OnSignalState(const _WWAN_SIGNAL_STATE *state);
  virtual void OnPinState(const _WWAN_PIN_STATE *state);
  virtual void OnRegisterState(const _WWAN_REGISTRATION *state);
  virtual void OnPacketService(const _WWAN_PACKET_SERVICE *state);
  virtual void OnNewSmsMessage(const SMS_LOCATION *location);
  virtual void OnStatusWanLineUp();
  virtual void OnStatusWanLineDown();
  virtual void OnStatusClosingIndicated();
};

class VSL_API WirelessWANImpl {
 public:
  WirelessWANImpl() = delete;

  // Opens the channel (0 also when it is open already); 1 when "UIO2:" does
  // not open, 3 when the adapter is not listed.
  static DWORD Initialize();
  static DWORD Shutdown();

  static DWORD GetCurrentAccessFlags(DWORD &flags);
  static DWORD SetCurrentAccessFlags(DWORD flags);

  // Null removes the listener. Returns once the reader is out of the old one.
  static void SetIndicationsListener(IndicationsListener *listener);
  static void SetIndicationsState(bool enabled);

  static DWORD GetDeviceCaps(_WWAN_DEVICE_CAPS **caps);
  static DWORD GetDriverVersion(int &major, int &minor);
  static DWORD GetSmsCaps(SMS_CAPS **caps);
  // True when the driver is newer than 1.10002: each request gets its own id.
  static bool WWANDrv_IsUniqueOIDSupported();

  static DWORD GetReadyState(WWanRequestParameters &params, _WWAN_READY_STATE **state);
  static DWORD GetPinState(WWanRequestParameters &params, _WWAN_PIN_STATE &state);
  static DWORD SetPin(WWanRequestParameters &params, const _WWAN_SET_PIN &pin);
  static DWORD GetAvailableNetworks(WWanRequestParameters &params, _WWAN_PROVIDER_LIST **list);
  static DWORD GetRegisterState(WWanRequestParameters &params, _WWAN_REGISTRATION &state);
  static DWORD SetRegisterState(WWanRequestParameters &params, const _WWAN_REGISTRATION &state);
  static DWORD GetPacketService(WWanRequestParameters &params, _WWAN_PACKET_SERVICE &state);
  static DWORD SetSignalSuggestion(WWanRequestParameters &params, const _WWAN_SIGNAL_STATE &suggestion);
  // The list is one block: the header (count, size, offset) and its contexts.
  static DWORD SetProvisionedContexts(WWanRequestParameters &params, const _WWAN_CONTEXT_LIST &list);
  static DWORD ReadSms(WWanRequestParameters &params, const SMS_READ_REQUEST &request, SMS_READ_RESULT **result);
  static DWORD DeleteSms(WWanRequestParameters &params, const SMS_LOCATION &location);
  // The request is one block: the header, then the message its size field says.
  static DWORD SendSms(WWanRequestParameters &params, const SMS_SEND_REQUEST &request);
  static DWORD GetSmsConfiguration(WWanRequestParameters &params, SMS_CONFIG &config);
  static DWORD SetSmsConfiguration(WWanRequestParameters &params, const SMS_CONFIG &config);

  // Needs a driver that gives each request its own id (3 otherwise). The
  // block holds the answer as it came: the header and its items.
  static DWORD GetPhonebookCaps(WWanRequestParameters &params, WWAN_PHONEBOOK_LIST **list);
  // Reads the entry the first 4 bytes of `entry` name into `entry`.
  static DWORD ReadPhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_ENTRY &entry);
  static DWORD DeletePhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_LOCATION &location);
  static DWORD WritePhonebookEntry(WWanRequestParameters &params, WWAN_PHONEBOOK_ENTRY &entry);
  // Every entry of one phonebook, in one block; the caller frees list.entries.
  static DWORD ReadPhonebookEntryList(WWanRequestParameters &params, unsigned phonebook,
                                      WWAN_PHONEBOOK_ENTRY_LIST &list);

  // Voice calls. VoiceGetCallStatus (the call id filled in) and
  // VoiceGetSettings are synchronous and take no parameters record.
  static DWORD VoiceDial(WWanRequestParameters &params, WWAN_VOICE_DIAL &dial, WWAN_VOICE_CALL_DATA &call);
  static DWORD VoiceCallCmd(WWanRequestParameters &params, WWAN_VOICE_CALL_CMD &command);
  static DWORD VoiceCallSendDtmf(WWanRequestParameters &params, WWAN_VOICE_SEND_DTMF &digits);
  static DWORD VoiceGetCallList(WWanRequestParameters &params, WWAN_VOICE_CALL_LIST &list);
  static DWORD VoiceGetCallStatus(WWAN_VOICE_CALL_DATA &call);
  static DWORD VoiceSetVolume(WWanRequestParameters &params, WWAN_VOICE_VOLUME &volume);
  static DWORD VoiceSetMute(WWanRequestParameters &params, WWAN_VOICE_MUTE &mute);
  static DWORD VoiceGetSettings(WWAN_VOICE_SETTINGS &settings);
  static DWORD VoiceGetForwarding(WWanRequestParameters &params, WWAN_VOICE_FORWARDING_GET &request,
                                  WWAN_VOICE_FORWARDING_GET_RESULT &result);
  static DWORD VoiceSetForwarding(WWanRequestParameters &params, WWAN_VOICE_FORWARDING_SET &forwarding);
  static DWORD VoiceGetWaiting(WWanRequestParameters &params, WWAN_VOICE_WAITING_GET &request,
                               WWAN_VOICE_WAITING_GET_RESULT &result);
  static DWORD VoiceSetWaiting(WWanRequestParameters &params, WWAN_VOICE_WAITING_SET &waiting);
  static DWORD VoiceGetCallerId(WWanRequestParameters &params, WWAN_VOICE_CALLER_ID_GET &request,
                                WWAN_VOICE_CALLER_ID_GET_RESULT &result);
  static DWORD VoiceSetCallerId(WWanRequestParameters &params, WWAN_VOICE_CALLER_ID_SET &callerId);
};

}  // namespace WWANImpl
}  // namespace VantorSolvane

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VantorSolvane::WWAN::WWanRequestParameters WWanRequestParameters;

// The SIM's id: at most chars - 1 characters (and at most 32), terminated.
VSL_API DWORD wwan_GetSIMID(WWanRequestParameters *params, WCHAR *buffer, int chars);

// The text and .NET exception type name of a modem result code, each cut to
// its buffer and terminated (the same rules as WWANRequestStatusToString).
VSL_API void WWANResultCodeToString(unsigned code, WCHAR *message, unsigned messageChars, WCHAR *typeName,
                                    unsigned typeNameChars);

// The .NET binding's functions: the member functions above with pointers.
VSL_API DWORD InitializeNative(void);
VSL_API DWORD ShutdownNative(void);
VSL_API DWORD GetCurrentAccessFlagsNative(DWORD *flags);
VSL_API DWORD SetCurrentAccessFlagsNative(DWORD flags);
VSL_API void SetIndicationsStateNative(bool enabled);
VSL_API DWORD GetDriverVersionNative(int *major, int *minor);
VSL_API DWORD GetDeviceCapsNative(_WWAN_DEVICE_CAPS *caps);
VSL_API DWORD GetPinStateNative(WWanRequestParameters *params, _WWAN_PIN_STATE *state);
VSL_API DWORD GetRegisterStateNative(WWanRequestParameters *params, _WWAN_REGISTRATION *state);
VSL_API DWORD GetPacketServiceNative(WWanRequestParameters *params, _WWAN_PACKET_SERVICE *state);
VSL_API DWORD SetSignalSuggestionNative(WWanRequestParameters *params, const _WWAN_SIGNAL_STATE *suggestion);
VSL_API DWORD DeleteSmsNative(WWanRequestParameters *params, const SMS_LOCATION *location);
VSL_API DWORD GetSmsConfigurationNative(WWanRequestParameters *params, SMS_CONFIG *config);
VSL_API DWORD SetPinNative(WWanRequestParameters *params, const _WWAN_SET_PIN *pin);
VSL_API DWORD SetRegisterStateNative(WWanRequestParameters *params, const _WWAN_REGISTRATION *state);
VSL_API DWORD SetSmsConfigurationNative(WWanRequestParameters *params, const SMS_CONFIG *config);
// Header and data into the caller's two buffers: the header's size field says
// how much room the data buffer has; at most that much is copied, and the
// header's size field then says how much was.
VSL_API DWORD GetReadyStateNative(WWanRequestParameters *params, _WWAN_READY_STATE *header, BYTE *data);
VSL_API DWORD GetAvailableNetworksNative(WWanRequestParameters *params, _WWAN_PROVIDER_LIST *header, BYTE *data);
VSL_API DWORD GetSmsCapsNative(SMS_CAPS *header, BYTE *data);
VSL_API DWORD ReadSmsNative(WWanRequestParameters *params, const SMS_READ_REQUEST *request, SMS_READ_RESULT *header,
                            BYTE *data);
// A message over WWAN_MAX_SMS_BYTES gives 4 and sends nothing.
VSL_API DWORD SendSmsNative(WWanRequestParameters *params, const SMS_SEND_REQUEST *header, const BYTE *message);
// At most WWAN_MAX_CONTEXTS contexts are sent.
VSL_API DWORD SetProvisionedContextsNative(WWanRequestParameters *params, const _WWAN_CONTEXT_LIST *header,
                                           const _WWAN_CONTEXT *contexts);

// Phonebooks for the .NET binding: heap objects behind opaque handles, each
// released with WWANFreeHandle. A handle that is not a live object of the
// right kind gives 4. Requests are synchronous; the modem's result code goes
// to *result.
//
// WWANGetPhonebooks / WWANGetPhonebookEntries copy at most maxCount - 1
// handles, each followed by a null; those that do not fit are freed.
VSL_API DWORD WWANGetPhonebooks(void **handles, int maxCount, DWORD *result);
VSL_API DWORD WWANGetPhonebookEntries(void *phonebook, void **handles, int maxCount, DWORD *result);
// Writes a new entry into the first free slot; *entryOut gets its handle at
// once. Without a free slot the result is 0x10E ("The phonebook is full").
VSL_API DWORD WWANAddNewPhonebookEntry(void *phonebook, void **entryOut, const WCHAR *secondText,
                                       const WCHAR *firstText, DWORD *result);
VSL_API DWORD WWANDeletePhonebookEntry(void *phonebook, void *entry, DWORD *result);
// Phonebook attributes 0 to 9 (4, 1 or 2 bytes); entry attributes 0 and 1
// (texts into 260 units), 2 (u32), 3 and 4 (i16, read only).
VSL_API DWORD WWANPhonebookGetAttribute(unsigned attribute, void *phonebook, void *out);
VSL_API DWORD WWANPhonebookEntryGetAttribute(unsigned attribute, void *entry, void *out);
VSL_API DWORD WWANPhonebookEntrySetAttribute(unsigned attribute, void *entry, const void *value, DWORD *result);
VSL_API DWORD WWANCopyPrivatePhonebookInformation(void *phonebook, void **copyOut);
VSL_API DWORD WWANCopyPrivatePhonebookEntryInformation(void *entry, void **copyOut);
VSL_API void WWANFreeHandle(void *handle);

// Voice calls for the .NET binding. A call handle holds only its call id (the
// call's state is the modem's, read on demand) and is released with
// WWANFreeHandle. The first of these calls after InitializeNative makes the
// voice call manager (the modem's ready state must carry voice and
// "GlobalFlags" bit 0x200 be set; else result 6 or status 10); Shutdown ends
// it, with its event queues. Requests are synchronous; the modem's result
// code goes to *result, and a call-control function stops at the first
// nonzero one. A command the modem does not list as supported is not sent:
// result 21, status 0. Numbers and digits are cut at 63 characters.
VSL_API DWORD WWANVoiceDialNumber(void **callOut, DWORD *callIdOut, const WCHAR *number, DWORD *result);
VSL_API DWORD WWANCreateVoiceCallInternal(void **callOut, DWORD callId);
VSL_API DWORD WWANCopyPrivateVoiceCallInformation(void *call, void **copyOut);
VSL_API DWORD WWANVoiceHangUp(void *call, DWORD *result);
VSL_API DWORD WWANVoiceAnswer(void *call, DWORD *result);
VSL_API DWORD WWANVoiceRejectIncoming(void *call, DWORD *result);
VSL_API DWORD WWANVoiceActivateAndHoldOthers(void *call, DWORD *result);
VSL_API DWORD WWANVoiceGetStatus(void *call, DWORD *stateOut);
// The other party's number into 64 units, terminated.
VSL_API DWORD WWANVoiceGetOtherPartyCallerId(void *call, WCHAR *buffer);
VSL_API DWORD WWANVoiceSendDTMF(const WCHAR *digits, DWORD *result);
VSL_API DWORD WWANVoiceHangUpAll(DWORD *result);
VSL_API DWORD WWANVoiceHangUpHeld(DWORD *result);
VSL_API DWORD WWANVoiceHangUpActive(DWORD *result);
VSL_API DWORD WWANVoiceHoldActive(DWORD *result);
VSL_API DWORD WWANVoiceSwapHeldAndActive(DWORD *result);
// 8 with a held call, none active and one waiting.
VSL_API DWORD WWANVoiceRetrieveHeld(DWORD *result);
VSL_API DWORD WWANVoiceTransfer(DWORD *result);
VSL_API DWORD WWANVoiceGetVolume(DWORD *volumeOut);
// 8 unless a call is in progress; the volume is cut to 100 for the modem and
// the audio path ("WAV1:").
VSL_API DWORD WWANVoiceSetVolume(const DWORD *volume, DWORD *result);
VSL_API DWORD WWANVoiceGetMute(DWORD *muteOut);
VSL_API DWORD WWANVoiceSetMute(DWORD mute, DWORD *result);
VSL_API DWORD WWANVoiceGetCallWaiting(DWORD *statusOut, DWORD *result);
VSL_API DWORD WWANVoiceSetCallWaiting(DWORD enable, DWORD *result);
VSL_API DWORD WWANVoiceGetCallerIdStatus(DWORD *out1, DWORD *out2, DWORD *out3, DWORD *result);
VSL_API DWORD WWANVoiceSetOwnCallerId(DWORD value, DWORD *result);
// *reason in and out; the number into 64 units, terminated.
VSL_API DWORD WWANVoiceGetForwardingData(DWORD *reason, DWORD *statusOut, WCHAR *numberBuffer, DWORD *timeOut,
                                         DWORD *result);
// A time below 0 gives 4.
VSL_API DWORD WWANVoiceSetForwardingData(const WCHAR *number, DWORD reason, DWORD status, int time, DWORD *result);
// Call records (WWAN_VOICE_CALL_DATA, 148 bytes) of one call, or of every
// call, into a message queue whose read end *queueOut receives. A record the
// queue cannot take is dropped for that queue; a queue whose reader has gone
// is closed and forgotten.
VSL_API DWORD WWANVoiceStartReceivingEvents(HANDLE *queueOut, DWORD callId, bool allCalls, DWORD *result);
// Closes both ends of the queue (0 also when it is not one of ours).
VSL_API DWORD WWANVoiceStopReceivingEvents(HANDLE queue);
// Waits without a time limit for the next record; 5 when the queue is 0 or
// INVALID_HANDLE_VALUE or the read fails (the queue was closed).
VSL_API DWORD WWANVoiceWaitForEvent(HANDLE queue, WWAN_VOICE_CALL_DATA *callDataOut);

// The .NET indication pump: the listener becomes an adapter that holds each
// indication until FinishedDataCopyNative. Kinds 0x401 to 0x409 follow the
// listener's operations in order (0x400 + slot).
VSL_API void SetIndicationsListenerNative(void);
VSL_API unsigned WaitForIndicationNative(void);
VSL_API const void *GetIndicationDataPointerNative(void);
VSL_API unsigned GetIndicationDataSizeNative(void);
VSL_API void FinishedDataCopyNative(void);
VSL_API void StopWaitingForIndicationNative(void);

#ifdef __cplusplus
}  // extern "C"
#endif
