// Natives of com.solvane.keyboard: KeyRemapper (object remaps),
// nochording.RemappingTable (the remap tables) and Keyboard (commands,
// modifiers, the driver module's queries and the broadcast listener, whose
// events reach Keyboard's static callbacks).
#include <jni.h>

#include <utility>
#include <vector>

#include "VslSdkCommon/keyboard.h"
#include "common/process_state.h"
#include "java/jni_helpers.h"
#include "keyboard/keyboard_internal.h"

namespace {

namespace jh = vsl::java;
using Entry = VslKeyboardTableEntry;

// Names in this block are in JNI form: slashes for dots, `$` before a nested class. Nothing ties
// them to the Java sources at compile time, so a class moved or renamed in Java must be changed
// here too, or the lookup fails at run time.
constexpr char kKeyRemappingClass[] = "com/solvane/keyboard/KeyRemapper$KeyRemapping";
constexpr char kRemappingClass[] = "com/solvane/keyboard/nochording/RemappingTable$Remapping";
constexpr char kTableEntryClass[] = "com/solvane/keyboard/nochording/RemappingTable$TableEntry";
// Takes an int and a Remapping object and returns void, so in getKeyboardRemappings the inner
// object has to exist before the entry that holds it.
constexpr char kTableEntryConstructor[] = "(ILcom/solvane/keyboard/nochording/RemappingTable$Remapping;)V";
// A field signature, unlike a FindClass name, needs the leading `L` and the closing `;`.
constexpr char kRemappingField[] = "Lcom/solvane/keyboard/nochording/RemappingTable$Remapping;";
constexpr char kKeyboardClass[] = "com/solvane/keyboard/Keyboard";

// A Java int that must fit a 16-bit field; a larger one names another key
// and is refused rather than cut.
bool Fits(jint value, jint max) { return value >= 0 && value <= max; }

// The Java class thrown comes from the error mapping for the code, not from a name fixed here, so
// a refusal by these natives looks to Java just like the same code returned by a keyboard call.
bool ThrowBadArgument(JNIEnv *env) { return jh::ThrowIfError(VSL_E_INVALID_ARG, env); }

// The Java entries as the library's records; false with an exception pending.
bool ReadEntries(JNIEnv *env, jobjectArray array, std::vector<Entry> *out) {
  // A null array, element or remapping raises nothing by itself in JNI, so each is refused with an
  // explicit throw. The bare `return false` paths follow calls that have already left their own
  // exception pending.
  if (array == nullptr) {
    ThrowBadArgument(env);
    return false;
  }
  const jsize n = env->GetArrayLength(array);
  // One blank record more than the array holds, so that data() points at real storage even for an
  // empty array. Callers take the count as size() - 1: three Java entries give a vector of four
  // and a count of 3.
  out->assign(static_cast<std::size_t>(n) + 1, Entry{});
  jclass entryClass = env->FindClass(kTableEntryClass);
  if (entryClass == nullptr) return false;
  jh::LocalRef entryRef(env, entryClass);
  jclass remappingClass = env->FindClass(kRemappingClass);
  if (remappingClass == nullptr) return false;
  jh::LocalRef remappingRef(env, remappingClass);
  // Looked up once for the whole array, as a field ID holds for every object of the class; the int
  // fields go through helpers that look theirs up on each call.
  jfieldID remappingField = env->GetFieldID(entryClass, "remapping", kRemappingField);
  if (remappingField == nullptr) return false;
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (env->ExceptionCheck()) return false;
    // Deleted at the end of each pass, like the remapping's reference below. Otherwise a long
    // array would pile up local references until the native returned.
    jh::LocalRef elementRef(env, element);
    if (element == nullptr) {
      ThrowBadArgument(env);
      return false;
    }
    jint scanCode = 0, virtualKey = 0, function = 0;
    if (!jh::GetIntFieldByName(env, entryClass, element, "scanCode", &scanCode)) return false;
    jobject remapping = env->GetObjectField(element, remappingField);
    jh::LocalRef remappingObject(env, remapping);
    if (remapping == nullptr) {
      ThrowBadArgument(env);
      return false;
    }
    if (!jh::GetIntFieldByName(env, remappingClass, remapping, "virtualKey", &virtualKey) ||
        !jh::GetIntFieldByName(env, remappingClass, remapping, "function", &function))
      return false;
    // Checked before the casts below, which would drop the high bits without notice: scan code
    // 0x1001E would become 0x001E, function 256 would become 0, and -1 would become 0xFFFF.
    if (!Fits(scanCode, 0xFFFF) || !Fits(virtualKey, 0xFFFF) || !Fits(function, 0xFF)) {
      ThrowBadArgument(env);
      return false;
    }
    Entry &e = (*out)[static_cast<std::size_t>(i)];
    e.scanCode = static_cast<WORD>(scanCode);
    e.remapping.virtualKey = static_cast<WORD>(virtualKey);
    e.remapping.function = static_cast<BYTE>(function);
  }
  out->resize(static_cast<std::size_t>(n) + 1);
  return true;
}

