/*
 * Opens the WWAN driver's device, sends it requests and matches the messages it queues back to the
 * callers. Submit lists a Pending record, then sends; the reader thread takes the completion from
 * the queue, copies the answer to the AnswerTarget, writes the result and signals the event.
 * Unlinking a record under pendingLock hands over its ownership, so a completion, a timeout and a
 * close cannot both finish it. Queries bypass the list and get their answer within the call.
 * OpenChannel comes first; closing ends on the thread that joined the reader, or on the reader
 * itself when a listener asked for it.
 */
#include "wwan/channel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/critical_section.h"
#include "common/handle.h"
#include "common/reg_key.h"
#include "common/secret.h"
#include "vslproto/wwan.h"
#include "wwan/listener_dispatch.h"

namespace vsl::wwan {
namespace {

namespace pw = vsl::proto::wwan;
using common::CriticalSection;
using common::ScopedLock;

// Two minutes, used when the registry value is absent or 0.
constexpr DWORD kDefaultTimeoutMs = 120000;
constexpr WCHAR kTimeoutValue[] = u"RequestTimeoutMs";

// The event of a request waiting for another to go.
struct Gate {
  // Borrowed: the waiting Submit owns the handle and takes it out of the list before closing it.
  HANDLE event;
};

// One request waiting for its completion. Whoever takes it off the list
// (the reader, the timeout, Shutdown, or the caller that gave up) owns it:
// only that one writes the caller's records, sets the result and signals.
struct Pending {
  DWORD oid = 0;
  // The OID itself, or a number from nextId when ids are unique; completions are matched on this
  // alone.
  DWORD id = 0;
  DWORD *result = nullptr;  // the caller's result code
  HANDLE event = nullptr;   // signalled once, after everything is written
  // A sync request is timed by its own caller, so the reader's deadline scan skips it.
  bool sync = false;
  AnswerTarget target;
  // In GetTickCount time, which wraps; compare it only through Due.
  DWORD deadline = 0;
  // Events of requests of the same OID waiting for this one to go (drivers
  // whose request id is the OID).
  std::vector<Gate> gated;
  // List answers: the entries collected so far (malloc, kPhonebookEntryBytes each).
  BYTE *items = nullptr;
  // Both count and capacity are in entries, not bytes.
  DWORD count = 0;
  DWORD capacity = 0;

  Pending() = default;
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;
  ~Pending() { std::free(items); }

  // Grows by doubling: 8, 16, 32 entries. When realloc fails, the old block and count stay as they
  // were and the destructor still frees them.
  bool Append(const BYTE *entry) {
    if (count == capacity) {
      const DWORD next = capacity == 0 ? 8 : capacity * 2;
      void *grown = std::realloc(items, std::size_t{next} * pw::kPhonebookEntryBytes);
      if (grown == nullptr) return false;
      items = static_cast<BYTE *>(grown);
      capacity = next;
    }
    std::memcpy(items + std::size_t{count} * pw::kPhonebookEntryBytes, entry, pw::kPhonebookEntryBytes);
    ++count;
    return true;
  }
};

// The shown code takes lock and pendingLock one after the other, never nested; keep it so, or a
// fixed order between them becomes necessary.
struct Channel {
  CriticalSection lock;  // the channel's handles; held across every request sent
  bool open = false;
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE queue = nullptr;
  DWORD registration = 0;
  HANDLE stop = nullptr;    // manual reset: the reader ends
  HANDLE rescan = nullptr;  // auto reset: the reader recomputes its deadline
  HANDLE thread = nullptr;
  DWORD readerId = 0;
  bool readerCloses = false;  // Shutdown ran on the reader: it closes the rest itself
  WCHAR adapter[pw::kMaxAdapterNameChars + 1] = {};
  // False means the OID serves as request id, and Submit then lets only one request per id be
  // pending at a time.
  std::atomic<bool> unique{false};
  std::atomic<DWORD> nextId{0};
  // Atomic because Submit reads it without taking lock.
  std::atomic<DWORD> timeoutMs{kDefaultTimeoutMs};
  // 0 means no override; it outlives a close and applies again at the next OpenChannel.
  DWORD testTimeoutMs = 0;

  CriticalSection pendingLock;  // held only to add, find or remove a record
  std::vector<Pending *> pending;

