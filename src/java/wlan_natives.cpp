// Natives of com.solvane.wlan: NetworkAdapter (saved networks, scans, the
// association, radio settings) and Configuration (the default record and
// the validators), over the wlan_* functions. Records that held secrets are
// cleared before they go.
#include <jni.h>

#include <cstring>
#include <vector>

#include "VslSdkCommon/wlan.h"
#include "common/secret.h"
#include "java/jni_helpers.h"

namespace {

namespace jh = vsl::java;
using vsl::common::ClearSecret;

// The names use slashes, the form FindClass takes. The field names passed further down as strings
// must match the Java classes just as exactly, since the compiler checks neither.
constexpr char kConfigClass[] = "com/solvane/wlan/ConfigStruct";
constexpr char kNetworkClass[] = "com/solvane/wlan/NetworkStruct";
constexpr char kStateClass[] = "com/solvane/wlan/ConnectionStateStruct";
// A fixed ceiling: a scan hands over at most 100 networks and is not asked again for more.
constexpr int kNetworkRoom = 100;
// A starting size, not a ceiling: ConfigGetAll enlarges its buffer when the count comes back above
// 20.
constexpr int kConfigRoom = 20;

// A local class reference released at the end of the scope.
class LocalClass {
 public:
  // A failed FindClass leaves cls_ null and a Java exception pending, so callers test get() or
  // pass it to NewObject, which accepts null.
  LocalClass(JNIEnv *env, const char *name) : env_(env), cls_(env->FindClass(name)) {}
  ~LocalClass() {
    if (cls_ != nullptr) env_->DeleteLocalRef(cls_);
  }
  // A copy would release the same local reference a second time, so copying is ruled out.
  LocalClass(const LocalClass &) = delete;
  LocalClass &operator=(const LocalClass &) = delete;
  jclass get() const { return cls_; }

 private:
  JNIEnv *env_;
  jclass cls_;
};

// Builds the object through its no-argument constructor, which the Java class must therefore keep.
// Null comes back when the class is null, the constructor is not found or construction fails.
// Because a null class is accepted, a caller can pass LocalClass::get() without testing it first.
jobject NewObject(JNIEnv *env, jclass cls) {
  if (cls == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  return init == nullptr ? nullptr : env->NewObject(cls, init);
}

// The array's bytes, or an empty copy for null; false with an exception
// pending when the bytes cannot be had.
bool Bytes(JNIEnv *env, jbyteArray array, std::vector<unsigned char> *out) {
  out->clear();
  if (array == nullptr) return true;
  const jsize n = env->GetArrayLength(array);
  out->resize(static_cast<std::size_t>(n));
  // Skipped for an empty array, whose vector may have no storage to point at.
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(out->data()));
  return !env->ExceptionCheck();
}

// Shared by the natives that take just an SSID. fn gets a pointer and a length, and its result
// becomes the Java exception, if any. A null array and an empty one look the same to fn: a null
// pointer with length 0.
template <typename Fn>
void BySsid(JNIEnv *env, jbyteArray ssid, Fn &&fn) {
  std::vector<unsigned char> bytes;
  if (!Bytes(env, ssid, &bytes)) return;
  jh::ThrowIfError(fn(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size())), env);
}

