// The emulated stream-driver base: entry points, open contexts, request log
// and fault injection.
#include "vslemu/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "util/debug.h"
#include "vslemu/changes.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"

namespace vslemu {

namespace {

// Connects the host's device manager to the virtual handlers of an emulated driver. C entry points
// turn handle values back into objects; the Do* members then find the open context, apply injected
// faults, call the handler and record the outcome, keeping the last error intact for the caller.
// mu_ guards the open contexts, log, fault rules and flags, and is released before a handler runs.
// A derived class should deactivate in its own destructor, while its handlers and members still
// exist.
constexpr DWORD kFailedCount = static_cast<DWORD>(-1);

// Rethrowing is the way to reach the object behind an exception_ptr; anything not derived from
// std::exception gets the fixed text.
std::string What(const std::exception_ptr &e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A rule without a code matches any request of its kind. Opens, reads and writes are checked with
// code 0, so a rule carrying another code passes them by.
bool Matches(const Fault &f, RequestKind kind, DWORD code) {
  return f.kind == kind && (!f.code || *f.code == code);
}

}  // namespace

const char *RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::Open: return "open";
    case RequestKind::Close: return "close";
    case RequestKind::IoControl: return "ioctl";
    case RequestKind::Read: return "read";
    case RequestKind::Write: return "write";
  }
  return "?";
}

OpenContext::~OpenContext() = default;

// The device manager's C entry points. No exception leaves them: the Do*
// members turn a handler's exception into a failure themselves, and these
// catch whatever is left (an allocation failing while recording).
struct EmulatedDriver::Trampolines {
  static void Report(const char *entry) {
    DebugLine(std::string("vslemu: exception in driver entry point ") + entry);
    SetLastError(ERROR_GEN_FAILURE);
  }
  // Handle values are object addresses: Init hands out the driver's and DoOpen the context's.
  static EmulatedDriver *Self(DWORD_PTR device) { return reinterpret_cast<EmulatedDriver *>(device); }
  static EmulatedDriver *Owner(DWORD_PTR open) { return &reinterpret_cast<OpenContext *>(open)->driver(); }

  // Runs while Activate is still inside the host call, which is why Activate must not hold mu_
  // there.
  static DWORD_PTR Init(void *driverContext, LPCWSTR) {
    try {
      auto *self = static_cast<EmulatedDriver *>(driverContext);
      std::lock_guard<std::mutex> lk(self->mu_);
      self->registered_ = true;
      return reinterpret_cast<DWORD_PTR>(self);
    } catch (...) {
      Report("Init");
      return 0;
    }
  }
  static BOOL Deinit(DWORD_PTR device) {
    try {
      EmulatedDriver *self = Self(device);
      std::vector<std::shared_ptr<OpenContext>> left;
      {
        std::lock_guard<std::mutex> lk(self->mu_);
        self->registered_ = false;
        // Also reached from a host reset: the device handle is gone with it.
        self->device_ = nullptr;
        // Contexts still open are taken out under the lock and destroyed after it, so their
        // destructors may use the driver. OnClose is not called for them.
        left.swap(self->opens_);
      }
      return TRUE;  // `left` goes here, outside the lock
    } catch (...) {
      Report("Deinit");
      return FALSE;
    }
  }
  static DWORD_PTR Open(DWORD_PTR device, DWORD access, DWORD share) {
    try {
      return Self(device)->DoOpen(access, share);
    } catch (...) {
      Report("Open");
      return 0;
    }
  }
  static BOOL Close(DWORD_PTR open) {
    try {
      return Owner(open)->DoClose(open);
    } catch (...) {
      Report("Close");
      return FALSE;
    }
  }
  static DWORD Read(DWORD_PTR open, LPVOID buffer, DWORD count) {
    try {
      return Owner(open)->DoRead(open, static_cast<BYTE *>(buffer), count);
    } catch (...) {
      Report("Read");
      return kFailedCount;
    }
  }
  static DWORD Write(DWORD_PTR open, LPCVOID buffer, DWORD count) {
    try {
      return Owner(open)->DoWrite(open, static_cast<const BYTE *>(buffer), count);
    } catch (...) {
      Report("Write");
      return kFailedCount;
    }
  }
  static BOOL IOControl(DWORD_PTR open, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize, DWORD *returned) {
    try {
      return Owner(open)->DoIoControl(open, code, in, inSize, out, outSize, returned);
    } catch (...) {
      Report("IOControl");
      return FALSE;
    }
  }
  // The power and pre-deinit notifications are skipped once the destructor has cleared
  // dispatching_, as the derived part is gone by then.
  static void PowerUp(DWORD_PTR device) {
    try {
      EmulatedDriver *self = Self(device);
      if (self->Dispatching()) self->PowerUp();
    } catch (...) {
      Report("PowerUp");
    }
  }
  static void PreDeinit(DWORD_PTR device) {
    try {
      EmulatedDriver *self = Self(device);
      if (self->Dispatching()) self->Deactivating();
    } catch (...) {
      Report("PreDeinit");
    }
  }
  static void PowerDown(DWORD_PTR device) {
    try {
      EmulatedDriver *self = Self(device);
      if (self->Dispatching()) self->PowerDown();
    } catch (...) {
      Report("PowerDown");
    }
  }
};

