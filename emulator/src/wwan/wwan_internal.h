// What the emulated modem's pieces share: the [wwan] section and the state
// file that keeps the SIM and the SMS store across runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_toml.h"
#include "vslemu/wwan.h"
#include "vslproto/wwan.h"

namespace vslemu::wwan {

template <class T>
std::vector<BYTE> BytesOf(const T &record) {
  std::vector<BYTE> b(sizeof record);
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}

// A UTF-16 text into a fixed field, cut to leave room for its terminator.
template <std::size_t N>
void Put(WCHAR (&field)[N], std::u16string_view text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  std::copy_n(text.begin(), std::min(text.size(), N - 1), field);
}

// The text of a fixed field, up to its terminator or its end.
template <std::size_t N>
std::u16string Take(const WCHAR (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != u'\0') ++n;
  return std::u16string(field, n);
}

// The text of a field that must be terminated inside it.
template <std::size_t N>
bool TakeTerminated(const WCHAR (&field)[N], std::u16string *text) {
  *text = Take(field);
  return text->size() < N;
}

// The SIM as the modem keeps it. The codes are the SIM's own; they never
// leave the modem except into its state file (0600).
struct SimCard {
  bool present = true;
  std::u16string iccid = u"89490200001234567890";
  std::string pin = "1234";
  std::string puk = "12345678";
  bool pinEnabled = true;
  uint32_t pinAttempts = 3;
  uint32_t pukAttempts = 10;
};

inline constexpr uint32_t kPinAttempts = 3;
inline constexpr uint32_t kPukAttempts = 10;
inline constexpr std::size_t kMaxIccidChars = 20;

// The voice settings the modem keeps across restarts (calls are not kept).
struct VoiceForwarding {
  uint32_t status = 0;
  std::u16string number;  // dial-string characters, at most 63, or none
  uint32_t time = 0;
};
struct VoiceSettings {
  uint32_t volume = 60;      // 0..100
  bool mute = false;
  bool waiting = true;       // call waiting
  uint32_t restriction = 0;  // the own number's presentation, 0..2
  VoiceForwarding forwarding[vsl::proto::wwan::kForwardReasons];
};

struct WwanConfig {
  std::u16string miniport = u"WWAN";
  uint32_t driverMajor = 1;
  uint32_t driverMinor = 10003;
  uint32_t globalFlags = 0x200;
  bool voice = true;
  uint32_t voiceCommands = vsl::proto::wwan::kCmdAll;  // the call commands the modem supports
  uint32_t voiceVolume = 60;                          // 0..100 at start
  SimCard sim;
  std::u16string subscriber = u"262011234567890";
  std::u16string number = u"+491701234567";
  uint32_t rssi = 20;
  uint32_t simPhonebook = 20;     // entries of phonebook 0
  uint32_t modemPhonebook = 100;  // entries of phonebook 1
  std::vector<WwanNetwork> networks{{u"26201", u"Telekom.de", true, false}, {u"26202", u"Vodafone.de", false, false}};
};

// Reads [wwan] into config; false (problems in diag) when it is malformed.
bool ParseWwan(const toml::table &section, ProfileDiagnostics &diag, WwanConfig *config);

// The state file: what changed since the profile (the SIM's codes and
// counters, the SMS store). Parse keeps what it can of a damaged file and
// says what it dropped in `problems`; it never trusts a length or count.
struct KeptState {
  bool hasSim = false;
  SimCard sim;
  std::vector<WwanSms> messages;
  std::vector<WwanPhonebookEntry> entries;  // checked against the phonebooks' sizes by the modem
  bool hasVoice = false;
  VoiceSettings voice;
};
void ParseState(std::string_view text, KeptState *state, std::vector<std::string> *problems);
std::string FormatState(const KeptState &state);

// A PIN or PUK as the SIM takes it: 4 to 8 digits.
bool ValidCode(std::string_view code, std::size_t minDigits, std::size_t maxDigits);

}  // namespace vslemu::wwan