// --- the broadcast listener for Java -------------------------------------------------

// Keyboard's class and its three static callbacks, found once on a Java
// thread (FindClass on a natively attached thread sees only the system class
// path). A method that is missing stays null and its events are dropped.
struct KeyboardCallbacks {
  // Besides being usable on any thread, this reference keeps the class from being unloaded, and
  // the method IDs below stay valid just as long as the class is loaded.
  jclass cls = nullptr;  // global reference
  jmethodID modifier = nullptr;
  jmethodID proposed = nullptr;
  jmethodID completed = nullptr;
};

// Hands the listener's events to Keyboard's static callbacks. The listening
// thread joins the virtual machine once, as a daemon (it never holds up the
// machine's exit), when its window listens, and leaves it as the thread
// ends: a join per event made and dropped a Java thread for every key. The
// callbacks come first among the bases, so that they are in place before the
// listening thread starts.
class MyKeyboardWindowMessage : private KeyboardCallbacks, public VantorSolvane::Keyboard::KeyboardWindowMessage {
 public:
  // The callbacks are copied into the object, so the listening thread reads its own copy and needs
  // no lock on the shared state. The hooks are static because they are handed to the base before
  // this object is complete; the virtual machine travels with them as their context.
  MyKeyboardWindowMessage(JavaVM *vm, const KeyboardCallbacks &callbacks)
      : KeyboardCallbacks(callbacks), KeyboardWindowMessage(ThreadHooks{&Joined, &Leaving, vm}), vm_(vm) {}
  // Stopped here and not left to the base: once this body ends, virtual calls no longer reach the
  // overrides below, and the callbacks they use are about to go.
  ~MyKeyboardWindowMessage() override { Stop(); }

  // The casts matter because the values travel as variable arguments, which JNI reads back by the
  // method's signature; two jints match `(II)V`.
  void OnModifierKeyState(int modifierId, int state) override {
    Call(modifier, static_cast<jint>(modifierId), static_cast<jint>(state));
  }
  void OnCurrentKey(int letter) override {
    // Zero means that the letter is completed, and goes out without an argument; any other value
    // is a proposed letter. So 65 calls the proposed callback with 65, and 0 calls the completed
    // one.
    if (letter == 0)
      Call(completed);
    else
      Call(proposed, static_cast<jint>(letter));
  }

 private:
  static void *Joined(void *vm) {
    // On the heap, because the attachment must outlast this function. The pointer returned comes
    // back to Leaving, which deletes it on the listening thread; that matters because JNI detaches
    // the current thread, whichever that is. A failed join is returned as well, and deleted the
    // same way.
    auto *attached = new jh::AttachedThread(static_cast<JavaVM *>(vm), /*daemon=*/true);
    if (attached->env() == nullptr) NKDbgPrintfW(u"Keyboard listener cannot join the Java VM; it joins per event.\r\n");
    return attached;
  }
  static void Leaving(void *, void *attached) { delete static_cast<jh::AttachedThread *>(attached); }