// The Java record into a zeroed native one. An array longer than its field
// throws 0xE701000D and nothing is saved: a cut user name would store
// wrong credentials.
bool ReadConfig(JNIEnv *env, jobject obj, ConfigStruct *c) {
  // Zeroed before the first check, so a caller never sees stale memory even when the read fails,
  // and the bytes behind a short SSID or user name are zero.
  std::memset(c, 0, sizeof *c);
  if (obj == nullptr) {
    jh::ThrowIfError(VSL_E_INVALID_DATA, env);
    return false;
  }
  LocalClass cls(env, kConfigClass);
  if (cls.get() == nullptr) return false;
  // Pairs each Java field name with the native member it fills. The three array lengths are absent
  // because they are taken from the arrays themselves further down.
  struct IntField {
    const char *name;
    int32_t *into;
  };
  const IntField ints[] = {{"encrypt", &c->encrypt},       {"auth", &c->auth},             {"eap", &c->eap},
                           {"infrastructure", &c->infrastructure}, {"keyIndex", &c->keyIndex},
                           {"keyLength1", &c->keyLength1}, {"keyLength2", &c->keyLength2}, {"keyLength3", &c->keyLength3},
                           {"keyLength4", &c->keyLength4}};
  for (const IntField &f : ints) {
    jint v = 0;
    if (!jh::GetIntFieldByName(env, cls.get(), obj, f.name, &v)) return false;
    *f.into = v;
  }
  // One variable serves all three array reads, so each length has to be stored in the record
  // before the next read overwrites it. The ssidLength, userNameLength and userPasswordLength
  // fields of the Java object are not consulted: a 5-byte ssid array is stored with length 5
  // whatever ssidLength says.
  int length = 0;
  if (jh::GetByteArrayFieldByName(env, cls.get(), obj, "ssid", c->ssid, WLAN_SSID_BYTES, &length) != 0) {
    jh::ThrowIfError(VSL_E_INVALID_DATA, env);
    return false;
  }
  c->ssidLength = static_cast<uint32_t>(length);
  if (jh::GetByteArrayFieldByName(env, cls.get(), obj, "userName", c->userName, WLAN_CREDENTIAL_BYTES, &length) != 0) {
    jh::ThrowIfError(VSL_E_INVALID_DATA, env);
    return false;
  }
  c->userNameLength = static_cast<uint32_t>(length);
  if (jh::GetByteArrayFieldByName(env, cls.get(), obj, "userPassword", c->userPassword, WLAN_CREDENTIAL_BYTES, &length) != 0) {
    jh::ThrowIfError(VSL_E_INVALID_DATA, env);
    return false;
  }
  c->userPasswordLength = static_cast<uint32_t>(length);
  // Room for 64 units and a terminator: 64 hexadecimal digits fill the field.
  WCHAR psk[WLAN_PSK_CHARS + 1] = {};
  if (!jh::GetStringFieldByName(env, cls.get(), obj, "psk", psk, WLAN_PSK_CHARS + 1)) return false;
  // Copies the 64 units of the field and leaves the terminator behind. A key of 64 digits
  // therefore sits in the record without one, and whoever reads c->psk has to stop at the field's
  // end.
  std::memcpy(c->psk, psk, sizeof c->psk);
  // The local copy holds the key too, so it is wiped as soon as the record has it.
  ClearSecret(psk, sizeof psk);
  // Pointers into the record itself, in the same order as the names below, so each key is written
  // straight into its field.
  WCHAR *keys[4] = {c->wepKey1, c->wepKey2, c->wepKey3, c->wepKey4};
  const char *names[4] = {"wepKey1", "wepKey2", "wepKey3", "wepKey4"};
  for (int k = 0; k < 4; ++k)
    if (!jh::GetStringFieldByName(env, cls.get(), obj, names[k], keys[k], WLAN_WEP_KEY_CHARS)) return false;
  return true;
}

