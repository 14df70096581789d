// The emulated NDIS user-mode I/O driver "UIO1:": the terminal's network
// adapters from the profile, answered through the platform's binding,
// statistics and object requests, and adapter notifications posted to the
// queues applications register.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "ndisuio/ndisuio_internal.h"
#include "terminal/drivers.h"
#include "vslemu/ndisuio.h"
#include "vslemu/terminal.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"

namespace vslemu {

// Emulates a network adapter driver: it keeps a list of adapters and a list of notification
// queues, answers I/O control requests from the first and posts adapter events to the second. A
// request enters through IoControl, is matched against the table in Requests and ends in a static
// handler, which works on a copy of the adapter it names. One non-recursive mutex guards both
// lists and the counters. Methods therefore copy what they need, release the lock, and only then
// call a radio or Post, which takes the lock again. MakeNdisuioDriver builds the driver from the
// terminal's profile.
AdapterRadio::~AdapterRadio() = default;
NdisuioHardware::~NdisuioHardware() = default;

NdisuioHardware *NdisuioHardware::Of(const Terminal &terminal) {
  return terminal.Driver<NdisuioHardware>(kNdisuioStreamName);
}

// Null when no terminal is current, so the result has to be tested before use.
NdisuioHardware *NdisuioHardware::Installed() {
  Terminal *t = CurrentTerminal();
  return t != nullptr ? Of(*t) : nullptr;
}

namespace {

namespace proto = vsl::proto::ndisuio;
using ndisuio::SameName;

// A registered queue: the driver's own write end of it.
struct Registration {
  // Compared by address only, to find the registration that belongs to an open; never dereferenced
  // here.
  const OpenContext *open = nullptr;
  // Owned by the registration: whoever replaces or erases the entry must close it with
  // CloseMsgQueue.
  HANDLE queue = nullptr;
  // Bit mask of wanted notification types; with 0 the queue stays registered but receives nothing.
  DWORD types = 0;
};

class NdisuioDriver final : public NdisuioHardware {
 public:
  // Adapters start without a radio, so their answers are the stored values until AttachRadio
  // supplies one.
  explicit NdisuioDriver(std::vector<AdapterInfo> adapters) : NdisuioHardware(kNdisuioStreamName) {
    for (AdapterInfo &a : adapters) adapters_.push_back(Entry{std::move(a), nullptr});
  }

  // Deactivate is called here, while the lists and the mutex still exist; by the time the base
  // destructor runs they are gone. Only then are the remaining queue ends closed.
  ~NdisuioDriver() override {
    Deactivate();
    std::lock_guard<std::mutex> lk(mu_);
    for (Registration &r : registrations_) CloseMsgQueue(r.queue);
    registrations_.clear();
  }

  // Radios are asked only after the lock is released, so a Fill that calls back into this driver
  // does not deadlock. The copied shared_ptr keeps a radio alive even if its adapter is removed in
  // between. The order of the list is preserved.
  std::vector<AdapterInfo> Adapters() const override {
    std::vector<std::pair<AdapterInfo, std::shared_ptr<AdapterRadio>>> copies;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (const Entry &e : adapters_) copies.emplace_back(e.info, e.radio);
    }
    std::vector<AdapterInfo> out;
    for (auto &[info, radio] : copies) {
      if (radio) radio->Fill(info);
      out.push_back(std::move(info));
    }
    return out;
  }

  // Returns a snapshot with the radio's current values laid over the stored ones, or nothing for
  // an unknown name. Unbound adapters are returned too; BoundAdapter is the stricter lookup for
  // requests.
  std::optional<AdapterInfo> Adapter(std::u16string_view name) const override {
    AdapterInfo info;
    std::shared_ptr<AdapterRadio> radio;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const Entry *e = FindLocked(name);
      if (e == nullptr) return std::nullopt;
      info = e->info;
      radio = e->radio;
    }
    if (radio) radio->Fill(info);
    return info;
  }