  // On the listening thread: joined already, unless the join failed, when
  // this call joins for itself.
  template <typename... Args>
  void Call(jmethodID method, Args... args) const {
    // Tested first, so that an event without a Java method costs no attachment.
    if (method == nullptr) return;
    // Not a daemon here, unlike in Joined, but that counts only in the fallback: on a thread
    // already joined this object finds the existing attachment and leaves it in place.
    jh::AttachedThread attached(vm_);
    JNIEnv *env = attached.env();
    if (env == nullptr) return;
    env->CallStaticVoidMethod(cls, method, args...);
    if (env->ExceptionCheck()) {
      // No Java caller to hand it to; the next event must still arrive.
      env->ExceptionClear();
      NKDbgPrintfW(u"Java callback raised an exception; cleared.\r\n");
    }
  }

  JavaVM *vm_;
};

// The state shared by start and stop, read and changed under ListenerState's lock. A null listener
// means none is running; a null class in the callbacks means that they have not been found yet.
struct JavaListener {
  MyKeyboardWindowMessage *listener = nullptr;
  KeyboardCallbacks callbacks;  // found with the first listener, kept for the next
};
using ListenerState = vsl::common::ProcessState<JavaListener>;

// Finds the class and its callbacks on this Java thread; false with nothing
// kept when the class cannot be had. A missing method is reported and left
// null, its events dropped, as a callback that is not there cannot take them.
bool FindCallbacks(JNIEnv *env, KeyboardCallbacks *out) {
  jclass local = env->FindClass(kKeyboardClass);
  // The class loader's exception stays pending, and the start native returns with it to Java.
  if (local == nullptr) return false;
  // Filled aside and copied out at the end, so a failure leaves the caller's class null and the
  // next start searches again.
  KeyboardCallbacks found;
  // The local reference belongs to this thread and dies when the native returns, while the
  // listener calls through the class from another thread long afterwards.
  found.cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (found.cls == nullptr) return false;
  const auto method = [&](const char *name, const char *signature) -> jmethodID {
    jmethodID id = env->GetStaticMethodID(found.cls, name, signature);
    if (id == nullptr) {
      // Cleared at once, since the next lookup may not run with an exception pending, and a
      // missing callback should not make the start fail in Java.
      env->ExceptionClear();
      NKDbgPrintfW(u"Java callback method not found.\r\n");
    }
    return id;
  };
  // These signatures must agree with the arguments passed in OnModifierKeyState and OnCurrentKey.
  // A method missing now stays missing for later listeners too, because the callbacks are not
  // searched again once the class is kept.
  found.modifier = method("sendModifierKeyEvent", "(II)V");
  found.proposed = method("sendLetterKeyProposedEvent", "(I)V");
  found.completed = method("sendLetterKeyCompletedEvent", "()V");
  *out = found;
  return true;
}

}  // namespace

