// Test-only natives: the far end of the emulated dial-up line.
#include <jni.h>

#include <string>

#include "vslemu/ras.h"

namespace {

std::string Utf8(JNIEnv *env, jstring s) {
  if (s == nullptr) return {};
  const char *chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) return {};
  std::string out(chars);
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

}  // namespace

extern "C" {

// answer: 0 connect, 1 busy, 2 no answer, 3 authentication failure.
JNIEXPORT jboolean JNICALL Java_com_solvane_test_RasHardware_answer(JNIEnv *, jclass, jint answer, jint delayMs) {
  vslemu::RasLine *line = vslemu::RasLine::Installed();
  if (line == nullptr || answer < 0 || answer > 3 || delayMs < 0) return JNI_FALSE;
  line->SetAnswer(static_cast<vslemu::RasAnswer>(answer), static_cast<uint32_t>(delayMs));
  return JNI_TRUE;
}

JNIEXPORT jint JNICALL Java_com_solvane_test_RasHardware_drop(JNIEnv *env, jclass, jstring entry) {
  vslemu::RasLine *line = vslemu::RasLine::Installed();
  return line == nullptr ? -1 : static_cast<jint>(line->Drop(Utf8(env, entry)));
}

}  // extern "C"