  // Held while the sink runs, which is what lets RemoveVoiceSink wait for the reader to leave it.
  CriticalSection voiceLock;
  VoiceSink *voice = nullptr;
};

Channel &TheChannel() {
  // Never destroyed: a thread of an application may still ask at unload.
  static Channel *const channel = new Channel();
  return *channel;
}

// The signed difference survives the tick counter's wrap: now 5 and deadline 0xFFFFFFF0 give 21,
// so due; the reverse gives -21, not yet due. It holds while the two lie less than 2^31 ms apart.
bool Due(DWORD now, DWORD deadline) { return static_cast<LONG>(now - deadline) >= 0; }

// Takes p off the list (under pendingLock) and wakes what waited for it to go.
void UnlinkLocked(Channel &c, Pending *p) {
  c.pending.erase(std::remove(c.pending.begin(), c.pending.end(), p), c.pending.end());
  // The events are still valid here, since a waiter removes its gate under the same lock before
  // closing the handle.
  for (const Gate &g : p->gated) SetEvent(g.event);
  p->gated.clear();
}

// Compares addresses only and never reads through p, because a completion may already have deleted
// the record.
bool Listed(const Channel &c, const Pending *p) {
  return std::find(c.pending.begin(), c.pending.end(), p) != c.pending.end();
}

// Takes the caller's own record back off the list: true when it was still
// there (the caller owns it now), false when a completion has taken it and
// is about to signal.
bool TakeBack(Channel &c, Pending *p) {
  ScopedLock lock(c.pendingLock);
  if (!Listed(c, p)) return false;
  UnlinkLocked(c, p);
  return true;
}

// Sets the result, signals the caller once and lets the record go.
void Finish(Pending *p, DWORD result) {
  // A failed list without a block reports zero entries, so pointer and count agree.
  if (p->target.kind == AnswerTarget::Kind::List && result != 0 && p->target.list->entries == nullptr)
    p->target.list->count = 0;
  *p->result = result;
  // Kept aside because the record goes before the signal. The signal comes last: once it is set,
  // the caller may return and its result and buffers may vanish.
  const HANDLE event = p->event;
  delete p;
  SetEvent(event);
}

void CompleteAll(Channel &c, DWORD result) {
  std::vector<Pending *> all;
  {
    ScopedLock lock(c.pendingLock);
    // Works on a copy, as UnlinkLocked erases from the list being walked. Finish then runs outside
    // the lock on records nobody else can reach.
    all = c.pending;
    for (Pending *p : all) UnlinkLocked(c, p);
  }
  for (Pending *p : all) Finish(p, result);
}

// --- the reader -----------------------------------------------------------------------

bool Fits(DWORD messageSize, DWORD offset, DWORD size, DWORD *start) {
  // Summed in 64 bits so that a huge offset cannot wrap to a small one.
  const uint64_t begin = uint64_t{pw::kMessageOffsetBase} + offset;
  // An empty answer fits whatever its offset says.
  if (size == 0) {
    *start = 0;
    return true;
  }
  // The first test keeps the subtraction from going below zero. With a message of 120 bytes and
  // begin 100, a size of 20 fits and 21 does not.
  if (begin > messageSize || size > messageSize - begin) return false;
  *start = static_cast<DWORD>(begin);
  return true;
}

// Runs after the record was unlinked, so no lock is needed. Returns the driver's result, or
// kResultFailure when the answer is malformed or memory runs out.
DWORD CopyAnswer(Pending &p, const BYTE *answer, DWORD size, DWORD result) {
  const pw::RequestShape *shape = pw::ShapeOf(p.oid);
  const AnswerTarget &t = p.target;
  switch (t.kind) {
    case AnswerTarget::Kind::None:
      return result;
    case AnswerTarget::Kind::Fixed:
      // A longer answer is cut to the record; a shorter one leaves the record's tail as the caller
      // had it.
      std::memcpy(t.out, answer, std::min(size, t.outSize));
      return result;
    case AnswerTarget::Kind::Block:
      // No answer leaves the caller's block null, as Submit set it.
      if (size == 0) return result;
      *t.block = CopyVariable(answer, size, shape->answerBytes, shape->sizeField, shape->offsetField);
      return *t.block != nullptr ? result : pw::kResultFailure;
    case AnswerTarget::Kind::Split: {
      if (size == 0) return result;
      DWORD dataSize = 0, dataOffset = 0;
      if (size < shape->answerBytes) return pw::kResultFailure;
      std::memcpy(&dataSize, answer + shape->sizeField, 4);
      std::memcpy(&dataOffset, answer + shape->offsetField, 4);
      // The offset counts from the start of the answer. With size 40 and offset 24, 16 data bytes
      // pass and 20 fail.
      if (dataOffset > size || dataSize > size - dataOffset) return pw::kResultFailure;
      // Data beyond the caller's room is dropped without changing the result; the size written
      // into the header tells how much arrived.
      const DWORD copied = std::min(dataSize, t.dataRoom);
      BYTE *header = static_cast<BYTE *>(t.out);
      std::memcpy(header, answer, shape->answerBytes);
      const DWORD headerBytes = shape->answerBytes;
      std::memcpy(header + shape->sizeField, &copied, 4);
      // The data goes to a separate buffer, yet the offset is set to the header's length, as if it
      // followed directly.
      std::memcpy(header + shape->offsetField, &headerBytes, 4);
      if (copied != 0) std::memcpy(t.data, answer + dataOffset, copied);
      return result;
    }
    case AnswerTarget::Kind::Caps: {
      // The header and its items, as they came: ItemsOffset + 16 x Count bytes.
      pw::WWAN_PHONEBOOK_LIST h;
      // An empty answer keeps the driver's result and a null block; part of a header is a failure.
      if (size < sizeof h) return size == 0 ? result : pw::kResultFailure;
      std::memcpy(&h, answer, sizeof h);
      // 64 bits are needed: a Count of 0x10000000 times 16 is 2^32, which would wrap to 0 in 32
      // bits and pass the size check.
      const uint64_t bytes = uint64_t{h.ItemsOffset} + uint64_t{sizeof(pw::WWAN_PHONEBOOK_CAPS_ITEM)} * h.Count;
      // Items may neither overlap the header nor run past the answer.
      if (h.ItemsOffset < sizeof h || bytes > size) return pw::kResultFailure;
      void *block = std::malloc(static_cast<std::size_t>(bytes));
      if (block == nullptr) return pw::kResultFailure;
      std::memcpy(block, answer, static_cast<std::size_t>(bytes));
      *t.block = block;
      return result;
    }
    case AnswerTarget::Kind::List: {
      // The end of a list: the entries become one block.
      t.list->entries = nullptr;
      t.list->count = 0;
      if (p.count == 0) return result;
      // The caller gets its own block of exactly count entries; the growing one is freed with the
      // record.
      void *block = std::malloc(std::size_t{p.count} * pw::kPhonebookEntryBytes);
      if (block == nullptr) return pw::kResultFailure;
      std::memcpy(block, p.items, std::size_t{p.count} * pw::kPhonebookEntryBytes);
      t.list->entries = static_cast<WWAN_PHONEBOOK_ENTRY *>(block);
      t.list->count = p.count;
      return result;
    }
    case AnswerTarget::Kind::Text: {
      // One character is kept for the terminator, so textChars of 1 yields an empty string;
      // textChars of 0 would wrap here and is not allowed.
      const DWORD limit = std::min<DWORD>(t.textChars - 1, pw::kMaxSimIdChars);
      DWORD n = 0;
      // Stops at the room, the answer's end or a null, whichever is first. With 10 characters of
      // room, an 8-byte answer gives at most 4; an odd last byte is ignored.
      for (; n < limit && n < size / sizeof(WCHAR); ++n) {
        WCHAR ch;
        std::memcpy(&ch, answer + n * sizeof(WCHAR), sizeof ch);
        if (ch == u'\0') break;
        t.text[n] = ch;
      }
      t.text[n] = u'\0';
      return result;
    }
  }
  return result;
}

void OnCompletion(Channel &c, const BYTE *message, DWORD size) {
  pw::WWAN_COMPLETION m;
  // A message too short to name its request is dropped, and that request stays pending until its
  // timeout.
  if (size < sizeof m) return;
  std::memcpy(&m, message, sizeof m);
  DWORD start = 0;
  const bool inside = Fits(size, m.AnswerOffset, m.AnswerSize, &start);
  Pending *p = nullptr;
  {
    // The lock stays held through Append below, because a timeout or a close could otherwise take
    // and free the record in the middle of the copy.
    ScopedLock lock(c.pendingLock);
    for (Pending *q : c.pending) {
      if (q->id == m.RequestId) {
        p = q;
        break;
      }
    }
    if (p == nullptr) return;  // unknown, twice, or given up on: dropped
    if (p->target.kind == AnswerTarget::Kind::List &&
        (m.Result == pw::kResultListStart || m.Result == pw::kResultListEntry)) {
      // The start and each entry leave the request pending and wake nobody.
      if (m.Result == pw::kResultListEntry && inside && m.AnswerSize >= pw::kPhonebookEntryBytes &&
          !p->Append(message + start)) {
        // Memory ran out for an entry: the request ends now as a failure, and later messages of
        // this list find no record.
        UnlinkLocked(c, p);
        p->count = 0;
      } else {
        // A list start, a stored entry, and an entry too short or outside its message all end
        // here; the last kind is skipped and the list goes on.
        return;
      }
    } else {
      UnlinkLocked(c, p);
    }
  }
  // A request that is not a list but gets one of the list codes also reaches this point, and is
  // failed.
  DWORD result = m.Result;
  if (m.Result == pw::kResultListEntry || m.Result == pw::kResultListStart)
    result = pw::kResultFailure;  // a list that could not be kept
  else if (!inside)
    result = pw::kResultFailure;  // an answer outside its message is no answer
  else
    result = CopyAnswer(*p, message + start, m.AnswerSize, m.Result);
  Finish(p, result);
}

void OnIndication(Channel &c, const BYTE *message, DWORD size) {
  pw::WWAN_INDICATION m;
  if (size < sizeof m) return;
  std::memcpy(&m, message, sizeof m);
  DWORD start = 0;
  // An indication whose data does not lie inside the message is dropped whole.
  if (!Fits(size, m.DataOffset, m.DataSize, &start)) return;
  const BYTE *data = message + start;
  if (m.Type == pw::kIndicationVoice) {
    // Voice data goes to the sink or nowhere; it does not reach the listener.
    ScopedLock lock(c.voiceLock);
    if (c.voice != nullptr) c.voice->OnVoiceIndication(data, m.DataSize);
    return;
  }
  DeliverIndication(m.Type, data, m.DataSize);
}

// Ends the thread's part after a closing message, or after a Shutdown that
// ran on this thread: the rest of the channel goes here.
void CloseFromReader(Channel &c, bool unregister) {
  HANDLE device, queue, stop, rescan, thread;
  DWORD registration;
  {
    ScopedLock lock(c.lock);
    if (!c.readerCloses && !c.open) return;  // a Shutdown on another thread joins us
    // A reader that ended on a wait or queue error leaves the handles in place; open is still set,
    // so a later CloseChannel joins the thread and closes them.
    if (!c.readerCloses && !unregister) return;
    c.open = false;
    c.readerCloses = false;
    // The handles are moved out under the lock and closed after it, so a request holding the lock
    // sees either an open channel or a closed one.
    device = std::exchange(c.device, INVALID_HANDLE_VALUE);
    queue = std::exchange(c.queue, nullptr);
    stop = std::exchange(c.stop, nullptr);
    rescan = std::exchange(c.rescan, nullptr);
    thread = std::exchange(c.thread, nullptr);
    registration = std::exchange(c.registration, 0);
    c.readerId = 0;
    // When unregister is false, CloseChannel has already sent this on the reader's behalf.
    if (unregister) {
      DWORD r = 0;
      DeviceIoControl(device, pw::IOCTL_WWAN_UNREGISTER_QUEUE, &registration, sizeof registration, nullptr, 0, &r,
                      nullptr);
    }
  }
  // open is already false, so a caller woken by this finds the channel closed.
  CompleteAll(c, pw::kResultFailure);
  CloseMsgQueue(queue);
  CloseHandle(device);
  CloseHandle(stop);
  CloseHandle(rescan);
  // Closing the reader's own thread handle does not end the thread; it still runs to its return.
  CloseHandle(thread);
  EndVoiceCalls();
}

// INFINITE when no asynchronous request is pending; Submit sets rescan to shorten such a wait.
DWORD NextWait(Channel &c) {
  ScopedLock lock(c.pendingLock);
  const DWORD now = GetTickCount();
  DWORD wait = INFINITE;
  for (const Pending *p : c.pending) {
    if (p->sync) continue;
    // Due is asked first, since the unsigned difference of a passed deadline would be huge. At
    // 1000 with deadline 1500 the wait is 500.
    const DWORD left = Due(now, p->deadline) ? 0 : p->deadline - now;
    wait = std::min(wait, left);
  }
  return wait;
}

void ExpireAsync(Channel &c) {
  std::vector<Pending *> expired;
  {
    ScopedLock lock(c.pendingLock);
    const DWORD now = GetTickCount();
    // Collected first and unlinked afterwards, because unlinking changes the vector this loop
    // walks.
    for (Pending *p : c.pending)
      if (!p->sync && Due(now, p->deadline)) expired.push_back(p);
    for (Pending *p : expired) UnlinkLocked(c, p);
  }
  for (Pending *p : expired) Finish(p, pw::kResultFailure);
}

DWORD Reader(LPVOID) {
  Channel &c = TheChannel();
  HANDLE waits[3];
  {
    // OpenChannel holds this lock while it creates the thread, so the reader gets past here only
    // once the channel is fully set up.
    ScopedLock lock(c.lock);
    waits[0] = c.stop;
    waits[1] = c.rescan;
    waits[2] = c.queue;
  }
  // One buffer for every message: the data pointers given to listeners and the sink are valid only
  // during the call.
  alignas(8) BYTE message[pw::kMaxMessageBytes];
  bool closing = false;
  for (;;) {
    // When several objects are signalled the lowest index is returned, so stop wins over waiting
    // messages.
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, NextWait(c));
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    // Runs on every wake, before the message is handled: a completion arriving after its deadline
    // finds its request already failed.
    ExpireAsync(c);
    // A timeout or a rescan brings no message; the loop only has to compute the next wait.
    if (r != WAIT_OBJECT_0 + 2) continue;
    DWORD size = 0, flags = 0;
    if (!ReadMsgQueue(waits[2], message, sizeof message, &size, 0, &flags)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;  // an oversized message is consumed and dropped
      break;
    }
    if (size < sizeof(pw::WWAN_MESSAGE_HEADER)) continue;
    DWORD status = 0;
    std::memcpy(&status, message + 4, 4);
    if (status == pw::kStatusCompleted) {
      OnCompletion(c, message, size);
    } else if (status == pw::kStatusIndication) {
      OnIndication(c, message, size);
    } else if (status == pw::kStatusLineUp || status == pw::kStatusLineDown || status == pw::kStatusClosing) {
      DeliverStatus(status);
      if (status == pw::kStatusClosing) {
        closing = true;
        break;
      }
    }
    // The call above may have closed the channel. The event is manual reset, so testing it here
    // does not consume it.
    if (WaitForSingleObject(waits[0], 0) == WAIT_OBJECT_0) break;
  }
  CloseFromReader(c, closing);
  return 0;
}

DWORD ReadTimeout() {
  common::RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, pw::kRegistryKey, KEY_READ)) return kDefaultTimeoutMs;
  const DWORD v = key.ReadDword(kTimeoutValue, 0);
  return v != 0 ? v : kDefaultTimeoutMs;
}

