// Test-only natives: com.solvane.test.PowerHardware runs the power and
// battery control commands, as vsl runs them from another shell.
#include <jni.h>

#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslhost/control.h"

extern "C" {

// One control command, its words separated by single spaces ("power ac off").
JNIEXPORT jboolean JNICALL Java_com_solvane_test_PowerHardware_control(JNIEnv *env, jclass, jstring line) {
  if (line == nullptr) return JNI_FALSE;
  static_cast<void>(VslHostTerminalFolder());  // boots the terminal
  const char *chars = env->GetStringUTFChars(line, nullptr);
  if (chars == nullptr) return JNI_FALSE;
  std::vector<std::string> words;
  std::string word;
  for (const char *c = chars; *c != '\0'; ++c) {
    if (*c == ' ') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(*c);
    }
  }
  words.push_back(word);
  env->ReleaseStringUTFChars(line, chars);
  return vslemu::control::Execute(words, false).exit == vslemu::control::kOk ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
