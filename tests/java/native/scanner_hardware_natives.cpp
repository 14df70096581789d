// Test-only natives: com.solvane.test.ScannerHardware plays the emulated
// terminal's scanner and imager for the JUnit suites, through the emulator's
// control API, and makes the host windows a test hands to the imager.
#include <jni.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "VslSdkCommon/scanner.h"
#include "vslemu/scanner.h"
#include "vslhost/control.h"
#include "vslhost/windows.h"

namespace {

// Each caller tests the result for null and gives its own answer for a terminal with no scanner:
// kNoScanner, -1, JNI_FALSE, or nothing done.
vslemu::ScannerHardware *Scanner() {
  // The terminal boots on first use of the platform; asking for its folder
  // is such a use.
  static_cast<void>(VslHostTerminalFolder());
  // Asked anew on every call and not kept, so the result is whatever the emulator has installed
  // after the boot.
  return vslemu::ScannerHardware::Installed();
}

// Boots the terminal first as Scanner() does, so a test may begin with an imager call.
vslemu::ImagerHardware *Imager() {
  static_cast<void>(VslHostTerminalFolder());
  return vslemu::ImagerHardware::Installed();
}

// Copies the UTF-16 units by length, so a zero inside the text survives. A null string gives an
// empty one: the emulator cannot tell Java's null from "".
std::u16string Text(JNIEnv *env, jstring s) {
  std::u16string out;
  if (s == nullptr) return out;
  const jsize length = env->GetStringLength(s);
  std::vector<jchar> chars(static_cast<std::size_t>(length));
  // GetStringRegion fills a buffer of our own, so there is nothing to release afterwards.
  env->GetStringRegion(s, 0, length, chars.data());
  for (jchar c : chars) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Not a ScanStatus: the terminal has no scanner.
constexpr jint kNoScanner = -1;

// Java gets the enumerator's bare number, so renumbering ScanStatus changes what these natives
// return.
jint Status(vslemu::ScanStatus status) { return static_cast<jint>(status); }

// Chooses the device for the fault and request natives, which need only the common base. A null
// device stays null through the conversion, so callers test this result alone.
vslemu::EmulatedDriver *Driver(jboolean imager) {
  if (imager == JNI_TRUE) return Imager();
  return Scanner();
}

constexpr char16_t kTestWindowClass[] = u"VslJavaTestWindow";

// Leaves all handling to the system; the class needs a procedure, and the tests need only a valid
// handle.
LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

extern "C" {

// Both devices must be installed; one alone counts as absent.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_present(JNIEnv *, jclass) {
  return Scanner() != nullptr && Imager() != nullptr ? JNI_TRUE : JNI_FALSE;
}

// The symbology is reinterpreted as unsigned and not checked here: a jint of -1 reaches the
// emulator as 0xFFFFFFFF.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_scan(JNIEnv *env, jclass, jint symbology, jstring data) {
  auto *s = Scanner();
  return s != nullptr ? Status(s->Scan(static_cast<uint32_t>(symbology), Text(env, data))) : kNoScanner;
}

// Takes the barcode as raw bytes and lets BarcodeFromBytes make the emulator's text of them, where
// scan() passes UTF-16 from a Java string. The array must not be null, since its length is read at
// once.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_scanBytes(JNIEnv *env, jclass, jint symbology,
                                                                       jbyteArray data) {
  auto *s = Scanner();
  if (s == nullptr) return kNoScanner;
  const jsize n = env->GetArrayLength(data);
  std::vector<jbyte> raw(static_cast<std::size_t>(n));
  env->GetByteArrayRegion(data, 0, n, raw.data());
  std::vector<uint8_t> bytes;
  // jbyte is signed, so each value is wrapped back to 0..255: Java's -1 becomes 0xFF.
  for (jbyte b : raw) bytes.push_back(static_cast<uint8_t>(b));
  return Status(s->Scan(static_cast<uint32_t>(symbology), vslemu::BarcodeFromBytes(bytes)));
}

JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_scanFailed(JNIEnv *, jclass, jint reason) {
  auto *s = Scanner();
  return s != nullptr ? Status(s->ScanFailed(static_cast<uint32_t>(reason))) : kNoScanner;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_trigger(JNIEnv *, jclass, jboolean active) {
  auto *s = Scanner();
  return s != nullptr ? Status(s->Trigger(active == JNI_TRUE)) : kNoScanner;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_singleClick(JNIEnv *, jclass) {
  auto *s = Scanner();
  return s != nullptr ? Status(s->SingleClick()) : kNoScanner;
}

// The character is one UTF-16 unit, so one beyond U+FFFF cannot be passed.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_doubleClick(JNIEnv *, jclass, jchar character) {
  auto *s = Scanner();
  return s != nullptr ? Status(s->DoubleClick(static_cast<char16_t>(character))) : kNoScanner;
}

// Has no result to report through, so without a scanner the call does nothing and Java is not
// told.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_queueSoftScanCode(JNIEnv *env, jclass, jint symbology,
                                                                               jstring data) {
  if (auto *s = Scanner()) s->QueueSoftScanCode(static_cast<uint32_t>(symbology), Text(env, data));
}

// JNI_FALSE stands both for no soft scan under way and for no scanner at all; present() tells the
// two apart.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_softScanInProgress(JNIEnv *, jclass) {
  auto *s = Scanner();
  return s != nullptr && s->SoftScanInProgress() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_enabled(JNIEnv *, jclass) {
  auto *s = Scanner();
  return s != nullptr && s->Enabled() ? JNI_TRUE : JNI_FALSE;
}

// -1 marks an absent scanner, so that it differs from a scanner with 0 windows.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_windowCount(JNIEnv *, jclass) {
  auto *s = Scanner();
  return s != nullptr ? static_cast<jint>(s->Windows().size()) : -1;
}

// -1 covers two cases: no scanner, and a key for which the emulator holds no value. The optional
// has to be tested before it is dereferenced.
JNIEXPORT jlong JNICALL Java_com_solvane_test_ScannerHardware_activeSetting(JNIEnv *env, jclass, jstring key) {
  auto *s = Scanner();
  if (s == nullptr) return -1;
  const auto value = s->ActiveSetting(Text(env, key));
  return value ? static_cast<jlong>(*value) : -1;
}

// The limit is in milliseconds. JNI_FALSE may also mean that there is no scanner, so it does not
// prove a time-out.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_waitDelivered(JNIEnv *, jclass, jint timeoutMs) {
  auto *s = Scanner();
  return s != nullptr && s->WaitDelivered(std::chrono::milliseconds(timeoutMs)) ? JNI_TRUE : JNI_FALSE;
}

// A constant of the emulator, read without booting the terminal, so it answers even where there is
// no scanner.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_maxBarcodeChars(JNIEnv *, jclass) {
  return static_cast<jint>(vslemu::kMaxBarcodeChars);
}

// The order turns round here: Java gives the control code before the error, FailNext takes the
// error first. Both are DWORDs, so the compiler would not notice a mix-up.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_failNext(JNIEnv *, jclass, jboolean imager, jint code,
                                                                      jint lastError) {
  if (auto *d = Driver(imager)) d->FailNext(static_cast<DWORD>(lastError), static_cast<DWORD>(code));
}

// Sets the fields by name, which avoids the argument order failNext has to mind. The skip count
// becomes unsigned, so a jint of -1 would mean 4294967295.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_failNth(JNIEnv *, jclass, jboolean imager, jint code,
                                                                     jint skip, jint lastError) {
  vslemu::Fault fault;
  fault.code = static_cast<DWORD>(code);
  fault.skip = static_cast<DWORD>(skip);
  fault.lastError = static_cast<DWORD>(lastError);
  if (auto *d = Driver(imager)) d->InjectFault(fault);
}