// Ignores case for the letters a to z only. Both strings must have n characters.
bool SameName(const WCHAR *a, const WCHAR *b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<WCHAR>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<WCHAR>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Whether the adapter list (at most `bytes` bytes) names `name`.
bool Listed(const WCHAR *list, DWORD bytes, const WCHAR *name) {
  const std::size_t chars = bytes / sizeof(WCHAR);
  const std::size_t nameLength = std::char_traits<char16_t>::length(name);
  std::size_t at = 0;
  // Walks names ended by a null, up to an empty name or the byte limit. For AB, null, CD, null,
  // null (14 bytes) the starts are 0 and 3, and the null at 6 ends it.
  while (at < chars && list[at] != u'\0') {
    std::size_t n = 0;
    while (at + n < chars && list[at + n] != u'\0') ++n;
    if (n == nameLength && SameName(list + at, name, n)) return true;
    at += n + 1;
  }
  return false;
}

}  // namespace

DWORD StatusOfError(DWORD error) {
  switch (error) {
    case 0: return kMade;
    case ERROR_ACCESS_DENIED: return kWrongState;
    case ERROR_INVALID_PARAMETER: return kBadParameter;
    case ERROR_INSUFFICIENT_BUFFER: return kBufferTooSmall;
    case 1450:  // ERROR_NO_SYSTEM_RESOURCES
      return kNoMemory;
    default: return kNotIssued;
  }
}

