// The emulated trigger driver "TGR1:": trigger sources from the profile,
// registered consumers, mappings, double-click times, friendly names, and the
// delivery of presses and releases to consumers by queue or named events.
#include "vslemu/trigger.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "terminal/drivers.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/trigger.h"

namespace vslemu {

TriggerHardware::~TriggerHardware() = default;

TriggerHardware *TriggerHardware::Of(const Terminal &terminal) {
  return terminal.Driver<TriggerHardware>(kTriggerStreamName);
}

// Null without a terminal. The pointer is borrowed and ends when that terminal is replaced or
// uninstalled.
TriggerHardware *TriggerHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace proto = vsl::proto::trigger;

// Longest names the driver takes, in characters without the terminator. A
// consumer name is also a queue name and the stem of "<name>Off", and the
// platform's object names stop short of 260 characters.
constexpr std::size_t kMaxConsumerChars = 256;
constexpr std::size_t kMaxFriendlyChars = proto::kMaxFriendlyNameChars;

// AddMapping refuses a request with any bit outside this set.
constexpr DWORD kKnownMappingFlags = proto::kMappingExclusive | proto::kMappingIfAbsent | proto::kMappingTemporary;

// The options both ends of a trigger queue are made with.
MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  // Lets either end exist without the other: a consumer's queue takes messages before its reader
  // has opened it, and the observer can wait while no application is publishing.
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = proto::kQueueMaxMessages;
  o.cbMaxMessage = proto::kQueueMessageSize;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// One kernel object handle or queue end, closed with its owner.
class Owned {
 public:
  Owned() = default;
  // `queue` chooses the closing call: CloseMsgQueue for a queue end, CloseHandle for an event.
  Owned(HANDLE h, bool queue) : h_(h), queue_(queue) {}
  ~Owned() { Close(); }
  // The source is left null, so a handle is closed once however often it is moved.
  Owned(Owned &&o) noexcept : h_(o.h_), queue_(o.queue_) { o.h_ = nullptr; }
  Owned &operator=(Owned &&o) noexcept {
    // Without this test a move onto itself would close the handle and then keep nothing.
    if (this != &o) {
      Close();
      h_ = o.h_;
      queue_ = o.queue_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  void Close() {
    if (h_ == nullptr) return;
    if (queue_)
      CloseMsgQueue(h_);
    else
      CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE h_ = nullptr;
  bool queue_ = false;
};

// Reads a terminated, non-empty UTF-16 text of at most `units` characters
// (terminator included) from the caller's memory; nothing past the
// terminator or the stated length is touched.
bool ReadText(vsl::proto::DevicePtr address, DWORD units, std::size_t maxChars, std::u16string *text) {
  // The last test keeps the byte count within a DWORD: 0x7FFFFFFF units are 0xFFFFFFFE bytes,
  // while 0x80000000 units would wrap to 0.
  if (address == 0 || units == 0 || units > 0xFFFFFFFFu / sizeof(char16_t)) return false;
  std::u16string s;
  // An empty text is refused because an empty name means "no name" elsewhere in the driver. `text`
  // is written only on success.
  if (!EmulatedDriver::ReadTerminatedText(vsl::proto::FromDevicePtr<const BYTE>(address),
                                          static_cast<DWORD>(units * sizeof(char16_t)), maxChars, &s) ||
      s.empty())
    return false;
  *text = std::move(s);
  return true;
}

// The length comes in bytes, terminator included: "ABC" is 8 bytes, or 4 units. An odd count
// cannot be UTF-16 and is refused.
bool ReadConsumerName(vsl::proto::DevicePtr address, DWORD bytes, std::u16string *name) {
  if (bytes % sizeof(char16_t) != 0) return false;
  return ReadText(address, bytes / sizeof(char16_t), kMaxConsumerChars, name);
}

// `delivery` decides which handles are set: either `queue`, or both `on` and `off`. The handles
// live exactly as long as the registration.
struct Consumer {
  std::u16string name;
  TriggerDelivery delivery = TriggerDelivery::Queue;
  Owned queue;  // write end (queue delivery)
  Owned on;     // "<name>On" (event delivery)
  Owned off;    // "<name>Off"
  uint64_t delivered = 0;
  uint64_t dropped = 0;
};

// Refers to its consumer by name. Deregister removes a consumer's mappings along with it, so the
// name belongs to a registered consumer.
struct Mapping {
  std::u16string consumer;
  DWORD flags = 0;
};

struct Source {
  DWORD id = 0;
  std::u16string name;
  // Empty means the source follows the global time, later changes included. A stored 0 is a time
  // of its own.
  std::optional<DWORD> doubleClickTime;
  bool pressed = false;
  std::vector<Mapping> mappings;  // in the order they were added

  // The mappings that receive the source's events: a temporary mapping
  // takes them all while it exists, else an exclusive one, else everyone.
  const Mapping *Owner() const {
    // Two passes, so a temporary mapping wins even when added after an exclusive one. With A
    // exclusive and then B temporary, B owns the source; once B is removed, A owns it again.
    for (const auto &m : mappings)
      if ((m.flags & proto::kMappingTemporary) != 0) return &m;
    for (const auto &m : mappings)
      if ((m.flags & proto::kMappingExclusive) != 0) return &m;
    return nullptr;
  }
  // Compares addresses, so `m` must be an element of this source's own list and not a copy of one.
  bool Receives(const Mapping &m) const {
    const Mapping *owner = Owner();
    return owner == nullptr || owner == &m;
  }
};

// Application requests, the hardware control calls and the observer thread all meet in the same
// sources and consumers, which mu_ guards. Deliver and Dropped take mu_ themselves and must be
// called without it; FindSource and FindConsumer need it held.
class TriggerDriver final : public TriggerHardware {
 public:
  // Only copies the profile's values. Whatever can fail is left to Start, which is able to report
  // it.
  explicit TriggerDriver(const Profile &profile) : TriggerHardware(kTriggerStreamName) {
    doubleClickTime_ = profile.triggerDoubleClickTime();
    for (const auto &s : profile.triggerSources()) {
      Source src;
      src.id = s.id;
      src.name = s.name;
      src.doubleClickTime = s.doubleClickTime;
      sources_.push_back(std::move(src));
    }
  }

  ~TriggerDriver() override {
    // No request may reach the driver while its state goes.
    Deactivate();
    // Must come before the members go: the thread uses them through `this`, and destroying a
    // std::thread that is still joinable ends the process.
    StopObserver();
  }

  // Opens the read end of the observer queue and starts the thread that
  // routes what applications publish into it.
  bool Start(std::string *error) {
    // Called once, before the driver is added to the terminal. When it fails no thread has been
    // started, and the handles opened so far close with the object.
    MSGQUEUEOPTIONS o = QueueOptions(true);
    HANDLE q = CreateMsgQueue(proto::kObserverQueueName, &o);
    if (q == nullptr) {
      if (error != nullptr) *error = "cannot open the observer queue: error " + std::to_string(GetLastError());
      return false;
    }
    observerQueue_ = Owned(q, true);
    // Manual-reset and unset at first: once StopObserver sets it, it stays set.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
      if (error != nullptr) *error = "cannot create the observer's stop event: error " + std::to_string(GetLastError());
      return false;
    }
    stop_ = Owned(stop, false);
    // Started last, because the loop reads both handles without the lock.
    observer_ = std::thread([this] { ObserverLoop(); });
    return true;
  }

  // --- hardware control --------------------------------------------------------

  bool Press(uint32_t sourceId) override { return Deliver(sourceId, 1); }
  bool Release(uint32_t sourceId) override { return Deliver(sourceId, 0); }
  // Two deliveries, each taking the lock on its own, so another event can fall between them. An
  // unknown source fails at the press and no release follows.
  bool Click(uint32_t sourceId) override { return Deliver(sourceId, 1) && Deliver(sourceId, 0); }

  uint32_t DoubleClickTime() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return doubleClickTime_;
  }

  std::vector<TriggerSourceInfo> Sources() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<TriggerSourceInfo> out;
    for (const auto &s : sources_) {
      TriggerSourceInfo i;
      i.id = s.id;
      i.friendlyName = s.name;
      // The time in force: with a global 500, a source without its own time shows 500 and one with
      // 300 shows 300.
      i.doubleClickTime = s.doubleClickTime.value_or(doubleClickTime_);
      i.ownDoubleClickTime = s.doubleClickTime.has_value();
      i.pressed = s.pressed;
      out.push_back(std::move(i));
    }
    return out;
  }

