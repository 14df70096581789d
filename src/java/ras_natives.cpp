// The natives of com.solvane.ras.RasNativeImpl: dial-up phonebook entries,
// dialling and connections over the platform's remote-access service, every
// failure a Java exception with a fixed text (dial alone returns the
// platform's result).
//
// The password travels only in the dial parameters record and in a buffer
// of our own read from the Java string; both are cleared as soon as the
// platform took them, and nothing prints either.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/secret.h"
#include "common/text_copy.h"
#include "java/jni_helpers.h"

namespace vsl::java::ras {

namespace {

// Also the answer when a name is malformed or the phonebook check fails in some other way, since
// RequireEntry tells only "exists" from the rest.
constexpr char kEntryGone[] = "The specified entry no longer exists in the RAS phonebook.";
constexpr char kNullProperties[] = "The specified RAS phonebook entry properties must not be null.";
constexpr char kInvalidName[] = "The specified RAS phonebook entry contains one or more invalid characters.";
constexpr char kEntryExists[] = "The specified RAS phonebook entry already exists.";
// Covers both a properties object that could not be read, when no more exact exception is pending,
// and a record that the platform refused.
constexpr char kBadProperties[] = "The specified entry properties are invalid. Please check the values entered.";

constexpr char kEntryPropertiesClass[] = "com/solvane/ras/RasEntryProperties";
constexpr char kDeviceClass[] = "com/solvane/ras/RasDevice";
// The int field of the window object from which Dial takes the handle that is to receive the
// progress messages.
constexpr char kWindowHandleField[] = "myNativeWindowHandle";

// An entry name from Java; false with the exception pending for a null or
// unreadable string. A NUL inside would cut the name short on its way to the
// platform, naming another entry: such a name is invalid.
bool EntryName(JNIEnv *env, jstring entry, std::u16string &out, bool &invalid) {
  // On false the flag is left untouched, so callers set it to false first and must return before
  // they look at it.
  if (!JavaStringToText(env, entry, out)) return false;
  invalid = out.find(u'\0') != std::u16string::npos;
  return true;
}

// Callers rely on three outcomes: 0 for a well-formed name that is free, ERROR_ALREADY_EXISTS for
// an existing entry and ERROR_INVALID_NAME for a bad one. A name with a NUL skips the platform,
// which would see "Work" in "Work\0x" and report on the wrong entry.
DWORD Validate(const std::u16string &name, bool invalid) {
  return invalid ? static_cast<DWORD>(ERROR_INVALID_NAME) : RasValidateEntryName(nullptr, name.c_str());
}

// The entry's name when it exists; otherwise throws the "no longer exists" text.
bool RequireEntry(JNIEnv *env, jstring entry, std::u16string &name) {
  bool invalid = false;
  if (!EntryName(env, entry, name, invalid)) return false;
  // Only "already exists" is success here. A free name, an invalid one and any other code of the
  // check all end in the same exception.
  if (Validate(name, invalid) != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) {
    ThrowNamed(env, kRuntimeException, kEntryGone);
    return false;
  }
  return true;
}

// The entry's active connection, or null. First with room for one, then
// with the size the platform asked for.
HRASCONN FindConnection(const std::u16string &name) {
  std::vector<RASCONNW> list(1);
  // The platform recognises the record layout by dwSize in the first element, so it must be set
  // before each call, and again after the list is replaced.
  list[0].dwSize = sizeof(RASCONNW);
  DWORD size = sizeof(RASCONNW);
  DWORD count = 0;
  DWORD rc = RasEnumConnections(list.data(), &size, &count);
  if (rc == ERROR_BUFFER_TOO_SMALL) {
    // The division rounds down and one slot is added, so there is always a first element to carry
    // dwSize. A demand for exactly three records gives four slots, which leaves room for a
    // connection made in between.
    list.assign(size / sizeof(RASCONNW) + 1, RASCONNW{});
    list[0].dwSize = sizeof(RASCONNW);
    size = static_cast<DWORD>(list.size() * sizeof(RASCONNW));
    rc = RasEnumConnections(list.data(), &size, &count);
  }
  // A failed query and an entry without a connection both give null, and the callers treat the two
  // alike.
  if (rc != 0) return nullptr;
  // Keeps the loop inside the list even if the reported count is larger than the room that was
  // offered.
  if (count > list.size()) count = static_cast<DWORD>(list.size());
  for (DWORD i = 0; i < count; ++i) {
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    const std::u16string entry(list[i].szEntryName, common::BoundedLength(list[i].szEntryName, RAS_MaxEntryName + 1));
    if (entry == name) return list[i].hrasconn;
  }
  return nullptr;
}

// Takes the array by reference so that its capacity N comes from the type. A plain pointer does
// not compile here, which keeps the bound right.
template <std::size_t N>
jstring TextOf(JNIEnv *env, const WCHAR (&text)[N]) {
  return NewJavaString(env, text, common::BoundedLength(text, N));
}

// --- entry records -----------------------------------------------------------------------

struct IntField {
  const char *name;
  DWORD RASENTRYW::*member;
};
constexpr IntField kIntFields[] = {
    {"options", &RASENTRYW::dwfOptions},           {"countryCode", &RASENTRYW::dwCountryCode},
    {"frameSize", &RASENTRYW::dwFrameSize},        {"framingProtocol", &RASENTRYW::dwFramingProtocol},
    {"channels", &RASENTRYW::dwChannels},
};

// The same pairing for IP addresses, which Java holds as address objects and the record as four
// separate bytes.
struct AddressField {
  const char *name;
  RASIPADDR RASENTRYW::*member;
};
constexpr AddressField kAddressFields[] = {
    {"ipAddress", &RASENTRYW::ipaddr},          {"ipAddressDns", &RASENTRYW::ipaddrDns},
    {"ipAddressDnsAlt", &RASENTRYW::ipaddrDnsAlt}, {"ipAddressWins", &RASENTRYW::ipaddrWins},
    {"ipAddressWinsAlt", &RASENTRYW::ipaddrWinsAlt},
};

// Text fields by their place in the record and their capacity in characters.
struct TextField {
  const char *name;
  std::size_t offset;
  std::size_t capacity;
};
constexpr TextField kTextFields[] = {
    {"areaCode", offsetof(RASENTRYW, szAreaCode), RAS_MaxAreaCode + 1},
    {"localPhoneNumber", offsetof(RASENTRYW, szLocalPhoneNumber), RAS_MaxPhoneNumber + 1},
    {"script", offsetof(RASENTRYW, szScript), 260},
    {"autoDialDll", offsetof(RASENTRYW, szAutodialDll), 260},
    {"autoDialFunc", offsetof(RASENTRYW, szAutodialFunc), 260},
    {"deviceType", offsetof(RASENTRYW, szDeviceType), RAS_MaxDeviceType + 1},
    {"deviceName", offsetof(RASENTRYW, szDeviceName), RAS_MaxDeviceName + 1},
    {"x25PadType", offsetof(RASENTRYW, szX25PadType), RAS_MaxPadType + 1},
    {"x25Address", offsetof(RASENTRYW, szX25Address), RAS_MaxX25Address + 1},
    {"x25Facilities", offsetof(RASENTRYW, szX25Facilities), RAS_MaxFacilities + 1},
    {"x25UserData", offsetof(RASENTRYW, szX25UserData), RAS_MaxUserData + 1},
};

// Offset and capacity must come from the same row of kTextFields. The pointer reaches into the
// caller's record and is valid only as long as that record.
WCHAR *TextAt(RASENTRYW &entry, const TextField &f) {
  return reinterpret_cast<WCHAR *>(reinterpret_cast<unsigned char *>(&entry) + f.offset);
}

// Fills a record from the properties object; false with an exception pending.
bool FillEntry(JNIEnv *env, jobject properties, RASENTRYW &entry) {
  entry = RASENTRYW{};
  // Must follow the clearing, which would reset it to 0. The platform uses it to recognise the
  // record's version.
  entry.dwSize = sizeof entry;
  jclass cls = env->GetObjectClass(properties);
  if (cls == nullptr) return false;
  LocalRef clsRef(env, cls);
  for (const IntField &f : kIntFields) {
    jint value = 0;
    if (!GetIntFieldByName(env, cls, properties, f.name, &value)) return false;
    // The bits are kept as they are: a Java value of -1 is stored as 0xFFFFFFFF, and the cast back
    // in GetEntryProperties gives -1 again. Option masks that use the top bit survive the round
    // trip.
    entry.*f.member = static_cast<DWORD>(value);
  }
  for (const TextField &f : kTextFields)
    if (!GetStringFieldByName(env, cls, properties, f.name, TextAt(entry, f), static_cast<int>(f.capacity))) return false;
  for (const AddressField &f : kAddressFields) {
    RASIPADDR &a = entry.*f.member;
    // The address is handled byte by byte, in the order in which it is written with dots, so the
    // machine's byte order plays no part.
    if (!GetInetAddressFieldByName(env, cls, properties, f.name, &a.a, &a.b, &a.c, &a.d)) return false;
  }
  // What every written entry has: no country id or alternate numbers, IP only.
  entry.dwCountryID = 0;
  // An offset of 0 tells the platform that no list of alternate numbers follows the record. This
  // agrees with WriteEntry, which passes just the size of the fixed record.
  entry.dwAlternateOffset = 0;
  entry.dwfNetProtocols = RASNP_Ip;
  entry.dwReserved1 = 0;
  entry.dwReserved2 = 0;
  entry.dwCustomAuthKey = 0;
  return true;
}

void WriteEntry(JNIEnv *env, const std::u16string &name, jobject properties) {
  RASENTRYW entry;
  if (!FillEntry(env, properties, entry)) {
    // A more exact exception from reading a field is kept. The general text is thrown only when
    // FillEntry failed without one.
    if (!env->ExceptionCheck()) ThrowNamed(env, kIllegalArgumentException, kBadProperties);
    return;
  }
  // The platform call creates a missing entry and overwrites an existing one without distinction.
  // The check in StoreEntry is what keeps addEntry from replacing an entry.
  if (RasSetEntryProperties(nullptr, name.c_str(), &entry, sizeof entry, nullptr, 0) != 0)
    ThrowNamed(env, kIllegalArgumentException, kBadProperties);
}

// addEntry wants a free name, setEntryProperties an existing one.
void StoreEntry(JNIEnv *env, jstring entry, jobject properties, bool adding) {
  // Tested before the name, so when both arguments are bad Java hears about the properties.
  if (properties == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, kNullProperties);
    return;
  }
  std::u16string name;
  bool invalid = false;
  if (!EntryName(env, entry, name, invalid)) return;
  const DWORD check = Validate(name, invalid);
  if (check == static_cast<DWORD>(ERROR_INVALID_NAME)) {
    ThrowNamed(env, kIllegalArgumentException, kInvalidName);
  } else if (adding ? check == 0 : check == static_cast<DWORD>(ERROR_ALREADY_EXISTS)) {
    WriteEntry(env, name, properties);
  } else {
    ThrowNamed(env, adding ? kIllegalArgumentException : kRuntimeException, adding ? kEntryExists : kEntryGone);
  }
}

jobject GetEntryProperties(JNIEnv *env, jstring entry) {
  std::u16string name;
  if (!RequireEntry(env, entry, name)) return nullptr;
  // A byte buffer is used because the platform may put alternate phone numbers behind the fixed
  // record, so the answer can be longer than the structure.
  std::vector<unsigned char> buffer(sizeof(RASENTRYW));
  DWORD size = sizeof(RASENTRYW);
  auto *record = reinterpret_cast<RASENTRYW *>(buffer.data());
  record->dwSize = sizeof(RASENTRYW);
  DWORD rc = RasGetEntryProperties(nullptr, name.c_str(), record, &size, nullptr, nullptr);
  // Tries again only if the platform really asks for more, and for no more than 1 MiB. Otherwise
  // the code stays ERROR_BUFFER_TOO_SMALL and ends in the unknown error below.
  if (rc == ERROR_BUFFER_TOO_SMALL && size > sizeof(RASENTRYW) && size <= (1u << 20)) {
    try {
      buffer.assign(size, 0);
    } catch (const std::bad_alloc &) {
      ThrowNamed(env, kRuntimeException, "(Internal error) Out of memory error.");
      return nullptr;
    }
    // Growing the buffer may have moved it, so the old pointer must not be used. The new memory is
    // zeroed, hence dwSize is set again too.
    record = reinterpret_cast<RASENTRYW *>(buffer.data());
    record->dwSize = sizeof(RASENTRYW);
    rc = RasGetEntryProperties(nullptr, name.c_str(), record, &size, nullptr, nullptr);
  }
  if (rc == ERROR_CANNOT_OPEN_PHONEBOOK) {
    ThrowNamed(env, kRuntimeException, "(Internal error) Phonebook is corrupt/missing.");
    return nullptr;
  }
  // The entry can vanish between RequireEntry and this call, so the case is handled here as well,
  // with the same text.
  if (rc == ERROR_CANNOT_FIND_PHONEBOOK_ENTRY) {
    ThrowNamed(env, kRuntimeException, kEntryGone);
    return nullptr;
  }
  if (rc != 0) {
    ThrowNamed(env, kRuntimeException, "An unknown error occurred while getting the RAS properties.");
    return nullptr;
  }
  RASENTRYW e;
  // Copies the fixed part only; alternate numbers behind it are left out. From here on the code
  // works on a properly typed record.
  std::memcpy(&e, buffer.data(), sizeof e);
  jclass cls = env->FindClass(kEntryPropertiesClass);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  if (init == nullptr) return nullptr;
  jobject properties = env->NewObject(cls, init);
  if (properties == nullptr) return nullptr;
  for (const IntField &f : kIntFields)
    if (!SetIntFieldByName(env, cls, properties, f.name, static_cast<jint>(e.*f.member))) return nullptr;
  for (const TextField &f : kTextFields) {
    WCHAR *text = TextAt(e, f);
    // SetStringFieldByName gets no length, so a terminator is forced into the last place. A text
    // shorter than its array is unchanged, while one that fills it loses its last character.
    text[f.capacity - 1] = u'\0';
    if (!SetStringFieldByName(env, cls, properties, f.name, text)) return nullptr;
  }
  for (const AddressField &f : kAddressFields) {
    const RASIPADDR &a = e.*f.member;
    if (!SetInetAddressFieldByName(env, cls, properties, f.name, a.a, a.b, a.c, a.d)) return nullptr;
  }
  return properties;
}

// --- dialling ---------------------------------------------------------------------------------

// A string field copied into `out` (capacity characters with the
// terminator) without handing the characters out of the virtual machine's
// own copy; false when the field cannot be had.
bool ReadSecretField(JNIEnv *env, jclass cls, jobject obj, const char *field, WCHAR *out, std::size_t capacity) {
  // The output is a valid empty string from the start, which is also the result for a null field.
  out[0] = u'\0';
  jfieldID id = env->GetFieldID(cls, field, "Ljava/lang/String;");
  if (id == nullptr) return false;
  auto s = static_cast<jstring>(env->GetObjectField(obj, id));
  // A null field is not an error: the secret counts as empty and the dialling goes on.
  if (s == nullptr) return true;
  LocalRef sRef(env, s);
  jsize length = env->GetStringLength(s);
  if (length < 0) return false;
  // Leaves one place for the terminator. With a capacity of PWLEN + 1, at most PWLEN characters
  // are copied and the rest is cut off.
  if (static_cast<std::size_t>(length) > capacity - 1) length = static_cast<jsize>(capacity - 1);
  // Sized once and never grown, as a reallocation would leave a copy of the characters in freed
  // memory.
  std::vector<jchar> chars(static_cast<std::size_t>(length));
  // Copies into our own buffer, which can be cleared afterwards. GetStringChars might hand out a
  // copy made by the virtual machine.
  if (length > 0) env->GetStringRegion(s, 0, length, chars.data());
  if (env->ExceptionCheck()) return false;
  for (jsize i = 0; i < length; ++i) out[i] = static_cast<WCHAR>(chars[static_cast<std::size_t>(i)]);
  out[length] = u'\0';
  // Must come before the vector is destroyed, since freeing memory does not erase it.
  common::ClearSecret(chars.data(), chars.size() * sizeof(jchar));
  return true;
}

// Checks the entry name, fills the record with the credentials, and dials with or without a
// window. A returned 0 means success only if no exception is pending, because the failing paths
// return 0 too.
jint Dial(JNIEnv *env, jobject params, jobject window) {
  if (params == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, "The specified dialing parameters must not be null.");
    return 0;
  }
  jclass cls = env->GetObjectClass(params);
  if (cls == nullptr) return 0;
  LocalRef clsRef(env, cls);