// For use after a failed call, where reporting kMade would hide the failure.
DWORD StatusOfFailure(DWORD error) { return error == 0 ? kNotIssued : StatusOfError(error); }

// The answer may be outdated on return, which is why Submit looks at open again under the lock
// before sending.
bool IsOpen() {
  Channel &c = TheChannel();
  ScopedLock lock(c.lock);
  return c.open;
}

bool ReadAccessFlags(DWORD *flags) {
  common::RegKey key;
  // A missing value in an existing key reads as 0 and returns true, so no access bit is granted;
  // on false, *flags is left unwritten.
  if (!key.Open(HKEY_LOCAL_MACHINE, pw::kRegistryKey, KEY_READ)) return false;
  *flags = key.ReadDword(pw::kAccessFlagsValue, 0);
  return true;
}

// Both field positions must lie within headerBytes. For a 16-byte header with 10 data bytes at
// offset 32, the block has 26 bytes, the data starts at 16 and the offset field becomes 16. The
// caller releases it with free.
void *CopyVariable(const BYTE *answer, DWORD size, DWORD headerBytes, DWORD sizeField, DWORD offsetField) {
  if (size < headerBytes) return nullptr;
  DWORD dataSize = 0, dataOffset = 0;
  std::memcpy(&dataSize, answer + sizeField, 4);
  std::memcpy(&dataOffset, answer + offsetField, 4);
  if (dataOffset > size || dataSize > size - dataOffset) return nullptr;
  BYTE *block = static_cast<BYTE *>(std::malloc(std::size_t{headerBytes} + dataSize));
  if (block == nullptr) return nullptr;
  std::memcpy(block, answer, headerBytes);
  if (dataSize != 0) std::memcpy(block + headerBytes, answer + dataOffset, dataSize);
  std::memcpy(block + offsetField, &headerBytes, 4);
  return block;
}