EmulatedDriver::EmulatedDriver(std::u16string streamName)
    : name_(std::move(streamName)), feedName_(Utf16ToUtf8(name_)) {
  entries_.Init = &Trampolines::Init;
  entries_.Deinit = &Trampolines::Deinit;
  entries_.Open = &Trampolines::Open;
  entries_.Close = &Trampolines::Close;
  entries_.Read = &Trampolines::Read;
  entries_.Write = &Trampolines::Write;
  entries_.Seek = nullptr;
  entries_.IOControl = &Trampolines::IOControl;
  entries_.PowerUp = &Trampolines::PowerUp;
  entries_.PowerDown = &Trampolines::PowerDown;
  entries_.PreDeinit = &Trampolines::PreDeinit;
  // Init receives this address back and the host then uses it as the device handle, so the driver
  // must stay where it was constructed.
  entries_.driverContext = this;
}

// By now the derived class is destroyed and a virtual call would land in the base version.
// Clearing dispatching_ first lets the remaining closes tidy up without calling handlers.
EmulatedDriver::~EmulatedDriver() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    dispatching_ = false;
  }
  Deactivate();
}

bool EmulatedDriver::Dispatching() const {
  std::lock_guard<std::mutex> lk(mu_);
  return dispatching_;
}

// registered_ is set by Init during the host call and device_ only once that call returns, so
// either one counts as active already.
bool EmulatedDriver::Activate(std::string *error) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (device_ != nullptr || registered_) {
      if (error != nullptr) *error = Utf16ToUtf8(name_) + " is active already";
      return false;
    }
  }
  // The key drops the colon and what follows: "DTS0:" gives Drivers\BuiltIn\DTS0. A name without a
  // colon is used whole.
  std::u16string key = u"Drivers\\BuiltIn\\" + name_.substr(0, name_.find(u':'));
  HANDLE device = VslActivateStreamDriver(name_.c_str(), &entries_, key.c_str());
  if (device == nullptr) {
    DWORD e = GetLastError();
    if (error != nullptr) {
      *error = Utf16ToUtf8(name_) + " cannot be activated: " +
               (e == static_cast<DWORD>(ERROR_ALREADY_EXISTS) ? std::string("the name is taken") : "error " + std::to_string(e));
    }
    return false;
  }
  std::lock_guard<std::mutex> lk(mu_);
  device_ = device;
  return true;
}

// Swapping the handle out makes a second call harmless, so the derived and the base destructor can
// both call this and the device goes once.
void EmulatedDriver::Deactivate() {
  HANDLE device = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::swap(device, device_);
  }
  // Unlocked: the device manager calls Close and Deinit from in here.
  if (device != nullptr) DeactivateDevice(device);
}

bool EmulatedDriver::active() const {
  std::lock_guard<std::mutex> lk(mu_);
  return registered_;
}

// --- log ---------------------------------------------------------------------

void EmulatedDriver::LogNoInputOf(DWORD code, KeptInput kept) {
  std::lock_guard<std::mutex> lk(mu_);
  secretInputs_.push_back({code, kept});
}

