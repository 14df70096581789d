// The natives of com.solvane.configuration.RegistryKey: the system registry
// from Java, with fixed exception texts.
//
// Java never holds a platform key handle. The host reuses handle numbers, so
// a key Java closed would soon name another open key of the process (the
// library's own among them); Java gets a token of this table instead:
// positive, never reused in the process, mapped to its key until closeKey.
// The root keys (0x80000000 and up, negative as Java ints) pass as they are.
// A token the table does not hold is refused like -1. Every native runs
// under the table's lock, so a key cannot be closed under a call using it.
//
// Registry data is outside data: strings end at the size the platform
// returned, multi-strings at the data's end, integers must be four bytes.
#include <jni.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "java/jni_helpers.h"

namespace vsl::java::registry {

namespace {

// These texts reach Java as exception messages. kInvalidKey goes out as IllegalStateException,
// kValueMissing as IllegalArgumentException, and the others in this group as RuntimeException.
constexpr char kInvalidKey[] = "The registry key supplied is invalid.";
constexpr char kNoMemory[] = "Internal error - Memory allocation failure.";
constexpr char kValueMissing[] = "The specified registry value does not exist.";
constexpr char kNotQueried[] = "The specified value could not be queried.";
// Used by the integer getter alone; the other four getters pass kNotQueried to GetValue for the
// same failures.
constexpr char kNotRetrieved[] = "The specified value could not be retrieved.";
constexpr char kNotString[] = "The specified registry value is not a string.";
constexpr char kNotBinary[] = "The specified registry value is not binary.";
constexpr char kNotMultiString[] = "The specified registry value is not a multi-string.";
constexpr char kNotInteger[] = "The specified registry value is not an integer.";
constexpr char kNotWritten[] = "The specified value could not be written to the registry.";
constexpr char kInfoFailed[] = "Key information could not be queried.";

// The int field ObjectKey reads from the Java object: a token, a root key, 0 for closed or -1.
// Field and constant must be renamed together.
constexpr char kKeyHandleField[] = "myKeyHandle";
// Class names in the slash form FindClass expects, with `$` before a nested class. They are looked
// up at run time, so a renamed Java class shows up as a failed call and not as a build error.
constexpr char kRegistryValueClass[] = "com/solvane/configuration/RegistryKey$RegistryValue";
constexpr char kByteArrayClass[] = "com/solvane/util/ByteArrayObject";
constexpr char kMultiStringClass[] = "com/solvane/util/MultiString";

// Names are at most 255 characters; values at most what the host keeps.
constexpr DWORD kMaxNameChars = 255;
// 1,048,576 bytes. QueryValue refuses a larger value before allocating for it, SetValue refuses to
// write one, and EnumerateValues caps its buffer here.
constexpr DWORD kMaxDataBytes = 1u << 20;

// The entry owns its key: CloseKey closes the key and erases the entry in one step, so a key still
// listed is one that Java has not closed.
struct TokenEntry {
  jint token;
  HKEY key;
};

// Tokens count up from 1, which leaves 0 free to mean "closed" or "no token" and the negative
// range to the root keys.
struct TokenTable {
  std::vector<TokenEntry> entries;
  jint next = 1;
};

using Tokens = common::ProcessState<TokenTable>;

// Root keys have the top bit set, so 0x80000002 arrives from Java as -2147483646. -1 has that bit
// too but is the invalid value, hence the exception.
bool IsRoot(jint value) { return value < 0 && value != -1; }

HKEY RootKey(jint value) {
  // The step through uint32_t stops sign extension where pointers have 64 bits: -2147483646
  // becomes 0x80000002 and not 0xFFFFFFFF80000002.
  return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
}

// The key a Java value names, or null after throwing IllegalStateException.
// Under the table's lock.
HKEY Resolve(JNIEnv *env, TokenTable &table, jint value) {
  // Roots have no table entry, so they resolve at any time, whatever Java has closed.
  if (IsRoot(value)) return RootKey(value);
  if (value > 0) {
    for (const TokenEntry &e : table.entries)
      if (e.token == value) return e.key;
  }
  // Reached by 0, -1 and any positive number that was never issued or is already closed. Callers
  // must return at once on null, since the exception is pending.
  ThrowNamed(env, kIllegalStateException, kInvalidKey);
  return nullptr;
}

// A new token for an open key; the key is closed when none is left.
jint AddToken(TokenTable &table, HKEY key) {
  if (table.next <= 0) {
    RegCloseKey(key);
    // Tokens start at 1, so OpenOrCreate can take 0 as failure without a second flag.
    return 0;
  }
  const jint token = table.next++;
  table.entries.push_back(TokenEntry{token, key});
  return token;
}

// A Java string as a terminated platform text; `present` false for null.
struct JavaName {
  // Keeps a null Java string apart from an empty one. A null value name goes to the registry
  // functions as a null pointer, which they take as the key's default value; the natives that open
  // keys turn it into "" instead.
  std::u16string text;
  bool present = false;
  // The pointer belongs to `text`: it is good only while this object lives and the text is
  // unchanged.
  const WCHAR *get() const { return present ? text.c_str() : nullptr; }
};

// False (with the exception pending) when the string is there but cannot be read.
bool ReadName(JNIEnv *env, jstring s, JavaName &out) {
  // Null is a valid name here, so this succeeds with `present` still false and no exception.
  if (s == nullptr) return true;
  if (!JavaStringToText(env, s, out.text)) return false;
  out.present = true;
  return true;
}

// Runs a native's body under the table's lock; lack of memory gives the
// natives' own text.
template <typename Result, typename Body>
Result Native(JNIEnv *env, Result failed, Body &&body) noexcept {
  // `failed` is returned only by the two handlers; a body that fails by itself throws and picks
  // its own return value. The first handler reports lack of memory, the second anything else.
  return common::GuardedBy(
      [&]() -> Result {
        // The lock lasts as long as this local, so it also covers the JNI calls a body makes.
        // Bodies hand the table on to helpers such as Resolve and GetValue, and none of them
        // enters Native again.
        auto table = Tokens::Lock();
        return body(*table);
      },
      [&] {
        ThrowNamed(env, kRuntimeException, kNoMemory);
        return failed;
      },
      [&] {
        ThrowNamed(env, kRuntimeException, "Internal error.");
        return failed;
      });
}

// The object's key for the value natives: -1 and unknown tokens throw, 0
// (closed) gives `closed` true and nothing to do.
HKEY ObjectKey(JNIEnv *env, TokenTable &table, jobject self, bool &closed) {
  // Callers test only the returned key. For a closed object they return 0, false or null with no
  // exception, so getStringValue on a closed key gives Java a plain null.
  closed = false;
  jclass cls = env->GetObjectClass(self);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jint handle = 0;
  if (!GetIntFieldByName(env, cls, self, kKeyHandleField, &handle)) return nullptr;
  // Must come before Resolve, which would throw for 0.
  if (handle == 0) {
    closed = true;
    return nullptr;
  }
  return Resolve(env, table, handle);
}

// Reads a value whole: its type and its bytes as the platform returned them.
// A value that grows between the size query and the read is read again.
LONG QueryValue(HKEY key, const WCHAR *name, DWORD &type, std::vector<BYTE> &data) {
  // Bounded so that a value which keeps growing cannot hold the table's lock forever. After four
  // misses the caller gets ERROR_MORE_DATA, which GetValue reports like any other query failure.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    // Without a buffer the call reports only type and size. The read below sets the type again, so
    // the type and bytes returned come from the same call.
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // Checked before the allocation, so the size stored in the registry cannot make the process
    // reserve more than the limit.
    if (size > kMaxDataBytes) return ERROR_INVALID_DATA;
    data.assign(size, 0);
    DWORD got = size;
    // An empty vector may have no storage, so null is passed explicitly for a value of size 0.
    // `got` goes in as the buffer's capacity and comes back as the value's size.
    rc = RegQueryValueExW(key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &got);
    // The value outgrew the buffer: with 10 bytes measured and 20 now stored, the next round
    // measures 20 and reads them.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return rc;
    // Trims a value that shrank in between: 10 bytes measured and 6 read leave 6, not 6 and four
    // zeros. Taking the smaller number also keeps a larger `got` from lengthening the data.
    data.resize(got < size ? got : size);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

// Whole UTF-16 units of the data.
std::u16string Units(const std::vector<BYTE> &data, std::size_t bytes) {
  // Division drops an odd last byte: 7 bytes give 3 units. `bytes` must not exceed data.size(), as
  // the loop does not check it.
  std::u16string out(bytes / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<WCHAR>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
  return out;
}

// A string value: up to its first terminator, or the data's end without one.
std::u16string StringData(const std::vector<BYTE> &data, std::size_t bytes) {
  std::u16string text = Units(data, bytes);
  // Registry strings may lack a terminator or carry data after it. The units A B 0 C give "AB",
  // and A B alone gives "AB" as well.
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

// A multi-string value: its terminated strings up to the empty one that ends
// the list, or the data's end.
std::vector<std::u16string> MultiStringData(const std::vector<BYTE> &data, std::size_t bytes) {
  const std::u16string all = Units(data, bytes);
  std::vector<std::u16string> strings;
  std::size_t at = 0;
  // For the units a b 0 c 0 0: `at` 0 finds the end at 2 and stores "ab", `at` 3 finds 4 and
  // stores "c", `at` 5 finds 5 and stops.
  while (at < all.size()) {
    std::size_t end = all.find(u'\0', at);
    // A last string without a terminator still counts: a b 0 c gives "ab" and "c".
    if (end == std::u16string::npos) end = all.size();
    // An empty string ends the list even if more data follows it.
    if (end == at) break;
    strings.push_back(all.substr(at, end - at));
    // May step one past the end after an unterminated string; the loop condition stops before `at`
    // is used again.
    at = end + 1;
  }
  return strings;
}

// Reverses the byte order: 0x12345678 becomes 0x78563412. Applying it twice restores the value, so
// reading and writing share it.
DWORD Swap32(DWORD v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Reads the first four bytes, low byte first, without a size check; IntegerData makes sure there
// are exactly four.
DWORD Dword(const std::vector<BYTE> &data) {
  return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) | (static_cast<DWORD>(data[2]) << 16) |
         (static_cast<DWORD>(data[3]) << 24);
}

// The integer of a type 4 or 5 value of four bytes; false for anything else.
bool IntegerData(DWORD type, const std::vector<BYTE> &data, jint &out) {
  if ((type != REG_DWORD && type != REG_DWORD_BIG_ENDIAN) || data.size() != 4) return false;
  const DWORD v = Dword(data);
  // A big-endian 5 is stored as 00 00 00 05, which Dword reads as 0x05000000 and the swap turns
  // back into 5. Values above 0x7FFFFFFF become negative in Java: 0xFFFFFFFF is -1.
  out = static_cast<jint>(type == REG_DWORD_BIG_ENDIAN ? Swap32(v) : v);
  return true;
}

// Calls a constructor with one argument. Passing it as a jvalue lets references and ints share
// this path, but the member the caller sets must match `signature`, as nothing here compares them.
// Null means that a JNI call failed.
jobject NewObjectOf(JNIEnv *env, const char *className, const char *signature, jvalue arg) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jmethodID init = env->GetMethodID(cls, "<init>", signature);
  if (init == nullptr) return nullptr;
  return env->NewObjectA(cls, init, &arg);
}

// Copies the bytes into a new Java array and wraps it. Empty data gives an object around an array
// of length 0, not null. The size fits jsize because both sources of `data` stop at kMaxDataBytes.
jobject NewByteArrayObject(JNIEnv *env, const std::vector<BYTE> &data) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(data.size()));
  if (bytes == nullptr) return nullptr;
  LocalRef bytesRef(env, bytes);
  if (!data.empty())
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(data.size()), reinterpret_cast<const jbyte *>(data.data()));
  jvalue arg{};
  arg.l = bytes;
  return NewObjectOf(env, kByteArrayClass, "([B)V", arg);
}

// Builds the String array first and then wraps it. An empty list gives a MultiString around an
// array of length 0.
jobject NewMultiString(JNIEnv *env, const std::vector<std::u16string> &strings) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  LocalRef stringClassRef(env, stringClass);
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(strings.size()), stringClass, nullptr);
  if (array == nullptr) return nullptr;
  LocalRef arrayRef(env, array);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    jstring s = NewJavaString(env, strings[i]);
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    // Local references otherwise last until the native returns, and a value of the largest size
    // can hold 262,144 one-letter strings.
    env->DeleteLocalRef(s);
  }
  jvalue arg{};
  arg.l = array;
  return NewObjectOf(env, kMultiStringClass, "([Ljava/lang/String;)V", arg);
}