  // The whole record is cleared on every way out.
  common::Cleared<RASDIALPARAMSW> record;
  // A reference into the clearing holder and not a copy, so the credentials written through r are
  // the ones wiped when the function ends.
  RASDIALPARAMSW &r = *record;
  r.dwSize = sizeof r;
  if (!GetStringFieldByName(env, cls, params, "entryName", r.szEntryName, RAS_MaxEntryName + 1)) return 0;
  const std::u16string name(r.szEntryName);
  // The field reader stops a name at a NUL: compare with the field itself.
  jfieldID entryField = env->GetFieldID(cls, "entryName", "Ljava/lang/String;");
  // A missing field leaves its own JNI exception pending, and that one is passed on unchanged.
  if (entryField == nullptr) return 0;
  auto entryString = static_cast<jstring>(env->GetObjectField(params, entryField));
  LocalRef entryRef(env, entryString);
  std::u16string exact;
  // For a field holding "Work\0x" the record has "Work" while exact keeps all six characters, so
  // the names differ and the call is refused. A name cut to the record's capacity fails the same
  // comparison.
  if (entryString == nullptr || !JavaStringToText(env, entryString, exact) || exact != name ||
      RasValidateEntryName(nullptr, name.c_str()) != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) {
    // The conversion may have left an exception pending. It is cleared first, so that Java gets
    // the fixed text and ThrowNamed does not run with another exception outstanding.
    env->ExceptionClear();
    ThrowNamed(env, kRuntimeException, kEntryGone);
    return 0;
  }
  // The reads stop at the first failure, and whatever exception that left is replaced by one
  // common text.
  if (!GetStringFieldByName(env, cls, params, "userName", r.szUserName, UNLEN + 1) ||
      !ReadSecretField(env, cls, params, "password", r.szPassword, PWLEN + 1) ||
      !GetStringFieldByName(env, cls, params, "domain", r.szDomain, DNLEN + 1)) {
    env->ExceptionClear();
    ThrowNamed(env, kIllegalArgumentException, "(Internal Error) RasDial information not available.");
    return 0;
  }
  // Comes before the dialling because it needs the filled record. Its result is not consulted, so
  // RasDial runs either way.
  RasSetEntryDialParams(nullptr, &r, FALSE);

