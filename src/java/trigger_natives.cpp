// The natives of com.solvane.trigger.TriggerControl.
//
// The Java surface keeps its own process-wide state beside the flat one: its
// own driver interface, publisher and delivery paths, so that both surfaces
// work side by side in one process.
//
// Locking and threads. The control lock serialises initialisation, the
// reference count, teardown and event registration, and hands out the driver
// interface by shared ownership: a pass-through call keeps it alive for its
// duration without holding the lock, so teardown can never free it under a
// running request. No consumer is ever stopped with the lock held: stopping
// waits for the consumer's worker, and that worker may be inside a Java
// listener that calls back into these natives. Delivery paths taken out of
// the list are stopped by the calling thread once the lock is released, or,
// when the caller is itself a worker inside a Java listener (a listener that
// unregisters or disposes), by the reaper thread: a worker must never wait
// for itself, and two workers must never wait for each other.
#include <jni.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "common/critical_section.h"
#include "common/guard.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "common/simple_thread.h"
#include "java/jni_helpers.h"
#include "vslproto/trigger.h"

namespace vsl::java::trigger {

namespace {

using VSL::Trigger::TriggerApi;
using VSL::Trigger::TriggerConsumer;
using VSL::Trigger::TriggerConsumerListener;
using VSL::Trigger::TriggerEvent;
using VSL::Trigger::TriggerEventPublisher;

constexpr char kControlClass[] = "com/solvane/trigger/TriggerControl";
constexpr char kTriggerException[] = "com/solvane/trigger/TriggerException";
constexpr char kCallbackMethod[] = "onTriggerEvent";
constexpr char kCallbackSignature[] = "(Ljava/lang/String;II)V";

constexpr char kNotInitialised[] = "The trigger control object is not initialized or failed to initialize.";
constexpr char kInvalidConsumer[] = "Invalid consumer name supplied.";
constexpr char kNullContainer[] = "The supplied container cannot be null.";
constexpr char kNoMemory[] = "Internal memory allocation failure.";
constexpr char kInvalidText[] = "Java string supplied was invalid/corrupt.";

// TriggerException codes and their messages.
struct TriggerError {
  jint code;
  const char *message;
};
constexpr TriggerError kUnknown{1, "An unknown error has occurred."};
constexpr TriggerError kBadFlags{4, "Invalid combinations of flags."};
constexpr TriggerError kNotPublished{5, "The trigger event could not be published."};
constexpr TriggerError kNoDriver{6, "This device does not support trigger operations, or the trigger driver may not be running."};
constexpr TriggerError kAlreadyRegistered{7, "This consumer is already registered."};
constexpr TriggerError kNotRegistered{8, "This consumer is not registered."};
constexpr TriggerError kMappingExists{9, "The specified mapping already exists."};
constexpr TriggerError kNoMapping{10, "The specified mapping(s) do not exist."};
constexpr TriggerError kExclusiveMapping{11, "An exclusive mapping exists for this trigger source."};
constexpr TriggerError kNotSupported{13, "The software on this device does not support the attempted operation."};
constexpr TriggerError kInvalidParameter{14, "Specified parameter is invalid."};
constexpr TriggerError kNameNotFound{15, "Friendly name not found."};
constexpr TriggerError kIdNotFound{16, "Trigger Id not found."};
constexpr TriggerError kTemporaryMapping{17, "A temporary mapping aready exists for this trigger source."};

// Which operation a driver status came from: some statuses mean something
// particular to one operation.
enum class Op {
  kOther,
  kRegisterConsumer,
  kDeregisterConsumer,
  kAddMapping,
  kRemoveMapping,
  kGetFriendlyName,
  kSetFriendlyName,
  kRemoveFriendlyName,
  kGetSourceId,
};

bool IsFriendlyNameOp(Op op) {
  return op == Op::kGetFriendlyName || op == Op::kSetFriendlyName || op == Op::kRemoveFriendlyName ||
         op == Op::kGetSourceId;
}

TriggerError ErrorFor(DWORD status, Op op, DWORD flags) {
  switch (op) {
    case Op::kRegisterConsumer:
      if (status == TRIGGER_STATUS_ALREADY_EXISTS) return kAlreadyRegistered;
      break;
    case Op::kDeregisterConsumer:
      if (status == TRIGGER_STATUS_NOT_FOUND) return kNotRegistered;
      break;
    case Op::kAddMapping:
      if (status == TRIGGER_STATUS_NOT_FOUND) return kNotRegistered;
      if (status == TRIGGER_STATUS_ALREADY_EXISTS) return kMappingExists;
      if (status == TRIGGER_STATUS_MAPPING_CONFLICT)
        return (flags & TRIGGER_MAPPING_TEMPORARY) != 0 ? kTemporaryMapping : kExclusiveMapping;
      break;
    case Op::kRemoveMapping:
      if (status == TRIGGER_STATUS_NOT_FOUND) return kNoMapping;
      break;
    case Op::kGetFriendlyName:
    case Op::kGetSourceId:
      if (status == TRIGGER_STATUS_NOT_FOUND) return kNameNotFound;
      break;
    case Op::kRemoveFriendlyName:
      if (status == TRIGGER_STATUS_NOT_FOUND) return kIdNotFound;
      break;
    case Op::kSetFriendlyName:
    case Op::kOther:
      break;
  }
  if (status == TRIGGER_STATUS_NOT_OPEN) return kNoDriver;
  if (status == TRIGGER_STATUS_REQUEST_FAILED) return kNotSupported;
  if (IsFriendlyNameOp(op)) {
    // The friendly-name requests may come back with a system error code.
    switch (status & 0xFFFFu) {
      case 31:    // ERROR_GEN_FAILURE
      case 1114:  // ERROR_DLL_INIT_FAILED
        return kNoDriver;
      case 50:  // ERROR_NOT_SUPPORTED
        return kNotSupported;
      case 87:  // ERROR_INVALID_PARAMETER
        return kInvalidParameter;
      case 1168:  // ERROR_NOT_FOUND
        return kIdNotFound;
      default:
        break;
    }
  }
  return kUnknown;
}

void ThrowTrigger(JNIEnv *env, const TriggerError &error) {
  if (env->ExceptionCheck()) return;
  jclass cls = env->FindClass(kTriggerException);
  if (cls == nullptr) {
    // Without the class the failure must still reach the caller.
    env->ExceptionClear();
    ThrowNamed(env, kRuntimeException, error.message);
    return;
  }
  LocalRef classRef(env, cls);
  jmethodID init = env->GetMethodID(cls, "<init>", "(ILjava/lang/String;)V");
  if (init == nullptr) return;
  jstring message = env->NewStringUTF(error.message);
  if (message == nullptr) return;
  LocalRef messageRef(env, message);
  auto exception = static_cast<jthrowable>(env->NewObject(cls, init, error.code, message));
  if (exception == nullptr) return;
  LocalRef exceptionRef(env, exception);
  env->Throw(exception);
}

// Throws for a non-zero driver status; true when it did.
bool ThrowForStatus(JNIEnv *env, DWORD status, Op op, DWORD flags = 0) {
  if (status == TRIGGER_STATUS_OK) return false;
  ThrowTrigger(env, ErrorFor(status, op, flags));
  return true;
}

// A consumer name from Java: null, unreadable or holding a NUL (which would
// cut the name short on its way to the driver) is an invalid consumer name.
bool ConsumerName(JNIEnv *env, jstring consumer, std::u16string &out) {
  if (consumer == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidConsumer);
    return false;
  }
  if (!JavaStringToText(env, consumer, out)) return false;
  if (out.find(u'\0') != std::u16string::npos) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidConsumer);
    return false;
  }
  return true;
}