extern "C" {

// --- com.solvane.keyboard.KeyRemapper -----------------------------------------------

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_KeyRemapper_getObjectIndex(JNIEnv *env, jclass) {
  // The -1 here belongs to the case where C++ threw; a Java exception is pending then, so the Java
  // caller gets the exception and not the number.
  return jh::GuardNative(env, jint{-1}, [&] { return static_cast<jint>(keyboard_GetObjectIndex()); });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_KeyRemapper_addByTable(JNIEnv *env, jclass, jint objectIndex,
                                                                       jint modifier, jint scanCode, jint function,
                                                                       jint data) {
  jh::GuardNative(env, [&] {
    // The object index and the modifier are handed on as they came; only the values about to be
    // narrowed are checked here.
    if (!Fits(scanCode, 0xFFFF) || !Fits(data, 0xFFFF) || !Fits(function, 0xFF)) {
      ThrowBadArgument(env);
      return;
    }
    // Mind the order: Java gives the function before the data, the keyboard call takes the data
    // before the function. Both are integers, so a swap would compile.
    jh::ThrowIfError(keyboard_AddObjectRemap(objectIndex, modifier, static_cast<WORD>(scanCode),
                                             static_cast<WORD>(data), static_cast<BYTE>(function)),
                     env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_KeyRemapper_removeByTable(JNIEnv *env, jclass, jint modifier,
                                                                          jint scanCode) {
  jh::GuardNative(env, [&] {
    if (!Fits(scanCode, 0xFFFF)) {
      ThrowBadArgument(env);
      return;
    }
    // No object index is involved: the remap is named by its modifier and scan code together.
    jh::ThrowIfError(keyboard_RemoveObjectRemap(modifier, static_cast<WORD>(scanCode)), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_KeyRemapper_restoreByIndex(JNIEnv *env, jclass, jint objectIndex) {
  jh::GuardNative(env, [&] { jh::ThrowIfError(keyboard_RestoreObjectRemaps(objectIndex), env); });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_KeyRemapper_removeObjectIndex(JNIEnv *env, jclass, jint objectIndex) {
  // No result code is passed to ThrowIfError, so Java gets an exception from this native only when
  // C++ throws.
  jh::GuardNative(env, [&] { keyboard_RemoveObjectIndex(objectIndex); });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_KeyRemapper_removeAll(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { jh::ThrowIfError(keyboard_RemoveAllObjectRemaps(), env); });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_keyboard_KeyRemapper_getAllKeyRemappings(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    jclass cls = env->FindClass(kKeyRemappingClass);
    if (cls == nullptr) return nullptr;
    jh::LocalRef clsRef(env, cls);
    DWORD count = 0;
    // The first of two calls: without buffers it asks for the number of remaps alone, which then
    // sizes the four arrays.
    keyboard_getAllScancodeRemaps(&count, nullptr, nullptr, nullptr, nullptr);  // a failure leaves 0
    std::vector<DWORD> scans(count + 1), mods(count + 1), keys(count + 1), functions(count + 1);
    if (count > 0) {
      // Goes in as the room in the arrays and comes back as the number filled in. With room for 5
      // and only 3 remaps left by now, `count` drops to 3 and Java gets an array of 3, without
      // blank items at its end.
      DWORD filled = count;
      const SdkErrorCode rc =
          keyboard_getAllScancodeRemaps(&filled, scans.data(), mods.data(), keys.data(), functions.data());
      if (rc == 0) count = filled;  // the tables may have shrunk meanwhile
      if (jh::ThrowIfError(rc, env)) return nullptr;
    }
    // With no remaps this is an empty array. Null is returned only with an exception pending, so
    // Java code needs no null check.
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), cls, nullptr);
    if (array == nullptr) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
      // Makes the object without running a constructor, so no Java initialiser has set its fields;
      // each one must be filled below.
      jobject item = env->AllocObject(cls);
      if (item == nullptr) return nullptr;
      jh::LocalRef itemRef(env, item);
      // The native key value goes into the Java field `data`, the same name addByTable uses for
      // it.
      if (!jh::SetIntFieldByName(env, cls, item, "scanCode", static_cast<jint>(scans[i])) ||
          !jh::SetIntFieldByName(env, cls, item, "modifier", static_cast<jint>(mods[i])) ||
          !jh::SetIntFieldByName(env, cls, item, "function", static_cast<jint>(functions[i])) ||
          !jh::SetIntFieldByName(env, cls, item, "data", static_cast<jint>(keys[i])))
        return nullptr;
      env->SetObjectArrayElement(array, static_cast<jsize>(i), item);
      if (env->ExceptionCheck()) return nullptr;
    }
    return array;
  });
}

// --- com.solvane.keyboard.nochording.RemappingTable ----------------------------------

JNIEXPORT jobjectArray JNICALL Java_com_solvane_keyboard_nochording_RemappingTable_getKeyboardRemappings(JNIEnv *env,
                                                                                                        jclass,
                                                                                                        jint table) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    DWORD count = 0;
    Entry *entries = nullptr;
    const SdkErrorCode rc = keyboard_getScancodeRemapTableDirect(table, &count, &entries);
    // Takes over the table's buffer right after the call, before the result is looked at, so it is
    // freed on every way out, a C++ exception included. It copies the pointer, and so has to stand
    // after the call that sets it.
    struct Free {
      Entry *p;
      ~Free() {
        if (p != nullptr) LocalFree(p);
      }
    } release{entries};
    if (jh::ThrowErrorInline(rc, env)) return nullptr;
    jclass entryClass = env->FindClass(kTableEntryClass);
    if (entryClass == nullptr) return nullptr;
    jh::LocalRef entryRef(env, entryClass);
    jclass remappingClass = env->FindClass(kRemappingClass);
    if (remappingClass == nullptr) return nullptr;
    jh::LocalRef remappingRef(env, remappingClass);
    // `(II)V` gives two ints no names: the virtual key goes first and the function second, as in
    // the NewObject call below.
    jmethodID makeRemapping = env->GetMethodID(remappingClass, "<init>", "(II)V");
    jmethodID makeEntry = env->GetMethodID(entryClass, "<init>", kTableEntryConstructor);
    if (makeRemapping == nullptr || makeEntry == nullptr) return nullptr;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), entryClass, nullptr);
    if (array == nullptr) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
      // The record's fields are unsigned, so widening keeps them positive: a virtual key of 0xFFFF
      // reaches Java as 65535, not -1.
      jobject remapping = env->NewObject(remappingClass, makeRemapping, static_cast<jint>(entries[i].remapping.virtualKey),
                                         static_cast<jint>(entries[i].remapping.function));
      if (remapping == nullptr) return nullptr;
      jh::LocalRef remappingObject(env, remapping);
      jobject entry = env->NewObject(entryClass, makeEntry, static_cast<jint>(entries[i].scanCode), remapping);
      if (entry == nullptr) return nullptr;
      jh::LocalRef entryObject(env, entry);
      // The array now holds its own reference to the entry, and the entry was given the remapping,
      // so both local references can go at the end of the pass.
      env->SetObjectArrayElement(array, static_cast<jsize>(i), entry);
      if (env->ExceptionCheck()) return nullptr;
    }
    return array;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_nochording_RemappingTable_addKeyboardRemappings(JNIEnv *env, jclass,
                                                                                                jint table,
                                                                                                jobjectArray array) {
  jh::GuardNative(env, [&] {
    std::vector<Entry> entries;
    if (!ReadEntries(env, array, &entries)) return;
    const DWORD n = static_cast<DWORD>(entries.size() - 1);
    // An empty array ends here without touching the table, unlike in setKeyboardRemappings, which
    // passes its zero count on.
    if (n == 0) return;
    // The keyboard call takes the address of a pointer. It gets this local copy, so the vector
    // keeps its storage and frees it whatever happens to `p`.
    Entry *p = entries.data();
    jh::ThrowErrorInline(keyboard_AddScancodeRemapsDirect(table, n, &p), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_nochording_RemappingTable_setKeyboardRemappings(JNIEnv *env, jclass,
                                                                                                jint table,
                                                                                                jobjectArray array) {
  jh::GuardNative(env, [&] {
    std::vector<Entry> entries;
    if (!ReadEntries(env, array, &entries)) return;
    Entry *p = entries.data();
    // An empty array still makes the call, with count 0 and a pointer to the blank spare record
    // instead of null.
    jh::ThrowErrorInline(keyboard_SetScancodeRemapDirect(table, static_cast<DWORD>(entries.size() - 1), &p), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_nochording_RemappingTable_removeKeyboardRemapping(JNIEnv *env, jclass,
                                                                                                  jint table,
                                                                                                  jint scanCode) {
  jh::GuardNative(env, [&] {
    if (!Fits(scanCode, 0xFFFF)) {
      jh::ThrowErrorInline(VSL_E_INVALID_ARG, env);
      return;
    }
    jh::ThrowErrorInline(keyboard_RemoveScancodeRemap(table, static_cast<WORD>(scanCode)), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_nochording_RemappingTable_removeAllKeyboardRemappings(JNIEnv *env,
                                                                                                      jclass,
                                                                                                      jint table) {
  jh::GuardNative(env, [&] { jh::ThrowErrorInline(keyboard_RemoveAllScancodeRemaps(table), env); });
}

// --- com.solvane.keyboard.Keyboard ---------------------------------------------------

JNIEXPORT void JNICALL Java_com_solvane_keyboard_Keyboard_setHardwareEnabled(JNIEnv *env, jclass, jboolean enable) {
  // Brought to exactly TRUE or FALSE, whatever non-zero value the jboolean holds.
  jh::GuardNative(env, [&] { EnableHardwareKeyboard(enable != JNI_FALSE ? TRUE : FALSE); });
}

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_Keyboard_getKeyboardStatus(JNIEnv *env, jclass) {
  return jh::GuardNative(env, jint{0}, [&] { return static_cast<jint>(GetKeyboardStatus()); });
}

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_Keyboard_getModifierKeyState(JNIEnv *env, jclass, jint modifierId) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    // Starts at 0, so the return value is defined even when the call fails without writing it;
    // Java sees the exception then, not the 0. The other getters below start their results at 0
    // for the same reason.
    int state = 0;
    jh::ThrowIfError(keyboard_GetModifierState(modifierId, &state), env);
    return state;
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_Keyboard_translateToScanCode(JNIEnv *env, jclass, jint virtualKey) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    DWORD scanCode = 0;
    // No range check here: the key is passed in full, a negative one as a large unsigned number
    // (-1 as 0xFFFFFFFF), and the returned code decides whether Java gets an exception.
    jh::ThrowIfError(keyboard_GetScanCode(static_cast<DWORD>(virtualKey), &scanCode), env);
    return static_cast<jint>(scanCode);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_Keyboard_translateToTriggerID(JNIEnv *env, jclass, jint keyCode) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    DWORD triggerId = 0;
    // The call's outcome is not reported to Java: if it leaves `triggerId` alone, the result is 0
    // and no exception is raised.
    keyboard_TranslateToTriggerID(static_cast<DWORD>(keyCode), &triggerId);
    return static_cast<jint>(triggerId);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_Keyboard_setModifierKeyCycle(JNIEnv *env, jclass, jint modifierId,
                                                                             jint cycle) {
  jh::GuardNative(env, [&] { jh::ThrowIfError(keyboard_SetModifierCycle(modifierId, cycle), env); });
}

JNIEXPORT jint JNICALL Java_com_solvane_keyboard_Keyboard_getModifierKeyCycle(JNIEnv *env, jclass, jint modifierId) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    int cycle = 0;
    jh::ThrowIfError(keyboard_GetModifierCycle(modifierId, &cycle), env);
    return cycle;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_Keyboard_injectKeyboardCommand(JNIEnv *env, jclass, jint command,
                                                                               jint parameter, jint flags) {
  jh::GuardNative(env, [&] {
    // The casts keep all 32 bits, so Java, which has no unsigned int, can pass a value with the
    // top bit set as a negative number.
    jh::ThrowIfError(keyboard_InjectKeyboardCommand(static_cast<DWORD>(command), static_cast<DWORD>(parameter),
                                                    static_cast<DWORD>(flags)),
                     env);
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_keyboard_Keyboard_getKeyboardType(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    // Straight from UTF-16: a conversion to a code page and back could lose
    // characters the type text holds.
    const std::u16string text = VantorSolvane::Keyboard::KeyboardManager::GetInstance()->GetKeyboardTypeStringCommon();
    return jh::NewJavaString(env, text);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_Keyboard_keyboardWindowMessageStart(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    jh::KeepJavaVM(env);
    JavaVM *vm = jh::KeptJavaVM();
    if (vm == nullptr) return;
    // Held until the listener is stored, so two Java threads starting at the same moment cannot
    // both create one.
    auto state = ListenerState::Lock();
    // Starting again while a listener runs does nothing; starts are not counted, so a single stop
    // ends it.
    if (state->listener != nullptr) return;
    if (state->callbacks.cls == nullptr && !FindCallbacks(env, &state->callbacks)) return;
    // If the constructor throws, the assignment never happens: the listener stays null, a later
    // start can try again, and GuardNative raises the Java exception.
    state->listener = new MyKeyboardWindowMessage(vm, state->callbacks);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_keyboard_Keyboard_keyboardWindowMessageStop(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] {
    MyKeyboardWindowMessage *listener = nullptr;
    {
      auto state = ListenerState::Lock();
      // Taking the pointer and clearing it in one locked step gives the listener to a single
      // caller. A second stop gets null, and deleting null does nothing. A start that follows may
      // create a new listener while the old one is still ending.
      listener = std::exchange(state->listener, nullptr);
    }
    // Outside the lock: the listener's last callback may start or stop one.
    // The class reference stays for the next listener.
    delete listener;
  });
}

}  // extern "C"