  DWORD notifierType = 0;
  void *notifier = nullptr;
  // Without a window the notifier stays null, and RasDial then returns only when the attempt has
  // succeeded or failed. With a window it returns early and reports progress by messages to it.
  if (window != nullptr) {
    jclass windowClass = env->GetObjectClass(window);
    if (windowClass == nullptr) return 0;
    LocalRef windowClassRef(env, windowClass);
    jint handle = 0;
    if (!GetIntFieldByName(env, windowClass, window, kWindowHandleField, &handle)) return 0;
    notifierType = RAS_NOTIFIER_WINDOW;
    // Goes through the unsigned 32-bit type so that a handle with the top bit set is not
    // sign-extended where pointers are wider: 0x80001234 stays 0x80001234.
    notifier = reinterpret_cast<void *>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(handle)));
  }
  // RasDial requires the handle to be null before the call.
  HRASCONN connection = nullptr;
  const DWORD result = RasDial(nullptr, nullptr, &r, notifierType, notifier, &connection);
  // Wipes the record as soon as the platform has used it, without waiting for the end of the scope
  // or for the hang-up below.
  common::ClearSecret(&r, sizeof r);
  // A failed attempt can still leave a connection handle behind. Without the hang-up the port
  // could stay in use and block the next attempt.
  if (result != 0 && connection != nullptr) RasHangUp(connection);
  return static_cast<jint>(result);
}