void SetRequestTimeoutForTests(DWORD milliseconds) {
  Channel &c = TheChannel();
  ScopedLock lock(c.lock);
  c.testTimeoutMs = milliseconds;
  // An open channel takes the new value at once; requests already listed keep their deadlines.
  if (c.open) c.timeoutMs = milliseconds != 0 ? milliseconds : ReadTimeout();
}

HANDLE ReaderStopEvent() {
  Channel &c = TheChannel();
  ScopedLock lock(c.lock);
  // Borrowed: the channel closes the handle, so the caller must not.
  return c.stop;
}

bool InstallVoiceSink(VoiceSink *sink) {
  Channel &c = TheChannel();
  ScopedLock lock(c.voiceLock);
  if (c.voice != nullptr) return false;
  c.voice = sink;
  return true;
}

void RemoveVoiceSink(VoiceSink *sink) {
  Channel &c = TheChannel();
  ScopedLock lock(c.voiceLock);
  // A sink that is not the installed one leaves the other in place.
  if (c.voice == sink) c.voice = nullptr;
}

namespace {

// A non-null error selects the in-place form: answer then supplies the starting data and receives
// the output even on failure. *size is written only on success.
DWORD RunQuery(DWORD oid, void *answer, DWORD room, DWORD *size, DWORD *error) {
  Channel &c = TheChannel();
  // The terminal's query records are 12 bytes beside the answer's room.
  const DWORD recordBytes = pw::QueryRecordBytes(room);
  // Zeroed, so bytes the driver does not write are not stray heap contents.
  BYTE *record = static_cast<BYTE *>(std::calloc(1, recordBytes));
  if (record == nullptr) return kNoMemory;
  if (error != nullptr) std::memcpy(record + pw::kQueryDataOffset, answer, room);
  DWORD status = kMade;
  {
    // Held across the driver call, so that closing cannot take the device away under it.
    ScopedLock lock(c.lock);
    if (!c.open) {
      status = kNotInitialized;
    } else {
      pw::WWAN_QUERY q{};
      q.Oid = oid;
      q.AdapterName = vsl::proto::ToDevicePtr(c.adapter);
      // Copies only the part before the data, keeping the input placed there for an in-place
      // query.
      std::memcpy(record, &q, pw::kQueryDataOffset);
      DWORD returned = 0;
      if (!DeviceIoControl(c.device, pw::IOCTL_WWAN_QUERY, record, pw::kQueryInputBytes, record, recordBytes, &returned,
                           nullptr)) {
        const DWORD lastError = GetLastError();
        status = StatusOfFailure(lastError);
        if (error != nullptr) {
          *error = lastError;
          std::memcpy(answer, record + pw::kQueryDataOffset, room);
        }
      } else {
        *size = std::min(returned, room);
        std::memcpy(answer, record + pw::kQueryDataOffset, *size);
      }
    }
  }
  std::free(record);
  return status;
}

}  // namespace