// The reverse of ReadConfig, and it also sets the three length fields that ReadConfig ignores.
// Null means that no object could be made. If a later step fails, the object is returned as far as
// it was filled, so a result that isn't null need not be complete.
jobject ConfigObject(JNIEnv *env, jclass cls, const ConfigStruct &c) {
  jobject obj = NewObject(env, cls);
  if (obj == nullptr) return nullptr;
  struct IntField {
    const char *name;
    jint value;
  };
  const IntField ints[] = {{"encrypt", c.encrypt},       {"auth", c.auth},
                           {"eap", c.eap},               {"infrastructure", c.infrastructure},
                           {"keyIndex", c.keyIndex},     {"keyLength1", c.keyLength1},
                           {"keyLength2", c.keyLength2}, {"keyLength3", c.keyLength3},
                           {"keyLength4", c.keyLength4}, {"ssidLength", static_cast<jint>(c.ssidLength)},
                           {"userNameLength", static_cast<jint>(c.userNameLength)},
                           {"userPasswordLength", static_cast<jint>(c.userPasswordLength)}};
  for (const IntField &f : ints)
    if (!jh::SetIntFieldByName(env, cls, obj, f.name, f.value)) return obj;
  // One unit longer than the field and zeroed, so that a key of all 64 units still ends in a
  // terminator when it is handed on as text.
  WCHAR text[WLAN_PSK_CHARS + 1] = {};
  std::memcpy(text, c.psk, sizeof c.psk);  // never read past the 64 units
  jh::SetStringFieldByName(env, cls, obj, "psk", text);
  ClearSecret(text, sizeof text);
  const WCHAR *keys[4] = {c.wepKey1, c.wepKey2, c.wepKey3, c.wepKey4};
  const char *names[4] = {"wepKey1", "wepKey2", "wepKey3", "wepKey4"};
  for (int k = 0; k < 4; ++k) {
    // The extra unit stays zero after the copy, which ends a key that fills its whole field.
    WCHAR key[WLAN_WEP_KEY_CHARS + 1] = {};
    std::memcpy(key, keys[k], WLAN_WEP_KEY_CHARS * sizeof(WCHAR));
    jh::SetStringFieldByName(env, cls, obj, names[k], key);
  }
  // Carries the stored length beside the field's capacity, so that the loop below can hold one
  // against the other.
  struct Array {
    const char *name;
    const uint8_t *bytes;
    uint32_t length, capacity;
  };
  const Array arrays[] = {{"ssid", c.ssid, c.ssidLength, WLAN_SSID_BYTES},
                          {"userName", c.userName, c.userNameLength, WLAN_CREDENTIAL_BYTES},
                          {"userPassword", c.userPassword, c.userPasswordLength, WLAN_CREDENTIAL_BYTES}};
  for (const Array &a : arrays) {
    // The smaller of the two is used, so a stored length larger than the field cannot make the
    // copy run past the field into its neighbours.
    const int rc = jh::SetByteArrayFieldByName(env, cls, obj, a.name, a.bytes, static_cast<int>(std::min(a.length, a.capacity)));
    // Result 14 is raised here as out of memory. Any other result but 0 just ends the loop, and
    // the remaining arrays stay unset.
    if (rc == 14) jh::ThrowIfError(VSL_E_OUT_OF_MEMORY, env);
    if (rc != 0) break;
  }
  return obj;
}

