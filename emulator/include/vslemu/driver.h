// The base of every emulated stream driver.
//
// A driver derives from EmulatedDriver, answers its requests in IoControl (and
// Read/Write when it has a data stream) and is registered with the host's
// device manager under its stream name by Activate. The base does what every
// driver needs besides its protocol:
//   - C entry points for the device manager that let no exception out (one
//     becomes FALSE with ERROR_GEN_FAILURE and a line on the debug output),
//   - one context object per open handle,
//   - a bounded log of the requests it received, for tests to read and clear,
//   - fault injection: fail a request, answer it short, or answer garbage,
//     so tests can drive the library's error paths through the real host.
// Everything here is thread-safe; the driver's own handlers run unlocked and
// guard their own state.
//
// A driver answers its I/O-control codes from a request table: one entry per
// code with the sizes its records need and its handler (see Request and
// Dispatch below). The table refuses wrong sizes before any handler runs, so
// a handler only reads records it knows to be whole.
//
// The rule for every driver that sends to windows: never hold a driver lock
// while sending (SendMessage and its time-out form run the receiver's window
// procedure, which may call back into the driver: register, disable, ask a
// setting). Take what the send needs under the lock, release it, send, then
// lock again and check what changed meanwhile. Posting is safe under a lock
// (it does not wait), but there is seldom a reason to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/api.h"
#include "vslhost/devices.h"

namespace vslemu {

class EmulatedDriver;

enum class RequestKind : uint8_t { Open, Close, IoControl, Read, Write };

VSLEMU_API const char *RequestKindName(RequestKind kind);

// One request as the driver received it.
struct RecordedRequest {
  RequestKind kind = RequestKind::IoControl;
  DWORD code = 0;              // the I/O-control code (IoControl only)
  DWORD inSize = 0;            // input size as the caller gave it (Write: bytes to write)
  std::vector<BYTE> input;     // the input bytes, at most kMaxRecordedInput of them
  DWORD outSize = 0;           // output size (Read: bytes asked for)
  DWORD access = 0;            // Open only
  std::chrono::steady_clock::time_point time;
  BOOL result = FALSE;         // what the caller got (Read/Write: TRUE when not failed)
  DWORD lastError = 0;         // the last error when it failed
  DWORD returned = 0;          // bytes reported (IoControl *returned, Read/Write count)
  bool injected = false;       // a fault answered it instead of the driver

  static constexpr std::size_t kMaxRecordedInput = 64 * 1024;
};

// A fault to inject. A request matches when its kind is `kind` and, when
// `code` is set, its I/O-control code is `code`. The first `skip` matching
// requests pass; the next `times` matching requests get the fault.
struct Fault {
  enum class Action : uint8_t {
    Fail,     // fail with lastError (Open: refused; Read/Write: (DWORD)-1)
    Short,    // let the driver answer, then keep only the first shortBytes of it
    Garbage,  // skip the driver: fill the output with `pattern` and report reportedSize bytes
  };
  static constexpr DWORD kAlways = 0xFFFFFFFFu;

  Action action = Action::Fail;
  RequestKind kind = RequestKind::IoControl;  // Close cannot be faulted: a handle always closes
  std::optional<DWORD> code;
  DWORD skip = 0;
  DWORD times = 1;  // kAlways: every matching request from then on
  DWORD lastError = ERROR_GEN_FAILURE;
  DWORD shortBytes = 0;
  BYTE pattern = 0xA5;
  DWORD reportedSize = 0;  // may exceed the output size: that is the point of garbage
};

// State of one open handle. Drivers that keep per-handle state derive from it
// and create theirs in CreateOpen.
class VSLEMU_API OpenContext {
 public:
  OpenContext(EmulatedDriver &driver, DWORD access, DWORD shareMode) : driver_(driver), access_(access), share_(shareMode) {}
  virtual ~OpenContext();
  OpenContext(const OpenContext &) = delete;
  OpenContext &operator=(const OpenContext &) = delete;

  EmulatedDriver &driver() const { return driver_; }
  DWORD access() const { return access_; }
  DWORD shareMode() const { return share_; }