// Uses the constructor, so equal values give distinct Integer objects; Java code has to compare
// them with equals.
jobject NewInteger(JNIEnv *env, jint value) {
  jvalue arg{};
  arg.i = value;
  return NewObjectOf(env, "java/lang/Integer", "(I)V", arg);
}

// The Java object of a value of a type the object natives know; null for
// other types (with no exception) and after a failed JNI call.
jobject ValueObject(JNIEnv *env, DWORD type, const std::vector<BYTE> &data) {
  // The two kinds of null differ only in the pending exception, so a caller that accepts other
  // types has to call ExceptionCheck, as EnumerateValues does.
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // An expandable string is handed over as stored; its %NAME% parts are not replaced.
      return NewJavaString(env, StringData(data, data.size()));
    case REG_BINARY:
      return NewByteArrayObject(env, data);
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      jint value = 0;
      // An integer type whose data is not four bytes long is treated like an unknown type: null
      // and no exception.
      if (!IntegerData(type, data, value)) return nullptr;
      return NewInteger(env, value);
    }
    case REG_MULTI_SZ:
      return NewMultiString(env, MultiStringData(data, data.size()));
    default:
      return nullptr;
  }
}

// The getters' common start: the value's type and data, or false after
// throwing the getters' query texts.
bool GetValue(JNIEnv *env, TokenTable &table, jobject self, jstring name, const char *notQueried, DWORD &type,
              std::vector<BYTE> &data, bool &closed) {
  // The key is settled before the name is read, so a closed or invalid key decides the outcome
  // whatever the name. For a closed key this returns false with nothing thrown.
  HKEY key = ObjectKey(env, table, self, closed);
  if (key == nullptr) return false;
  JavaName valueName;
  if (!ReadName(env, name, valueName)) return false;
  const LONG rc = QueryValue(key, valueName.get(), type, data);
  // ERROR_INVALID_PARAMETER counts as a missing value too, so Java sees the same
  // IllegalArgumentException for both.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_PARAMETER) {
    ThrowNamed(env, kIllegalArgumentException, kValueMissing);
    return false;
  }
  // Also takes QueryValue's own results: ERROR_INVALID_DATA for a value over the limit and
  // ERROR_MORE_DATA for one that kept growing.
  if (rc != ERROR_SUCCESS) {
    ThrowNamed(env, kRuntimeException, notQueried);
    return false;
  }
  return true;
}