// Without a rule for the code the input is logged as it is, up to the size limit. A rule with no
// kept function logs nothing. Otherwise the function says how many leading bytes stay and the rest
// become zeros: 16 bytes with 4 kept are logged as those 4 and 12 zeros, so the length still
// shows. If a code has several rules, the last one added applies.
std::vector<BYTE> EmulatedDriver::LoggedInput(DWORD code, std::span<const BYTE> input) const {
  input = input.first(std::min<std::size_t>(input.size(), RecordedRequest::kMaxRecordedInput));
  std::optional<SecretInput> secret;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (const SecretInput &s : secretInputs_)
      if (s.code == code) secret = s;
  }
  if (!secret) return {input.begin(), input.end()};
  if (secret->kept == nullptr) return {};
  // Called outside the lock and capped, so a function that answers more than the input length
  // cannot push the copy past the end.
  const std::size_t kept = std::min(secret->kept(input), input.size());
  std::vector<BYTE> out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(kept));
  out.resize(input.size(), BYTE{0});
  return out;
}

// May change the last error, so callers save it beforehand and restore it afterwards.
void EmulatedDriver::Record(RecordedRequest &&r) {
  // What the feed shows: the request's kind, code and outcome, never its
  // bytes (a password or a PIN travels in some).
  char text[96];
  if (r.kind == RequestKind::IoControl)
    std::snprintf(text, sizeof text, "ioctl 0x%08X %s", static_cast<unsigned>(r.code), r.result ? "ok" : "failed");
  else
    std::snprintf(text, sizeof text, "%s %s", RequestKindName(r.kind), r.result ? "ok" : "failed");
  if (!r.result && r.lastError != 0)
    std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " (%u)", static_cast<unsigned>(r.lastError));
  changes::Note(feedName_, text);
  {
    std::lock_guard<std::mutex> lk(mu_);
    // With capacity 0 nothing is kept and the request counts as dropped; this test also keeps the
    // loop below from popping an empty log.
    if (logCapacity_ == 0) {
      ++dropped_;
    } else {
      while (log_.size() >= logCapacity_) {
        log_.pop_front();
        ++dropped_;
      }
      log_.push_back(std::move(r));
    }
  }
  // Wakes WaitForRequests after the unlock, so the waiter can take mu_ straight away.
  logChanged_.notify_all();
}

std::vector<RecordedRequest> EmulatedDriver::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {log_.begin(), log_.end()};
}

std::vector<RecordedRequest> EmulatedDriver::IoControlRequests(std::optional<DWORD> code) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto &r : log_)
    if (r.kind == RequestKind::IoControl && (!code || r.code == *code)) out.push_back(r);
  return out;
}

void EmulatedDriver::ClearRequests() {
  std::lock_guard<std::mutex> lk(mu_);
  log_.clear();
  dropped_ = 0;
}

// Applies at once: shrinking from five entries to a capacity of two discards the three oldest and
// adds three to the dropped count.
void EmulatedDriver::SetLogCapacity(std::size_t entries) {
  std::lock_guard<std::mutex> lk(mu_);
  logCapacity_ = entries;
  while (log_.size() > logCapacity_) {
    log_.pop_front();
    ++dropped_;
  }
}

std::size_t EmulatedDriver::DroppedRequests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return dropped_;
}

// Counts what the log holds now, so entries evicted or cleared no longer count, and a count above
// the log's capacity can only time out.
bool EmulatedDriver::WaitForRequests(std::size_t count, RequestKind kind, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  return logChanged_.wait_for(lk, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const RecordedRequest &r) {
             return r.kind == kind;
           })) >= count;
  });
}

std::size_t EmulatedDriver::OpenHandleCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return opens_.size();
}

// --- faults ------------------------------------------------------------------

void EmulatedDriver::InjectFault(const Fault &fault) {
  // Decide counts down before testing for zero, so a rule that starts at zero would not be removed
  // as used up.
  if (fault.times == 0) return;
  std::lock_guard<std::mutex> lk(mu_);
  faults_.push_back(fault);
}

void EmulatedDriver::ClearFaults() {
  std::lock_guard<std::mutex> lk(mu_);
  faults_.clear();
}

std::size_t EmulatedDriver::PendingFaults() const {
  std::lock_guard<std::mutex> lk(mu_);
  return faults_.size();
}

void EmulatedDriver::FailNext(DWORD lastError, std::optional<DWORD> code) {
  Fault f;
  f.action = Fault::Action::Fail;
  f.code = code;
  f.lastError = lastError;
  InjectFault(f);
}

