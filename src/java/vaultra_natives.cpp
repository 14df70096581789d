// Natives of com.solvane.vaultra: VaultraService and Profile over the
// Vaultra flat functions. A non-zero result code becomes the exception the
// error texts name, thrown when the native returns.
#include <jni.h>

#include <algorithm>
#include <vector>

#include "VslSdkCommon/vault.h"
#include "java/jni_helpers.h"

namespace {

using vsl::java::GuardNative;
using vsl::java::NewJavaString;
using vsl::java::ThrowIfError;

constexpr char kProfileStructClass[] = "com/solvane/vaultra/ProfileStruct";
// The longest text an entry can hold, leaving the last slot of a VAULTRA_PATH_CHARS buffer for the
// terminator.
constexpr std::size_t kMaxPathChars = VAULTRA_PATH_CHARS - 1;

// The string's characters, terminated; a null string is a null path.
struct JavaPath {
  // Goes false when the characters of a non-null string cannot be read. Callers test it before
  // get(), since text is not usable then.
  bool ok = true;
  bool null = true;
  std::u16string text;
  JavaPath(JNIEnv *env, jstring s) {
    if (s == nullptr) return;
    null = false;
    ok = vsl::java::JavaStringToText(env, s, text);
  }
  // The pointer belongs to text, so it is valid while this object lives. An empty Java string
  // gives a pointer to a terminator, which keeps it distinct from null.
  const WCHAR *get() const { return null ? nullptr : text.c_str(); }
};

// Shared body of the natives that take one path and return nothing. A null Java path still reaches
// the flat function as a null pointer, so that function's result code decides what is thrown.
template <typename Call>
void WithPath(JNIEnv *env, jstring path, Call &&call) {
  GuardNative(env, [&] {
    JavaPath p(env, path);
    if (!p.ok) return;
    ThrowIfError(call(p.get()), env);
  });
}

// Builds a Java object from the native struct through its no-argument constructor and then its
// fields. The result is a local reference the caller owns; null means a step failed, and the
// half-filled object has been released.
jobject NewProfile(JNIEnv *env, jclass cls, const ProfileStruct &p) {
  jmethodID ctor = env->GetMethodID(cls, "<init>", "()V");
  if (ctor == nullptr) return nullptr;
  jobject obj = env->NewObject(cls, ctor);
  if (obj == nullptr) return nullptr;
  if (!vsl::java::SetIntFieldByName(env, cls, obj, "content", p.content) ||
      !vsl::java::SetIntFieldByName(env, cls, obj, "profileType", p.profileType)) {
    env->DeleteLocalRef(obj);
    return nullptr;
  }
  // The struct is const and its filename may fill the whole array without a terminator, so a copy
  // is made and its last slot is forced to NUL before being read as a string.
  WCHAR name[VAULTRA_PATH_CHARS];
  std::copy(std::begin(p.filename), std::end(p.filename), name);
  name[kMaxPathChars] = u'\0';
  if (!vsl::java::SetStringFieldByName(env, cls, obj, "filename", name)) {
    env->DeleteLocalRef(obj);
    return nullptr;
  }
  return obj;
}


}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_solvane_vaultra_VaultraService_BackupProfile(JNIEnv *env, jclass, jobject profile) {
  GuardNative(env, [&] {
    if (profile == nullptr) {
      // Hands the null on so that the flat function's own result code picks the exception.
      ThrowIfError(Vaultra_BackupProfile(nullptr, nullptr, 0), env);
      return;
    }
    jclass cls = env->GetObjectClass(profile);
    ProfileStruct p;
    // Defaults go in first; the three fields read below then overwrite their part of the struct.
    Vaultra_SetDefault(&p);
    // Stops at the first field that cannot be read, before anything is backed up.
    if (!vsl::java::GetStringFieldByName(env, cls, profile, "filename", p.filename, VAULTRA_PATH_CHARS) ||
        !vsl::java::GetIntFieldByName(env, cls, profile, "profileType", &p.profileType) ||
        !vsl::java::GetIntFieldByName(env, cls, profile, "content", &p.content))
      return;
    std::vector<WCHAR[VAULTRA_PATH_CHARS]> files;
    // The file list is read when the lowest bit of content is set: content 3 gives 3 & 1 = 1 and
    // reads it, content 2 gives 0 and leaves files empty.
    if ((p.content & 1) != 0) {
      jfieldID field = env->GetFieldID(cls, "filesToInclude", "[Ljava/lang/String;");
      if (field == nullptr) return;
      auto array = static_cast<jobjectArray>(env->GetObjectField(profile, field));
      // A null array counts as an empty list, not as an error.
      const jsize n = array == nullptr ? 0 : env->GetArrayLength(array);
      files = std::vector<WCHAR[VAULTRA_PATH_CHARS]>(static_cast<std::size_t>(n));
      for (jsize i = 0; i < n; ++i) {
        auto s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        // A null element and a failed read both return null; the pending exception tells them
        // apart.
        if (env->ExceptionCheck()) return;
        std::u16string text;
        if (s != nullptr && !vsl::java::JavaStringToText(env, s, text)) return;
        // Released on each pass, so a long array does not pile up local references until the
        // native returns.
        if (s != nullptr) env->DeleteLocalRef(s);
        WCHAR *entry = files[static_cast<std::size_t>(i)];
        // Zeroing the whole entry supplies the terminator, because the copy below stops at
        // kMaxPathChars. Text "ab" becomes a, b and then zeros; longer text is cut, and a null
        // element leaves an empty entry.
        std::fill(entry, entry + VAULTRA_PATH_CHARS, u'\0');
        std::copy_n(text.begin(), std::min(text.size(), kMaxPathChars), entry);
      }
    }
    // An empty list is passed as a null pointer with count 0.
    ThrowIfError(Vaultra_BackupProfile(&p, files.empty() ? nullptr : files.data(), static_cast<int>(files.size())), env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_VaultraService_RestoreProfile(JNIEnv *env, jclass, jstring path) {
  WithPath(env, path, [](const WCHAR *p) { return Vaultra_RestoreProfile(p); });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_VaultraService_RemoveProfile(JNIEnv *env, jclass, jstring path) {
  WithPath(env, path, [](const WCHAR *p) { return Vaultra_RemoveProfile(p); });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_VaultraService_SetActiveAutoRestoreProfile(JNIEnv *env, jclass,
                                                                                          jstring path) {
  WithPath(env, path, [](const WCHAR *p) { return Vaultra_SetActiveAutoRestoreProfile(p); });
}

JNIEXPORT jobject JNICALL Java_com_solvane_vaultra_VaultraService_GetActiveAutoRestoreProfile(JNIEnv *env, jclass) {
  return GuardNative(env, static_cast<jobject>(nullptr), [&]() -> jobject {
    ProfileStruct p;
    if (ThrowIfError(Vaultra_GetActiveAutoRestoreProfile(&p), env)) return nullptr;
    jclass cls = env->FindClass(kProfileStructClass);
    if (cls == nullptr) return nullptr;
    return NewProfile(env, cls, p);
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_vaultra_VaultraService_GetAllProfiles(JNIEnv *env, jclass) {
  return GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    // Room for five profiles first, so a short list needs one call. With eight, if the first call
    // fails and sets count to 8, the vector grows to 8 and the second call fills it.
    std::vector<ProfileStruct> profiles(5);
    int count = 5;
    if (Vaultra_GetAllProfiles(profiles.data(), &count) != VSL_SUCCESS) {
      // Asked again with the count the first answer reported.
      if (count < 0) count = 0;
      profiles.resize(static_cast<std::size_t>(count));
      // Any failure of the first call leads here, so the code that becomes an exception is the
      // second call's.
      if (ThrowIfError(Vaultra_GetAllProfiles(profiles.data(), &count), env)) return nullptr;
    }
    jclass cls = env->FindClass(kProfileStructClass);
    if (cls == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(count, cls, nullptr);
    if (out == nullptr) return nullptr;
    for (int i = 0; i < count; ++i) {
      jobject obj = NewProfile(env, cls, profiles[static_cast<std::size_t>(i)]);
      // Gives up on the whole array instead of returning one with gaps.
      if (obj == nullptr) return nullptr;
      env->SetObjectArrayElement(out, i, obj);
      env->DeleteLocalRef(obj);
    }
    return out;
  });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_VaultraService_ThrowErrorIfNULL(JNIEnv *env, jclass, jboolean flag) {
  GuardNative(env, [&] {
    // JNI_FALSE passes quietly; any other value raises the exception for VSL_E_INVALID_DATA.
    if (flag != JNI_FALSE) ThrowIfError(VSL_E_INVALID_DATA, env);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_Profile_ThrowErrorOnInvalidType(JNIEnv *env, jclass, jint type) {
  GuardNative(env, [&] { ThrowIfError(Vaultra_ValidateType(type), env); });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_Profile_ThrowErrorOnInvalidContent(JNIEnv *env, jclass, jint content) {
  GuardNative(env, [&] { ThrowIfError(Vaultra_ValidateContent(content), env); });
}

JNIEXPORT void JNICALL Java_com_solvane_vaultra_Profile_ThrowErrorOnSetFileList(JNIEnv *env, jclass) {
  GuardNative(env, [&] { ThrowIfError(Vaultra_IsSetFileListSupported(), env); });
}

// The same check as the file list's: one question of the driver answers both.
JNIEXPORT void JNICALL Java_com_solvane_vaultra_Profile_ThrowErrorOnSetFilename(JNIEnv *env, jclass cls) {
  Java_com_solvane_vaultra_Profile_ThrowErrorOnSetFileList(env, cls);
}

JNIEXPORT jstring JNICALL Java_com_solvane_vaultra_Profile_GetFilename(JNIEnv *env, jclass, jstring path, jstring name,
                                                                      jboolean fullPath) {
  return GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    JavaPath p(env, path);
    if (!p.ok) return nullptr;
    JavaPath n(env, name);
    if (!n.ok) return nullptr;
    WCHAR out[VAULTRA_PATH_CHARS] = {};
    // Either name may be null and is passed on as such. The jboolean is turned into TRUE or FALSE,
    // and the text lands in the zeroed buffer, read back up to its first NUL.
    if (ThrowIfError(Vaultra_GetFilename(p.get(), n.get(), fullPath != JNI_FALSE ? TRUE : FALSE, out), env)) return nullptr;
    return NewJavaString(env, std::u16string(out));
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_vaultra_Profile_GetFilesToInclude(JNIEnv *env, jclass, jstring path) {
  return GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    JavaPath p(env, path);
    if (!p.ok) return nullptr;
    // This call returns a list and no result code, so an empty list becomes an empty Java array,
    // not null.
    const auto files = Vaultra_GetProfileFileListAsVector(p.get());
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(files.size()), stringClass, nullptr);
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Straight from UTF-16: the multibyte round trip would break text
      // outside the basic plane.
      jstring s = NewJavaString(env, files[i]);
      if (s == nullptr) return nullptr;
      env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
      env->DeleteLocalRef(s);
    }
    return out;
  });
}

}  // extern "C"