// The last step of the four setters. They ignore the result, because a failure already has its
// exception pending and nothing follows.
bool SetValue(JNIEnv *env, HKEY key, const JavaName &name, DWORD type, const BYTE *data, std::size_t size) {
  // The size is tested first, so the cast to DWORD below cannot cut it.
  if (size > kMaxDataBytes ||
      RegSetValueExW(key, name.get(), 0, type, data, static_cast<DWORD>(size)) != ERROR_SUCCESS) {
    ThrowNamed(env, kRuntimeException, kNotWritten);
    return false;
  }
  return true;
}

// The reverse of Units: 0x20AC becomes AC 20. It adds no terminator; callers append that to the
// text beforehand so that it counts in the stored size.
std::vector<BYTE> TextBytes(const std::u16string &text) {
  std::vector<BYTE> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFFu);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return bytes;
}

// --- natives on an int key --------------------------------------------------------------

void CloseKey(JNIEnv *env, jint key) {
  Native(env, 0, [&](TokenTable &table) {
    if (IsRoot(key)) return 0;  // the roots are never closed
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      // The test for a positive key keeps 0 and -1 from matching; both end in the exception below.
      if (key > 0 && it->token == key) {
        RegCloseKey(it->key);
        // Erasing invalidates the iterator, so the loop must be left at once. The token is not
        // issued again, and closing it a second time throws.
        table.entries.erase(it);
        return 0;
      }
    }
    ThrowNamed(env, kIllegalStateException, kInvalidKey);
    return 0;
  });
}