DWORD Query(DWORD oid, void *answer, DWORD room, DWORD *size) { return RunQuery(oid, answer, room, size, nullptr); }

DWORD QueryInPlace(DWORD oid, void *answer, DWORD room, DWORD *size, DWORD *error) {
  *error = 0;
  return RunQuery(oid, answer, room, size, error);
}

// With params.event null the call waits for completion; otherwise it returns once the request is
// sent. In that case params, its event and the target's buffers must stay valid until the event is
// signalled, as the record points into them.
DWORD Submit(WWanRequestParameters &params, DWORD oid, const void *input, DWORD inputSize, const AnswerTarget &target,
             DWORD accessFlag) {
  Channel &c = TheChannel();
  if (!IsOpen()) return kNotInitialized;
  if (accessFlag != 0) {
    DWORD flags = 0;
    // Every requested bit must be set: flags 5 grant 4 but not 6. A key that cannot be opened
    // denies access.
    if (!ReadAccessFlags(&flags) || (flags & accessFlag) != accessFlag) return kAccessDenied;
  }
  // One block: the record, then the input right behind it.
  const std::size_t blockBytes = sizeof(pw::WWAN_SUBMIT) + inputSize;
  // Wipes and frees the block on every way out, early returns included.
  struct Block {
    BYTE *bytes;
    std::size_t size;
    ~Block() {
      if (bytes != nullptr) common::ClearSecret(bytes, size);  // a PIN may be in it
      std::free(bytes);
    }
  } block{static_cast<BYTE *>(std::malloc(blockBytes)), blockBytes};
  if (block.bytes == nullptr) return kNoMemory;
  if (inputSize != 0) std::memcpy(block.bytes + sizeof(pw::WWAN_SUBMIT), input, inputSize);

  const bool sync = params.event == nullptr;
  if (sync) {
    // A listener's request that waits would wait for the very thread it runs on.
    ScopedLock lock(c.lock);
    if (c.readerId == GetCurrentThreadId()) return kWrongState;
  }
  common::KernelHandle own;
  if (sync) {
    own.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!own) return kNoMemory;
    // Lent to params for the length of the call; endSync takes it out again on each exit, so the
    // caller is not left with a closed handle.
    params.event = own.get();
  }
  auto endSync = [&] {
    if (sync) params.event = nullptr;
  };
  std::unique_ptr<Pending> record(new (std::nothrow) Pending());
  if (!record) {
    endSync();
    return kNoMemory;
  }
  // Read once, so the wait for a gate and the request's own time use the same limit even if the
  // setting changes.
  const DWORD timeout = c.timeoutMs.load();
  const bool unique = c.unique.load();
  record->oid = oid;
  record->id = unique ? c.nextId.fetch_add(1) : oid;
  record->result = &params.resultCode;
  record->event = params.event;
  record->sync = sync;
  record->target = target;
  // Cleared before anything can fail, so a request that is not sent or times out leaves null and
  // not an old pointer.
  if (target.kind == AnswerTarget::Kind::Block || target.kind == AnswerTarget::Kind::Caps) *target.block = nullptr;
  if (target.kind == AnswerTarget::Kind::List) *target.list = {nullptr, 0};

  // With the OID as the request id, two requests of one OID could take each
  // other's answers: the second waits until the first has gone.
  const DWORD started = GetTickCount();
  // A woken waiter has to look again, since another request with the same id may have been listed
  // first.
  for (;;) {
    common::KernelHandle gate;
    {
      ScopedLock lock(c.pendingLock);
      Pending *blocker = nullptr;
      if (!unique)
        for (Pending *q : c.pending)
          if (q->id == record->id) blocker = q;
      if (blocker == nullptr) {
        // Time spent behind a gate does not count: after 30 seconds of waiting, a request still
        // gets its full timeout.
        record->deadline = GetTickCount() + timeout;
        // Listed before it is sent, because the completion can arrive before the driver call
        // returns.
        c.pending.push_back(record.get());
        break;
      }
      gate.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
      if (!gate) {
        endSync();
        return kNoMemory;
      }
      // Added under the lock that found the blocker, so the blocker cannot go unnoticed in
      // between.
      blocker->gated.push_back(Gate{gate.get()});
    }
    const DWORD spent = GetTickCount() - started;
    // The limit covers all rounds together: with 120000 ms allowed and 50000 spent, this round
    // waits at most 70000.
    const DWORD r = WaitForSingleObject(gate.get(), spent < timeout ? timeout - spent : 0);
    // Takes the gate out of any record still holding it, also after a timeout. The lock is
    // declared after the gate, so it is released before the handle closes.
    ScopedLock lock(c.pendingLock);
    for (Pending *q : c.pending)
      std::erase_if(q->gated, [&](const Gate &g) { return g.event == gate.get(); });
    if (r != WAIT_OBJECT_0) {
      endSync();
      return kNotIssued;
    }
  }
  // The list's rules decide ownership from here on; after sending, only TakeBack tells whether the
  // record is still this call's to delete.
  Pending *p = record.release();

  DWORD error = 0;
  bool sent = false;
  {
    ScopedLock lock(c.lock);
    if (c.open) {
      pw::WWAN_SUBMIT s{};
      s.Oid = oid;
      s.AdapterName = vsl::proto::ToDevicePtr(c.adapter);
      s.RequestId = p->id;
      s.InputSize = inputSize;
      s.InputOffset = inputSize != 0 ? pw::kSubmitInputOffset : 0;
      // Fills the front of the block; the input was already placed behind it.
      std::memcpy(block.bytes, &s, sizeof s);
      DWORD returned = 0;
      sent = DeviceIoControl(c.device, pw::IOCTL_WWAN_SUBMIT, block.bytes, static_cast<DWORD>(blockBytes), nullptr, 0,
                             &returned, nullptr) != FALSE;
      if (!sent) error = GetLastError();
      // The reader may be sleeping without limit or towards a later deadline, so it must recompute
      // its wait.
      if (sent && !sync) SetEvent(c.rescan);
    }
  }
  if (!sent) {
    if (TakeBack(c, p)) {
      delete p;
    } else {
      // The other side is writing into the caller's memory; returning before its signal would let
      // that memory go too early.
      WaitForSingleObject(params.event, INFINITE);  // a completion took it meanwhile
    }
    endSync();
    // No error code and a closed channel mean the request was never tried.
    return error == 0 && !IsOpen() ? kNotInitialized : StatusOfFailure(error);
  }
  if (!sync) return kMade;

  DWORD r = WaitForSingleObject(params.event, timeout);
  if (r == WAIT_TIMEOUT) {
    if (TakeBack(c, p)) {
      delete p;
      endSync();
      return kNotIssued;
    }
    r = WaitForSingleObject(params.event, INFINITE);  // being completed right now
  }
  endSync();
  // kMade says only that the request was completed; its outcome is in params.resultCode.
  return r == WAIT_OBJECT_0 ? kMade : kBadEvent;
}

