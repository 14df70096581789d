// The request layer's channel to "UIO2:": the open channel, the submit of
// asynchronous requests with their pending list, synchronous queries, and
// the reader thread that completes requests and hands indications on.
#pragma once

#include <cstddef>

#include "VslSdkCommon/wwan.h"
#include "common/platform.h"

namespace vsl::wwan {

using VantorSolvane::WWAN::WWanRequestParameters;

// WwanRequestStatus values.
enum Status : DWORD {
  kMade = 0,
  kNotIssued = 1,
  kNotInitialized = 2,
  kDriverMissing = 3,
  kBadParameter = 4,
  kBadEvent = 5,
  kNoMemory = 6,
  kBufferTooSmall = 7,
  kWrongState = 8,
  kAccessDenied = 9,
  kNotSupported = 10,
};

// A Win32 error of the channel as a status; 0 stays 0.
DWORD StatusOfError(DWORD error);
// The same for a call that failed: never 0, also when no last error was set.
DWORD StatusOfFailure(DWORD error);

// Where a completion puts its answer.
struct AnswerTarget {
  enum class Kind { None, Fixed, Block, Split, Text, Caps, List };
  Kind kind = Kind::None;
  void *out = nullptr;      // Fixed: the caller's record; Split: the caller's header
  DWORD outSize = 0;        // Fixed: its size; Split: the header's size
  void **block = nullptr;   // Block: receives the malloc block (null first)
  BYTE *data = nullptr;     // Split: the caller's data buffer
  DWORD dataRoom = 0;       // Split: its size
  WCHAR *text = nullptr;    // Text: the caller's buffer
  DWORD textChars = 0;      // Text: its size in characters, at least 1
  WWAN_PHONEBOOK_ENTRY_LIST *list = nullptr;  // List: receives {block, count}
};

// One asynchronous request: OID, its input (copied into the submit block),
// where the answer goes, and the access flag it needs (0 for none).
DWORD Submit(WWanRequestParameters &params, DWORD oid, const void *input, DWORD inputSize, const AnswerTarget &target,
             DWORD accessFlag = 0);

// A synchronous query: the answer's bytes into `answer` (room bytes), its
// size into *size. Statuses as Submit's.
DWORD Query(DWORD oid, void *answer, DWORD room, DWORD *size);
// The same, the query record's data starting as `answer` holds it (its first
// word is the query's input, a call id). A failed request leaves in *error
// its last error and in `answer` whatever the driver wrote (room bytes).
DWORD QueryInPlace(DWORD oid, void *answer, DWORD room, DWORD *size, DWORD *error);

// An answer of a fixed record into the caller's `record`.
template <class Record>
AnswerTarget FixedAnswer(Record &record) {
  AnswerTarget t;
  t.kind = AnswerTarget::Kind::Fixed;
  t.out = &record;
  t.outSize = sizeof record;
  return t;
}

// True while the channel is open.
bool IsOpen();

// Reads "AccessFlags": false when the key cannot be opened.
bool ReadAccessFlags(DWORD *flags);

// Copies a variable answer (header of headerBytes with its size field at
// sizeField and offset field at offsetField, inside `answer` of `size`
// bytes) into a malloc block with the data right behind the header and the
// offset rewritten. Null when the answer's fields do not fit it, or no memory.
void *CopyVariable(const BYTE *answer, DWORD size, DWORD headerBytes, DWORD sizeField, DWORD offsetField);

// Tests: the request timeout in milliseconds (0: the registry's or the default).
void SetRequestTimeoutForTests(DWORD milliseconds);

// The reader's stop event while it runs (null otherwise), so a listener that
// holds the reader can end its wait when the channel closes.
HANDLE ReaderStopEvent();

// Voice indications go to this sink when one is installed (the voice call
// manager); it runs on the reader thread.
class VoiceSink {
 public:
  virtual void OnVoiceIndication(const BYTE *data, DWORD size) = 0;

 protected:
  ~VoiceSink() = default;
};
// Installs only when none is installed; false otherwise. Once Remove
// returns, the reader is out of the sink.
bool InstallVoiceSink(VoiceSink *sink);
void RemoveVoiceSink(VoiceSink *sink);

// Ends the voice call manager of this opening of the channel (its sink, its
// suspend guard, its event queues): run by the channel's closing, after the
// reader has gone or on the reader as it ends (voice.cpp).
void EndVoiceCalls();
// Tests: whether the voice call manager's call-active event is set.
bool VoiceCallActiveForTests();

}  // namespace vsl::wwan