 private:
  EmulatedDriver &driver_;
  DWORD access_;
  DWORD share_;
};

// One I/O-control request as a handler sees it. The input is the caller's
// memory and writable (the platform passes it as plain memory; a few
// protocols answer in it in place).
struct IoRequest {
  OpenContext &open;
  DWORD code;
  BYTE *in;
  DWORD inSize;
  BYTE *out;
  DWORD outSize;
  DWORD *returned;  // never null, 0 when the handler starts
};

// The record sizes a request needs; a request outside them gets the table's
// error without reaching its handler.
struct RequestSizes {
  DWORD in = 0;          // input bytes needed
  bool exactIn = false;  // exactly `in` bytes, not at least
  DWORD out = 0;         // output bytes needed at least
};

// One entry of a driver's request table.
template <class D>
struct Request {
  DWORD code;
  RequestSizes sizes;
  BOOL (*handle)(D &driver, IoRequest &request);
};

// What a table answers for wrong sizes and for codes it does not have.
struct RequestErrors {
  DWORD badInput = ERROR_INVALID_PARAMETER;
  DWORD badOutput = ERROR_INSUFFICIENT_BUFFER;
  DWORD unknownCode = ERROR_NOT_SUPPORTED;
};

class VSLEMU_API EmulatedDriver {
 public:
  // streamName is the name the driver is opened by, with its colon ("TGR1:").
  explicit EmulatedDriver(std::u16string streamName);
  // Deactivates the driver if the derived class has not done so (a derived
  // class whose handlers use its own members calls Deactivate in its own
  // destructor; once the base destructor runs, no handler of the derived
  // class is called any more).
  virtual ~EmulatedDriver();
  EmulatedDriver(const EmulatedDriver &) = delete;
  EmulatedDriver &operator=(const EmulatedDriver &) = delete;

  const std::u16string &streamName() const { return name_; }

  // Registers the driver with the device manager. Fails (false, with the
  // reason) when the name is taken or the driver is active already.
  bool Activate(std::string *error);
  // Removes it: new opens fail, open handles are closed (the device manager
  // waits for requests in flight). Idempotent.
  void Deactivate();
  bool active() const;

  // --- the request log -------------------------------------------------------
  std::vector<RecordedRequest> Requests() const;
  // Only the I/O-control requests (optionally of one code).
  std::vector<RecordedRequest> IoControlRequests(std::optional<DWORD> code = std::nullopt) const;
  void ClearRequests();
  // Oldest entries are dropped beyond the capacity (default 1024).
  void SetLogCapacity(std::size_t entries);
  std::size_t DroppedRequests() const;
  // Waits until the log holds at least `count` requests of `kind`.
  bool WaitForRequests(std::size_t count, RequestKind kind, std::chrono::milliseconds timeout) const;
  std::size_t OpenHandleCount() const;

  // --- fault injection -------------------------------------------------------
  void InjectFault(const Fault &fault);
  void ClearFaults();
  std::size_t PendingFaults() const;
  // Shorthands for the common cases (I/O-control requests).
  void FailNext(DWORD lastError, std::optional<DWORD> code = std::nullopt);
  void FailNth(DWORD n, DWORD lastError);  // n = 1 is the next request
  void FailEvery(DWORD code, DWORD lastError);
  void AnswerShortNext(DWORD bytes, std::optional<DWORD> code = std::nullopt);
  void AnswerGarbageNext(BYTE pattern, DWORD reportedSize, std::optional<DWORD> code = std::nullopt);

  // --- request memory ----------------------------------------------------------
  // For handlers (and helpers of theirs outside the class).

  // Reads a NUL-terminated UTF-16 text from `bytes` bytes of request memory,
  // looking at no more than `maxChars` + 1 characters of it. False when no
  // terminator lies within that span (or `in` is null).
  static bool ReadTerminatedText(const BYTE *in, DWORD bytes, std::size_t maxChars, std::u16string *text);
  // Reads one 32-bit input value: false unless exactly 4 bytes.
  static bool ReadValue(const BYTE *in, DWORD inSize, uint32_t *value);
  // Answers a text with its terminator, zero-filling the rest of the buffer;
  // FALSE with ERROR_INSUFFICIENT_BUFFER (nothing written, *returned 0) when
  // it does not fit.
  static BOOL AnswerText(std::u16string_view text, BYTE *out, DWORD outSize, DWORD *returned);
  // Answers one 32-bit value (ERROR_INSUFFICIENT_BUFFER below 4 bytes).
  static BOOL AnswerValue(uint32_t value, BYTE *out, DWORD outSize, DWORD *returned);
  // SetLastError(error) and FALSE.
  static BOOL Fail(DWORD error);

 protected:
  // Called for each CreateFileW on the stream name. Return null to refuse
  // (set the last error; ERROR_ACCESS_DENIED is used when none is set).
  virtual std::unique_ptr<OpenContext> CreateOpen(DWORD access, DWORD shareMode);
  // Called once for each open handle as it closes, before its context goes.
  virtual void OnClose(OpenContext &open);

  // Handlers return as the platform's entry points do: IoControl TRUE, or
  // FALSE with SetLastError; Read/Write a byte count or (DWORD)-1. Pointers
  // are valid for their sizes (the base refuses a null buffer with a non-zero
  // size with ERROR_INVALID_PARAMETER) and `returned` is never null. Input and
  // output may be the same buffer, as callers of the platform may pass them.
  // The defaults answer ERROR_NOT_SUPPORTED.
  virtual BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                         DWORD *returned);
  virtual DWORD Read(OpenContext &open, BYTE *buffer, DWORD count);
  virtual DWORD Write(OpenContext &open, const BYTE *buffer, DWORD count);
  virtual void PowerDown() {}
  virtual void PowerUp() {}
  // The driver is being deactivated: no new call arrives, and the device
  // manager waits next for the calls under way. A driver whose requests can
  // block (a dialog open until someone closes it) releases them here.
  virtual void Deactivating() {}