// --- open and close ---------------------------------------------------------------------

DWORD OpenChannel() {
  // The lock is held throughout, so two openers cannot both build a channel, and the second
  // returns kMade.
  Channel &c = TheChannel();
  ScopedLock lock(c.lock);
  if (c.open) return kMade;
  common::DeviceHandle device(CreateFileW(pw::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0x80, nullptr));
  if (!device) return kNotIssued;

  WCHAR miniport[pw::kMaxMiniportChars + 1] = {};
  {
    common::RegKey key;
    // A name that does not fit, or an empty one, counts as absent.
    if (!key.Open(HKEY_LOCAL_MACHINE, pw::kRegistryKey, KEY_READ) ||
        !key.ReadString(pw::kMiniportNameValue, miniport, pw::kMaxMiniportChars + 1) || miniport[0] == u'\0')
      std::copy(std::begin(pw::kDefaultMiniportName), std::end(pw::kDefaultMiniportName), miniport);
  }
  std::fill(std::begin(c.adapter), std::end(c.adapter), u'\0');
  const std::size_t n = std::char_traits<char16_t>::length(miniport);
  std::copy(miniport, miniport + n, c.adapter);
  // The adapter is the miniport name with 1 appended, so ABC becomes ABC1; the fill above supplies
  // the terminator.
  c.adapter[n] = u'1';

  BYTE list[pw::kAdapterListBytes] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), pw::IOCTL_WWAN_GET_ADAPTERS, nullptr, 0, list, sizeof list, &returned, nullptr) ||
      returned == 0)
    return kDriverMissing;
  WCHAR names[pw::kAdapterListBytes / sizeof(WCHAR)];
  // Copied from bytes into a WCHAR array so that the names are read with proper alignment.
  std::memcpy(names, list, sizeof names);
  if (!Listed(names, std::min<DWORD>(returned, sizeof list), c.adapter)) return kDriverMissing;

  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = pw::kQueueMaxMessages;
  o.cbMaxMessage = pw::kMaxMessageBytes;
  o.bReadAccess = TRUE;
  // The queue has to exist before registration, as its handle travels in the record.
  common::QueueHandle queue(CreateMsgQueue(nullptr, &o));
  if (!queue) return StatusOfFailure(GetLastError());
  pw::WWAN_REGISTER_QUEUE reg{vsl::proto::ToDevicePtr(c.adapter), pw::HandleField(queue.get()), 0};
  if (!DeviceIoControl(device.get(), pw::IOCTL_WWAN_REGISTER_QUEUE, &reg, sizeof reg, nullptr, 0, &returned, nullptr))
    return StatusOfFailure(GetLastError());

  // Needed on failures after registration: the driver must let go of the queue before its wrapper
  // closes it on return.
  auto unregister = [&] {
    DeviceIoControl(device.get(), pw::IOCTL_WWAN_UNREGISTER_QUEUE, &reg.Registration, sizeof reg.Registration, nullptr,
                    0, &returned, nullptr);
  };
  common::KernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  common::KernelHandle rescan(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!stop || !rescan) {
    unregister();
    return kNoMemory;
  }
  // The wrappers give up ownership here, so a failure below has to undo each step by hand.
  c.device = device.Release();
  c.queue = queue.Release();
  c.registration = reg.Registration;
  c.stop = stop.Release();
  c.rescan = rescan.Release();
  c.timeoutMs = c.testTimeoutMs != 0 ? c.testTimeoutMs : ReadTimeout();
  c.nextId = 0;
  c.open = true;
  c.readerCloses = false;
  c.thread = CreateThread(nullptr, 0, &Reader, nullptr, 0, &c.readerId);
  if (c.thread == nullptr) {
    const DWORD error = GetLastError();
    DeviceIoControl(c.device, pw::IOCTL_WWAN_UNREGISTER_QUEUE, &c.registration, sizeof c.registration, nullptr, 0,
                    &returned, nullptr);
    CloseHandle(std::exchange(c.stop, nullptr));
    CloseHandle(std::exchange(c.rescan, nullptr));
    CloseMsgQueue(std::exchange(c.queue, nullptr));
    CloseHandle(std::exchange(c.device, INVALID_HANDLE_VALUE));
    c.open = false;
    return StatusOfFailure(error);
  }
  return kMade;
}