// Both ways end in AddToken, so each success gives a new token: opening one path twice gives two
// tokens, and each needs its own closeKey.
jint OpenOrCreate(JNIEnv *env, jint parent, jstring subKey, bool create) {
  return Native(env, jint{0}, [&](TokenTable &table) -> jint {
    HKEY parentKey = Resolve(env, table, parent);
    if (parentKey == nullptr) return 0;
    JavaName name;
    if (!ReadName(env, subKey, name)) return 0;
    HKEY key = nullptr;
    if (create) {
      DWORD disposition = 0;
      // RegCreateKeyExW opens a key that already exists. The disposition is not passed on, so Java
      // gets a token either way and cannot tell the cases apart.
      if (RegCreateKeyExW(parentKey, name.present ? name.get() : u"", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          &disposition) != ERROR_SUCCESS) {
        ThrowNamed(env, kRuntimeException, "Registry key could not be created.");
        return 0;
      }
    } else {
      const LONG rc = RegOpenKeyExW(parentKey, name.present ? name.get() : u"", 0, 0, &key);
      // Only a missing key is an IllegalArgumentException; other failures, such as denied access,
      // are RuntimeExceptions.
      if (rc == ERROR_FILE_NOT_FOUND) {
        ThrowNamed(env, kIllegalArgumentException, "The specified registry key does not exist.");
        return 0;
      }
      if (rc != ERROR_SUCCESS) {
        ThrowNamed(env, kRuntimeException, "Registry key could not be opened.");
        return 0;
      }
    }
    const jint token = AddToken(table, key);
    // AddToken has already closed the key at this point, so only the exception is left to do.
    // createKey reports this case with the same text as openKey.
    if (token == 0) ThrowNamed(env, kRuntimeException, "Registry key could not be opened.");
    return token;
  });
}

// Tests for existence by opening. Each open failure gives false, so a key that may not be opened
// looks like a missing one; only a bad parent or an unreadable name throws.
jboolean ExistsKey(JNIEnv *env, jint parent, jstring subKey) {
  return Native(env, jboolean{JNI_FALSE}, [&](TokenTable &table) -> jboolean {
    HKEY parentKey = Resolve(env, table, parent);
    if (parentKey == nullptr) return JNI_FALSE;
    JavaName name;
    if (!ReadName(env, subKey, name)) return JNI_FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parentKey, name.present ? name.get() : u"", 0, 0, &key) != ERROR_SUCCESS) return JNI_FALSE;
    // The key never gets a token, so it has to be closed here or it would stay open with nobody
    // able to name it.
    RegCloseKey(key);
    return JNI_TRUE;
  });
}

// Tokens that Java holds for the deleted key stay in the table and still have to be closed.
void DeleteKey(JNIEnv *env, jint parent, jstring subKey) {
  Native(env, 0, [&](TokenTable &table) {
    HKEY parentKey = Resolve(env, table, parent);
    if (parentKey == nullptr) return 0;
    std::u16string name;
    // Goes past ReadName, which would accept null as a missing name.
    if (!JavaStringToText(env, subKey, name)) return 0;  // required here
    const LONG rc = RegDeleteKeyW(parentKey, name.c_str());
    // The code alone decides the text: denied access is reported as a key still open, whatever the
    // actual cause.
    if (rc == ERROR_ACCESS_DENIED) {
      ThrowNamed(env, kRuntimeException, "The specified key could not be deleted, because it is still open.");
    } else if (rc == ERROR_FILE_NOT_FOUND) {
      ThrowNamed(env, kIllegalArgumentException, "The specified key does not exist.");
    } else if (rc != ERROR_SUCCESS) {
      ThrowNamed(env, kRuntimeException,
                 "The specified key could not be deleted. Make sure the key exists and has notbeen opened by another "
                 "application.");
    }
    return 0;
  });
}