// A friendly name from Java, refused the same way when it holds a NUL.
bool FriendlyName(JNIEnv *env, jstring name, std::u16string &out) {
  if (!JavaStringToText(env, name, out)) return false;
  if (out.find(u'\0') != std::u16string::npos) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidText);
    return false;
  }
  return true;
}

class TriggerConsumerAdaptorJNI;

// The delivery path whose Java listener this thread is running now, if any.
thread_local const TriggerConsumerAdaptorJNI *t_delivering = nullptr;

bool InsideListener() { return t_delivering != nullptr; }

// One delivery path: a queue consumer on the consumer's name whose events are
// handed to the static TriggerControl.onTriggerEvent on the consumer's worker.
class TriggerConsumerAdaptorJNI final : public TriggerConsumerListener {
 public:
  explicit TriggerConsumerAdaptorJNI(std::u16string name) : name_(std::move(name)) {}
  ~TriggerConsumerAdaptorJNI() override {
    // The worker calls into this object; it has to be gone before the rest.
    consumer_.reset();
  }
  TriggerConsumerAdaptorJNI(const TriggerConsumerAdaptorJNI &) = delete;
  TriggerConsumerAdaptorJNI &operator=(const TriggerConsumerAdaptorJNI &) = delete;

  const std::u16string &consumerName() const { return name_; }

