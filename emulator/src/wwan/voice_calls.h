// The emulated modem's voice calls and voice settings. The modem's driver
// owns one and calls it under its own lock; every change of a call's state
// comes back as one call record, which the driver posts as a voice
// indication (0xD000) into the registered queues, and is noted in the
// change feed with its cause.
//
// Calls follow 27.007: ids 1..10, the +CLCC states, the +CHLD commands. A
// dialled call is dialing at once and alerting after kAlertDelay (the
// driver's thread asks NextDue and calls Tick), active when the other party
// answers. A call that ends gives one last record with the state kCallGone
// and leaves the table.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vslemu/wwan.h"
#include "vslproto/wwan.h"
#include "wwan/wwan_internal.h"

namespace vslemu::wwan {

class VoiceCalls {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<BYTE>;
  using Records = std::vector<vsl::proto::wwan::WWAN_VOICE_CALL_DATA>;

  // How long a dialled call rings out before the other side alerts.
  static constexpr std::chrono::milliseconds kAlertDelay{20};

  // What the voice requests need of the rest of the modem.
  struct Situation {
    bool simPresent = false;
    bool simReady = false;    // present and unlocked
    bool registered = false;  // home or roaming
  };

  VoiceCalls(bool supported, uint32_t commands, uint32_t volume);

  // A submitted voice request (its input has the size the protocol gives):
  // the result code, the answer in `answer`, the calls' changes in `records`;
  // `kept` is set when a setting the modem keeps changed.
  DWORD Request(DWORD oid, const Bytes &input, const Situation &situation, Bytes *answer, Records *records, bool *kept);
  // A synchronous voice query; `input` is the 4 data bytes the query carries
  // (the call id of a status query). False with a Win32 error when refused.
  bool Query(DWORD oid, const BYTE *input, Bytes *answer, DWORD *error) const;

  // The network's side, for the control commands.
  std::optional<uint32_t> Ring(std::u16string_view number, bool registered, Records *records, std::string *why);
  bool Remote(WwanRemote action, uint32_t id, Records *records, std::string *why);
  // The SIM or the network went: every call ends.
  void EndAll(std::string_view cause, Records *records);

  // When the next dialled call starts alerting, if one is waiting to.
  std::optional<Clock::time_point> NextDue() const;
  void Tick(Clock::time_point now, Records *records);

  void Fill(WwanState *state) const;
  const VoiceSettings &Settings() const { return settings_; }
  void Restore(const VoiceSettings &settings) { settings_ = settings; }

 private:
  struct Call {
    uint32_t id = 0;
    uint32_t state = 0;
    std::u16string number;
    bool incoming = false;
    Clock::time_point alertAt{};  // dialing: when it starts alerting
  };

  DWORD Dial(const Bytes &input, const Situation &situation, Bytes *answer, Records *records);
  DWORD Command(const Bytes &input, Records *records);
  DWORD SendDtmf(const Bytes &input);

  Call *Find(uint32_t id);
  Call *First(uint32_t state);
  bool Any(uint32_t state) const;
  // Moves `call` to `state`, recording and noting the change.
  void Set(Call &call, uint32_t state, std::string_view cause, Records *records);
  // Ends the calls in `state` (every call for kCallGone).
  void End(uint32_t state, std::string_view cause, Records *records);
  void EndCall(uint32_t id, std::string_view cause, Records *records);
  void HoldActive(std::string_view cause, Records *records);
  vsl::proto::wwan::WWAN_VOICE_CALL_DATA RecordOf(const Call &call) const;

  const bool supported_;
  const uint32_t commands_;
  std::vector<Call> calls_;  // by id
  VoiceSettings settings_;
  std::u16string dtmf_;
};

}  // namespace vslemu::wwan
