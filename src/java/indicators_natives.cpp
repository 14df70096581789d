// The natives of com.solvane.indicators.RealLED: the LED table the natives
// answer from, and the advisory ownership of each LED by a named mutex.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VslSdkCommon/led.h"
#include "common/process_state.h"
#include "java/jni_helpers.h"

namespace vsl::java::indicators {

namespace {

namespace jh = vsl::java;

constexpr char kNoLeds[] = "This device does not have LEDs.";
constexpr char kOwnedElsewhere[] = "LED is owned by another process.";
constexpr char kNoSuchLed[] = "The LED number is outside the LEDs of this device.";
// Colour names for Java are read into a buffer of this many characters.
constexpr int kColourNameChars = 259;
// Enumeration cannot tell "no LEDs" from "more than the capacity": the table
// asks again with more room up to this many.
constexpr int kMaxLeds = 512;

// Filled on first use and kept for the process (LED_Dispose leaves it).
struct LedTable {
  // Kept apart from the list because an empty list is an answer too: without it, a device with no
  // LEDs would be enumerated again on each call.
  bool filled = false;
  std::vector<LedDescription> leds;
};
using TableState = common::ProcessState<LedTable>;

// Gives a copy of the table, so callers go through it after the lock object is gone. LED numbers
// are positions in this list; as it never changes once filled, an index checked against one copy
// fits the next.
std::vector<LedDescription> Leds() {
  auto table = TableState::Lock();
  if (!table->filled) {
    // The capacities tried are 8, 64 and 512; the next, 4096, ends the loop.
    for (int capacity = 8; capacity <= kMaxLeds; capacity *= 8) {
      std::vector<LedDescription> records(static_cast<std::size_t>(capacity));
      int count = capacity;
      // count goes in as the capacity and comes back as the number of records. An error or a zero
      // count leads to the next larger try, so a device with 20 LEDs that is refused at 8 is read
      // at 64.
      if (LED_Enumerate(records.data(), &count) != 0 || count <= 0) continue;
      records.resize(static_cast<std::size_t>(count));
      table->leds = std::move(records);
      break;
    }
    // Set even when no try succeeded, so the empty result is kept as well.
    table->filled = true;
  }
  return table->leds;
}

// One handle per LED, kept from the first take; the thread that owns it (the
// host's mutexes are owned by a thread), 0 when none here does.
struct Ownership {
  struct Entry {
    HANDLE mutex = nullptr;
    DWORD owner = 0;
  };
  // Indexed by LED number; empty until the first Take sizes it.
  std::vector<Entry> entries;
};
using OwnershipState = common::ProcessState<Ownership>;

// The object's LED, or an IllegalArgumentException for a number outside them.
bool ObjectLed(JNIEnv *env, jobject self, LedDescription *out) {
  // Reads the number from the Java object's ledNumber field on each call. On false, *out is left
  // as it was and the caller returns a default value.
  jclass cls = env->GetObjectClass(self);
  if (cls == nullptr) return false;
  jint number = 0;
  const bool read = jh::GetIntFieldByName(env, cls, self, "ledNumber", &number);
  env->DeleteLocalRef(cls);
  if (!read) return false;
  const auto leds = Leds();
  // The sign is tested before the cast, since -1 as an unsigned size would be a huge number and
  // not a negative one.
  if (number < 0 || static_cast<std::size_t>(number) >= leds.size()) {
    jh::ThrowNamed(env, jh::kIllegalArgumentException, kNoSuchLed);
    return false;
  }
  *out = leds[static_cast<std::size_t>(number)];
  return true;
}

std::u16string ColourName(DWORD colour) {
  WCHAR name[kColourNameChars] = {};
  // Values above 0x7FFFFFFF would turn negative as an int, so they are not passed on. These and
  // failed lookups give empty text instead of an exception.
  if (colour > 0x7FFFFFFFu || LED_GetColourName(static_cast<int>(colour), name, kColourNameChars) != 0) return u"";
  return std::u16string(name);
}

jobjectArray Strings(JNIEnv *env, const std::vector<std::u16string> &texts) {
  jclass stringClass = env->FindClass("java/lang/String");
  if (stringClass == nullptr) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (array == nullptr) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    jstring s = jh::NewJavaString(env, texts[i]);
    if (s == nullptr) return nullptr;
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    // Frees each reference once the array holds the string, so a long list does not fill the local
    // reference table.
    env->DeleteLocalRef(s);
    if (env->ExceptionCheck()) return nullptr;
  }
  return array;
}

// The result has exactly count entries in the order given: a colour without a name takes its place
// as an empty string, so positions still match the colours.
jobjectArray ColourNames(JNIEnv *env, const DWORD *colours, DWORD count) {
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < count; ++i) names.push_back(ColourName(colours[i]));
  return Strings(env, names);
}