// --- natives on the object's key --------------------------------------------------------------

void DeleteValue(JNIEnv *env, jobject self, jstring name) {
  Native(env, 0, [&](TokenTable &table) {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return 0;
    // A null name stands for the key's default value, so deleteValue(null) removes that one.
    const LONG rc = RegDeleteValueW(key, valueName.get());
    if (rc == ERROR_FILE_NOT_FOUND) {
      ThrowNamed(env, kIllegalArgumentException, kValueMissing);
    } else if (rc != ERROR_SUCCESS) {
      ThrowNamed(env, kRuntimeException, "Registry key could not be deleted.");
    }
    return 0;
  });
}

// Asks for type and size only, so values of any type count, even those over kMaxDataBytes that the
// getters refuse. Query errors give false, not an exception.
jboolean ExistsValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, jboolean{JNI_FALSE}, [&](TokenTable &table) -> jboolean {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return JNI_FALSE;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return JNI_FALSE;
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExW(key, valueName.get(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS ? JNI_TRUE
                                                                                                    : JNI_FALSE;
  });
}

// One query fetches both numbers; `subKeys` picks the one returned and the matching error text. A
// closed object gives 0, just as a key without entries does.
jint CountOf(JNIEnv *env, jobject self, bool subKeys) {
  return Native(env, jint{0}, [&](TokenTable &table) -> jint {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    DWORD keys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
      ThrowNamed(env, kRuntimeException,
                 subKeys ? "The number of sub-keys could not be determined."
                         : "The number of values could not be determined.");
      return 0;
    }
    return static_cast<jint>(subKeys ? keys : values);
  });
}

// The array gets its length from a count taken first, while other processes may change the key
// during the loop. Keys added meanwhile may be left out, and if some vanish the last elements stay
// null.
jobjectArray EnumerateSubKeys(JNIEnv *env, jobject self) {
  return Native(env, static_cast<jobjectArray>(nullptr), [&](TokenTable &table) -> jobjectArray {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return nullptr;
    DWORD count = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS ||
        count > static_cast<DWORD>(INT32_MAX)) {
      ThrowNamed(env, kRuntimeException, kInfoFailed);
      return nullptr;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    LocalRef stringClassRef(env, stringClass);
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), stringClass, nullptr);
    if (array == nullptr) return nullptr;
    WCHAR name[kMaxNameChars + 1];
    for (DWORD i = 0; i < count; ++i) {
      // In and out: the capacity with the terminator goes in, the length without it comes back.
      // Unless it is reset each round, a short name would shrink the room for the next one.
      DWORD chars = kMaxNameChars + 1;
      const LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS || chars > kMaxNameChars) {
        // Leaves the loop with the exception pending. The array is still returned below, but Java
        // sees the exception and not the partial result.
        ThrowNamed(env, kRuntimeException, "Error enumerating sub-keys.");
        break;
      }
      jstring s = NewJavaString(env, name, chars);
      if (s == nullptr) break;
      env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
      env->DeleteLocalRef(s);
    }
    return array;
  });
}

