// Control of the emulated cellular modem behind "UIO2:": the SIM (insert,
// remove, its PIN and PUK), the networks the modem sees and its
// registration, the signal, the line, SMS delivery, and faults of the
// modem's answers. Every change the modem would report is posted as an
// indication into the queues applications registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vslemu/driver.h"

namespace vslemu {

class Terminal;

struct WwanNetwork {
  std::u16string id;    // MCC and MNC, at most 7 characters ("26201")
  std::u16string name;  // at most 19 characters
  bool home = false;
  bool forbidden = false;
};

struct WwanSms {
  uint32_t index = 0;
  uint32_t status = 0;  // vsl::proto::wwan::kSmsNew, kSmsOld, kSmsSent
  std::u16string address;
  std::u16string text;
  uint32_t timestamp = 0;
};

// One entry of a phonebook (0: the SIM's, 1: the modem's).
struct WwanPhonebookEntry {
  uint32_t phonebook = 0;
  uint32_t index = 0;
  uint32_t word = 1;
  std::u16string number;  // at most 63 characters
  std::u16string name;    // at most 127 characters
};

// A voice call the modem holds (calls are never kept across a restart).
struct WwanCall {
  uint32_t id = 0;     // 1..10
  uint32_t state = 0;  // vsl::proto::wwan::kCall*
  std::u16string number;  // the other party's
  bool incoming = false;
};

// What the other party of a call does (`call-remote`).
enum class WwanRemote : uint8_t {
  Answer,  // the dialled call is answered: active
  Busy,    // the dialled call ends: the other party is busy
  HangUp,  // the other party ends the call
};

// What the modem looks like from outside; never holds a PIN or PUK.
struct WwanState {
  std::u16string adapter;  // the adapter name the driver lists ("WWAN1")
  uint32_t driverMajor = 1;
  uint32_t driverMinor = 0;
  bool simPresent = false;
  std::u16string iccid;
  bool pinEnabled = false;
  bool pinVerified = false;
  uint32_t pinAttempts = 0;
  uint32_t pukAttempts = 0;
  bool blocked = false;      // three wrong PINs: the PUK is asked for
  uint32_t readyState = 0;   // vsl::proto::wwan::kReady*
  uint32_t registerState = 0;
  std::u16string provider;   // the network registered with
  bool networkUp = true;     // false while `wwan-network drop` holds
  uint32_t packetState = 0;
  uint32_t rssi = 0;
  bool lineUp = false;
  std::size_t contexts = 0;
  std::size_t registrations = 0;  // queues registered
  std::size_t pending = 0;        // completions waiting for the modem thread
  uint64_t posted = 0;            // messages written into queues
  uint64_t dropped = 0;           // messages a full queue could not take
  std::vector<WwanSms> messages;  // the SMS store, inbox and outbox
  std::vector<uint32_t> phonebookSizes;      // entries each phonebook has room for
  std::vector<WwanPhonebookEntry> entries;   // every used entry, by phonebook and index
  bool voice = false;              // the modem carries voice calls
  std::vector<WwanCall> calls;     // by id
  uint32_t voiceCommands = 0;      // the call commands the modem supports (kCmd* bits)
  uint32_t volume = 0;             // 0..100
  bool mute = false;
  bool callWaiting = false;
  std::u16string dtmf;             // the DTMF digits sent during calls, the newest kMaxDtmfKept
};

// Faults of the modem's answers, for tests and `vsl`.
enum class WwanFault : uint8_t {
  None,
  Silent,      // never answer
  UnknownId,   // answer with a request id nobody asked for
  OutOfOrder,  // hold the answer back until the next one is posted
  Twice,       // answer twice
  Garbage,     // an answer whose offset points past the message
};

class VSLEMU_API WwanHardware : public EmulatedDriver {
 public:
  ~WwanHardware() override;

  static WwanHardware *Of(const Terminal &terminal);
  static WwanHardware *Installed();

  virtual WwanState State() const = 0;

  // The SIM. Removing it deregisters and fails requests that need it.
  virtual void InsertSim(bool present) = 0;
  // The network: drop deregisters (searching) and hides every network,
  // restore registers again with the home network.
  virtual void SetNetworkUp(bool up) = 0;
  // 0..31, or 99 for unknown; posts a signal indication.
  virtual bool SetSignal(uint32_t rssi) = 0;
  virtual void SetLine(bool up) = 0;
  // The adapter announces that it closes: every registered queue is told and
  // forgotten.
  virtual void CloseAdapter() = 0;
  // A message arrives from `from`: stored as new and indicated (0xF000).
  // False when the store is full or a text is too long.
  virtual bool DeliverSms(const std::u16string &from, const std::u16string &text) = 0;

  // A call comes in from `number` (dial-string characters, at most 63):
  // incoming when no call is up, waiting when one is and call waiting is on.
  // Its id, or none with the reason in `why`.
  virtual std::optional<uint32_t> RingCall(const std::u16string &number, std::string *why) = 0;
  // The other party of call `id` (0: the one call it can be) acts. False with
  // the reason in `why` when no such call is there.
  virtual bool RemoteParty(WwanRemote action, uint32_t id, std::string *why) = 0;

  // The next answer of `oid` (every OID when none) gets `fault`; `times`
  // answers in a row (0: every one from now on). WwanFault::None clears.
  virtual void SetFault(WwanFault fault, std::optional<uint32_t> oid = std::nullopt, uint32_t times = 1) = 0;
  // Posts these bytes as one message into every registered queue, as they
  // are: a short, oversized or garbled message, for tests and fuzzing.
  virtual void InjectMessage(const std::vector<uint8_t> &message) = 0;
  // Blocks until the modem thread has posted everything it holds.
  virtual void Flush() = 0;

  // Longest SMS text the store keeps, in characters.
  static constexpr std::size_t kMaxSmsChars = 160;
  static constexpr std::size_t kMaxSmsMessages = 30;
  static constexpr std::size_t kMaxPhonebookEntries = 250;
  static constexpr std::size_t kMaxDtmfKept = 256;

 protected:
  explicit WwanHardware(std::u16string streamName) : EmulatedDriver(std::move(streamName)) {}
};

}  // namespace vslemu