// Counts from one: n = 3 skips two requests and fails the third. Zero is treated like one.
void EmulatedDriver::FailNth(DWORD n, DWORD lastError) {
  Fault f;
  f.action = Fault::Action::Fail;
  f.skip = n > 0 ? n - 1 : 0;
  f.lastError = lastError;
  InjectFault(f);
}

// Stays in force until ClearFaults, because Decide does not count this rule down.
void EmulatedDriver::FailEvery(DWORD code, DWORD lastError) {
  Fault f;
  f.action = Fault::Action::Fail;
  f.code = code;
  f.times = Fault::kAlways;
  f.lastError = lastError;
  InjectFault(f);
}

void EmulatedDriver::AnswerShortNext(DWORD bytes, std::optional<DWORD> code) {
  Fault f;
  f.action = Fault::Action::Short;
  f.code = code;
  f.shortBytes = bytes;
  InjectFault(f);
}

// The reported size is independent of the buffer, so a caller can be told of more bytes than it
// offered.
void EmulatedDriver::AnswerGarbageNext(BYTE pattern, DWORD reportedSize, std::optional<DWORD> code) {
  Fault f;
  f.action = Fault::Action::Garbage;
  f.code = code;
  f.pattern = pattern;
  f.reportedSize = reportedSize;
  InjectFault(f);
}

// Picks at most one rule per request, the earliest added that has no skips left. With rule A ready
// for one firing and rule B skipping two, the first request fires A and brings B to 1, the second
// brings B to 0 and passes, and the third fires B. A ready rule that loses to an earlier one keeps
// its firings for later.
EmulatedDriver::Decision EmulatedDriver::Decide(RequestKind kind, DWORD code) {
  std::lock_guard<std::mutex> lk(mu_);
  Decision d;
  auto fired = faults_.end();
  // Every matching rule counts the request, so "the third request" means the
  // third whatever other rules did to the first two.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!Matches(*it, kind, code)) continue;
    if (it->skip > 0) {
      --it->skip;
    } else if (fired == faults_.end()) {
      fired = it;
    }
  }
  if (fired == faults_.end()) return d;
  // Copied before the rule can be erased below, because the caller uses the fault after the lock
  // is gone.
  d.fault = *fired;
  switch (fired->action) {
    case Fault::Action::Fail: d.verdict = Verdict::Fail; break;
    case Fault::Action::Short: d.verdict = Verdict::Short; break;
    case Fault::Action::Garbage: d.verdict = Verdict::Garbage; break;
  }
  if (fired->times != Fault::kAlways && --fired->times == 0) faults_.erase(fired);
  return d;
}

// --- requests ----------------------------------------------------------------

std::shared_ptr<OpenContext> EmulatedDriver::Lookup(DWORD_PTR context) const {
  // Compares addresses without following the handle, so an unknown value simply yields null. The
  // shared pointer keeps the context alive for the request even if it is closed meanwhile.
  std::lock_guard<std::mutex> lk(mu_);
  if (!dispatching_) return nullptr;
  for (const auto &o : opens_)
    if (reinterpret_cast<DWORD_PTR>(o.get()) == context) return o;
  return nullptr;
}

std::unique_ptr<OpenContext> EmulatedDriver::CreateOpen(DWORD access, DWORD shareMode) {
  return std::make_unique<OpenContext>(*this, access, shareMode);
}

void EmulatedDriver::OnClose(OpenContext &) {}

// The defaults for I/O control, read and write refuse, so a driver overrides only what its device
// supports.
BOOL EmulatedDriver::IoControl(OpenContext &, DWORD, const BYTE *, DWORD, BYTE *, DWORD, DWORD *) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

DWORD EmulatedDriver::Read(OpenContext &, BYTE *, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return kFailedCount;
}

DWORD EmulatedDriver::Write(OpenContext &, const BYTE *, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return kFailedCount;
}

// --- answering requests --------------------------------------------------------

BOOL EmulatedDriver::Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Input is judged first, so a request wrong on both sides reports the input error. Both failure
// returns are false; going through Fail sets the last error on the way.
bool EmulatedDriver::SizesFit(const RequestSizes &sizes, const RequestErrors &errors, const IoRequest &request) {
  const bool inputFits = sizes.exactIn ? request.inSize == sizes.in : request.inSize >= sizes.in;
  if (!inputFits) return Fail(errors.badInput) != FALSE;
  if (request.outSize < sizes.out) return Fail(errors.badOutput) != FALSE;
  return true;
}