using Validator = SdkErrorCode (*)(const unsigned char *, int);
// The common body of the SSID, user name and password checks. Java gets no return value: a normal
// return means the validator reported no error, and a rejection arrives as the exception
// ThrowIfError raises.
void ValidateBytes(JNIEnv *env, jbyteArray array, Validator v) {
  std::vector<unsigned char> bytes;
  if (!Bytes(env, array, &bytes)) return;
  jh::ThrowIfError(v(array == nullptr ? nullptr : bytes.data(), static_cast<int>(bytes.size())), env);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_Connect(JNIEnv *env, jclass, jbyteArray ssid) {
  jh::GuardNative(env, [&] { BySsid(env, ssid, &wlan_Connect); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_ConfigRemove(JNIEnv *env, jclass, jbyteArray ssid) {
  jh::GuardNative(env, [&] { BySsid(env, ssid, &wlan_ConfigRemove); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_ConfigRemoveAll(JNIEnv *env, jclass) {
  jh::GuardNative(env, [&] { jh::ThrowIfError(wlan_ConfigRemoveAll(), env); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_ConfigSave(JNIEnv *env, jclass, jobject config) {
  jh::GuardNative(env, [&] {
    // The wrapper covers both ways out, including the early return below, where the record may
    // already hold a user name or password.
    vsl::common::Cleared<ConfigStruct> c;
    if (!ReadConfig(env, config, c.get())) return;
    jh::ThrowIfError(wlan_ConfigSave(c.get()), env);
  });
}
JNIEXPORT jobjectArray JNICALL Java_com_solvane_wlan_NetworkAdapter_ConfigGetAll(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    std::vector<ConfigStruct> records(kConfigRoom);
    // The count may exceed the room given, which is how a short buffer shows. With 27 saved
    // networks the first call returns 27 against 20, the buffer grows to 27, and the second call
    // fills it and ends the loop.
    int count = wlan_ConfigGetAll(records.data(), kConfigRoom);
    // A list that grows between the calls is asked again, a bounded number of times.
    for (int tries = 0; count > static_cast<int>(records.size()) && tries < 4; ++tries) {
      records.resize(static_cast<std::size_t>(count));
      count = wlan_ConfigGetAll(records.data(), count);
    }
    // A negative count becomes 0 and gives an empty array. A list still growing after the fourth
    // retry is cut to the records the buffer holds.
    count = std::max(0, std::min(count, static_cast<int>(records.size())));
    LocalClass cls(env, kConfigClass);
    // A missing class gives a null array instead of an early return, so that control still reaches
    // the clearing of the records below.
    jobjectArray out = cls.get() == nullptr ? nullptr : env->NewObjectArray(count, cls.get(), nullptr);
    for (int i = 0; out != nullptr && i < count; ++i) {
      jobject o = ConfigObject(env, cls.get(), records[static_cast<std::size_t>(i)]);
      if (o == nullptr) break;
      env->SetObjectArrayElement(out, i, o);
      // Released on every pass, because local references otherwise pile up until the native
      // returns, and the VM guarantees room for few of them.
      env->DeleteLocalRef(o);
      if (env->ExceptionCheck()) break;
    }
    // Wipes the whole buffer, not just the first count records, and does so after the last object
    // has been built from it.
    ClearSecret(records.data(), records.size() * sizeof(ConfigStruct));
    return out;
  });
}
JNIEXPORT jobjectArray JNICALL Java_com_solvane_wlan_NetworkAdapter_GetAvailableNetworks(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    std::vector<NetworkStruct> n(kNetworkRoom);
    // Keeps the count within the buffer: -1 becomes 0, and 130 becomes 100, so the loop below
    // cannot index past the vector.
    const int count = std::max(0, std::min(wlan_GetAvailableNetworks(n.data(), kNetworkRoom), kNetworkRoom));
    LocalClass cls(env, kNetworkClass);
    // Returning early is fine here because, unlike in ConfigGetAll, no buffer has to be wiped
    // first.
    if (cls.get() == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(count, cls.get(), nullptr);
    for (int i = 0; out != nullptr && i < count; ++i) {
      const NetworkStruct &x = n[static_cast<std::size_t>(i)];
      jobject o = NewObject(env, cls.get());
      if (o == nullptr) break;
      jh::SetIntFieldByName(env, cls.get(), o, "infrastructure", x.infrastructure);
      jh::SetIntFieldByName(env, cls.get(), o, "auth", x.auth);
      jh::SetIntFieldByName(env, cls.get(), o, "encrypt", x.encrypt);
      jh::SetIntFieldByName(env, cls.get(), o, "signalStrength", x.signalStrength);
      jh::SetIntFieldByName(env, cls.get(), o, "channelFrequency", static_cast<jint>(x.channelFrequency));
      // The clamped length goes into both the array and ssidLength, so the two agree on the Java
      // side.
      const uint32_t len = std::min<uint32_t>(x.ssidLength, WLAN_SSID_BYTES);
      jh::SetByteArrayFieldByName(env, cls.get(), o, "ssid", x.ssid, static_cast<int>(len));
      jh::SetIntFieldByName(env, cls.get(), o, "ssidLength", static_cast<jint>(len));
      // The text passes through a larger zeroed buffer, so an address without a terminator of its
      // own still ends.
      WCHAR mac[WLAN_MAC_TEXT_CHARS + 1] = {};
      std::memcpy(mac, x.macAddress, sizeof x.macAddress);
      jh::SetStringFieldByName(env, cls.get(), o, "macAddress", mac);
      env->SetObjectArrayElement(out, i, o);
      env->DeleteLocalRef(o);
      if (env->ExceptionCheck()) break;
    }
    return out;
  });
}
JNIEXPORT jobject JNICALL Java_com_solvane_wlan_NetworkAdapter_GetCurrentConnection(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    LocalClass cls(env, kStateClass);
    // The object is made before the connection is queried, because having no association is a
    // normal answer that needs an object as well. Null is left for the case where the object
    // cannot be made.
    jobject o = NewObject(env, cls.get());
    if (o == nullptr) return nullptr;
    ConnectionStateStruct s{};
    // A query that returns 0 and a state marked as not associated are reported alike. The other
    // fields keep what the Java constructor gave them, so Java code should test isAssociated
    // before it reads them.
    if (wlan_GetCurrentConnection(&s) == 0 || s.isAssociated == 0) {
      jh::SetBooleanFieldByName(env, cls.get(), o, "isAssociated", false);
      return o;
    }
    jh::SetBooleanFieldByName(env, cls.get(), o, "isAssociated", true);
    struct IntField {
      const char *name;
      jint value;
    };
    const uint32_t len = std::min<uint32_t>(s.ssidLength, WLAN_SSID_BYTES);
    // Java has no unsigned int, so an unsigned 32-bit counter above 2147483647 arrives negative:
    // 3000000000 shows as -1294967296. Java code has to mask it into a long to get the count back.
    const IntField ints[] = {{"infrastructure", s.infrastructure},
                             {"encrypt", s.encrypt},
                             {"signalStrength", s.signalStrength},
                             {"channelFrequency", static_cast<jint>(s.channelFrequency)},
                             {"dataRate", static_cast<jint>(s.dataRate)},
                             {"frameSize", static_cast<jint>(s.frameSize)},
                             {"packetsIn", static_cast<jint>(s.packetsIn)},
                             {"packetsOut", static_cast<jint>(s.packetsOut)},
                             {"inErrors", static_cast<jint>(s.inErrors)},
                             {"outErrors", static_cast<jint>(s.outErrors)},
                             {"ssidLength", static_cast<jint>(len)}};
    for (const IntField &f : ints)
      if (!jh::SetIntFieldByName(env, cls.get(), o, f.name, f.value)) return o;
    jh::SetByteArrayFieldByName(env, cls.get(), o, "ssid", s.ssid, static_cast<int>(len));
    WCHAR mac[WLAN_MAC_TEXT_CHARS + 1] = {};
    std::memcpy(mac, s.macAddress, sizeof s.macAddress);
    jh::SetStringFieldByName(env, cls.get(), o, "macAddress", mac);
    return o;
  });
}
JNIEXPORT jstring JNICALL Java_com_solvane_wlan_NetworkAdapter_GetInterfaceName(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    WCHAR name[WLAN_INTERFACE_NAME_CHARS] = {};
    if (jh::ThrowIfError(wlan_GetInterfaceName(name, WLAN_INTERFACE_NAME_CHARS), env)) return nullptr;
    // The scan is bounded by the array, so a name that fills the buffer without a terminator is
    // still measured correctly, and the string is built from that length.
    std::size_t n = 0;
    while (n < WLAN_INTERFACE_NAME_CHARS && name[n] != 0) ++n;
    return jh::NewJavaString(env, name, n);
  });
}
JNIEXPORT jboolean JNICALL Java_com_solvane_wlan_NetworkAdapter_GetConnectToAll(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
    // Stays false if the call fails without setting it. The caller then sees the exception, not
    // this value.
    bool on = false;
    jh::ThrowIfError(wlan_GetConnectToAll(&on), env);
    return on ? JNI_TRUE : JNI_FALSE;
  });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_SetConnectToAll(JNIEnv *env, jclass, jboolean on) {
  // Compared with JNI_FALSE rather than with JNI_TRUE, so that any nonzero jboolean counts as on.
  jh::GuardNative(env, [&] { jh::ThrowIfError(wlan_SetConnectToAll(on != JNI_FALSE), env); });
}

// Name is pasted into the exported symbol, which the VM looks up by the Java method's name.
// Renaming either side alone compiles, but the first call then fails with UnsatisfiedLinkError.
#define VSL_WLAN_GETTER(Name, fn)                                                \
  JNIEXPORT jint JNICALL Java_com_solvane_wlan_NetworkAdapter_##Name(JNIEnv *env, jclass) { \
    return jh::GuardNative(env, static_cast<jint>(0), [&]() -> jint {           \
      int v = 0;                                                                 \
      jh::ThrowIfError(fn(&v), env);                                             \
      return v;                                                                  \
    });                                                                          \
  }
// The value goes to the function unchecked, so a refusal has to come from fn and reaches Java as
// an exception.
#define VSL_WLAN_SETTER(Name, fn)                                                          \
  JNIEXPORT void JNICALL Java_com_solvane_wlan_NetworkAdapter_##Name(JNIEnv *env, jclass, jint v) { \
    jh::GuardNative(env, [&] { jh::ThrowIfError(fn(v), env); });                          \
  }