// Gives one RegistryValue of name and object for each value. Name and data buffers are sized once
// from the key's longest entries and reused for all values.
jobjectArray EnumerateValues(JNIEnv *env, jobject self) {
  return Native(env, static_cast<jobjectArray>(nullptr), [&](TokenTable &table) -> jobjectArray {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return nullptr;
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    const LONG info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName,
                                       &longestData, nullptr, nullptr);
    // Here a rejected key is reported as invalid with IllegalStateException, unlike in
    // EnumerateSubKeys, where it gets the general text.
    if (info == ERROR_INVALID_PARAMETER) {
      ThrowNamed(env, kIllegalStateException, kInvalidKey);
      return nullptr;
    }
    if (info != ERROR_SUCCESS || count > static_cast<DWORD>(INT32_MAX)) {
      ThrowNamed(env, kRuntimeException, kInfoFailed);
      return nullptr;
    }
    if (longestName > kMaxNameChars) longestName = kMaxNameChars;
    if (longestData > kMaxDataBytes) longestData = kMaxDataBytes;
    // The reported longest name does not count the terminator, hence one more: a longest name of 5
    // needs 6 units.
    std::vector<WCHAR> name(longestName + 1);
    // Empty when no value holds data; RegEnumValueW then gets a null pointer.
    std::vector<BYTE> data(longestData);
    jclass valueClass = env->FindClass(kRegistryValueClass);
    if (valueClass == nullptr) return nullptr;
    LocalRef valueClassRef(env, valueClass);
    jmethodID init = env->GetMethodID(valueClass, "<init>", "(Ljava/lang/String;Ljava/lang/Object;)V");
    if (init == nullptr) return nullptr;
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(count), valueClass, nullptr);
    if (array == nullptr) return nullptr;
    for (DWORD i = 0; i < count; ++i) {
      // Both sizes are in and out, so they are set to the full capacity again for each value.
      DWORD nameChars = static_cast<DWORD>(name.size());
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      const LONG rc = RegEnumValueW(key, i, name.data(), &nameChars, nullptr, &type, data.empty() ? nullptr : data.data(),
                                    &size);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      // A value that grew since the count no longer fits: the array so far.
      if (rc != ERROR_SUCCESS || nameChars >= name.size() || size > data.size()) {
        ThrowNamed(env, kRuntimeException, "Error enumerating values.");
        break;
      }
      // Takes only this value's bytes, since the shared buffer may still hold the end of a longer
      // one before it.
      const std::vector<BYTE> bytes(data.begin(), data.begin() + size);
      jobject object = ValueObject(env, type, bytes);
      // A null object without an exception is a value of a type ValueObject does not convert. It
      // stays in the array with its name and a null object.
      if (env->ExceptionCheck()) break;
      LocalRef objectRef(env, object);
      jstring valueName = NewJavaString(env, name.data(), nameChars);
      if (valueName == nullptr) break;
      LocalRef valueNameRef(env, valueName);
      jobject element = env->NewObject(valueClass, init, valueName, object);
      if (element == nullptr) break;
      env->SetObjectArrayElement(array, static_cast<jsize>(i), element);
      // Frees the element once the array holds it, so the number of local references does not grow
      // with the number of values.
      env->DeleteLocalRef(element);
    }
    return array;
  });
}

jstring GetStringValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, static_cast<jstring>(nullptr), [&](TokenTable &table) -> jstring {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool closed = false;
    if (!GetValue(env, table, self, name, kNotQueried, type, data, closed)) return nullptr;
    // Expandable strings are refused here, although enumerateValues returns them as strings.
    if (type != REG_SZ) {
      ThrowNamed(env, kRuntimeException, kNotString);
      return nullptr;
    }
    return NewJavaString(env, StringData(data, data.size()));
  });
}

jint GetIntegerValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, jint{0}, [&](TokenTable &table) -> jint {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool closed = false;
    if (!GetValue(env, table, self, name, kNotRetrieved, type, data, closed)) return 0;
    jint value = 0;
    // IntegerData leaves `value` at 0 when it fails, and that 0 is returned beside the pending
    // exception. A closed key also gives 0, with no exception, so Java cannot tell it from a
    // stored zero.
    if (!IntegerData(type, data, value)) ThrowNamed(env, kRuntimeException, kNotInteger);
    return value;
  });
}

jobject GetBinaryValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, static_cast<jobject>(nullptr), [&](TokenTable &table) -> jobject {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool closed = false;
    if (!GetValue(env, table, self, name, kNotQueried, type, data, closed)) return nullptr;
    // Only the type is checked. A binary value without data is valid and gives an empty
    // ByteArrayObject.
    if (type != REG_BINARY) {
      ThrowNamed(env, kRuntimeException, kNotBinary);
      return nullptr;
    }
    return NewByteArrayObject(env, data);
  });
}

jobject GetMultiStringValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, static_cast<jobject>(nullptr), [&](TokenTable &table) -> jobject {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool closed = false;
    if (!GetValue(env, table, self, name, kNotQueried, type, data, closed)) return nullptr;
    // Text of the other string types is not accepted as a list of one.
    if (type != REG_MULTI_SZ) {
      ThrowNamed(env, kRuntimeException, kNotMultiString);
      return nullptr;
    }
    return NewMultiString(env, MultiStringData(data, data.size()));
  });
}

jobject GetObjectValue(JNIEnv *env, jobject self, jstring name) {
  return Native(env, static_cast<jobject>(nullptr), [&](TokenTable &table) -> jobject {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool closed = false;
    if (!GetValue(env, table, self, name, kNotQueried, type, data, closed)) return nullptr;
    jint ignored = 0;
    // IntegerData is called only for its check of type and length; ValueObject decodes again.
    // Expandable strings and integers of another length than four bytes end in the exception,
    // though ValueObject has a case for both types.
    const bool known = type == REG_SZ || type == REG_MULTI_SZ || type == REG_BINARY || IntegerData(type, data, ignored);
    if (!known) {
      ThrowNamed(env, kRuntimeException, kNotString);
      return nullptr;
    }
    // The type is known to convert here, so null can only mean a failed JNI call with its
    // exception pending.
    return ValueObject(env, type, data);
  });
}