jobjectArray EnumerateEntries(JNIEnv *env) {
  constexpr char kFailed[] = "(Internal error) Error enumerating RAS entries.";
  std::vector<RASENTRYNAMEW> list(1);
  list[0].dwSize = sizeof(RASENTRYNAMEW);
  DWORD size = sizeof(RASENTRYNAMEW);
  DWORD count = 0;
  DWORD rc = RasEnumEntries(nullptr, nullptr, list.data(), &size, &count);
  // The retry is limited to 16 MiB. A larger demand is not met, so the error code stays and the
  // failure is thrown below.
  if (rc == ERROR_BUFFER_TOO_SMALL && size <= (1u << 24)) {
    list.assign(size / sizeof(RASENTRYNAMEW) + 1, RASENTRYNAMEW{});
    list[0].dwSize = sizeof(RASENTRYNAMEW);
    size = static_cast<DWORD>(list.size() * sizeof(RASENTRYNAMEW));
    rc = RasEnumEntries(nullptr, nullptr, list.data(), &size, &count);
  }
  if (rc != 0) {
    ThrowNamed(env, kRuntimeException, kFailed);
    return nullptr;
  }
  // Also sets the length of the Java array, so each slot has a record behind it.
  if (count > list.size()) count = static_cast<DWORD>(list.size());
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  LocalRef stringClassRef(env, stringClass);
  jobjectArray names = env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr);
  if (names == nullptr) return nullptr;
  for (DWORD i = 0; i < count; ++i) {
    jstring s = TextOf(env, list[i].szEntryName);
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(names, static_cast<jsize>(i), s);
    // The array now holds the string. Dropping the local reference in each round keeps a long
    // phonebook from filling the table of local references.
    env->DeleteLocalRef(s);
  }
  return names;
}