  // Takes the consumer and starts it; its Start status (the consumer is
  // dropped on failure).
  DWORD Start(std::unique_ptr<TriggerConsumer> consumer) {
    const DWORD status = consumer->Start(this);
    if (status == TRIGGER_STATUS_OK) consumer_ = std::move(consumer);
    return status;
  }

  // Delivery has been stopped: events the worker still reads before it is
  // stopped go nowhere.
  void Retire() { retired_.store(true, std::memory_order_release); }

  void OnTriggerEvent(const TriggerEvent &event) override;

 private:
  std::u16string name_;
  std::unique_ptr<TriggerConsumer> consumer_;
  std::atomic<bool> retired_{false};
};

using AdaptorList = std::vector<std::unique_ptr<TriggerConsumerAdaptorJNI>>;

// Stops and destroys delivery paths on a thread of its own, for callers that
// must not wait for a worker themselves. The thread runs while it has work
// and ends when it has none; Drain waits for it.
class Reaper {
 public:
  Reaper() = default;
  ~Reaper() = default;  // never runs: part of the never-destroyed state
  Reaper(const Reaper &) = delete;
  Reaper &operator=(const Reaper &) = delete;

  void Hand(AdaptorList adaptors) {
    if (adaptors.empty()) return;
    std::unique_ptr<common::SimpleThread> finished;
    EnterCriticalSection(lock_.get());
    try {
      pending_.reserve(pending_.size() + adaptors.size());
    } catch (const std::bad_alloc &) {
      // Destroying them here could mean waiting for this very thread; a
      // path left running (and retired, so it delivers nothing) is the
      // lesser harm.
      LeaveCriticalSection(lock_.get());
      NKDbgPrintfW(u"Trigger delivery paths could not be stopped: out of memory.\r\n");
      for (auto &adaptor : adaptors) static_cast<void>(adaptor.release());
      return;
    }
    for (auto &adaptor : adaptors) pending_.push_back(std::move(adaptor));
    if (!running_) {
      finished = std::move(thread_);
      try {
        auto thread = std::make_unique<common::SimpleThread>(&Reaper::Run, this);
        thread->Start();
        thread_ = std::move(thread);
        running_ = true;
      } catch (...) {
        // No thread to be had: the work stays pending for the next Hand or
        // for Drain, which then does it on its own thread.
        NKDbgPrintfW(u"Trigger delivery paths could not be stopped now; deferred.\r\n");
      }
    }
    LeaveCriticalSection(lock_.get());
    // A thread that found no more work has ended or is ending.
    if (finished) finished->Wait();
  }

  // Waits until everything handed over so far is destroyed. Not for a
  // thread inside a Java listener.
  void Drain() {
    for (;;) {
      std::unique_ptr<common::SimpleThread> thread;
      AdaptorList work;
      EnterCriticalSection(lock_.get());
      thread = std::move(thread_);
      if (!running_) work = std::move(pending_);
      LeaveCriticalSection(lock_.get());
      work.clear();
      if (!thread) return;
      thread->Wait();
    }
  }