// Only the low byte of the pattern is used: 0x1AB fills with 0xAB. The control code goes last in
// the emulator's call, though Java gives it before the pattern.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_answerGarbageNext(JNIEnv *, jclass, jboolean imager,
                                                                               jint code, jint pattern,
                                                                               jint reportedSize) {
  if (auto *d = Driver(imager))
    d->AnswerGarbageNext(static_cast<BYTE>(pattern), static_cast<DWORD>(reportedSize), static_cast<DWORD>(code));
}

// Clears both drivers, so a test need not recall which one it had fail. Each is tested by itself:
// the absence of one does not keep the other from being cleared.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_clearFaults(JNIEnv *, jclass) {
  if (auto *d = Driver(JNI_FALSE)) d->ClearFaults();
  if (auto *d = Driver(JNI_TRUE)) d->ClearFaults();
}

// I/O-control requests of `code` the driver has received.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_requestCount(JNIEnv *, jclass, jboolean imager,
                                                                          jint code) {
  // The count is the length of the list of matching requests; 0 means none came, -1 that there is
  // no driver.
  auto *d = Driver(imager);
  return d != nullptr ? static_cast<jint>(d->IoControlRequests(static_cast<DWORD>(code)).size()) : -1;
}

// Takes the scan-control driver away (and gives it back): a terminal
// without a scanner. The library's instance is ended so that it asks anew.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_setScanControlPresent(JNIEnv *, jclass,
                                                                                       jboolean present) {
  auto *s = Scanner();
  if (s == nullptr) return JNI_FALSE;
  bool ok = true;
  if (present == JNI_TRUE) {
    std::string error;
    // Giving back a driver that is already active counts as success and skips Activate. Only a
    // failed Activate makes the answer false; its error text is dropped.
    ok = s->active() || s->Activate(&error);
  } else {
    s->Deactivate();
  }
  // Runs whichever way the driver went, and after a failed Activate too, because the library's
  // instance was made under the earlier state.
  Scanner_SCS_EndInstance();
  return ok ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_imagerPowered(JNIEnv *, jclass) {
  auto *i = Imager();
  return i != nullptr && i->Powered() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_solvane_test_ScannerHardware_imagerScanning(JNIEnv *, jclass) {
  auto *i = Imager();
  return i != nullptr && i->Scanning() ? JNI_TRUE : JNI_FALSE;
}

// The handle is cut to its low 32 bits, the same form createWindow returns, so a test can compare
// the two numbers. -1 means no imager, 0 a null window.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_imagerTriggerWindow(JNIEnv *, jclass) {
  auto *i = Imager();
  if (i == nullptr) return -1;
  return static_cast<jint>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(i->TriggerCaptureWindow())));
}

// Gives null without an imager, so Java can tell that from a folder name.
JNIEXPORT jstring JNICALL Java_com_solvane_test_ScannerHardware_imagerFolder(JNIEnv *env, jclass) {
  auto *i = Imager();
  if (i == nullptr) return nullptr;
  return env->NewStringUTF(i->ImageFolder().c_str());
}

// A hidden window of the calling thread.
JNIEXPORT jint JNICALL Java_com_solvane_test_ScannerHardware_createWindow(JNIEnv *, jclass) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.lpszClassName = kTestWindowClass;
  RegisterClassW(&windowClass);  // already registered by an earlier call: fine
  // A popup of size zero without WS_VISIBLE: it has a handle and receives messages but does not
  // show.
  HWND window = CreateWindowExW(0, kTestWindowClass, kTestWindowClass, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
  // A failed creation gives a null handle and so returns 0.
  return static_cast<jint>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
}

// Going through uint32_t keeps a handle with its top bit set from being sign-extended on a 64-bit
// host: 0x80000001 must not become 0xFFFFFFFF80000001. Windows lets only the creating thread
// destroy a window, so call this on the thread that called createWindow.
JNIEXPORT void JNICALL Java_com_solvane_test_ScannerHardware_destroyWindow(JNIEnv *, jclass, jint window) {
  DestroyWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(window))));
}

}  // extern "C"