// LED 3 gets a name ending in "LED/3". Processes compete for the same LED only if they build the
// same name, so a change to the text ends the exclusion between them. The characters are plain
// ASCII, so widening them one by one is enough.
std::u16string MutexName(DWORD index) {
  char text[64];
  std::snprintf(text, sizeof text, "/VantorSolvane/Indicators/LED/%u", static_cast<unsigned>(index));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Tries to own the LED for the calling thread without waiting. Ownership is advisory: setLED does
// not look at it. An index outside the table is ignored, while a device with no LEDs throws.
void Take(JNIEnv *env, jint index) {
  const auto leds = Leds();
  if (leds.empty()) {
    jh::ThrowNamed(env, jh::kRuntimeException, kNoLeds);
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= leds.size()) return;
  // Leds() has already returned its copy, so the two process states are not locked at the same
  // time here.
  auto owned = OwnershipState::Lock();
  // Sized once; this is enough because the table keeps its length.
  if (owned->entries.empty()) owned->entries.resize(leds.size());
  Ownership::Entry &e = owned->entries[static_cast<std::size_t>(index)];
  const DWORD me = GetCurrentThreadId();
  // A mutex counts each successful wait by its owner, so a second wait here would need a second
  // ReleaseMutex before others could have the LED.
  if (e.mutex != nullptr && e.owner == me) return;  // held here already: the one handle stays
  if (e.mutex == nullptr) {
    // FALSE asks for no ownership at creation: the name may belong to a mutex that exists already,
    // so new and existing ones both go through the wait below.
    e.mutex = CreateMutexW(nullptr, FALSE, MutexName(static_cast<DWORD>(index)).c_str());
    if (e.mutex == nullptr) {
      jh::ThrowNamed(env, jh::kRuntimeException, kOwnedElsewhere);
      return;
    }
  }
  // A timeout of 0 only polls, so an LED held elsewhere gives the exception at once. The handle
  // stays in the entry and the next Take tries it again without creating one.
  const DWORD w = WaitForSingleObject(e.mutex, 0);
  // Abandoned means that the last owner ended without releasing; the wait has still given this
  // thread the mutex.
  if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0) {
    e.owner = me;
    return;
  }
  jh::ThrowNamed(env, jh::kRuntimeException, kOwnedElsewhere);
}

void Release(JNIEnv *env, jint index) {
  const auto leds = Leds();
  if (leds.empty()) {
    jh::ThrowNamed(env, jh::kRuntimeException, kNoLeds);
    return;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= leds.size()) return;
  auto owned = OwnershipState::Lock();
  if (static_cast<std::size_t>(index) >= owned->entries.size()) return;
  Ownership::Entry &e = owned->entries[static_cast<std::size_t>(index)];
  if (e.mutex == nullptr) return;
  // An owner of 0 with a handle is what a lost Take leaves behind: there is nothing to release,
  // only the handle to close.
  if (e.owner != 0) ReleaseMutex(e.mutex);
  CloseHandle(e.mutex);
  // Back to no handle and no owner, so the next Take creates the mutex anew and a repeated Release
  // returns early.
  e = Ownership::Entry{};
  LED_Dispose();
}

}  // namespace

}  // namespace vsl::java::indicators

namespace jh = vsl::java;
namespace jled = vsl::java::indicators;

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_solvane_indicators_RealLED_deviceHasLEDs(JNIEnv *env, jobject) {
  return jh::GuardNative(env, JNI_FALSE, [&] { return jled::Leds().empty() ? JNI_FALSE : JNI_TRUE; });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_indicators_RealLED_enumerateLEDs(JNIEnv *env, jobject) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    std::vector<std::u16string> names;
    // Array positions are the LED numbers that takeLEDOwnership and ledNumber use, so the order
    // must stay that of the table.
    for (const LedDescription &led : jled::Leds()) names.emplace_back(led.name);
    return jled::Strings(env, names);
  });
}

JNIEXPORT jint JNICALL Java_com_solvane_indicators_RealLED_getComponentCount(JNIEnv *env, jobject self) {
  return jh::GuardNative(env, jint{0}, [&]() -> jint {
    LedDescription led{};
    if (!jled::ObjectLed(env, self, &led)) return 0;
    return static_cast<jint>(led.componentCount);
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_indicators_RealLED_getAvailableComponentColours(JNIEnv *env,
                                                                                                jobject self) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    LedDescription led{};
    if (!jled::ObjectLed(env, self, &led)) return nullptr;
    return jled::ColourNames(env, led.componentColours, led.componentCount);
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_solvane_indicators_RealLED_getAvailableColours(JNIEnv *env, jobject self) {
  return jh::GuardNative(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    LedDescription led{};
    if (!jled::ObjectLed(env, self, &led)) return nullptr;
    return jled::ColourNames(env, led.colours, led.colourCount);
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_indicators_RealLED_getDefaultOnColour(JNIEnv *env, jobject self) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    LedDescription led{};
    if (!jled::ObjectLed(env, self, &led)) return nullptr;
    // An unknown colour comes back as an empty string; null is returned only where ObjectLed
    // failed.
    return jh::NewJavaString(env, jled::ColourName(led.defaultOnColour));
  });
}

JNIEXPORT jstring JNICALL Java_com_solvane_indicators_RealLED_getDefaultOffColour(JNIEnv *env, jobject self) {
  return jh::GuardNative(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    LedDescription led{};
    if (!jled::ObjectLed(env, self, &led)) return nullptr;
    return jh::NewJavaString(env, jled::ColourName(led.defaultOffColour));
  });
}

JNIEXPORT void JNICALL Java_com_solvane_indicators_RealLED_setLED(JNIEnv *env, jobject self, jint colour) {
  jh::GuardNative(env, [&] {
    jclass cls = env->GetObjectClass(self);
    if (cls == nullptr) return;
    jint number = 0;
    const bool read = jh::GetIntFieldByName(env, cls, self, "ledNumber", &number);
    env->DeleteLocalRef(cls);
    if (read) LED_Set(number, colour);
  });
}

JNIEXPORT void JNICALL Java_com_solvane_indicators_RealLED_takeLEDOwnership(JNIEnv *env, jobject, jint index) {
  jh::GuardNative(env, [&] { jled::Take(env, index); });
}

JNIEXPORT void JNICALL Java_com_solvane_indicators_RealLED_releaseLEDOwnership(JNIEnv *env, jobject, jint index) {
  jh::GuardNative(env, [&] { jled::Release(env, index); });
}

}  // extern "C"