VSL_WLAN_GETTER(GetBitRate, wlan_GetBitRate)
VSL_WLAN_GETTER(GetRadioMode, wlan_GetRadioMode)
VSL_WLAN_GETTER(GetTransmitPower, wlan_GetTransmitPower)
VSL_WLAN_SETTER(SetBitRate, wlan_SetBitRate)
VSL_WLAN_SETTER(SetRadioMode, wlan_SetRadioMode)
VSL_WLAN_SETTER(SetTransmitPower, wlan_SetTransmitPower)
#undef VSL_WLAN_GETTER
#undef VSL_WLAN_SETTER

JNIEXPORT jobject JNICALL Java_com_solvane_wlan_Configuration_GetDefault(JNIEnv *env, jclass) {
  return jh::GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    ConfigStruct c{};
    wlan_ConfigSetDefault(&c);
    LocalClass cls(env, kConfigClass);
    // cls may be null here: ConfigObject then returns null, and the exception from the class
    // lookup stays pending.
    return ConfigObject(env, cls.get(), c);
  });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidSSID(JNIEnv *env, jclass, jbyteArray a) {
  jh::GuardNative(env, [&] { ValidateBytes(env, a, &wlan_IsSSIDValid); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidUserName(JNIEnv *env, jclass, jbyteArray a) {
  jh::GuardNative(env, [&] { ValidateBytes(env, a, &wlan_IsUserNameValid); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidUserPassword(JNIEnv *env, jclass, jbyteArray a) {
  jh::GuardNative(env, [&] { ValidateBytes(env, a, &wlan_IsUserPasswordValid); });
}
JNIEXPORT void JNICALL Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidPSK(JNIEnv *env, jclass, jstring psk, jint length) {
  jh::GuardNative(env, [&] {
    // A null string is passed on as null with its length unchanged, so the validator decides what
    // that means, and there is no text to clear.
    if (psk == nullptr) {
      jh::ThrowIfError(wlan_IsPSKValid(nullptr, length), env);
      return;
    }
    std::u16string text;
    if (!jh::JavaStringToText(env, psk, text)) return;
    // The validator reads `length` characters: never more than the string has.
    text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0))), u'\0');
    // The result is held back so that the key is wiped before the exception is raised. The size
    // covers the padding as well.
    const SdkErrorCode rc = wlan_IsPSKValid(text.c_str(), length);
    ClearSecret(text.data(), text.size() * sizeof(char16_t));
    jh::ThrowIfError(rc, env);
  });
}
JNIEXPORT jint JNICALL Java_com_solvane_wlan_Configuration_GetWEPKeyLength(JNIEnv *env, jclass, jstring key, jint length) {
  return jh::GuardNative(env, static_cast<jint>(0), [&]() -> jint {
    int code = 0;
    // As with the PSK, null is left to the library to judge.
    if (key == nullptr) {
      jh::ThrowIfError(wlan_GetWEPKeyLength(nullptr, length, &code), env);
      return code;
    }
    std::u16string text;
    if (!jh::JavaStringToText(env, key, text)) return 0;
    // Padded with zeros up to length, never shortened: a 5-character key with length 13 becomes 13
    // units, the last 8 of them zero, while a length of 3 or -1 leaves the 5 as they are. The
    // library still gets length as the caller gave it.
    text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0))), u'\0');
    const SdkErrorCode rc = wlan_GetWEPKeyLength(text.c_str(), length, &code);
    ClearSecret(text.data(), text.size() * sizeof(char16_t));
    jh::ThrowIfError(rc, env);
    return code;
  });
}

// For the checks on a single number. Nothing is returned: coming back without an exception is the
// sign that fn accepted the value.
#define VSL_WLAN_VALIDATOR(Name, fn)                                                        \
  JNIEXPORT void JNICALL Java_com_solvane_wlan_Configuration_##Name(JNIEnv *env, jclass, jint v) { \
    jh::GuardNative(env, [&] { jh::ThrowIfError(fn(v), env); });                           \
  }
VSL_WLAN_VALIDATOR(ThrowErrorOnInvalidWEPIndex, wlan_IsWEPIndexValid)
VSL_WLAN_VALIDATOR(ThrowErrorOnInvalidAuth, wlan_IsAuthValid)
VSL_WLAN_VALIDATOR(ThrowErrorOnInvalidEncrypt, wlan_IsEncryptValid)
VSL_WLAN_VALIDATOR(ThrowErrorOnInvalidInfrastructure, wlan_IsInfrastructureValid)
VSL_WLAN_VALIDATOR(ThrowErrorOnInvalidEAP, wlan_IsEAPValid)
#undef VSL_WLAN_VALIDATOR

}  // extern "C"