// Looks at one unit more than maxChars, so the longest text still has room for its terminator:
// with a limit of 3, "abc" plus NUL is accepted and "abcd" refused. On failure *text is left
// alone.
bool EmulatedDriver::ReadTerminatedText(const BYTE *in, DWORD bytes, std::size_t maxChars, std::u16string *text) {
  if (in == nullptr) return false;
  const std::size_t chars = std::min<std::size_t>(bytes / sizeof(char16_t), maxChars + 1);
  std::u16string s;
  for (std::size_t i = 0; i < chars; ++i) {
    char16_t c;
    // Copied byte by byte, as a raw request buffer need not be aligned for char16_t.
    std::memcpy(&c, in + i * sizeof c, sizeof c);
    if (c == u'\0') {
      *text = std::move(s);
      return true;
    }
    s.push_back(c);
  }
  return false;
}

// Needs exactly four bytes; on a false return the caller's value is unchanged.
bool EmulatedDriver::ReadValue(const BYTE *in, DWORD inSize, uint32_t *value) {
  if (in == nullptr || inSize != sizeof *value) return false;
  std::memcpy(value, in, sizeof *value);
  return true;
}

// Needs a valid returned pointer, which DoIoControl supplies. The tail of the buffer is zeroed,
// terminator included, but only the text and its terminator are reported: "AB" into 10 bytes
// writes 4 of text and 6 zeros, and returns 6.
BOOL EmulatedDriver::AnswerText(std::u16string_view text, BYTE *out, DWORD outSize, DWORD *returned) {
  const std::size_t need = (text.size() + 1) * sizeof(char16_t);
  if (out == nullptr || outSize < need) {
    *returned = 0;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  std::memset(out + text.size() * sizeof(char16_t), 0, outSize - text.size() * sizeof(char16_t));
  *returned = static_cast<DWORD>(need);
  return TRUE;
}

BOOL EmulatedDriver::AnswerValue(uint32_t value, BYTE *out, DWORD outSize, DWORD *returned) {
  if (out == nullptr || outSize < sizeof value) {
    *returned = 0;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, &value, sizeof value);
  *returned = sizeof value;
  return TRUE;
}

void EmulatedDriver::Debug(const std::string &line) const { DebugLine("vslemu: " + Utf16ToUtf8(name_) + " " + line); }

DWORD_PTR EmulatedDriver::DoOpen(DWORD access, DWORD share) {
  RecordedRequest r;
  r.kind = RequestKind::Open;
  r.access = access;
  r.time = std::chrono::steady_clock::now();
  DWORD_PTR result = 0;
  // Only a Fail verdict matters for an open. A short or garbage rule that matches is used up, yet
  // the open goes ahead.
  Decision d = Decide(RequestKind::Open, 0);
  if (d.verdict == Verdict::Fail) {
    r.injected = true;
    SetLastError(d.fault.lastError);
  } else if (!Dispatching()) {
    SetLastError(ERROR_DEV_NOT_EXIST);
  } else {
    std::unique_ptr<OpenContext> open;
    // Cleared so that an old error is not taken for CreateOpen's reason. If it returns null
    // without setting one, the open fails with ERROR_ACCESS_DENIED.
    SetLastError(ERROR_SUCCESS);
    try {
      open = CreateOpen(access, share);
    } catch (...) {
      Debug("open threw: " + What(std::current_exception()));
      SetLastError(ERROR_GEN_FAILURE);
    }
    if (open == nullptr) {
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_ACCESS_DENIED);
    } else {
      std::shared_ptr<OpenContext> shared(std::move(open));
      // The context's address becomes the handle, and opens_ then holds the reference that keeps
      // it valid until the close.
      result = reinterpret_cast<DWORD_PTR>(shared.get());
      std::lock_guard<std::mutex> lk(mu_);
      opens_.push_back(std::move(shared));
    }
  }
  r.result = result != 0 ? TRUE : FALSE;
  r.lastError = result != 0 ? 0 : GetLastError();
  DWORD saved = GetLastError();
  Record(std::move(r));
  SetLastError(saved);
  return result;
}