  std::vector<TriggerConsumerInfo> Consumers() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<TriggerConsumerInfo> out;
    for (const auto &c : consumers_) out.push_back({c->name, c->delivery, c->delivered, c->dropped});
    return out;
  }

  std::vector<TriggerMappingInfo> Mappings() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<TriggerMappingInfo> out;
    // Receives is worked out afresh for each mapping, so the answer reflects who owns the source
    // at this moment.
    for (const auto &s : sources_)
      for (const auto &m : s.mappings) out.push_back({s.id, m.consumer, m.flags, s.Receives(m)});
    return out;
  }

  uint64_t DroppedEvents() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return droppedTotal_;
  }

  TriggerObserverCounters Observer() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return observed_;
  }

  // `records` is a total since the driver was made, not a number of new ones. If 3 were routed and
  // 1 dropped so far, waiting for one more means asking for 5. False when the time runs out first.
  bool WaitForObserved(uint64_t records, std::chrono::milliseconds timeout) const override {
    std::unique_lock<std::mutex> lk(mu_);
    // The condition is tested before waiting, so a total reached already returns at once, and
    // again after each wake-up, so a spurious one does no harm.
    return observedChanged_.wait_for(lk, timeout, [&] { return observed_.routed + observed_.dropped >= records; });
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The const is cast away because some requests answer in their input record: GetName writes
    // `chars` there and Enumerate writes `count`.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<TriggerDriver>(*this, Requests(), {ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER}, r);
  }

 private:
  using Self = TriggerDriver;

  // Every request is a pair of records (see Serve): the table refuses short
  // ones, the handler gets the request and fills the answer, returning its
  // status.
  template <class In, class Out, DWORD (Self::*Handle)(In &, Out &)>
  static constexpr Request<Self> Record(DWORD code) {
    // The least sizes come from the record types, so the table cannot disagree with its handlers.
    // `Handle` is a template argument, which leaves the outer lambda nothing to capture.
    return {code, {sizeof(In), false, sizeof(Out)}, [](Self &d, IoRequest &r) {
              return Serve<In, Out>(r, proto::kStatusInvalidParameter, [&](In &rq, Out &an) { return (d.*Handle)(rq, an); });
            }};
  }

  static std::span<const Request<Self>> Requests() {
    using Time = proto::TGR_DOUBLE_CLICK_TIME_IN;
    using TimeOut = proto::TGR_DOUBLE_CLICK_TIME_OUT;
    using List = proto::TGR_CONSUMERS_IN;
    using ListOut = proto::TGR_CONSUMERS_OUT;
    using ConsumerIn = proto::TGR_CONSUMER_IN;
    using MappingIn = proto::TGR_MAPPING_IN;
    using Name = proto::TGR_FRIENDLY_NAME_IN;
    using Status = proto::TGR_STATUS_OUT;
    // A new request needs a pair of records, a handler with the matching signature and its line
    // here.
    static constexpr Request<Self> table[] = {
        Record<Time, TimeOut, &Self::SetGlobalTime>(proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME),
        Record<Time, TimeOut, &Self::SetSourceTime>(proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME),
        Record<Time, TimeOut, &Self::GetTime>(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME),
        Record<List, ListOut, &Self::ListRegistered>(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS),
        Record<List, ListOut, &Self::ListAssociated>(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS),
        Record<ConsumerIn, Status, &Self::Register>(proto::IOCTL_TGR_REGISTER_CONSUMER),
        Record<ConsumerIn, Status, &Self::Deregister>(proto::IOCTL_TGR_DEREGISTER_CONSUMER),
        Record<MappingIn, Status, &Self::AddMapping>(proto::IOCTL_TGR_ADD_MAPPING),
        Record<MappingIn, Status, &Self::RemoveMapping>(proto::IOCTL_TGR_REMOVE_MAPPING),
        Record<MappingIn, Status, &Self::RemoveAll>(proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS),
        Record<Name, Status, &Self::SetName>(proto::IOCTL_TGR_SET_FRIENDLY_NAME),
        Record<Name, Status, &Self::RemoveName>(proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME),
        Record<Name, Status, &Self::GetName>(proto::IOCTL_TGR_GET_FRIENDLY_NAME),
        Record<proto::TGR_ENUMERATE_SOURCES_IN, Status, &Self::Enumerate>(proto::IOCTL_TGR_ENUMERATE_SOURCES),
        // This terminal's driver has no use for the three vendor requests:
        // they are understood (their records are checked) and refused.
        Record<proto::TGR_REQUEST_12_IN, proto::TGR_REQUEST_12_OUT, &Self::Refuse>(proto::IOCTL_TGR_REQUEST_12),
        Record<proto::TGR_REQUEST_13_IN, proto::TGR_REQUEST_13_OUT, &Self::Refuse>(proto::IOCTL_TGR_REQUEST_13),
        Record<proto::TGR_REQUEST_14_IN, proto::TGR_REQUEST_14_OUT, &Self::Refuse>(proto::IOCTL_TGR_REQUEST_14),
    };
    return table;
  }

  // A template because the refused requests have different records. Neither record is touched.
  template <class In, class Out>
  DWORD Refuse(In &, Out &) {
    return proto::kStatusRequestFailed;
  }

  // Call with mu_ held. The list does not grow or shrink after the constructor, but the entries
  // behind the pointer do change, so it is to be used under the same lock.
  Source *FindSource(DWORD id) {
    for (auto &s : sources_)
      if (s.id == id) return &s;
    return nullptr;
  }
  // Call with mu_ held, and drop the pointer with it, since Deregister frees the consumer. The
  // match is exact, unlike that of driver stream names: "Scan" and "scan" are two consumers.
  Consumer *FindConsumer(const std::u16string &name) {
    for (auto &c : consumers_)
      if (c->name == name) return c.get();
    return nullptr;
  }

  // --- double-click times --------------------------------------------------------

  DWORD SetGlobalTime(proto::TGR_DOUBLE_CLICK_TIME_IN &rq, proto::TGR_DOUBLE_CLICK_TIME_OUT &) {
    std::lock_guard<std::mutex> lk(mu_);
    // Takes effect at once for sources without a time of their own; the others keep theirs. The
    // request's source id is not looked at.
    doubleClickTime_ = rq.time;
    return proto::kStatusOk;
  }
  DWORD SetSourceTime(proto::TGR_DOUBLE_CLICK_TIME_IN &rq, proto::TGR_DOUBLE_CLICK_TIME_OUT &) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    // Any value, 0 included, becomes the source's own and cuts it off from later changes of the
    // global time.
    s->doubleClickTime = rq.time;
    return proto::kStatusOk;
  }
  DWORD GetTime(proto::TGR_DOUBLE_CLICK_TIME_IN &rq, proto::TGR_DOUBLE_CLICK_TIME_OUT &an) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    an.time = s->doubleClickTime.value_or(doubleClickTime_);
    return proto::kStatusOk;
  }

  // --- consumer lists --------------------------------------------------------------

  // Packs names as consecutive terminated texts into the caller's buffer, or
  // answers 7 with the size needed when it is missing or too small.
  static DWORD PackNames(const std::vector<const std::u16string *> &names, const proto::TGR_CONSUMERS_IN &rq,
                         proto::TGR_CONSUMERS_OUT &an) {
    // Counted in characters with a terminator for each name: "AB" and "XYZ" need 3 + 4 = 7, which
    // is 14 bytes in the buffer.
    std::size_t needed = 0;
    for (const auto *n : names) needed += n->size() + 1;
    // Filled in before the checks, so a caller that gets "too small" knows what to allocate, and
    // an empty list answers count 0 and size 0.
    an.count = static_cast<DWORD>(names.size());
    an.sizeChars = static_cast<DWORD>(needed);
    if (names.empty()) return proto::kStatusNotFound;
    if (rq.buffer == 0 || rq.bufferChars < needed) return proto::kStatusBufferTooSmall;
    BYTE *p = vsl::proto::FromDevicePtr<BYTE>(rq.buffer);
    for (const auto *n : names) {
      const std::size_t bytes = (n->size() + 1) * sizeof(char16_t);
      std::memcpy(p, n->c_str(), bytes);  // c_str() carries the terminator
      p += bytes;
    }
    return proto::kStatusOk;
  }

  DWORD ListRegistered(proto::TGR_CONSUMERS_IN &rq, proto::TGR_CONSUMERS_OUT &an) {
    // Held until PackNames is done, because the list below points at the consumers' own strings.
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<const std::u16string *> names;
    for (const auto &c : consumers_) names.push_back(&c->name);
    return PackNames(names, rq, an);
  }

  DWORD ListAssociated(proto::TGR_CONSUMERS_IN &rq, proto::TGR_CONSUMERS_OUT &an) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    std::vector<const std::u16string *> names;
    // Every mapping of the source is listed, those held back by an owner too.
    for (const auto &m : s->mappings) names.push_back(&m.consumer);
    return PackNames(names, rq, an);
  }

  // --- consumers -------------------------------------------------------------------

  DWORD Register(proto::TGR_CONSUMER_IN &rq, proto::TGR_STATUS_OUT &) {
    std::u16string name;
    if (!ReadConsumerName(rq.name, rq.nameBytes, &name)) return proto::kStatusInvalidParameter;
    if (rq.deliveryType != proto::kDeliveryEvents && rq.deliveryType != proto::kDeliveryQueue)
      return proto::kStatusInvalidParameter;
    std::lock_guard<std::mutex> lk(mu_);
    // Looked up under the lock that also covers the push_back below, so of two simultaneous
    // registrations of one name only the first succeeds.
    if (FindConsumer(name) != nullptr) return proto::kStatusAlreadyExists;
    // Joins the list only when complete. On an early return it closes what it had opened, for
    // example the "On" event when "Off" cannot be made.
    auto c = std::make_unique<Consumer>();
    c->name = name;
    if (rq.deliveryType == proto::kDeliveryQueue) {
      // Kept while the consumer is registered: the consumer's reader may come
      // and go, and the queue holds what arrives in between.
      c->delivery = TriggerDelivery::Queue;
      MSGQUEUEOPTIONS o = QueueOptions(false);
      HANDLE q = CreateMsgQueue(name.c_str(), &o);
      if (q == nullptr) {
        Debug("cannot open the queue of consumer " + Utf16ToUtf8(name) + ": error " + std::to_string(GetLastError()));
        return proto::kStatusRequestFailed;
      }
      c->queue = Owned(q, true);
    } else {
      // Whoever opens the events first fixes their state: the trigger is off.
      c->delivery = TriggerDelivery::Events;
      // Manual-reset, so a press stays visible to every waiter until Deliver resets the event at
      // the release.
      HANDLE on = CreateEventW(nullptr, TRUE, FALSE, (name + u"On").c_str());
      if (on == nullptr) {
        Debug("cannot open the events of consumer " + Utf16ToUtf8(name) + ": error " + std::to_string(GetLastError()));
        return proto::kStatusRequestFailed;
      }
      c->on = Owned(on, false);
      // Starts set, the opposite of "On", and Deliver keeps the two opposite from then on.
      HANDLE off = CreateEventW(nullptr, TRUE, TRUE, (name + u"Off").c_str());
      if (off == nullptr) {
        Debug("cannot open the events of consumer " + Utf16ToUtf8(name) + ": error " + std::to_string(GetLastError()));
        return proto::kStatusRequestFailed;
      }
      c->off = Owned(off, false);
    }
    consumers_.push_back(std::move(c));
    return proto::kStatusOk;
  }

  DWORD Deregister(proto::TGR_CONSUMER_IN &rq, proto::TGR_STATUS_OUT &) {
    std::u16string name;
    if (!ReadConsumerName(rq.name, rq.nameBytes, &name)) return proto::kStatusInvalidParameter;
    // Declared outside the locked block, so the handles close after mu_ is released.
    std::unique_ptr<Consumer> gone;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = std::find_if(consumers_.begin(), consumers_.end(), [&](const auto &c) { return c->name == name; });
      if (it == consumers_.end()) return proto::kStatusNotFound;
      gone = std::move(*it);
      consumers_.erase(it);
      // Done under the same lock as the removal, so no delivery finds a mapping without its
      // consumer. Where this consumer owned a source, the remaining mappings receive again.
      for (auto &s : sources_)
        std::erase_if(s.mappings, [&](const Mapping &m) { return m.consumer == name; });
    }
    return proto::kStatusOk;  // its queue end and events close here
  }

  // --- mappings --------------------------------------------------------------------

  DWORD AddMapping(proto::TGR_MAPPING_IN &rq, proto::TGR_STATUS_OUT &) {
    std::u16string name;
    if (!ReadConsumerName(rq.name, rq.nameBytes, &name)) return proto::kStatusInvalidParameter;
    // Bits this driver does not know would be silently ignored otherwise.
    if ((rq.flags & ~kKnownMappingFlags) != 0) return proto::kStatusInvalidParameter;
    std::lock_guard<std::mutex> lk(mu_);
    // An unknown consumer and an unknown source give the same status, so the caller cannot tell
    // from it which was missing.
    if (FindConsumer(name) == nullptr) return proto::kStatusNotFound;
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    // A consumer has at most one mapping per source. With the if-absent flag an existing one
    // counts as success and keeps its old flags, whatever the request asked for.
    for (const auto &m : s->mappings)
      if (m.consumer == name) return (rq.flags & proto::kMappingIfAbsent) != 0 ? proto::kStatusOk : proto::kStatusAlreadyExists;
    // Only an owner can block. Where all mappings are normal, a new exclusive or temporary one is
    // accepted and silences the others while it lasts.
    const Mapping *owner = s->Owner();
    if (owner != nullptr) {
      // A temporary mapping blocks every other; an exclusive one every other
      // but a temporary, which borrows the source from it.
      const bool ownerTemporary = (owner->flags & proto::kMappingTemporary) != 0;
      // With A exclusive, a normal or exclusive B conflicts while a temporary B is let in. After
      // that every further mapping conflicts until B is removed.
      if (ownerTemporary || (rq.flags & proto::kMappingTemporary) == 0) return proto::kStatusMappingConflict;
    }
    // If-absent matters to the request alone, so it is not stored and does not show in Mappings().
    s->mappings.push_back({name, rq.flags & ~proto::kMappingIfAbsent});
    return proto::kStatusOk;
  }

  DWORD RemoveMapping(proto::TGR_MAPPING_IN &rq, proto::TGR_STATUS_OUT &) {
    std::u16string name;
    if (!ReadConsumerName(rq.name, rq.nameBytes, &name)) return proto::kStatusInvalidParameter;
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    // Removes one at most. If it was the owner, the source falls to the next owner or to all the
    // mappings left.
    auto removed = std::erase_if(s->mappings, [&](const Mapping &m) { return m.consumer == name; });
    return removed > 0 ? proto::kStatusOk : proto::kStatusNotFound;
  }

  DWORD RemoveAll(proto::TGR_MAPPING_IN &rq, proto::TGR_STATUS_OUT &) {
    // The consumer name in the record is not read. The consumers stay registered and can be mapped
    // again.
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr || s->mappings.empty()) return proto::kStatusNotFound;
    s->mappings.clear();
    return proto::kStatusOk;
  }

  // --- friendly names ----------------------------------------------------------------

  DWORD SetName(proto::TGR_FRIENDLY_NAME_IN &rq, proto::TGR_STATUS_OUT &) {
    std::u16string name;
    // `chars` counts the terminator, so "Left" needs 5. Names over the limit are refused, not cut.
    if (!ReadText(rq.name, rq.chars, kMaxFriendlyChars, &name)) return proto::kStatusInvalidParameter;
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr) return proto::kStatusNotFound;
    s->name = std::move(name);
    return proto::kStatusOk;
  }

  DWORD RemoveName(proto::TGR_FRIENDLY_NAME_IN &rq, proto::TGR_STATUS_OUT &) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    // An unknown source and one without a name get the same answer, so removing a name twice fails
    // the second time.
    if (s == nullptr || s->name.empty()) return proto::kStatusNotFound;
    s->name.clear();
    return proto::kStatusOk;
  }

  // The capacity comes in `chars`; the name's size (terminator included)
  // goes back there, also when the buffer is too small.
  DWORD GetName(proto::TGR_FRIENDLY_NAME_IN &rq, proto::TGR_STATUS_OUT &) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(rq.sourceId);
    if (s == nullptr || s->name.empty()) {
      rq.chars = 0;
      return proto::kStatusNotFound;
    }
    // Saved first, because the same field carries the answer. For "Left" and a capacity of 4,
    // `chars` goes back as 5 with the status for a buffer too small.
    const DWORD capacity = rq.chars;
    const std::size_t needed = s->name.size() + 1;
    rq.chars = static_cast<DWORD>(needed);
    if (rq.name == 0 || capacity < needed) return proto::kStatusBufferTooSmall;
    std::memcpy(vsl::proto::FromDevicePtr<BYTE>(rq.name), s->name.c_str(), needed * sizeof(char16_t));
    return proto::kStatusOk;
  }

  // A capacity smaller than the number of sources writes nothing and answers
  // 7 with the number: a partial list would pass for the whole one.
  DWORD Enumerate(proto::TGR_ENUMERATE_SOURCES_IN &rq, proto::TGR_STATUS_OUT &) {
    std::lock_guard<std::mutex> lk(mu_);
    const DWORD capacity = rq.count;
    // The total replaces the capacity in the same field, whatever the outcome.
    rq.count = static_cast<DWORD>(sources_.size());
    if (sources_.empty()) return proto::kStatusNotFound;
    // Without a buffer this is a plain question for the number and succeeds, whereas GetName and
    // the consumer lists answer "too small" in that case.
    if (rq.ids == 0) return proto::kStatusOk;
    if (capacity < sources_.size()) return proto::kStatusBufferTooSmall;
    BYTE *p = vsl::proto::FromDevicePtr<BYTE>(rq.ids);
    // The ids are packed one after another in the profile's order. Copying bytewise asks no
    // alignment of the caller's buffer.
    for (const auto &s : sources_) {
      std::memcpy(p, &s.id, sizeof s.id);
      p += sizeof s.id;
    }
    return proto::kStatusOk;
  }

  // --- delivery --------------------------------------------------------------------

  // Delivered under the lock so no consumer's handles close halfway; every
  // call made here returns at once (the queue write does not wait).
  bool Deliver(DWORD id, DWORD state) {
    std::lock_guard<std::mutex> lk(mu_);
    Source *s = FindSource(id);
    if (s == nullptr) return false;
    // Recorded even when nobody is mapped. The old state is not compared, so a second press in a
    // row is delivered again.
    s->pressed = state != 0;
    for (const auto &m : s->mappings) {
      if (!s->Receives(m)) continue;
      Consumer *c = FindConsumer(m.consumer);
      if (c == nullptr) continue;
      if (c->delivery == TriggerDelivery::Queue) {
        // The same record applications publish to the observer queue: its own size, the source and
        // 1 for pressed or 0 for released.
        proto::TGR_EVENT_RECORD record{sizeof(proto::TGR_EVENT_RECORD), id, state};
        // The timeout of 0 makes a full queue fail instead of holding mu_ while a slow reader
        // catches up. The event is lost for this consumer only; the loop goes on to the others.
        if (WriteMsgQueue(c->queue.get(), &record, sizeof record, 0, 0)) {
          ++c->delivered;
        } else {
          ++c->dropped;
          ++droppedTotal_;
          Debug("event of source " + Hex(id) + " for consumer " + Utf16ToUtf8(c->name) + " dropped: queue error " +
                std::to_string(GetLastError()));
        }
      } else {
        // A press resets "Off" and then sets "On", a release the reverse. Resetting first means a
        // waiter may briefly see neither event set, but never both because of this change.
        HANDLE reset = state != 0 ? c->off.get() : c->on.get();
        HANDLE set = state != 0 ? c->on.get() : c->off.get();
        ResetEvent(reset);
        SetEvent(set);
        ++c->delivered;
      }
    }
    // True says the source exists, not that anyone received the event.
    return true;
  }

  // --- published events -------------------------------------------------------------

  void ObserverLoop() {
    // The stop event comes first because the wait reports the lowest signalled index: a steady
    // stream of records cannot put off the stop.
    const HANDLE handles[2] = {stop_.get(), observerQueue_.get()};
    for (;;) {
      const DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0) break;
      if (w != WAIT_OBJECT_0 + 1) {
        Debug("observer wait failed: error " + std::to_string(GetLastError()));
        break;
      }
      // Larger than a record, so one of another size is seen as such.
      BYTE buffer[64];
      DWORD got = 0;
      DWORD flags = 0;
      // A timeout of 0, because the record that ended the wait may be gone already; a blocking
      // read here would not notice the stop event.
      if (!ReadMsgQueue(observerQueue_.get(), buffer, sizeof buffer, &got, 0, &flags)) {
        const DWORD e = GetLastError();
        if (e == ERROR_TIMEOUT) continue;  // taken by another reader in between
        if (e == ERROR_INSUFFICIENT_BUFFER) {
          Dropped("published record larger than " + std::to_string(sizeof buffer) + " bytes dropped");
          continue;
        }
        Debug("observer read failed: error " + std::to_string(e));
        break;
      }
      // Called without mu_, which Published takes through Deliver and Dropped.
      Published(buffer, got);
    }
  }

  void Published(const BYTE *data, DWORD bytes) {
    proto::TGR_EVENT_RECORD record{};
    // The length really read is checked before the copy, then the size the record itself states,
    // the state and finally the source. Each refusal counts as one dropped record.
    if (bytes != sizeof record) {
      Dropped("published record of " + std::to_string(bytes) + " bytes dropped");
      return;
    }
    std::memcpy(&record, data, sizeof record);
    if (record.size != sizeof record) {
      Dropped("published record with size field " + std::to_string(record.size) + " dropped");
      return;
    }
    if (record.state > 1) {
      Dropped("published record of source " + Hex(record.sourceId) + " with state " + std::to_string(record.state) +
              " dropped");
      return;
    }
    // From here a published record goes the way of Press or Release: source 1 with state 1 has the
    // same effect as Press(1).
    if (!Deliver(record.sourceId, record.state)) {
      Dropped("published record of unknown source " + Hex(record.sourceId) + " dropped");
      return;
    }
    {
      // Counted after the delivery, so a return from WaitForObserved means the consumers have been
      // served for the records counted as routed.
      std::lock_guard<std::mutex> lk(mu_);
      ++observed_.routed;
    }
    observedChanged_.notify_all();
  }

  // Counts records the observer refused. Events lost at a consumer's full queue go into
  // droppedTotal_ instead.
  void Dropped(const std::string &why) {
    Debug(why);
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++observed_.dropped;
    }
    observedChanged_.notify_all();
  }

  void StopObserver() {
    // Not joinable when Start failed or was never called; there is then no thread to stop.
    if (!observer_.joinable()) return;
    SetEvent(stop_.get());
    observer_.join();
  }

  mutable std::mutex mu_;
  // Used with mu_ and notified after each change of observed_.
  mutable std::condition_variable observedChanged_;
  DWORD doubleClickTime_ = 0;
  std::vector<Source> sources_;                       // in enumeration order
  std::vector<std::unique_ptr<Consumer>> consumers_;  // in registration order
  // Kept beside the consumers' own counters, which vanish when a consumer is deregistered; this
  // total does not go back.
  uint64_t droppedTotal_ = 0;
  TriggerObserverCounters observed_;

  // Set before the observer starts and left alone until it is joined.
  Owned observerQueue_;
  Owned stop_;
  std::thread observer_;
};

}  // namespace

// Started before AddDriver, so the observer queue is open by the time the driver is activated. If
// AddDriver refuses it, the driver's destructor stops the thread again.
bool MakeTriggerDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().hasTrigger()) return true;  // a terminal without triggers
  auto driver = std::make_unique<TriggerDriver>(terminal.profile());
  if (!driver->Start(error)) return false;
  return terminal.AddDriver(std::move(driver), error);
}

}  // namespace vslemu