jobjectArray EnumerateDevices(JNIEnv *env) {
  constexpr char kFailed[] = "(Internal error) Error enumerating RAS devices.";
  // Size 0 and a null list make the first call a pure question for the space needed, unlike the
  // entries, which try with one record first.
  DWORD size = 0;
  DWORD count = 0;
  DWORD rc = RasEnumDevices(nullptr, &size, &count);
  // Both success and "too small" are normal answers to the question. A reported size of 0 counts
  // as failure, so Java gets the exception and not an empty array.
  if ((rc != 0 && rc != ERROR_BUFFER_TOO_SMALL) || size == 0 || size > (1u << 24)) {
    ThrowNamed(env, kRuntimeException, kFailed);
    return nullptr;
  }
  // The extra slot takes up the rounding of the division and leaves room for a device added
  // between the two calls.
  std::vector<RASDEVINFOW> list(size / sizeof(RASDEVINFOW) + 1);
  list[0].dwSize = sizeof(RASDEVINFOW);
  size = static_cast<DWORD>(list.size() * sizeof(RASDEVINFOW));
  rc = RasEnumDevices(list.data(), &size, &count);
  if (rc != 0) {
    ThrowNamed(env, kRuntimeException, kFailed);
    return nullptr;
  }
  if (count > list.size()) count = static_cast<DWORD>(list.size());
  jclass cls = env->FindClass(kDeviceClass);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;)V");
  if (init == nullptr) return nullptr;
  jobjectArray devices = env->NewObjectArray(static_cast<jsize>(count), cls, nullptr);
  if (devices == nullptr) return nullptr;
  for (DWORD i = 0; i < count; ++i) {
    jstring deviceName = TextOf(env, list[i].szDeviceName);
    if (deviceName == nullptr) return nullptr;
    // Declared inside the loop, so this reference and the one for the type are released at the end
    // of each round.
    LocalRef nameRef(env, deviceName);
    jstring deviceType = TextOf(env, list[i].szDeviceType);
    if (deviceType == nullptr) return nullptr;
    LocalRef typeRef(env, deviceType);
    jobject device = env->NewObject(cls, init, deviceName, deviceType);
    if (device == nullptr) return nullptr;
    env->SetObjectArrayElement(devices, static_cast<jsize>(i), device);
    env->DeleteLocalRef(device);
  }
  return devices;
}

