// Test-only natives: com.solvane.test.VaultHardware changes what a backup
// keeps (a registry value, a file of the terminal) and plays a cold boot.
#include <jni.h>

#include <string>

#include "vslemu/vault.h"
#include "vslhost/control.h"
#include "vslhost/files.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"

namespace {

// Shared by setValue and getValue, under HKEY_LOCAL_MACHINE in both, so that they meet on the same
// value.
constexpr char16_t kKey[] = u"Software\\VaultTest";

// The string must not be null. Its length comes from JNI, so a zero inside it is kept, and the
// copy is made before the characters are released.
std::u16string Text(JNIEnv *env, jstring s) {
  const jchar *chars = env->GetStringChars(s, nullptr);
  std::u16string out(reinterpret_cast<const char16_t *>(chars), static_cast<std::size_t>(env->GetStringLength(s)));
  env->ReleaseStringChars(s, chars);
  return out;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_test_VaultHardware_setValue(JNIEnv *, jclass, jint value) {
  static_cast<void>(VslHostTerminalFolder());  // boots the terminal
  HKEY key = nullptr;
  // Creates the key if it is not there and opens it if it is, so this works equally before and
  // after a cold boot.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return JNI_FALSE;
  const DWORD v = static_cast<DWORD>(value);
  const bool ok = RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// -1 means the key or value could not be read. A stored -1 looks the same, so a test should use
// another number.
JNIEXPORT jint JNICALL Java_com_solvane_test_VaultHardware_getValue(JNIEnv *, jclass) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD v = 0, size = sizeof v, type = 0;
  const bool ok = RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok ? static_cast<jint>(v) : -1;
}

// Stores the bare UTF-16 units with no byte-order mark or terminator, the form readFile expects.
// An existing file is replaced, not added to.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_VaultHardware_writeFile(JNIEnv *env, jclass, jstring path, jstring text) {
  static_cast<void>(VslHostTerminalFolder());
  const std::u16string p = Text(env, path), t = Text(env, text);
  HANDLE f = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return JNI_FALSE;
  DWORD written = 0;
  // WriteFile counts bytes and a unit takes two: "ab" is written as 4 bytes.
  const bool ok = WriteFile(f, t.data(), static_cast<DWORD>(t.size() * 2), &written, nullptr) != FALSE;
  CloseHandle(f);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// Reads at most 1024 units, the first 2048 bytes; the rest of a longer file is left out. Null
// means the file could not be opened, while an empty file gives "".
JNIEXPORT jstring JNICALL Java_com_solvane_test_VaultHardware_readFile(JNIEnv *env, jclass, jstring path) {
  const std::u16string p = Text(env, path);
  HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  char16_t buffer[1024];
  DWORD got = 0;
  ReadFile(f, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(f);
  // The byte count is halved to units, and an odd last byte falls away: 5 bytes give 2 units.
  return env->NewString(reinterpret_cast<const jchar *>(buffer), static_cast<jsize>(got / 2));
}

// Does not boot the terminal itself, so it answers JNI_FALSE when no vault is installed at that
// moment.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_VaultHardware_coldBoot(JNIEnv *, jclass) {
  auto *vault = vslemu::VaultHardware::Installed();
  return vault != nullptr && vault->ColdBoot(nullptr) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