 private:
  static DWORD Run(void *self) {
    auto *reaper = static_cast<Reaper *>(self);
    for (;;) {
      AdaptorList work;
      EnterCriticalSection(reaper->lock_.get());
      if (reaper->pending_.empty()) {
        reaper->running_ = false;
        LeaveCriticalSection(reaper->lock_.get());
        return 0;
      }
      work = std::move(reaper->pending_);
      reaper->pending_.clear();
      LeaveCriticalSection(reaper->lock_.get());
      work.clear();  // stops each consumer, waiting for its worker
    }
  }

  common::CriticalSection lock_;
  AdaptorList pending_;
  bool running_ = false;
  std::unique_ptr<common::SimpleThread> thread_;
};

// The driver interface shared between the state and the pass-through calls
// in flight: the last holder destroys it. (Counted by hand: a std::shared_ptr
// of an exported class would export the control block's vtable.)
class ApiRef {
 public:
  ApiRef() = default;
  explicit ApiRef(TriggerApi *api) {
    std::unique_ptr<TriggerApi> owned(api);
    if (owned) shared_ = new Shared{std::move(owned), {1}};
  }
  ApiRef(const ApiRef &other) : shared_(other.shared_) {
    if (shared_ != nullptr) shared_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ApiRef(ApiRef &&other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  ApiRef &operator=(ApiRef other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ApiRef() { reset(); }

  void reset() {
    Shared *shared = std::exchange(shared_, nullptr);
    if (shared != nullptr && shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
  }
  TriggerApi *get() const { return shared_ != nullptr ? shared_->api.get() : nullptr; }
  TriggerApi *operator->() const { return get(); }
  explicit operator bool() const { return shared_ != nullptr; }

 private:
  struct Shared {
    std::unique_ptr<TriggerApi> api;
    std::atomic<long> refs;
  };
  Shared *shared_ = nullptr;
};

// The Java surface's process-wide state. Never destroyed (see ProcessState):
// the virtual machine may still run threads when the library's static
// destructors run at exit; dispose is the way to end what this holds. The
// control class and the reaper guard themselves and are reached unlocked.
struct JavaTriggerState {
  // Kept once, on a Java thread, so that the workers find the class through
  // the loader that loaded it: FindClass on a natively attached thread only
  // sees the system class path.
  void KeepControlClass(JNIEnv *env) {
    if (controlClass_.load(std::memory_order_acquire) != nullptr) return;
    jclass local = env->FindClass(kControlClass);
    if (local == nullptr) {
      env->ExceptionClear();
      return;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (global == nullptr) return;
    jclass expected = nullptr;
    if (!controlClass_.compare_exchange_strong(expected, global, std::memory_order_acq_rel))
      env->DeleteGlobalRef(global);
  }
  jclass controlClass() const { return controlClass_.load(std::memory_order_acquire); }

  // Under the lock.
  DWORD references = 0;
  ApiRef api;
  std::unique_ptr<TriggerEventPublisher> publisher;
  AdaptorList adaptors;

  Reaper reaper;

 private:
  std::atomic<jclass> controlClass_{nullptr};
};

using StateOf = common::ProcessState<JavaTriggerState>;
JavaTriggerState &Shared() { return StateOf::Unlocked(); }

// Ends delivery paths taken out of the list. Called without the lock.
void Release(AdaptorList adaptors) {
  for (auto &adaptor : adaptors) adaptor->Retire();
  if (InsideListener()) {
    Shared().reaper.Hand(std::move(adaptors));
  } else {
    adaptors.clear();
  }
}

void TriggerConsumerAdaptorJNI::OnTriggerEvent(const TriggerEvent &event) {
  if (retired_.load(std::memory_order_acquire)) return;
  JavaVM *vm = KeptJavaVM();
  if (vm == nullptr) return;
  AttachedThread attached(vm);
  JNIEnv *env = attached.env();
  if (env == nullptr) {
    NKDbgPrintfW(u"Trigger event dropped: the thread cannot join the Java VM.\r\n");
    return;
  }
  jclass cls = Shared().controlClass();
  jclass found = nullptr;
  if (cls == nullptr) {
    found = env->FindClass(kControlClass);
    if (found == nullptr) {
      env->ExceptionClear();
      NKDbgPrintfW(u"Trigger event dropped: the Java class is not to be found.\r\n");
      return;
    }
    cls = found;
  }
  LocalRef foundRef(env, found);
  jstring name = NewJavaString(env, name_);
  if (name == nullptr) {
    env->ExceptionClear();
    NKDbgPrintfW(u"Trigger event dropped: no memory for the consumer name.\r\n");
    return;
  }
  LocalRef nameRef(env, name);
  const TriggerConsumerAdaptorJNI *outer = t_delivering;
  t_delivering = this;
  CallStaticVoidCallback(env, cls, kCallbackMethod, kCallbackSignature, name, static_cast<jint>(event.sourceId),
                         static_cast<jint>(event.state));
  t_delivering = outer;
}

// The driver interface for a pass-through call, or null after throwing
// IllegalStateException.
ApiRef RequireApi(JNIEnv *env) {
  ApiRef api = StateOf::Lock()->api;
  if (!api) ThrowNamed(env, kIllegalStateException, kNotInitialised);
  return api;
}

// Runs a native's body; nothing thrown in C++ leaves it.
template <typename Body>
void Guarded(JNIEnv *env, Body &&body) noexcept {
  common::GuardedBy(body, [&] { ThrowNamed(env, kOutOfMemoryError, kNoMemory); }, [&] { ThrowTrigger(env, kUnknown); });
}

// Replaces the container's elements with the names of a consumer list. `ask`
// is the driver-interface call (buffer, size in characters, count). The
// driver's second answer is outside data: every name it counts must end
// within the size it reports, and that size within the buffer it was given.
template <typename Ask>
void FillContainer(JNIEnv *env, jobject container, Ask &&ask) {
  jclass cls = env->GetObjectClass(container);
  if (cls == nullptr) return;
  LocalRef classRef(env, cls);
  jmethodID removeAll = env->GetMethodID(cls, "removeAllElements", "()V");
  if (removeAll == nullptr) return;
  jmethodID add = env->GetMethodID(cls, "addElement", "(Ljava/lang/Object;)V");
  if (add == nullptr) return;
  env->CallVoidMethod(container, removeAll);
  if (env->ExceptionCheck()) return;

  DWORD needed = 0;
  DWORD count = 0;
  DWORD status = ask(nullptr, &needed, &count);
  // No consumers: the container stays empty.
  if (status == TRIGGER_STATUS_OK || status == TRIGGER_STATUS_NOT_FOUND) return;
  if (status != TRIGGER_STATUS_BUFFER_TOO_SMALL) {
    ThrowForStatus(env, status, Op::kOther);
    return;
  }
  if (needed > proto::trigger::kMaxConsumerListChars) {
    ThrowTrigger(env, kUnknown);
    return;
  }
  const DWORD chars = needed + proto::trigger::kConsumerListSlackChars;
  std::unique_ptr<WCHAR[]> list(new (std::nothrow) WCHAR[chars]());
  if (!list) {
    ThrowNamed(env, kOutOfMemoryError, kNoMemory);
    return;
  }
  DWORD size = chars;
  count = 0;
  status = ask(list.get(), &size, &count);
  if (status == TRIGGER_STATUS_NOT_FOUND) return;
  if (ThrowForStatus(env, status, Op::kOther)) return;
  if (size > chars) {
    ThrowTrigger(env, kUnknown);
    return;
  }
  // Checked whole before anything is added, so a malformed answer adds nothing.
  std::vector<std::pair<DWORD, DWORD>> names;  // start, length
  DWORD at = 0;
  for (DWORD i = 0; i < count; ++i) {
    DWORD end = at;
    while (end < size && list[end] != u'\0') ++end;
    if (end >= size) {
      ThrowTrigger(env, kUnknown);
      return;
    }
    names.emplace_back(at, end - at);
    at = end + 1;
  }
  for (const auto &[start, length] : names) {
    jstring name = NewJavaString(env, list.get() + start, length);
    if (name == nullptr) return;
    env->CallVoidMethod(container, add, name);
    env->DeleteLocalRef(name);
    if (env->ExceptionCheck()) return;
  }
}

}  // namespace

}  // namespace vsl::java::trigger

using namespace vsl::java;
using namespace vsl::java::trigger;

extern "C" {

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_createTriggerControl(JNIEnv *env, jobject) {
  Guarded(env, [&] {
    KeepJavaVM(env);
    Shared().KeepControlClass(env);
    ++StateOf::Lock()->references;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_initialize(JNIEnv *env, jobject) {
  Guarded(env, [&] {
    bool noMemory = false;
    DWORD status = TRIGGER_STATUS_OK;
    {
      const auto access = StateOf::Lock();
      JavaTriggerState &state = *access;
      ApiRef api = state.api;
      const bool created = !api;
      if (created) api = ApiRef(CreateTriggerDriverApi());
      if (!api) {
        noMemory = true;
      } else {
        // An interface that exists already is opened again: Open keeps an
        // open handle, so this only retries a driver that was missing.
        status = api->Open();
        if (status == TRIGGER_STATUS_OK && created) state.api = std::move(api);
      }
    }
    if (noMemory) {
      ThrowNamed(env, kOutOfMemoryError, kNoMemory);
    } else if (status != TRIGGER_STATUS_OK) {
      ThrowTrigger(env, status == TRIGGER_STATUS_NO_DRIVER ? kNoDriver : kUnknown);
    }
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_dispose(JNIEnv *env, jobject) {
  Guarded(env, [&] {
    AdaptorList adaptors;
    ApiRef api;
    std::unique_ptr<TriggerEventPublisher> publisher;
    {
      const auto access = StateOf::Lock();
      JavaTriggerState &state = *access;
      // One dispose too many must not wrap the count and keep the state alive for ever.
      if (state.references == 0) return;
      if (--state.references != 0) return;
      adaptors = std::move(state.adaptors);
      state.adaptors.clear();
      publisher = std::move(state.publisher);
      api = std::move(state.api);
    }
    Release(std::move(adaptors));
    // Paths a listener stopped earlier end here too, unless this is a
    // listener itself: then the reaper finishes them on its own.
    if (!InsideListener()) Shared().reaper.Drain();
    publisher.reset();
    api.reset();
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_registerConsumer(JNIEnv *env, jobject,
                                                                                  jstring consumer) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !ConsumerName(env, consumer, name)) return;
    ThrowForStatus(env, api->RegisterConsumer(name.c_str(), TRIGGER_CONSUMER_QUEUE), Op::kRegisterConsumer);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_deregisterConsumer(JNIEnv *env, jobject,
                                                                                    jstring consumer) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !ConsumerName(env, consumer, name)) return;
    ThrowForStatus(env, api->DeregisterConsumer(name.c_str()), Op::kDeregisterConsumer);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_getRegisteredConsumers(JNIEnv *env, jobject,
                                                                                        jobject container) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    if (container == nullptr) {
      ThrowNamed(env, kIllegalArgumentException, kNullContainer);
      return;
    }
    FillContainer(env, container, [&](WCHAR *buffer, DWORD *size, DWORD *count) {
      return api->GetRegisteredConsumers(buffer, size, count);
    });
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_getAssociatedConsumers(JNIEnv *env, jobject,
                                                                                        jint sourceId,
                                                                                        jobject container) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    if (container == nullptr) {
      ThrowNamed(env, kIllegalArgumentException, kNullContainer);
      return;
    }
    const auto source = static_cast<DWORD>(sourceId);
    FillContainer(env, container, [&](WCHAR *buffer, DWORD *size, DWORD *count) {
      return api->GetAssociatedConsumers(source, buffer, size, count);
    });
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_addMapping(JNIEnv *env, jobject, jint sourceId,
                                                                            jstring consumer, jint flags) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !ConsumerName(env, consumer, name)) return;
    const auto mappingFlags = static_cast<DWORD>(flags);
    ThrowForStatus(env, api->AddMapping(static_cast<DWORD>(sourceId), name.c_str(), mappingFlags), Op::kAddMapping,
                   mappingFlags);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_removeMapping(JNIEnv *env, jobject, jint sourceId,
                                                                               jstring consumer) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !ConsumerName(env, consumer, name)) return;
    ThrowForStatus(env, api->RemoveMapping(static_cast<DWORD>(sourceId), name.c_str()), Op::kRemoveMapping);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_removeAllMappings(JNIEnv *env, jobject,
                                                                                   jint sourceId) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    ThrowForStatus(env, api->RemoveAllMappings(static_cast<DWORD>(sourceId)), Op::kRemoveMapping);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__I(JNIEnv *env, jobject,
                                                                                       jint time) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    ThrowForStatus(env, api->SetDoubleClickTime(static_cast<DWORD>(time)), Op::kOther);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__II(JNIEnv *env, jobject,
                                                                                        jint sourceId, jint time) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    ThrowForStatus(env, api->SetSourceDoubleClickTime(static_cast<DWORD>(sourceId), static_cast<DWORD>(time)),
                   Op::kOther);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_trigger_TriggerControl_getDoubleClickTime(JNIEnv *env, jobject,
                                                                                    jint sourceId) {
  jint result = 0;
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    DWORD time = 0;
    if (ThrowForStatus(env, api->GetDoubleClickTime(static_cast<DWORD>(sourceId), &time), Op::kOther)) return;
    result = static_cast<jint>(time);
  });
  return result;
}

JNIEXPORT jstring JNICALL Java_com_solvane_trigger_TriggerControl_getTriggerSourceFriendlyName(JNIEnv *env, jobject,
                                                                                                 jint sourceId) {
  jstring result = nullptr;
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    WCHAR name[vsl::proto::trigger::kFriendlyNameChars] = {};
    DWORD length = vsl::proto::trigger::kFriendlyNameChars;
    if (ThrowForStatus(env, api->GetTriggerSourceFriendlyName(static_cast<DWORD>(sourceId), name, &length),
                       Op::kGetFriendlyName))
      return;
    // The driver's length is not trusted: the name ends at its terminator
    // or at the end of the buffer, whichever comes first.
    result = NewJavaString(env, name, vsl::common::BoundedLength(name, vsl::proto::trigger::kFriendlyNameChars));
  });
  return result;
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_setTriggerSourceFriendlyName(JNIEnv *env, jobject,
                                                                                              jint sourceId,
                                                                                              jstring friendlyName) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !FriendlyName(env, friendlyName, name)) return;
    ThrowForStatus(env, api->SetTriggerSourceFriendlyName(static_cast<DWORD>(sourceId), name.c_str()),
                   Op::kSetFriendlyName);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_removeTriggerSourceFriendlyName(JNIEnv *env, jobject,
                                                                                                 jint sourceId) {
  Guarded(env, [&] {
    auto api = RequireApi(env);
    if (!api) return;
    ThrowForStatus(env, api->RemoveTriggerSourceFriendlyName(static_cast<DWORD>(sourceId)), Op::kRemoveFriendlyName);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_trigger_TriggerControl_getTriggerSourceId(JNIEnv *env, jobject,
                                                                                    jstring friendlyName) {
  jint result = 0;
  Guarded(env, [&] {
    auto api = RequireApi(env);
    std::u16string name;
    if (!api || !FriendlyName(env, friendlyName, name)) return;
    DWORD id = 0;
    if (ThrowForStatus(env, triggerCommon_GetTriggerSourceId(api.get(), name.c_str(), &id), Op::kGetSourceId)) return;
    result = static_cast<jint>(id);
  });
  return result;
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_publishTriggerEvent(JNIEnv *env, jobject,
                                                                                     jint sourceId, jint flags) {
  Guarded(env, [&] {
    bool noMemory = false;
    bool badFlags = false;
    DWORD status = TRIGGER_STATUS_OK;
    {
      const auto access = StateOf::Lock();
      JavaTriggerState &state = *access;
      // Made before the flags are looked at: a call with bad flags still
      // leaves a publisher for the next.
      if (!state.publisher) state.publisher.reset(CreateEventPublisher(TRIGGER_PUBLISHER_QUEUE, vsl::proto::trigger::kObserverQueueName));
      if (!state.publisher) {
        noMemory = true;
      } else {
        const DWORD which = static_cast<DWORD>(flags) & (TRIGGER_PUBLISH_RELEASE | TRIGGER_PUBLISH_PRESS);
        if (which == 0 || which == (TRIGGER_PUBLISH_RELEASE | TRIGGER_PUBLISH_PRESS)) {
          badFlags = true;
        } else {
          const TriggerEvent event{sizeof(TriggerEvent), static_cast<DWORD>(sourceId),
                                   which == TRIGGER_PUBLISH_RELEASE ? TRIGGER_STATE_RELEASED : TRIGGER_STATE_PRESSED};
          status = state.publisher->Publish(event);
          // A publisher that failed once is not trusted again.
          if (status != TRIGGER_STATUS_OK) state.publisher.reset();
        }
      }
    }
    if (noMemory) {
      ThrowNamed(env, kOutOfMemoryError, kNoMemory);
    } else if (badFlags) {
      ThrowTrigger(env, kBadFlags);
    } else if (status != TRIGGER_STATUS_OK) {
      ThrowTrigger(env, kNotPublished);
    }
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_registerForEventsNative(JNIEnv *env, jobject,
                                                                                         jstring consumer,
                                                                                         jboolean doRegister) {
  Guarded(env, [&] {
    KeepJavaVM(env);
    Shared().KeepControlClass(env);
    std::u16string name;
    if (!ConsumerName(env, consumer, name)) return;

    enum class Outcome { kDone, kNoMemory, kInvalidName, kFailed } outcome = Outcome::kDone;
    AdaptorList removed;
    removed.reserve(1);
    {
      const auto state = StateOf::Lock();
      auto &adaptors = state->adaptors;
      // One delivery path per consumer: an existing one goes first, whether
      // it is replaced or stopped.
      for (auto it = adaptors.begin(); it != adaptors.end(); ++it) {
        if ((*it)->consumerName() == name) {
          removed.push_back(std::move(*it));
          adaptors.erase(it);
          break;
        }
      }
      // Lack of memory from here on must not unwind through `removed`: a
      // listener thread cannot destroy a path itself.
      try {
        if (doRegister == JNI_TRUE) {
          auto adaptor = std::make_unique<TriggerConsumerAdaptorJNI>(name);
          std::unique_ptr<TriggerConsumer> queueConsumer(CreateTriggerConsumer(TRIGGER_CONSUMER_QUEUE, name));
          if (!queueConsumer) {
            outcome = Outcome::kNoMemory;
          } else {
            // Room in the list first: once the consumer runs, the adaptor must
            // not be lost to a failed append.
            adaptors.reserve(adaptors.size() + 1);
            const DWORD status = adaptor->Start(std::move(queueConsumer));
            if (status == TRIGGER_STATUS_OK) {
              adaptors.push_back(std::move(adaptor));
            } else {
              outcome = status == TRIGGER_STATUS_INVALID_PARAMETER ? Outcome::kInvalidName : Outcome::kFailed;
            }
          }
        }
      } catch (const std::bad_alloc &) {
        outcome = Outcome::kNoMemory;
      }
    }
    Release(std::move(removed));
    switch (outcome) {
      case Outcome::kDone:
        break;
      case Outcome::kNoMemory:
        ThrowNamed(env, kOutOfMemoryError, kNoMemory);
        break;
      case Outcome::kInvalidName:
        ThrowNamed(env, kIllegalArgumentException, kInvalidConsumer);
        break;
      case Outcome::kFailed:
        ThrowTrigger(env, kUnknown);
        break;
    }
  });
}

}  // extern "C"
