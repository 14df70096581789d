// Natives of com.solvane.system.SystemInformation: the system information,
// the memory ratio and the permanent data area over SystemManager and the
// flat functions, and the owner record of the control panel.
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VslSdkCommon/system.h"
#include "common/reg_key.h"
#include "java/jni_helpers.h"
#include "system/system_internal.h"
#include "vslproto/owner.h"

namespace {

using namespace vsl::java;
using VantorSolvane::SystemManager;
namespace owner = vsl::proto::owner;

// The limit given to Bounded for the machine type, identifier and description and for the keys and
// values of getSystemInformation. The machine model, the machine name and the owner's properties
// are passed on without it.
constexpr std::size_t kTextBytes = 260;
constexpr char kBadRatio[] =
    "The specified ratio is invalid. It must have a range of 0-99. Also, a minimum of 256 KB must be assigned to program "
    "memory and object storage memory.";
constexpr char kRebootPending[] =
    "The program/storage ratio previously set required a reboot. No further changes to the ratio will be allowed until "
    "the Vantor Solvane device is rebooted.";
constexpr char kNoMachineName[] = "Failed to get user-supplied machine name ident key from the registry.";

SystemManager &Manager() { return *SystemManager::GetInstance(); }

using vsl::system::Bounded;

jstring Text(JNIEnv *env, const std::u16string &text) { return NewJavaString(env, text); }

jstring MachineName(JNIEnv *env) {
  const std::u16string name = Manager().GetUserSuppliedMachineName();
  // SystemManager reports a missing name through a placeholder text, not an error. It is turned
  // into an exception here, so that Java does not take the placeholder for a real name.
  if (name == vsl::system::Unknown()) {
    ThrowNamed(env, kRuntimeException, kNoMachineName);
    return nullptr;
  }
  return Text(env, name);
}

// snprintf, not std::to_string, whose out-of-line pieces would be exported.
std::string Decimal(unsigned long long value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes leave room for the
  // terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%llu", value);
  return text;
}

bool Put(JNIEnv *env, jobject properties, const std::u16string &key, const std::u16string &value) {
  // The property call can report success while a Java exception is pending, so both are checked;
  // after false the caller must make no further property calls.
  return PutPropertyW(env, properties, key.c_str(), value.c_str()) && !env->ExceptionCheck();
}

// The owner's properties, only from a record of exactly its size.
bool PutOwner(JNIEnv *env, jobject properties) {
  NKDbgPrintfW(u"SysInfo: GetOwnerInfo: START \r\n");
  vsl::common::RegKey key;
  if (!key.Open(HKEY_CURRENT_USER, owner::kOwnerKey, 0xF003F)) return true;
  // The spare byte lets a value one byte too long be read with its real size, which
  // OwnerProperties receives and can tell from a proper record. Anything longer does not fit, the
  // query fails and no owner properties are added.
  BYTE record[sizeof(owner::OWNER_RECORD) + 1] = {};
  DWORD type = 0;
  // On input this is the room in the buffer; the query replaces it with the number of bytes the
  // value really has.
  DWORD size = sizeof record;
  if (RegQueryValueExW(key.Handle(), owner::kOwnerValue, nullptr, &type, record, &size) != ERROR_SUCCESS) return true;
  for (const auto &[name, value] : vsl::system::OwnerProperties(record, size))
    if (!Put(env, properties, name, value)) return false;
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_solvane_system_SystemInformation_getFlashMemorySize(JNIEnv *env, jclass) {
  return GuardNative<jlong>(env, 0, [] { return static_cast<jlong>(Manager().GetFlashSize()); });
}
JNIEXPORT jlong JNICALL Java_com_solvane_system_SystemInformation_getFlashMemoryFree(JNIEnv *env, jclass) {
  return GuardNative<jlong>(env, 0, [] { return static_cast<jlong>(Manager().GetFlashSizeFree()); });
}
JNIEXPORT jlong JNICALL Java_com_solvane_system_SystemInformation_getFlashMemoryUsed(JNIEnv *env, jclass) {
  return GuardNative<jlong>(env, 0, [] { return static_cast<jlong>(Manager().GetFlashSizeUsed()); });
}
JNIEXPORT jint JNICALL Java_com_solvane_system_SystemInformation_getTotalPhysicalRAMSize(JNIEnv *env, jclass) {
  return GuardNative<jint>(env, 0, [] { return static_cast<jint>(Manager().GetTotalPhysicalRAMSize()); });
}
JNIEXPORT jint JNICALL Java_com_solvane_system_SystemInformation_getFreeProgramMemorySize(JNIEnv *env, jclass) {
  return GuardNative<jint>(env, 0, [] { return static_cast<jint>(Manager().GetFreeProgramMemorySize()); });
}
JNIEXPORT jint JNICALL Java_com_solvane_system_SystemInformation_getFreeStorageMemorySize(JNIEnv *env, jclass) {
  return GuardNative<jint>(env, 0, [] { return static_cast<jint>(Manager().GetFreeStorageMemorySize()); });
}

// The result says whether a reboot is needed: true when the new ratio takes effect only after one,
// false when it has changed already. While an earlier change still waits for its reboot, the call
// throws a RuntimeException.
JNIEXPORT jboolean JNICALL Java_com_solvane_system_SystemInformation_setProgramStorageMemoryRatio(JNIEnv *env, jclass,
                                                                                                 jint ratio) {
  return GuardNative<jboolean>(env, JNI_FALSE, [&]() -> jboolean {
    // As an unsigned value a negative ratio is huge, -1 being 4294967295, so this one test refuses
    // everything outside 0 to 99.
    if (static_cast<uint32_t>(ratio) > 99) {
      ThrowNamed(env, kIllegalArgumentException, kBadRatio);
      return JNI_FALSE;
    }
    const DWORD r = Manager().SetProgramStorageMemoryRatio(ratio);
    if (r == SYSTEM_RATIO_MUST_REBOOT) return JNI_TRUE;
    if (r == SYSTEM_RATIO_CHANGED) return JNI_FALSE;
    if (r == SYSTEM_RATIO_REBOOT_PENDING) {
      ThrowNamed(env, kRuntimeException, kRebootPending);
      return JNI_FALSE;
    }
    // What is left are ordinary error codes, which become exceptions here; the false below then
    // has no meaning of its own.
    ThrowIfError(r, env);
    return JNI_FALSE;
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getMachineType(JNIEnv *env, jclass) {
  return GuardNative<jstring>(env, nullptr, [&] { return Text(env, Bounded(Manager().GetMachineType(), kTextBytes)); });
}
JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getMachineUniqueIdentifier(JNIEnv *env, jclass) {
  return GuardNative<jstring>(env, nullptr,
                              [&] { return Text(env, Bounded(Manager().GetMachineUniqueIdentifier(), kTextBytes)); });
}
JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getUserSuppliedMachineDescription(JNIEnv *env,
                                                                                                     jclass) {
  return GuardNative<jstring>(
      env, nullptr, [&] { return Text(env, Bounded(Manager().GetUserSuppliedMachineDescription(), kTextBytes)); });
}
JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getMachineModel(JNIEnv *env, jclass) {
  return GuardNative<jstring>(env, nullptr, [&] { return Text(env, Manager().GetMachineModel()); });
}
JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getUserSuppliedMachineName(JNIEnv *env, jclass) {
  return GuardNative<jstring>(env, nullptr, [&] { return MachineName(env); });
}
JNIEXPORT jstring JNICALL Java_com_solvane_system_SystemInformation_getUserSuppliedMachineType(JNIEnv *env, jclass) {
  return GuardNative<jstring>(env, nullptr, [&] { return MachineName(env); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_system_SystemInformation_getPermanentDataStatus(JNIEnv *env, jclass) {
  return GuardNative<jobject>(env, nullptr, [&]() -> jobject {
    PermanentDataStatus status{};
    if (ThrowIfError(system_GetPermanentDataStatus(&status), env)) return nullptr;
    jclass cls = env->FindClass("com/solvane/system/SystemInformation$PermanentDataStatus");
    if (cls == nullptr) return nullptr;
    LocalRef clsRef(env, cls);
    // AllocObject creates the object without running a constructor, so its fields start at zero
    // and are filled by name below. Renaming one of them in the Java class breaks this native only
    // at run time.
    jobject object = env->AllocObject(cls);
    if (object == nullptr) return nullptr;
    if (!SetIntFieldByName(env, cls, object, "capacity", status.capacity) ||
        !SetIntFieldByName(env, cls, object, "storedLength", status.storedLength) ||
        !SetBooleanFieldByName(env, cls, object, "locked", status.locked != 0)) {
      // The failed field call has left its exception pending; deleting a local reference is one of
      // the few JNI calls still allowed then.
      env->DeleteLocalRef(object);
      return nullptr;
    }
    return object;
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_solvane_system_SystemInformation_getPermanentData(JNIEnv *env, jclass) {
  return GuardNative<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
    PermanentDataStatus status{};
    if (ThrowIfError(system_GetPermanentDataStatus(&status), env)) return nullptr;
    // The status is asked first because its storedLength sizes the buffer and is the length to
    // read.
    std::vector<jbyte> bytes(static_cast<std::size_t>(status.storedLength));
    // With nothing stored the read is skipped, and Java gets an array of length 0, not null.
    if (!bytes.empty() && ThrowIfError(system_ReadPermanentData(bytes.data(), status.storedLength), env)) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array == nullptr) return nullptr;
    if (!bytes.empty()) env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), bytes.data());
    return array;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_SystemInformation_setPermanentData(JNIEnv *env, jclass, jbyteArray data) {
  GuardNative(env, [&] {
    if (data == nullptr) {
      // A null array takes the same way as errors from the system calls, so ThrowIfError chooses
      // the exception.
      ThrowIfError(VSL_E_INVALID_ARG, env);
      return;
    }
    std::vector<jbyte> bytes(static_cast<std::size_t>(env->GetArrayLength(data)));
    if (!bytes.empty()) env->GetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), bytes.data());
    if (env->ExceptionCheck()) return;
    // The data() of an empty vector may be null. For an empty array the address of this byte is
    // passed with length 0, so the write always gets a real pointer.
    const jbyte none = 0;
    ThrowIfError(system_WritePermanentData(bytes.empty() ? &none : bytes.data(), static_cast<int>(bytes.size())), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_system_SystemInformation_lockPermanentData(JNIEnv *env, jclass) {
  GuardNative(env, [&] { ThrowIfError(system_LockPermanentData(), env); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_system_SystemInformation_getSystemInformation(JNIEnv *env, jclass) {
  return GuardNative<jobject>(env, nullptr, [&]() -> jobject {
    jobject properties = NewProperties(env);
    if (properties == nullptr) return nullptr;
    SystemManager &m = Manager();
    // Left is the key SystemManager uses, right the one Java sees. No new name appears on the
    // left, so an entry is renamed at most once.
    const std::pair<const char16_t *, const char16_t *> renames[] = {
        {u"Machine Unique Identifier", u"Machine UID"},
        {u"User-supplied Machine Desc.", u"User-supplied Machine Description"},
        {u"Physical RAM", u"Total Physical RAM"},
        {u"Free Storage Memory", u"Free Storage Memory Size"},
        {u"Free Program Memory", u"Free Program Memory Size"},
    };
    // Key and value are copies, as both may be changed below before they are stored.
    for (auto [key, value] : m.GetSystemInformation()) {
      for (const auto &[from, to] : renames)
        if (key == from) key = to;
      // Byte counts as plain numbers, unsigned: 2 GiB and more never read
      // as negative.
      std::string count;
      // These tests use the new names, so they must come after the renaming: "Physical RAM"
      // matches only once it is "Total Physical RAM". The free flash figure is the amount
      // available to the caller, while getFlashMemoryFree uses GetFlashSizeFree, so the two need
      // not agree.
      if (key == u"Flash Memory Free") count = Decimal(m.GetFlashSizeAvailableToCaller());
      else if (key == u"Total Physical RAM") count = Decimal(m.GetTotalPhysicalRAMSize());
      else if (key == u"Free Storage Memory Size") count = Decimal(m.GetFreeStorageMemorySize());
      else if (key == u"Free Program Memory Size") count = Decimal(m.GetFreeProgramMemorySize());
      else if (key == u"Flash Memory Size") count = Decimal(m.GetFlashSize());
      else if (key == u"Flash Memory Used") count = Decimal(m.GetFlashSizeUsed());
      // Replaces the manager's text with the bare number, 128 MiB becoming "134217728". Digits are
      // plain ASCII, so copying them one by one into 16-bit units is enough. Entries without a
      // count keep their text.
      if (!count.empty()) value.assign(count.begin(), count.end());
      if (!Put(env, properties, Bounded(key, kTextBytes), Bounded(value, kTextBytes))) {
        env->DeleteLocalRef(properties);
        return nullptr;
      }
    }
    // An absent owner record does not fail the whole call; only an exception while storing a
    // property does, and then the filled object is dropped and null returned.
    if (!PutOwner(env, properties)) {
      env->DeleteLocalRef(properties);
      return nullptr;
    }
    return properties;
  });
}

}  // extern "C"