  // Writes one line to the host's debug output, prefixed with the stream name.
  void Debug(const std::string &line) const;

  // Keeps a secret (a password, a PIN, a passkey) out of the request log.
  // Of this code's requests the log keeps the sizes and no input byte; or,
  // with `kept`, the bytes before the secret, which `kept` counts for each
  // input (the copy is zero from there on, so its length is still what was
  // sent). The secret is never copied into the log.
  using KeptInput = std::size_t (*)(std::span<const BYTE> input);
  void LogNoInputOf(DWORD code, KeptInput kept = nullptr);

  // --- answering requests ------------------------------------------------------

  // Finds the request's code in `table`, checks its sizes and runs its
  // handler; FALSE with the table's error otherwise.
  template <class D>
  static BOOL Dispatch(D &driver, std::span<const Request<D>> table, const RequestErrors &errors, IoRequest &request) {
    *request.returned = 0;
    for (const Request<D> &entry : table) {
      if (entry.code != request.code) continue;
      if (!SizesFit(entry.sizes, errors, request)) return FALSE;
      return entry.handle(driver, request);
    }
    return Fail(errors.unknownCode);
  }

  // Serves a request made of two records that start with their own size,
  // the answer with a status after it: a missing or short record is refused
  // with ERROR_INVALID_PARAMETER; a record whose size field is wrong is
  // answered with `badSizeStatus`. `handle(in, out)` runs on copies and
  // returns the status; the input copy is written back only when the handler
  // changed it (some requests answer in it), then the answer.
  template <class In, class Out, class Handler>
  static BOOL Serve(IoRequest &r, DWORD badSizeStatus, Handler &&handle) {
    if (r.in == nullptr || r.inSize < sizeof(In) || r.out == nullptr || r.outSize < sizeof(Out))
      return Fail(ERROR_INVALID_PARAMETER);
    In request;
    std::memcpy(&request, r.in, sizeof request);
    DWORD answerSize = 0;
    std::memcpy(&answerSize, r.out, sizeof answerSize);
    Out answer{};
    if (request.size != sizeof(In) || answerSize != sizeof(Out)) {
      answer.status = badSizeStatus;
    } else {
      const In asked = request;
      answer.status = handle(request, answer);
      if (std::memcmp(&asked, &request, sizeof request) != 0) std::memcpy(r.in, &request, sizeof request);
    }
    answer.size = sizeof(Out);
    std::memcpy(r.out, &answer, sizeof answer);
    *r.returned = sizeof(Out);
    return TRUE;
  }


 private:
  static bool SizesFit(const RequestSizes &sizes, const RequestErrors &errors, const IoRequest &request);

  struct Trampolines;
  friend struct Trampolines;

  enum class Verdict : uint8_t { Pass, Fail, Short, Garbage };
  struct Decision {
    Verdict verdict = Verdict::Pass;
    Fault fault;
  };
  Decision Decide(RequestKind kind, DWORD code);
  void Record(RecordedRequest &&r);
  // What the log keeps of a request's input (its first bytes, at most the
  // log's limit).
  std::vector<BYTE> LoggedInput(DWORD code, std::span<const BYTE> input) const;

  DWORD_PTR DoOpen(DWORD access, DWORD share);
  BOOL DoClose(DWORD_PTR context);
  BOOL DoIoControl(DWORD_PTR context, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned);
  DWORD DoRead(DWORD_PTR context, BYTE *buffer, DWORD count);
  DWORD DoWrite(DWORD_PTR context, const BYTE *buffer, DWORD count);
  DWORD RecordCount(RecordedRequest r, DWORD result);
  std::shared_ptr<OpenContext> Lookup(DWORD_PTR context) const;
  bool Dispatching() const;

  const std::u16string name_;
  const std::string feedName_;  // name_ in UTF-8, as the change feed shows it
  VslStreamDriver entries_{};

  mutable std::mutex mu_;
  mutable std::condition_variable logChanged_;
  HANDLE device_ = nullptr;
  bool registered_ = false;     // between Init and Deinit
  bool dispatching_ = true;     // false once the base destructor runs
  std::vector<std::shared_ptr<OpenContext>> opens_;
  std::deque<RecordedRequest> log_;
  std::size_t logCapacity_ = 1024;
  std::size_t dropped_ = 0;
  std::vector<Fault> faults_;
  struct SecretInput {
    DWORD code;
    KeptInput kept;
  };
  std::vector<SecretInput> secretInputs_;
};

}  // namespace vslemu