// The context leaves opens_ under the lock, so of two racing closes one wins and the other gets
// ERROR_INVALID_HANDLE. Closes consult no fault rules, and an exception from OnClose is logged
// while the close still succeeds.
BOOL EmulatedDriver::DoClose(DWORD_PTR context) {
  RecordedRequest r;
  r.kind = RequestKind::Close;
  r.time = std::chrono::steady_clock::now();
  std::shared_ptr<OpenContext> open;
  bool dispatch = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = std::find_if(opens_.begin(), opens_.end(),
                           [&](const std::shared_ptr<OpenContext> &o) { return reinterpret_cast<DWORD_PTR>(o.get()) == context; });
    if (it != opens_.end()) {
      open = std::move(*it);
      opens_.erase(it);
    }
    dispatch = dispatching_;
  }
  if (open == nullptr) {
    r.result = FALSE;
    r.lastError = ERROR_INVALID_HANDLE;
    Record(std::move(r));
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dispatch) {
    try {
      OnClose(*open);
    } catch (...) {
      Debug("close threw: " + What(std::current_exception()));
    }
  }
  r.result = TRUE;
  Record(std::move(r));
  return TRUE;
}

BOOL EmulatedDriver::DoIoControl(DWORD_PTR context, DWORD code, BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                                 DWORD *returned) {
  DWORD localReturned = 0;
  // Handlers may write through returned without a check, even when the caller passed null.
  if (returned == nullptr) returned = &localReturned;
  RecordedRequest r;
  r.kind = RequestKind::IoControl;
  r.code = code;
  r.inSize = inSize;
  r.outSize = outSize;
  r.time = std::chrono::steady_clock::now();
  // Taken before the handler runs, as a caller may use one buffer for input and output.
  if (in != nullptr && inSize > 0) r.input = LoggedInput(code, {in, inSize});

  BOOL ok = FALSE;
  std::shared_ptr<OpenContext> open = Lookup(context);
  if (open == nullptr) {
    SetLastError(Dispatching() ? ERROR_INVALID_HANDLE : ERROR_DEV_NOT_EXIST);
  } else if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    // Reached only by requests with a live handle and usable buffers, so rejected ones neither
    // count towards a rule's skips nor use it up.
    Decision d = Decide(RequestKind::IoControl, code);
    r.injected = d.verdict != Verdict::Pass;
    try {
      switch (d.verdict) {
        case Verdict::Fail:
          *returned = 0;
          SetLastError(d.fault.lastError);
          break;
        case Verdict::Garbage:
          // The handler is not called at all; the caller's whole buffer is filled and the request
          // succeeds.
          if (out != nullptr) std::memset(out, d.fault.pattern, outSize);
          *returned = d.fault.reportedSize;
          SetLastError(ERROR_SUCCESS);
          ok = TRUE;
          break;
        case Verdict::Short: {
          // The driver answers into a copy; only the first bytes reach the
          // caller, the rest of its buffer stays as it was.
          std::vector<BYTE> scratch;
          // Starts as a copy of the caller's buffer, so a handler that reads its output area sees
          // the same bytes as in a normal call.
          if (out != nullptr) scratch.assign(out, out + outSize);
          *returned = 0;
          ok = IoControl(*open, code, in, inSize, out != nullptr ? scratch.data() : nullptr, outSize, returned);
          if (ok) {
            // If the driver answers 100 bytes into a 256-byte buffer and shortBytes is 4, the
            // caller gets 4 bytes and a count of 4. The minimum with outSize also covers a null
            // buffer, where it is 0.
            DWORD n = std::min({*returned, d.fault.shortBytes, outSize});
            if (n > 0) std::memcpy(out, scratch.data(), n);
            *returned = n;
          }
          break;
        }
        case Verdict::Pass:
          ok = IoControl(*open, code, in, inSize, out, outSize, returned);
          break;
      }
    } catch (...) {
      Debug("I/O control " + Hex(code) + " threw: " + What(std::current_exception()));
      // Set after the debug line, which could otherwise overwrite it.
      SetLastError(ERROR_GEN_FAILURE);
      ok = FALSE;
    }
  }
  DWORD err = GetLastError();
  r.result = ok;
  r.lastError = ok ? 0 : err;
  r.returned = *returned;
  Record(std::move(r));
  SetLastError(err);
  return ok;
}