// True only if the platform filled the record. On false the callers must not use its contents and
// return their defaults.
bool Status(HRASCONN connection, RASCONNSTATUSW &status) {
  status = RASCONNSTATUSW{};
  status.dwSize = sizeof status;
  return RasGetConnectStatus(connection, &status) == 0;
}

}  // namespace

}  // namespace vsl::java::ras

namespace jras = vsl::java::ras;
using vsl::java::GuardNative;

extern "C" {

JNIEXPORT jint JNICALL Java_com_solvane_ras_RasNativeImpl_dial(JNIEnv *env, jclass, jobject params, jobject window) {
  return GuardNative(env, jint{0}, [&] { return jras::Dial(env, params, window); });
}

JNIEXPORT void JNICALL Java_com_solvane_ras_RasNativeImpl_hangUp(JNIEnv *env, jclass, jstring entry) {
  GuardNative(env, [&] {
    std::u16string name;
    if (!jras::RequireEntry(env, entry, name)) return;
    // An entry that exists but is not connected is no error: nothing is hung up and no exception
    // is raised.
    if (HRASCONN c = jras::FindConnection(name)) RasHangUp(c);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_ras_RasNativeImpl_getConnectionState(JNIEnv *env, jclass, jstring entry) {
  return GuardNative(env, jint{RASCS_Disconnected}, [&]() -> jint {
    std::u16string name;
    // Only a placeholder beside the pending exception. The disconnected state is returned below,
    // without an exception.
    if (!jras::RequireEntry(env, entry, name)) return 0;
    RASCONNSTATUSW status;
    HRASCONN c = jras::FindConnection(name);
    // Short-circuits, so Status is never called with a null handle. A connection that ends between
    // the two calls makes the query fail and is also reported as disconnected.
    if (c == nullptr || !jras::Status(c, status)) return RASCS_Disconnected;
    return static_cast<jint>(status.rasconnstate);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_ras_RasNativeImpl_getErrorState(JNIEnv *env, jclass, jstring entry) {
  return GuardNative(env, jint{0}, [&]() -> jint {
    std::u16string name;
    if (!jras::RequireEntry(env, entry, name)) return 0;
    RASCONNSTATUSW status;
    HRASCONN c = jras::FindConnection(name);
    // Returns 0 both without a connection and when the status cannot be read, so 0 does not prove
    // that a connection is up.
    if (c == nullptr || !jras::Status(c, status)) return 0;
    return static_cast<jint>(status.dwError);
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_ras_RasNativeImpl_enumerateEntries(JNIEnv *env, jclass) {
  return GuardNative(env, static_cast<jobjectArray>(nullptr), [&] { return jras::EnumerateEntries(env); });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_ras_RasNativeImpl_enumerateDevices(JNIEnv *env, jclass) {
  return GuardNative(env, static_cast<jobjectArray>(nullptr), [&] { return jras::EnumerateDevices(env); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_ras_RasNativeImpl_getEntryProperties(JNIEnv *env, jclass, jstring entry) {
  return GuardNative(env, static_cast<jobject>(nullptr), [&] { return jras::GetEntryProperties(env, entry); });
}

JNIEXPORT void JNICALL Java_com_solvane_ras_RasNativeImpl_addEntry(JNIEnv *env, jclass, jstring entry,
                                                                   jobject properties) {
  // The last argument chooses the mode: true demands a free name, false in setEntryProperties
  // demands an existing one.
  GuardNative(env, [&] { jras::StoreEntry(env, entry, properties, true); });
}

JNIEXPORT void JNICALL Java_com_solvane_ras_RasNativeImpl_setEntryProperties(JNIEnv *env, jclass, jstring entry,
                                                                             jobject properties) {
  GuardNative(env, [&] { jras::StoreEntry(env, entry, properties, false); });
}

JNIEXPORT void JNICALL Java_com_solvane_ras_RasNativeImpl_removeEntry(JNIEnv *env, jclass, jstring entry) {
  GuardNative(env, [&] {
    std::u16string name;
    bool invalid = false;
    // Only converts the name and does not ask whether the entry exists. The deletion below finds
    // that out, so no check is made beforehand.
    if (!jras::EntryName(env, entry, name, invalid)) return;
    if (!invalid) {
      // An active connection is hung up before its entry is deleted. Afterwards hangUp could no
      // longer do it, as RequireEntry would refuse the name.
      if (HRASCONN c = jras::FindConnection(name)) RasHangUp(c);
    }
    // An invalid name short-circuits the deletion, which matters: "Work\0x" would reach the
    // platform as "Work" and delete that entry. Any failure of the deletion gets the same text.
    if (invalid || RasDeleteEntry(nullptr, name.c_str()) != 0)
      vsl::java::ThrowNamed(env, vsl::java::kRuntimeException, jras::kEntryGone);
  });
}

}  // extern "C"