void SetStringValue(JNIEnv *env, jobject self, jstring name, jstring value) {
  Native(env, 0, [&](TokenTable &table) {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return 0;
    // Tested after the key, so a null value on a closed key returns silently instead of throwing.
    if (value == nullptr) {
      ThrowNamed(env, kIllegalArgumentException, "The string value parameter is not allowed to be null.");
      return 0;
    }
    std::u16string text;
    if (!JavaStringToText(env, value, text)) return 0;
    // The terminator is part of the stored data: "AB" is written as the 6 bytes 41 00 42 00 00 00.
    text.push_back(u'\0');
    const std::vector<BYTE> bytes = TextBytes(text);
    // The type is always REG_SZ, so an expandable string written over this way becomes a plain
    // one.
    SetValue(env, key, valueName, REG_SZ, bytes.data(), bytes.size());
    return 0;
  });
}

void SetIntegerValue(JNIEnv *env, jobject self, jstring name, jint value) {
  Native(env, 0, [&](TokenTable &table) {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return 0;
    DWORD type = 0;
    DWORD size = 0;
    // Looks at the existing value so that a big-endian integer keeps its type. If it is missing,
    // has another type or cannot be queried, a REG_DWORD is written and no error is raised for the
    // query.
    const bool bigEndian = RegQueryValueExW(key, valueName.get(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
                           type == REG_DWORD_BIG_ENDIAN;
    DWORD v = static_cast<DWORD>(value);
    // For 5 this gives 0x05000000, which the low-byte-first array below lays out as 00 00 00 05.
    if (bigEndian) v = Swap32(v);
    const BYTE bytes[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                           static_cast<BYTE>(v >> 24)};
    SetValue(env, key, valueName, bigEndian ? REG_DWORD_BIG_ENDIAN : REG_DWORD, bytes, 4);
    return 0;
  });
}

// The array in the object's field, or null after throwing `nullText`.
jobject ArrayField(JNIEnv *env, jobject holder, const char *field, const char *signature, const char *nullText) {
  // A null holder and a null field inside it throw the same text, so Java cannot tell them apart.
  // The result is a local reference that the caller releases; `signature` has to name the array
  // type the caller casts to.
  if (holder == nullptr) {
    ThrowNamed(env, kIllegalArgumentException, nullText);
    return nullptr;
  }
  jclass cls = env->GetObjectClass(holder);
  if (cls == nullptr) return nullptr;
  LocalRef clsRef(env, cls);
  jfieldID id = env->GetFieldID(cls, field, signature);
  // The failed lookup has already left its own Java error pending, so `nullText` is not thrown on
  // top of it.
  if (id == nullptr) return nullptr;
  jobject array = env->GetObjectField(holder, id);
  if (array == nullptr) ThrowNamed(env, kIllegalArgumentException, nullText);
  return array;
}

void SetBinaryValue(JNIEnv *env, jobject self, jstring name, jobject value) {
  Native(env, 0, [&](TokenTable &table) {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return 0;
    auto bytes = static_cast<jbyteArray>(
        ArrayField(env, value, "myBytes", "[B", "The byte array is not allowed to be null."));
    if (bytes == nullptr) return 0;
    LocalRef bytesRef(env, bytes);
    const jsize length = env->GetArrayLength(bytes);
    std::vector<BYTE> data(static_cast<std::size_t>(length > 0 ? length : 0));
    // Copies the array's contents, so later changes in Java do not affect the write. An empty
    // array skips the copy and is stored as a value of size 0.
    if (!data.empty()) env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte *>(data.data()));
    SetValue(env, key, valueName, REG_BINARY, data.data(), data.size());
    return 0;
  });
}

void SetMultiStringValue(JNIEnv *env, jobject self, jstring name, jobject value) {
  Native(env, 0, [&](TokenTable &table) {
    bool closed = false;
    HKEY key = ObjectKey(env, table, self, closed);
    if (key == nullptr) return 0;
    JavaName valueName;
    if (!ReadName(env, name, valueName)) return 0;
    auto strings = static_cast<jobjectArray>(ArrayField(env, value, "myStrings", "[Ljava/lang/String;",
                                                        "The multi-string is not allowed to be null."));
    if (strings == nullptr) return 0;
    LocalRef stringsRef(env, strings);
    // Each string with its terminator, then the list's own terminator.
    std::u16string buffer;
    const jsize count = env->GetArrayLength(strings);
    for (jsize i = 0; i < count; ++i) {
      auto s = static_cast<jstring>(env->GetObjectArrayElement(strings, i));
      // Null is also the normal result for a null element, so only the exception tells a failed
      // read apart.
      if (env->ExceptionCheck()) return 0;
      // Null elements are dropped: "a", null, "b" is stored as the two strings "a" and "b".
      if (s == nullptr) continue;
      LocalRef sRef(env, s);
      std::u16string text;
      // Nothing has been written yet, so a string that cannot be read leaves the old value as it
      // was.
      if (!JavaStringToText(env, s, text)) return 0;
      buffer += text;
      buffer.push_back(u'\0');
    }
    // With no strings at all, this and the next line store two terminators, 4 bytes. "a" and "b"
    // skip it and give a 0 b 0 0, 5 units or 10 bytes.
    if (buffer.empty()) buffer.push_back(u'\0');
    buffer.push_back(u'\0');
    const std::vector<BYTE> bytes = TextBytes(buffer);
    SetValue(env, key, valueName, REG_MULTI_SZ, bytes.data(), bytes.size());
    return 0;
  });
}

}  // namespace

}  // namespace vsl::java::registry

