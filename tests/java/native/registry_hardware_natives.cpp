// Test-only natives: registry values written and read raw, beside the
// RegistryKey natives, so a test can plant data of any type and size and see
// exactly what a setter stored.
#include <jni.h>

#include <string>
#include <vector>

#include "vslhost/registry.h"

namespace {

std::u16string Text(JNIEnv *env, jstring s) {
  std::u16string out;
  if (s == nullptr) return out;
  const jsize n = env->GetStringLength(s);
  out.resize(static_cast<std::size_t>(n));
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar *>(out.data()));
  return out;
}

}  // namespace

extern "C" {

// Writes HKEY_CURRENT_USER\<path> <name> with the type and bytes given.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_RegistryHardware_setRaw(JNIEnv *env, jclass, jstring path,
                                                                         jstring name, jint type, jbyteArray data) {
  const std::u16string keyPath = Text(env, path);
  const std::u16string valueName = Text(env, name);
  std::vector<BYTE> bytes(static_cast<std::size_t>(env->GetArrayLength(data)));
  if (!bytes.empty())
    env->GetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte *>(bytes.data()));
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    return JNI_FALSE;
  const LONG rc = RegSetValueExW(key, valueName.c_str(), 0, static_cast<DWORD>(type), bytes.data(),
                                 static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? JNI_TRUE : JNI_FALSE;
}

// The value's type followed by its bytes; null when it cannot be read.
JNIEXPORT jbyteArray JNICALL Java_com_solvane_test_RegistryHardware_getRaw(JNIEnv *env, jclass, jstring path,
                                                                           jstring name) {
  const std::u16string keyPath = Text(env, path);
  const std::u16string valueName = Text(env, name);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, 0, &key) != ERROR_SUCCESS) return nullptr;
  DWORD type = 0;
  DWORD size = 0;
  std::vector<BYTE> bytes;
  LONG rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    bytes.resize(size + 1);
    bytes[0] = static_cast<BYTE>(type);
    rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, bytes.data() + 1, &size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return nullptr;
  jbyteArray out = env->NewByteArray(static_cast<jsize>(size + 1));
  if (out != nullptr)
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(size + 1), reinterpret_cast<const jbyte *>(bytes.data()));
  return out;
}

}  // extern "C"