// Affects requests submitted afterwards; each Submit reads the setting once.
void SetUniqueIds(bool unique) { TheChannel().unique = unique; }

DWORD CloseChannel() {
  Channel &c = TheChannel();
  HANDLE device, queue, stop, rescan, thread;
  DWORD registration;
  {
    ScopedLock lock(c.lock);
    if (!c.open) return kMade;
    // Cleared before the reader is stopped, so no new request is sent while the channel goes down.
    c.open = false;  // requests from now on get 2
    device = c.device;
    registration = c.registration;
    stop = c.stop;
    thread = c.thread;
    DWORD returned = 0;
    DeviceIoControl(device, pw::IOCTL_WWAN_UNREGISTER_QUEUE, &registration, sizeof registration, nullptr, 0, &returned,
                    nullptr);
    SetEvent(stop);
    if (GetCurrentThreadId() == c.readerId) {
      // A listener shut the channel down: the reader closes the rest when
      // the listener returns, since it cannot wait for itself.
      c.readerCloses = true;
      return kMade;
    }
  }
  // The lock is free during this wait, because the reader takes it on its way out and would
  // otherwise never end.
  WaitForSingleObject(thread, INFINITE);
  {
    ScopedLock lock(c.lock);
    // The queue and rescan are kept until now since the reader was still waiting on them.
    queue = std::exchange(c.queue, nullptr);
    rescan = std::exchange(c.rescan, nullptr);
    c.stop = nullptr;
    c.thread = nullptr;
    c.device = INVALID_HANDLE_VALUE;
    c.registration = 0;
    c.readerId = 0;
  }
  // With the reader gone, nothing else would complete the requests still listed, so their callers
  // are woken with a failure here.
  CompleteAll(c, pw::kResultFailure);
  CloseMsgQueue(queue);
  CloseHandle(device);
  CloseHandle(stop);
  CloseHandle(rescan);
  CloseHandle(thread);
  EndVoiceCalls();
  return kMade;
}

}  // namespace vsl::wwan