// Logs a read or write with its outcome; the caller's last error survives.
DWORD EmulatedDriver::RecordCount(RecordedRequest r, DWORD result) {
  const DWORD err = GetLastError();
  r.result = result != kFailedCount ? TRUE : FALSE;
  r.lastError = result != kFailedCount ? 0 : err;
  // A failed transfer is logged as zero bytes, so the all-ones failure count does not show up as a
  // size.
  r.returned = result != kFailedCount ? result : 0;
  Record(std::move(r));
  SetLastError(err);
  return result;
}

// Follows the same path as DoIoControl, except that the result is a byte count and failure is
// kFailedCount, so an injected failure only needs the last error set.
DWORD EmulatedDriver::DoRead(DWORD_PTR context, BYTE *buffer, DWORD count) {
  RecordedRequest r;
  r.kind = RequestKind::Read;
  r.outSize = count;
  r.time = std::chrono::steady_clock::now();
  DWORD result = kFailedCount;
  std::shared_ptr<OpenContext> open = Lookup(context);
  if (open == nullptr) {
    SetLastError(Dispatching() ? ERROR_INVALID_HANDLE : ERROR_DEV_NOT_EXIST);
  } else if (buffer == nullptr && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    Decision d = Decide(RequestKind::Read, 0);
    r.injected = d.verdict != Verdict::Pass;
    try {
      switch (d.verdict) {
        case Verdict::Fail: SetLastError(d.fault.lastError); break;
        case Verdict::Garbage:
          if (buffer != nullptr) std::memset(buffer, d.fault.pattern, count);
          result = d.fault.reportedSize;
          break;
        case Verdict::Short: {
          std::vector<BYTE> scratch;
          if (buffer != nullptr) scratch.assign(buffer, buffer + count);
          result = Read(*open, buffer != nullptr ? scratch.data() : nullptr, count);
          if (result != kFailedCount) {
            // The failure value was excluded above because, as the largest DWORD, it would lose
            // the minimum and turn into a successful short read.
            result = std::min({result, d.fault.shortBytes, count});
            if (result > 0) std::memcpy(buffer, scratch.data(), result);
          }
          break;
        }
        case Verdict::Pass: result = Read(*open, buffer, count); break;
      }
    } catch (...) {
      Debug("read threw: " + What(std::current_exception()));
      SetLastError(ERROR_GEN_FAILURE);
      result = kFailedCount;
    }
  }
  return RecordCount(std::move(r), result);
}

DWORD EmulatedDriver::DoWrite(DWORD_PTR context, const BYTE *buffer, DWORD count) {
  RecordedRequest r;
  r.kind = RequestKind::Write;
  r.inSize = count;
  r.time = std::chrono::steady_clock::now();
  if (buffer != nullptr && count > 0)
    r.input.assign(buffer, buffer + std::min<std::size_t>(count, RecordedRequest::kMaxRecordedInput));
  DWORD result = kFailedCount;
  std::shared_ptr<OpenContext> open = Lookup(context);
  if (open == nullptr) {
    SetLastError(Dispatching() ? ERROR_INVALID_HANDLE : ERROR_DEV_NOT_EXIST);
  } else if (buffer == nullptr && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    Decision d = Decide(RequestKind::Write, 0);
    r.injected = d.verdict != Verdict::Pass;
    try {
      switch (d.verdict) {
        case Verdict::Fail: SetLastError(d.fault.lastError); break;
        // The driver sees none of the data; only the count is made up.
        case Verdict::Garbage: result = d.fault.reportedSize; break;
        // The driver really receives fewer bytes: with 10 to write and shortBytes 4 it gets the
        // first 4, so its own state agrees with the count returned.
        case Verdict::Short: result = Write(*open, buffer, std::min(count, d.fault.shortBytes)); break;
        case Verdict::Pass: result = Write(*open, buffer, count); break;
      }
    } catch (...) {
      Debug("write threw: " + What(std::current_exception()));
      SetLastError(ERROR_GEN_FAILURE);
      result = kFailedCount;
    }
  }
  // The request is logged with the caller's full count as its input size, even if a fault
  // shortened the write.
  return RecordCount(std::move(r), result);
}

}  // namespace vslemu