namespace jr = vsl::java::registry;

extern "C" {

// The JVM finds these functions by name, built from package, class and method, so a rename in Java
// needs the same rename here. The five natives that take a key as int receive a jclass and are
// static in Java; the others get the object and read its key field.
JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_closeKey(JNIEnv *env, jclass, jint key) {
  jr::CloseKey(env, key);
}

JNIEXPORT jint JNICALL Java_com_solvane_configuration_RegistryKey_createKey(JNIEnv *env, jclass, jint parent,
                                                                           jstring subKey) {
  return jr::OpenOrCreate(env, parent, subKey, true);
}

JNIEXPORT jint JNICALL Java_com_solvane_configuration_RegistryKey_openKey(JNIEnv *env, jclass, jint parent,
                                                                         jstring subKey) {
  return jr::OpenOrCreate(env, parent, subKey, false);
}

JNIEXPORT jboolean JNICALL Java_com_solvane_configuration_RegistryKey_existsKey(JNIEnv *env, jclass, jint parent,
                                                                               jstring subKey) {
  return jr::ExistsKey(env, parent, subKey);
}

JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_deleteKey(JNIEnv *env, jclass, jint parent,
                                                                           jstring subKey) {
  jr::DeleteKey(env, parent, subKey);
}

// From here on the key comes from the object's own field, so a closed object makes the call do
// nothing.
JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_deleteValue(JNIEnv *env, jobject self,
                                                                             jstring name) {
  jr::DeleteValue(env, self, name);
}

JNIEXPORT jboolean JNICALL Java_com_solvane_configuration_RegistryKey_existsValue(JNIEnv *env, jobject self,
                                                                                 jstring name) {
  return jr::ExistsValue(env, self, name);
}

JNIEXPORT jint JNICALL Java_com_solvane_configuration_RegistryKey_getNumberOfSubKeys(JNIEnv *env, jobject self) {
  return jr::CountOf(env, self, true);
}

JNIEXPORT jint JNICALL Java_com_solvane_configuration_RegistryKey_getNumberOfValues(JNIEnv *env, jobject self) {
  return jr::CountOf(env, self, false);
}

// A closed key gives null and a key without sub-keys an array of length 0, so Java callers have to
// expect both.
JNIEXPORT jobjectArray JNICALL Java_com_solvane_configuration_RegistryKey_enumerateSubKeys(JNIEnv *env,
                                                                                          jobject self) {
  return jr::EnumerateSubKeys(env, self);
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_configuration_RegistryKey_enumerateValues(JNIEnv *env,
                                                                                         jobject self) {
  return jr::EnumerateValues(env, self);
}

JNIEXPORT jstring JNICALL Java_com_solvane_configuration_RegistryKey_getStringValue(JNIEnv *env, jobject self,
                                                                                   jstring name) {
  return jr::GetStringValue(env, self, name);
}

JNIEXPORT jint JNICALL Java_com_solvane_configuration_RegistryKey_getIntegerValue(JNIEnv *env, jobject self,
                                                                                 jstring name) {
  return jr::GetIntegerValue(env, self, name);
}

JNIEXPORT jobject JNICALL Java_com_solvane_configuration_RegistryKey_getBinaryValue(JNIEnv *env, jobject self,
                                                                                   jstring name) {
  return jr::GetBinaryValue(env, self, name);
}

JNIEXPORT jobject JNICALL Java_com_solvane_configuration_RegistryKey_getMultiStringValue(JNIEnv *env, jobject self,
                                                                                        jstring name) {
  return jr::GetMultiStringValue(env, self, name);
}

// The result is a String, Integer, ByteArrayObject or MultiString, chosen by the stored type; the
// caller has to test which.
JNIEXPORT jobject JNICALL Java_com_solvane_configuration_RegistryKey_getObjectValue(JNIEnv *env, jobject self,
                                                                                   jstring name) {
  return jr::GetObjectValue(env, self, name);
}

// The setters return nothing, so a pending exception is the only sign that a write failed.
JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_setStringValue(JNIEnv *env, jobject self,
                                                                                jstring name, jstring value) {
  jr::SetStringValue(env, self, name, value);
}

JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_setIntegerValue(JNIEnv *env, jobject self,
                                                                                 jstring name, jint value) {
  jr::SetIntegerValue(env, self, name, value);
}

JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_setBinaryValue(JNIEnv *env, jobject self,
                                                                                jstring name, jobject value) {
  jr::SetBinaryValue(env, self, name, value);
}

JNIEXPORT void JNICALL Java_com_solvane_configuration_RegistryKey_setMultiStringValue(JNIEnv *env, jobject self,
                                                                                     jstring name, jobject value) {
  jr::SetMultiStringValue(env, self, name, value);
}

}  // extern "C"