  // Refuses an empty name, a name or description above the length limit, and a name already in the
  // list. An empty description is accepted.
  bool AddAdapter(const AdapterInfo &info) override {
    if (info.name.empty() || info.name.size() > ndisuio::kMaxNameChars || info.description.size() > ndisuio::kMaxNameChars)
      return false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (FindLocked(info.name) != nullptr) return false;
      adapters_.push_back(Entry{info, nullptr});
    }
    // Outside the block above because Notify locks mu_ itself; calling it with the lock held would
    // deadlock.
    if (info.bound) Notify(info.name, proto::kNotifyBind);
    return true;
  }

  bool RemoveAdapter(std::u16string_view name) override {
    // Keeps the stored spelling of the name, since the entry is erased before the message is sent
    // and the caller may have used other letter case.
    std::u16string gone;
    bool wasBound = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = std::find_if(adapters_.begin(), adapters_.end(), [&](const Entry &e) { return SameName(e.info.name, name); });
      if (it == adapters_.end()) return false;
      gone = it->info.name;
      wasBound = it->info.bound;
      adapters_.erase(it);
    }
    // Post is used rather than Notify, which looks the name up and would find nothing now that the
    // entry is erased.
    if (wasBound) Post(gone, proto::kNotifyUnbind);
    return true;
  }

  bool SetBound(std::u16string_view name, bool bound) override {
    std::u16string exact;
    {
      std::lock_guard<std::mutex> lk(mu_);
      Entry *e = FindLocked(name);
      if (e == nullptr) return false;
      // Setting the state it already has succeeds without a message, so applications see one
      // notification per real change.
      if (e->info.bound == bound) return true;
      e->info.bound = bound;
      exact = e->info.name;
    }
    Post(exact, bound ? proto::kNotifyBind : proto::kNotifyUnbind);
    return true;
  }

  // The callback edits a copy, so if it throws, the stored entry is unchanged. It runs with mu_
  // held and must not call back into this driver. Of the edited fields only the link state leads
  // to a notification; SetBound is the call that announces binding changes.
  bool Update(std::u16string_view name, const std::function<void(AdapterInfo &)> &change) override {
    std::u16string exact;
    bool linkChanged = false;
    bool connected = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      Entry *e = FindLocked(name);
      if (e == nullptr) return false;
      AdapterInfo next = e->info;
      change(next);
      next.name = e->info.name;  // the key stays
      // With a radio attached no link message is sent from here, because readers then see the
      // record only after Fill has been applied to it.
      linkChanged = next.connected != e->info.connected && !e->radio;
      connected = next.connected;
      e->info = std::move(next);
      exact = e->info.name;
    }
    if (linkChanged) Post(exact, connected ? proto::kNotifyMediaConnect : proto::kNotifyMediaDisconnect);
    return true;
  }

  // True means the adapter exists, bound or not; it does not mean that a queue took the message.
  bool Notify(std::u16string_view name, uint32_t type) override {
    std::u16string exact;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const Entry *e = FindLocked(name);
      if (e == nullptr) return false;
      exact = e->info.name;
    }
    Post(exact, type);
    return true;
  }

  // A null radio detaches the current one and is accepted for wired adapters as well; a real radio
  // needs a wireless adapter.
  bool AttachRadio(std::u16string_view name, std::shared_ptr<AdapterRadio> radio) override {
    std::lock_guard<std::mutex> lk(mu_);
    Entry *e = FindLocked(name);
    if (e == nullptr || (radio && !e->info.wireless)) return false;
    e->radio = std::move(radio);
    return true;
  }

  std::size_t Registrations() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return registrations_.size();
  }
  // Counts deliveries, not events: one event that reaches three queues adds 3.
  uint64_t Posted() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return posted_;
  }
  uint64_t Dropped() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return dropped_;
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<NdisuioDriver>(*this, Requests(), {ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER}, r);
  }

  // Drops the registration with its open. Otherwise a later open at the same address would match
  // the stale entry.
  void OnClose(OpenContext &open) override { Cancel(&open); }

 private:
  using Self = NdisuioDriver;

  struct Entry {
    AdapterInfo info;
    // Null when no radio is attached. Shared, so a copy taken under the lock can be used after it
    // is released.
    std::shared_ptr<AdapterRadio> radio;
  };

  static std::span<const Request<Self>> Requests() {
    // The handlers copy fixed-size structures out of the buffers without checking sizes first, so
    // the sizes in a row must hold before its handler runs. Change a row together with the
    // structure its handler reads.
    static constexpr Request<Self> table[] = {
        {proto::IOCTL_NDISUIO_QUERY_OID_VALUE, {proto::kOidDataOffset, false, proto::kOidDataOffset}, &Self::QueryOid},
        {proto::IOCTL_NDISUIO_QUERY_BINDING, {sizeof(proto::NDISUIO_QUERY_BINDING), false, sizeof(proto::NDISUIO_QUERY_BINDING)},
         &Self::QueryBinding},
        {proto::IOCTL_NDISUIO_SET_OID_VALUE, {proto::kOidDataOffset, false, 0}, &Self::SetOid},
        {proto::IOCTL_NDISUIO_REQUEST_NOTIFICATION, {sizeof(proto::NDISUIO_REQUEST_NOTIFICATION), true, 0},
         &Self::RequestNotification},
        {proto::IOCTL_NDISUIO_CANCEL_NOTIFICATION, {0, false, 0}, &Self::CancelNotification},
        {proto::IOCTL_NDISUIO_NIC_STATISTICS, {0, false, sizeof(proto::NIC_STATISTICS)}, &Self::Statistics},
    };
    return table;
  }

  // The caller must hold mu_ and may use the pointer only while holding it: adding or removing an
  // adapter can move or destroy the entry.
  Entry *FindLocked(std::u16string_view name) {
    for (Entry &e : adapters_)
      if (SameName(e.info.name, name)) return &e;
    return nullptr;
  }
  const Entry *FindLocked(std::u16string_view name) const {
    for (const Entry &e : adapters_)
      if (SameName(e.info.name, name)) return &e;
    return nullptr;
  }

  // Fails on a null pointer and when no terminator is found within kMaxDeviceNameChars characters,
  // so the longest accepted name is one character shorter than that.
  static bool ReadName(vsl::proto::DevicePtr pointer, std::u16string *name) {
    const char16_t *text = vsl::proto::FromDevicePtr<const char16_t>(pointer);
    if (text == nullptr) return false;
    // The name lies in the caller's memory; no longer than a device name
    // can be, and never read past its terminator.
    for (std::size_t i = 0; i < proto::kMaxDeviceNameChars; ++i) {
      if (text[i] == u'\0') {
        name->assign(text, i);
        return true;
      }
    }
    return false;
  }

  // The adapter a request names through its name pointer: bound adapters
  // only, as the platform's driver knows no others.
  std::optional<AdapterInfo> BoundAdapter(vsl::proto::DevicePtr pointer, DWORD *error) const {
    std::u16string name;
    if (!ReadName(pointer, &name)) {
      *error = ERROR_INVALID_PARAMETER;
      return std::nullopt;
    }
    // An unknown adapter and an unbound one give the same error, so the caller cannot tell them
    // apart.
    std::optional<AdapterInfo> a = Adapter(name);
    if (!a || !a->bound) {
      *error = ERROR_FILE_NOT_FOUND;
      return std::nullopt;
    }
    return a;
  }

  template <class T>
  static BOOL AnswerData(IoRequest &r, const T &value) {
    return AnswerBytes(r, &value, sizeof value);
  }
  // Writes the value behind the request header in the output buffer, leaves the header bytes alone
  // and reports header plus value as the returned size; a DWORD gives kOidDataOffset + 4.
  static BOOL AnswerBytes(IoRequest &r, const void *data, std::size_t size) {
    // The first test protects the subtraction: with outSize below the offset, the unsigned
    // difference would wrap to a huge number and the copy would overrun the buffer.
    if (r.outSize < proto::kOidDataOffset || r.outSize - proto::kOidDataOffset < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(r.out + proto::kOidDataOffset, data, size);
    *r.returned = static_cast<DWORD>(proto::kOidDataOffset + size);
    return TRUE;
  }

  // Answers in three stages: objects of any adapter, then wireless objects that need no
  // association, then those that do. Where an object's case stands decides which error a caller
  // gets when it is unavailable.
  static BOOL QueryOid(Self &d, IoRequest &r) {
    DWORD oid = 0;
    vsl::proto::DevicePtr name = 0;
    // Copied with memcpy because a byte buffer from the caller need not be aligned for a DWORD.
    std::memcpy(&oid, r.in + offsetof(proto::NDISUIO_QUERY_OID, Oid), sizeof oid);
    std::memcpy(&name, r.in + offsetof(proto::NDISUIO_QUERY_OID, ptcDeviceName), sizeof name);
    DWORD error = 0;
    std::optional<AdapterInfo> a = d.BoundAdapter(name, &error);
    if (!a) return Fail(error);
    const bool wireless = a->wireless;
    switch (oid) {
      case proto::OID_GEN_MEDIA_CONNECT_STATUS:
        return AnswerData<DWORD>(r, a->connected ? proto::kMediaStateConnected : proto::kMediaStateDisconnected);
      // This object is measured in units of 100 bit/s: 54000000 is answered as 540000.
      case proto::OID_GEN_LINK_SPEED: return AnswerData<DWORD>(r, a->linkSpeed / 100);
      case proto::OID_GEN_MAXIMUM_FRAME_SIZE: return AnswerData<DWORD>(r, a->maxFrameSize);
      case proto::OID_GEN_MAXIMUM_TOTAL_SIZE: return AnswerData<DWORD>(r, a->maxTotalSize);
      case proto::OID_GEN_RCV_OK: return AnswerData<DWORD>(r, a->counters.receivedOk);
      case proto::OID_GEN_XMIT_OK: return AnswerData<DWORD>(r, a->counters.sentOk);
      case proto::OID_GEN_RCV_ERROR: return AnswerData<DWORD>(r, a->counters.receiveErrors);
      case proto::OID_GEN_XMIT_ERROR: return AnswerData<DWORD>(r, a->counters.sendErrors);
      case proto::OID_802_3_PERMANENT_ADDRESS: return AnswerBytes(r, a->mac.data(), a->mac.size());
      default: break;
    }
    // Anything left over is unsupported on a wired adapter, whatever its link state.
    if (!wireless) return Fail(ERROR_NOT_SUPPORTED);
    // The association's objects exist only while there is one.
    const bool associated = a->connected;
    const WirelessStatus &w = a->radio;
    switch (oid) {
      // The scan list and the three mode settings are answered even while the adapter is
      // disconnected.
      case proto::OID_802_11_BSSID_LIST: return AnswerBssidList(r, a->visible);
      case proto::OID_802_11_INFRASTRUCTURE_MODE: return AnswerData<DWORD>(r, w.infrastructure);
      case proto::OID_802_11_AUTHENTICATION_MODE: return AnswerData<DWORD>(r, w.authMode);
      case proto::OID_802_11_ENCRYPTION_STATUS: return AnswerData<DWORD>(r, w.encryption);
      default: break;
    }
    // Comes before the last switch, so a disconnected wireless adapter answers ERROR_NOT_READY
    // even for an object that switch does not know; connected, the same object gives
    // ERROR_NOT_SUPPORTED.
    if (!associated) return Fail(ERROR_NOT_READY);
    switch (oid) {
      case proto::OID_802_11_SSID: {
        proto::NDIS_802_11_SSID s{};
        // Clamped to the fixed array so that a longer stored name cannot overrun it; the unused
        // tail stays zero.
        s.SsidLength = static_cast<DWORD>(std::min<std::size_t>(w.ssid.size(), sizeof s.Ssid));
        std::memcpy(s.Ssid, w.ssid.data(), s.SsidLength);
        return AnswerData(r, s);
      }
      case proto::OID_802_11_BSSID: return AnswerBytes(r, w.bssid.data(), w.bssid.size());
      case proto::OID_802_11_RSSI: return AnswerData<LONG>(r, w.rssi);
      case proto::OID_802_11_CONFIGURATION: {
        proto::NDIS_802_11_CONFIGURATION c{};
        c.Length = sizeof c;
        c.BeaconPeriod = 100;
        c.DSConfig = w.frequencyKHz;
        c.FHConfig.Length = sizeof c.FHConfig;
        return AnswerData(r, c);
      }
      default: return Fail(ERROR_NOT_SUPPORTED);
    }
  }

  // Builds the count, then the items back to back from kBssidListItemsOffset. Three networks take
  // that offset plus three item sizes; with none visible the answer is a count of 0 and no items.
  // A buffer too small for the whole list gets an error, never a partial list.
  static BOOL AnswerBssidList(IoRequest &r, const std::vector<BssInfo> &visible) {
    std::vector<BYTE> list(proto::kBssidListItemsOffset);
    const DWORD count = static_cast<DWORD>(visible.size());
    std::memcpy(list.data(), &count, sizeof count);
    for (const BssInfo &b : visible) {
      proto::NDIS_WLAN_BSSID_EX item{};
      // Items are walked by their Length, so it must equal the number of bytes appended below.
      item.Length = sizeof item;
      std::memcpy(item.MacAddress, b.bssid.data(), b.bssid.size());
      item.Ssid.SsidLength = static_cast<DWORD>(std::min<std::size_t>(b.ssid.size(), sizeof item.Ssid.Ssid));
      std::memcpy(item.Ssid.Ssid, b.ssid.data(), item.Ssid.SsidLength);
      item.Privacy = b.privacy;
      item.Rssi = b.rssi;
      item.NetworkTypeInUse = 1;  // Ndis802_11DS
      item.Configuration.Length = sizeof item.Configuration;
      item.Configuration.BeaconPeriod = 100;
      item.Configuration.DSConfig = b.frequencyKHz;
      item.InfrastructureMode = b.infrastructure;
      const BYTE *bytes = reinterpret_cast<const BYTE *>(&item);
      list.insert(list.end(), bytes, bytes + sizeof item);
    }
    return AnswerBytes(r, list.data(), list.size());
  }

  // The only settable object is the scan request, and only on a wireless adapter; everything else
  // is ERROR_NOT_SUPPORTED.
  static BOOL SetOid(Self &d, IoRequest &r) {
    DWORD oid = 0;
    vsl::proto::DevicePtr name = 0;
    std::memcpy(&oid, r.in + offsetof(proto::NDISUIO_SET_OID, Oid), sizeof oid);
    std::memcpy(&name, r.in + offsetof(proto::NDISUIO_SET_OID, ptcDeviceName), sizeof name);
    DWORD error = 0;
    std::optional<AdapterInfo> a = d.BoundAdapter(name, &error);
    if (!a) return Fail(error);
    if (oid != proto::OID_802_11_BSSID_LIST_SCAN || !a->wireless) return Fail(ERROR_NOT_SUPPORTED);
    std::shared_ptr<AdapterRadio> radio;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      // Looked up again because BoundAdapter returned a copy: the adapter may have been removed
      // since, and the scan counter must change in the stored entry.
      Entry *e = d.FindLocked(a->name);
      if (e == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
      ++e->info.scans;
      radio = e->radio;
    }
    // Called without the lock; the local shared_ptr keeps the radio alive if it is detached
    // meanwhile.
    if (radio) radio->Scan();
    return TRUE;
  }

  // Lets a caller list adapters by raising BindingIndex from 0 until ERROR_NO_MORE_ITEMS.
  static BOOL QueryBinding(Self &d, IoRequest &r) {
    proto::NDISUIO_QUERY_BINDING q{};
    std::memcpy(&q, r.in, sizeof q);
    std::u16string name, description;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      DWORD index = 0;
      bool found = false;
      for (const Entry &e : d.adapters_) {
        if (!e.info.bound) continue;
        // Only bound adapters are numbered. With A and C bound and B unbound, index 1 is C;
        // binding B later makes index 1 B and moves C to 2.
        if (index++ == q.BindingIndex) {
          name = e.info.name;
          description = e.info.description;
          found = true;
          break;
        }
      }
      if (!found) return Fail(ERROR_NO_MORE_ITEMS);
    }
    // Lengths are in bytes and include the terminator: a four-character name takes (4 + 1) * 2 =
    // 10.
    const DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
    const DWORD descrBytes = static_cast<DWORD>((description.size() + 1) * sizeof(char16_t));
    const DWORD total = sizeof q + nameBytes + descrBytes;
    if (r.outSize < total) return Fail(ERROR_INSUFFICIENT_BUFFER);
    proto::NDISUIO_QUERY_BINDING a{};
    a.BindingIndex = q.BindingIndex;
    // Offsets count from the start of the output buffer: structure, name, then description,
    // without gaps.
    a.DeviceNameOffset = sizeof q;
    a.DeviceNameLength = nameBytes;
    a.DeviceDescrOffset = sizeof q + nameBytes;
    a.DeviceDescrLength = descrBytes;
    std::memset(r.out, 0, total);
    std::memcpy(r.out, &a, sizeof a);
    std::memcpy(r.out + a.DeviceNameOffset, name.c_str(), nameBytes);
    std::memcpy(r.out + a.DeviceDescrOffset, description.c_str(), descrBytes);
    *r.returned = total;
    return TRUE;
  }

  // The request arrives in the output buffer: Size and the name pointer are read from there before
  // the answer overwrites them.
  static BOOL Statistics(Self &d, IoRequest &r) {
    proto::NIC_STATISTICS s{};
    std::memcpy(&s, r.out, sizeof s);
    if (s.Size != sizeof s) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = 0;
    std::optional<AdapterInfo> a = d.BoundAdapter(s.ptcDeviceName, &error);
    if (!a) return Fail(error);
    // Saved because the next line clears the structure; the caller gets its own pointer back.
    const vsl::proto::DevicePtr name = s.ptcDeviceName;
    s = proto::NIC_STATISTICS{};
    s.Size = sizeof s;
    s.ptcDeviceName = name;
    s.DeviceState = proto::kDeviceStateConnected;
    s.MediaState = a->connected ? proto::kMediaStateConnected : proto::kMediaStateDisconnected;
    s.PhysicalMediaType = a->wireless ? proto::kPhysicalMediumWirelessLan : proto::kPhysicalMediumUnspecified;
    s.LinkSpeed = a->linkSpeed / 100;
    s.PacketsSent = a->counters.sentOk;
    s.PacketsReceived = a->counters.receivedOk;
    s.PacketsReceiveErrors = a->counters.receiveErrors;
    s.PacketsSendErrors = a->counters.sendErrors;
    std::memcpy(r.out, &s, sizeof s);
    *r.returned = sizeof s;
    return TRUE;
  }

  // An open has at most one registration: a second request replaces its queue and its type mask
  // instead of adding to them.
  static BOOL RequestNotification(Self &d, IoRequest &r) {
    proto::NDISUIO_REQUEST_NOTIFICATION q{};
    std::memcpy(&q, r.in, sizeof q);
    MSGQUEUEOPTIONS o{};
    o.dwSize = sizeof o;
    o.bReadAccess = FALSE;
    // Our own end of the caller's queue: the caller may close its handle.
    HANDLE end = OpenMsgQueue(GetCurrentProcess(), proto::QueueFromField(q.hMsgQueue), &o);
    if (end == nullptr) return Fail(ERROR_INVALID_HANDLE);
    HANDLE replaced = nullptr;
    {
      std::lock_guard<std::mutex> lk(d.mu_);
      auto it = std::find_if(d.registrations_.begin(), d.registrations_.end(), [&](const Registration &g) {
        return g.open == &r.open;
      });
      if (it != d.registrations_.end()) {
        replaced = it->queue;
        it->queue = end;
        it->types = q.dwNotificationTypes;
      } else {
        d.registrations_.push_back(Registration{&r.open, end, q.dwNotificationTypes});
      }
    }
    // Nothing can still be writing to the old end: Post writes under mu_, and the entry was
    // switched under it.
    if (replaced != nullptr) CloseMsgQueue(replaced);
    return TRUE;
  }

  // Succeeds even if this open has no registration.
  static BOOL CancelNotification(Self &d, IoRequest &r) {
    d.Cancel(&r.open);
    return TRUE;
  }

  // Entries are erased under the lock and their queues closed after it, when Post can no longer
  // find them.
  void Cancel(const OpenContext *open) {
    std::vector<HANDLE> ends;
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (it->open == open) {
          ends.push_back(it->queue);
          it = registrations_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (HANDLE h : ends) CloseMsgQueue(h);
  }

  // Must be called without mu_ held, as it locks it itself.
  void Post(const std::u16string &name, DWORD type) {
    proto::NDISUIO_DEVICE_NOTIFICATION n{};
    n.dwNotificationType = type;
    // Leaves room for one character, so the zeroed structure always ends the name with a
    // terminator.
    const std::size_t chars = std::min<std::size_t>(name.size(), proto::kMaxDeviceNameChars - 1);
    std::memcpy(n.ptcDeviceName, name.data(), chars * sizeof(char16_t));
    // Writing never waits, so the lock can be held: a registration cannot
    // be cancelled (and its end closed) while it is written to.
    std::lock_guard<std::mutex> lk(mu_);
    for (const Registration &g : registrations_) {
      // A queue matches if it shares any bit with the type: mask 5 takes type 4 and skips type 2.
      if ((g.types & type) == 0) continue;
      // The zero timeout makes a full queue refuse at once; that message counts as dropped and is
      // not retried.
      if (WriteMsgQueue(g.queue, &n, sizeof n, 0, 0))
        ++posted_;
      else
        ++dropped_;
    }
  }

  // Guards everything below; mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  // The order matters: QueryBinding numbers the bound adapters by it.
  std::vector<Entry> adapters_;
  std::vector<Registration> registrations_;
  uint64_t posted_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace

// A profile without adapters is a success and adds no driver; false means bad entries or a driver
// the terminal refused.
bool MakeNdisuioDriver(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("adapter")) return true;  // a terminal without network adapters
  std::vector<AdapterInfo> adapters;
  if (!ndisuio::ReadAdapters(terminal.profile(), &adapters, error)) return false;
  return terminal.AddDriver(std::make_unique<NdisuioDriver>(std::move(adapters)), error);
}

}  // namespace vslemu
