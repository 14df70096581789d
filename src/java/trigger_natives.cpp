// The natives of com.solvane.trigger.TriggerControl.
//
// The Java surface keeps a trigger-control core of its own beside the flat
// one (its own driver interface, publisher and delivery paths), so that both
// surfaces work side by side in one process; its delivery hands events to
// Java. The core's notes say how it locks and how a listener that stops its
// own delivery or disposes is handled.
#include <jni.h>

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "java/jni_helpers.h"
#include "trigger/control_core.h"
#include "vslproto/trigger.h"

namespace vsl::java::trigger {

namespace {

using vsl::trigger::ApiRef;
using vsl::trigger::ControlCore;
using vsl::trigger::DeliveryPath;
using vsl::trigger::DeliverySink;
using vsl::trigger::SplitConsumerList;

using VSL::Trigger::TriggerEvent;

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

// The Java surface's process-wide state: its trigger-control core, and the
// control class the delivery threads call. Never destroyed (see
// ProcessState): the virtual machine may still run threads when the library's
// static destructors run at exit; dispose is the way to end what it holds.
struct JavaTriggerState {
  // Kept once, on a Java thread, so that the workers find the class through
  // the loader that loaded it: FindClass on a natively attached thread only
  // sees the system class path.
  void KeepControlClass(JNIEnv *env) { KeepGlobalClass(env, kControlClass, controlClass_); }
  jclass controlClass() const { return controlClass_.load(std::memory_order_acquire); }

  ControlCore core;

 private:
  std::atomic<jclass> controlClass_{nullptr};
};

// The core and the class guard themselves.
JavaTriggerState &Shared() { return common::ProcessState<JavaTriggerState>::Unlocked(); }
ControlCore &Core() { return Shared().core; }

// Hands a consumer's events to the static TriggerControl.onTriggerEvent on
// the consumer's worker. The worker joins the virtual machine (as a daemon,
// so that it never holds up the machine's exit) when it starts and leaves it
// when it ends: every event of the consumer reaches Java on that one thread,
// with the callback's method and the consumer's name string looked up once
// for the worker's life.
class JavaSink final : public DeliverySink {
 public:
  explicit JavaSink(std::u16string name) : name_(std::move(name)) {}
  void WorkerStarted() override;
  void Deliver(const TriggerEvent &event) override;
  void WorkerEnding() override;

 private:
  std::u16string name_;
  // Set and read by the worker alone, from WorkerStarted to WorkerEnding;
  // env_ stays null when the worker could not join the virtual machine or
  // find its callback, and the events are dropped then.
  std::optional<AttachedThread> attached_;
  JNIEnv *env_ = nullptr;
  jclass class_ = nullptr;  // global reference, owned when ownsClass_
  bool ownsClass_ = false;
  jmethodID callback_ = nullptr;
  jstring javaName_ = nullptr;  // global reference
};

void JavaSink::WorkerStarted() {
  JavaVM *vm = KeptJavaVM();
  if (vm == nullptr) return;
  attached_.emplace(vm, true);
  JNIEnv *env = attached_->env();
  if (env == nullptr) {
    NKDbgPrintfW(u"Trigger events dropped: the thread cannot join the Java VM.\r\n");
    return;
  }
  class_ = Shared().controlClass();
  if (class_ == nullptr) {
    // Only when no Java thread could find the class for the state: this
    // thread sees the system class path alone.
    jclass found = env->FindClass(kControlClass);
    if (found != nullptr) {
      class_ = static_cast<jclass>(env->NewGlobalRef(found));
      ownsClass_ = class_ != nullptr;
      env->DeleteLocalRef(found);
    }
  }
  if (class_ != nullptr) callback_ = env->GetStaticMethodID(class_, kCallbackMethod, kCallbackSignature);
  if (callback_ != nullptr) {
    jstring local = NewJavaString(env, name_);
    if (local != nullptr) {
      javaName_ = static_cast<jstring>(env->NewGlobalRef(local));
      env->DeleteLocalRef(local);
    }
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (javaName_ == nullptr) {
    NKDbgPrintfW(u"Trigger events dropped: the Java callback or the consumer's name is not to be had.\r\n");
    return;
  }
  env_ = env;
}

void JavaSink::Deliver(const TriggerEvent &event) {
  if (env_ == nullptr) return;
  env_->CallStaticVoidMethod(class_, callback_, javaName_, static_cast<jint>(event.sourceId),
                             static_cast<jint>(event.state));
  if (env_->ExceptionCheck()) {
    // No Java caller to hand it to; the next event must still arrive.
    env_->ExceptionClear();
    NKDbgPrintfW(u"Java callback raised an exception; cleared.\r\n");
  }
}

void JavaSink::WorkerEnding() {
  if (attached_.has_value() && attached_->env() != nullptr) {
    JNIEnv *env = attached_->env();
    if (javaName_ != nullptr) env->DeleteGlobalRef(javaName_);
    if (ownsClass_) env->DeleteGlobalRef(class_);
  }
  javaName_ = nullptr;
  class_ = nullptr;
  ownsClass_ = false;
  callback_ = nullptr;
  env_ = nullptr;
  attached_.reset();  // leaves the virtual machine
}

// The driver interface for a pass-through call, or null after throwing
// IllegalStateException.
ApiRef RequireApi(JNIEnv *env) {
  ApiRef api = Core().Api();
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
  std::vector<std::pair<std::size_t, std::size_t>> names;  // start, length
  if (!SplitConsumerList(list.get(), size, count, names)) {
    ThrowTrigger(env, kUnknown);
    return;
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
    Core().AddReference();
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_initialize(JNIEnv *env, jobject) {
  Guarded(env, [&] {
    const DWORD status = Core().Initialize();
    if (status == TRIGGER_STATUS_NO_MEMORY) {
      ThrowNamed(env, kOutOfMemoryError, kNoMemory);
    } else if (status != TRIGGER_STATUS_OK) {
      ThrowTrigger(env, status == TRIGGER_STATUS_NO_DRIVER ? kNoDriver : kUnknown);
    }
  });
}

JNIEXPORT void JNICALL Java_com_solvane_trigger_TriggerControl_dispose(JNIEnv *env, jobject) {
  Guarded(env, [&] { Core().ReleaseReference(); });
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
    const DWORD status = Core().PublishEvent(static_cast<DWORD>(sourceId), static_cast<DWORD>(flags));
    if (status == TRIGGER_STATUS_NO_MEMORY) {
      ThrowNamed(env, kOutOfMemoryError, kNoMemory);
    } else if (status == TRIGGER_STATUS_INVALID_PARAMETER) {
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
    std::unique_ptr<DeliveryPath> path;
    if (doRegister == JNI_TRUE) path = std::make_unique<DeliveryPath>(name, std::make_unique<JavaSink>(name));
    const DWORD status = Core().SetDelivery(name, std::move(path));
    if (status == TRIGGER_STATUS_INVALID_PARAMETER) {
      ThrowNamed(env, kIllegalArgumentException, kInvalidConsumer);
    } else if (status != TRIGGER_STATUS_OK) {
      ThrowTrigger(env, kUnknown);
    }
  });
}

}  // extern "C"
