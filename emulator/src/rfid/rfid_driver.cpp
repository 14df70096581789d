// The emulated RFID readers: one stream driver per reader of [rfid], all
// over one set of tags. A tag is in the field of at most one reader; tag
// memory and lock bits are kept in the terminal folder (rfid-tags.txt) and
// written whole after every change, so a written tag keeps its data across
// restarts, as a physical tag does.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "profile/profile_toml.h"
#include "rfid/rfid_config.h"
#include "terminal/drivers.h"
#include "vslemu/driver.h"
#include "vslemu/rfid.h"
#include "vslemu/terminal.h"
#include "vslemu/text.h"
#include "vslhost/folder.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslhost/windows.h"

namespace vslemu {

namespace {

namespace proto = vsl::proto::rfid;
using rfid::PaddedTagId;
using rfid::ReaderConfig;
using rfid::RfidConfig;

constexpr DWORD kErrorNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr DWORD kErrorTagGone = 1168;       // ERROR_NOT_FOUND

using TagKey = std::vector<uint8_t>;  // 32 bytes

// The handlers index `data` and `locked` by block number after checking it against `blocks` alone,
// so both vectors must keep the sizes MakeTag gives them.
struct Tag {
  uint32_t type = 1;
  uint32_t blocks = 0;
  uint32_t blockSize = 0;
  std::vector<uint8_t> data;  // blocks x blockSize
  std::vector<bool> locked;
  // Full name of the reader whose field holds the tag, empty for none. Being a single name, it
  // keeps a tag out of two fields at once.
  std::u16string field;
};

// A tag of a checked definition (rfid::CheckTag).
Tag MakeTag(const RfidTagDefinition &definition) {
  Tag tag;
  tag.type = definition.type;
  tag.blocks = definition.blocks;
  tag.blockSize = definition.blockSize;
  // Filled with zeros first, so data shorter than the tag leaves the rest zero: 2 blocks of 4 with
  // data 01 become 01 and seven zero bytes.
  tag.data.assign(std::size_t{definition.blocks} * definition.blockSize, 0);
  std::copy(definition.data.begin(), definition.data.end(), tag.data.begin());
  tag.locked.assign(definition.blocks, false);
  for (uint32_t b : definition.locked) tag.locked[b] = true;
  return tag;
}

// One reader's changing state. A null `window` means trigger reports are off; `press` and
// `release` matter only while it is set.
struct ReaderState {
  ReaderConfig config;
  bool attached = true;
  HWND window = nullptr;
  DWORD press = proto::RFID_MSG_TRIGGER_PRESS;
  DWORD release = proto::RFID_MSG_TRIGGER_RELEASE;
  // Only compared with the handle being closed, not followed.
  const OpenContext *registeredBy = nullptr;
};

// The first digit in the name, so 1 for "RFD1:"; it goes out in the identify record and with the
// trigger messages.
uint32_t UnitOf(const std::u16string &name) {
  for (char16_t c : name)
    if (c >= u'0' && c <= u'9') return static_cast<uint32_t>(c - u'0');
  return 0;
}

// The one state behind all reader drivers, which share it by shared_ptr. `mu_` guards the tags and
// the reader states, and methods whose names end in Locked expect the caller to hold it. The
// control half reports failure through `error`, the request half through the last error and FALSE.
class RfidWorld final : public RfidHardware, public std::enable_shared_from_this<RfidWorld> {
 public:
  RfidWorld(const RfidConfig &config, std::string folder) : folder_(std::move(folder)) {
    // Readers go in before tags: a tag without a reader takes the first one, and ParseRfid refuses
    // a config without any. LoadTags comes last because it lays the stored tags over these. No
    // lock is needed, as nobody else has the object yet.
    for (const auto &r : config.readers) readers_.push_back(ReaderState{r});
    for (const auto &t : config.tags) {
      Tag tag = MakeTag(t.definition);
      if (t.inField) tag.field = t.reader.empty() ? readers_.front().config.name : t.reader;
      tags_[PaddedTagId(t.definition.id)] = std::move(tag);
    }
    LoadTags();
  }

  // --- control ---------------------------------------------------------------------

  bool AddTag(const RfidTagDefinition &definition, std::string *error) override {
    std::string why;
    if (!rfid::CheckTag(definition, &why)) return Refuse(error, why);
    std::lock_guard<std::mutex> lk(mu_);
    const TagKey key = PaddedTagId(definition.id);
    if (tags_.count(key) != 0) return Refuse(error, "tag " + HexBytes(definition.id) + " exists already");
    // Counts the new tag before comparing, so the limit holds after the insertion. Summing `data`
    // sizes gives blocks times block size for each tag.
    std::size_t memory = std::size_t{definition.blocks} * definition.blockSize;
    for (const auto &[k, t] : tags_) memory += t.data.size();
    if (tags_.size() >= rfid::kMaxTags || memory > rfid::kMaxTagMemory)
      return Refuse(error, "the terminal keeps at most 64 tags of 256 KiB together");
    // The new tag has an empty `field`, so no reader sees it until EnterField.
    tags_[key] = MakeTag(definition);
    SaveLocked();
    return true;
  }

  bool RemoveTag(const std::vector<uint8_t> &id, std::string *error) override {
    std::lock_guard<std::mutex> lk(mu_);
    if (tags_.erase(PaddedTagId(id)) == 0) return Refuse(error, "no tag " + HexBytes(id));
    SaveLocked();
    return true;
  }

  bool EnterField(const std::vector<uint8_t> &id, const std::u16string &reader, std::string *error) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = tags_.find(PaddedTagId(id));
    if (it == tags_.end()) return Refuse(error, "no tag " + HexBytes(id));
    const ReaderState *r = FindLocked(reader);
    if (r == nullptr) return Refuse(error, "no reader " + Utf16ToUtf8(reader));
    // Stores the found reader's name, not the argument, which may be empty for the first reader;
    // Scan and InFieldLocked compare with the full name. Setting it also takes the tag out of any
    // other field. Nothing is saved, as the tag file holds no fields.
    it->second.field = r->config.name;
    return true;
  }

  bool LeaveField(const std::vector<uint8_t> &id, std::string *error) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = tags_.find(PaddedTagId(id));
    if (it == tags_.end()) return Refuse(error, "no tag " + HexBytes(id));
    it->second.field.clear();
    return true;
  }

  bool Attach(const std::u16string &reader, bool attached, std::string *error) override {
    std::u16string name;
    {
      // The lock covers only the state change. It is released before the announcement, so requests
      // do not wait for the device manager.
      std::lock_guard<std::mutex> lk(mu_);
      ReaderState *r = FindLocked(reader);
      if (r == nullptr) return Refuse(error, "no reader " + Utf16ToUtf8(reader));
      // Already in the wanted state: a second announcement would tell listeners of a change that
      // did not happen.
      if (r->attached == attached) return true;
      r->attached = attached;
      // Detaching ends the trigger reports for good; after attaching again, a program has to
      // register its window anew.
      if (!attached) r->window = nullptr;
      name = r->config.name;
    }
    if (!AdvertiseInterface(&proto::RFID_READER_CLASS, name.c_str(), attached ? TRUE : FALSE))
      return Refuse(error, "the device manager refused the announcement");
    return true;
  }

  bool Trigger(const std::u16string &reader, bool press, std::string *error) override {
    std::lock_guard<std::mutex> lk(mu_);
    const ReaderState *r = FindLocked(reader);
    if (r == nullptr) return Refuse(error, "no reader " + Utf16ToUtf8(reader));
    if (r->window == nullptr) return Refuse(error, Utf16ToUtf8(r->config.name) + " reports its trigger to no window");
    // Posting waits for nothing, so it is safe under the lock.
    if (!PostMessageW(r->window, press ? r->press : r->release, UnitOf(r->config.name), 0))
      return Refuse(error, "the window is gone");
    return true;
  }

  std::vector<RfidReaderInfo> Readers() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<RfidReaderInfo> out;
    for (const auto &r : readers_)
      out.push_back(RfidReaderInfo{r.config.name, r.config.manufacturer, r.config.major, r.config.minor, r.config.types,
                                   r.attached, r.window});
    return out;
  }

  std::vector<RfidTagInfo> Tags() const override {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<RfidTagInfo> out;
    for (const auto &[key, t] : tags_) {
      // The identifier reported is the padded 32-byte key, not the shorter form the tag may have
      // been defined with. Lock bits become ascending block numbers.
      RfidTagInfo info{key, t.type, t.blocks, t.blockSize, t.data, {}, t.field};
      for (uint32_t b = 0; b < t.blocks; ++b)
        if (t.locked[b]) info.locked.push_back(b);
      out.push_back(std::move(info));
    }
    return out;
  }

  // Returned without the lock: after the constructor no reader is added or removed and no `config`
  // changes. The other fields of a ReaderState do need the lock.
  const std::vector<ReaderState> &ReaderList() const { return readers_; }

  // --- requests --------------------------------------------------------------------

  BOOL Identify(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!AttachedLocked(reader)) return EmulatedDriver::Fail(kErrorNotConnected);
    // Built in a zeroed local and copied bytewise, because the caller's buffer need not be
    // aligned. Its size is not tested here: the entry in Requests() has to list at least what is
    // copied.
    proto::RFID_READER_RECORD record{};
    record.reserved = UnitOf(reader);
    std::memcpy(r.out, &record, sizeof record);
    *r.returned = sizeof record;
    return TRUE;
  }

  BOOL Information(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    const ReaderState *s = FindLocked(reader);
    if (s == nullptr || !s->attached) return EmulatedDriver::Fail(kErrorNotConnected);
    proto::RFID_READER_INFO info{};
    const auto &m = s->config.manufacturer;
    // A shorter name is followed by the zeros of the cleared record.
    std::copy_n(m.begin(), std::min<std::size_t>(m.size(), proto::kManufacturerChars), info.manufacturer);
    info.majorVersion = s->config.major;
    info.minorVersion = s->config.minor;
    std::memcpy(r.out, &info, sizeof info);
    *r.returned = sizeof info;
    return TRUE;
  }

  BOOL TagTypes(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    const ReaderState *s = FindLocked(reader);
    if (s == nullptr || !s->attached) return EmulatedDriver::Fail(kErrorNotConnected);
    DWORD capacity = 0;
    // The input buffer works both ways: it brings the caller's capacity and takes back the count.
    std::memcpy(&capacity, r.in, sizeof capacity);
    // A capacity of 10, 30 bytes of output and the types {1, 3} give 2. A buffer that is too small
    // shortens the list without an error.
    const DWORD n = std::min<DWORD>({capacity, r.outSize, static_cast<DWORD>(s->config.types.size())});
    // With nothing to copy, the output pointer may be null, which memcpy does not allow even for a
    // length of 0.
    if (n > 0) std::memcpy(r.out, s->config.types.data(), n);
    std::memcpy(r.in, &n, sizeof n);
    *r.returned = n;
    return TRUE;
  }

  BOOL Scan(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!AttachedLocked(reader)) return EmulatedDriver::Fail(kErrorNotConnected);
    DWORD capacity = 0;
    std::memcpy(&capacity, r.in, sizeof capacity);
    // Only whole identifiers count: 100 bytes of output hold 3 of 32 bytes.
    capacity = std::min<DWORD>(capacity, r.outSize / proto::kTagIdBytes);
    DWORD n = 0;
    // The map is sorted by identifier, so tags come out in that order and not as they entered the
    // field. Those beyond the capacity are dropped without an error.
    for (const auto &[key, t] : tags_) {
      if (t.field != reader) continue;
      if (n == capacity) break;
      std::memcpy(r.out + std::size_t{n} * proto::kTagIdBytes, key.data(), proto::kTagIdBytes);
      ++n;
    }
    // Stored before the failure below, so a caller that finds no tag also reads a count of 0.
    std::memcpy(r.in, &n, sizeof n);
    if (n == 0) return EmulatedDriver::Fail(proto::kErrorNoTag);
    *r.returned = n * proto::kTagIdBytes;
    return TRUE;
  }

  BOOL Layout(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    // The last error is already set when this gives null, here and in the block requests.
    Tag *t = InFieldLocked(reader, r.in);
    if (t == nullptr) return FALSE;
    const proto::RFID_BLOCK_LAYOUT layout{t->blocks, t->blockSize};
    std::memcpy(r.out, &layout, sizeof layout);
    *r.returned = sizeof layout;
    return TRUE;
  }

  BOOL ReadBlock(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    proto::RFID_READ_BLOCK in{};
    std::memcpy(&in, r.in, sizeof in);
    Tag *t = BlockLocked(reader, r);
    if (t == nullptr) return FALSE;
    // The block size differs from tag to tag, so the request table cannot demand it and the test
    // has to be here.
    if (r.outSize < t->blockSize) return EmulatedDriver::Fail(ERROR_INSUFFICIENT_BUFFER);
    // Block 2 of a tag with 4-byte blocks starts at byte 8.
    std::memcpy(r.out, t->data.data() + std::size_t{in.block} * t->blockSize, t->blockSize);
    // The lock state goes back inside the request record, and only when asked for; the other
    // fields are returned as they came.
    if (in.wantLockState != 0) {
      in.lockState = t->locked[in.block] ? 1 : 0;
      std::memcpy(r.in, &in, sizeof in);
    }
    *r.returned = t->blockSize;
    return TRUE;
  }

  BOOL WriteBlock(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    proto::RFID_BLOCK_REF in{};
    std::memcpy(&in, r.in, sizeof in);
    Tag *t = BlockLocked(reader, r);
    if (t == nullptr) return FALSE;
    // For a write the output buffer is the source: it carries the new block. Bytes beyond the
    // block size are ignored.
    if (r.outSize < t->blockSize) return EmulatedDriver::Fail(ERROR_INVALID_PARAMETER);
    // Tested before the copy, so a refused write changes nothing.
    if (t->locked[in.block]) return EmulatedDriver::Fail(ERROR_ACCESS_DENIED);
    std::memcpy(t->data.data() + std::size_t{in.block} * t->blockSize, r.out, t->blockSize);
    // Saved under the lock, so files are written in the order of the changes. A failed save is
    // only logged and the write still succeeds, with the data in memory.
    SaveLocked();
    return TRUE;
  }

  BOOL LockBlock(const std::u16string &reader, IoRequest &r) {
    std::lock_guard<std::mutex> lk(mu_);
    proto::RFID_BLOCK_REF in{};
    std::memcpy(&in, r.in, sizeof in);
    Tag *t = BlockLocked(reader, r);
    if (t == nullptr) return FALSE;
    // No request clears the bit again. Locking a locked block succeeds and just saves once more.
    t->locked[in.block] = true;
    SaveLocked();
    return TRUE;
  }

  BOOL StartTrigger(const std::u16string &reader, const OpenContext &open, IoRequest &r) {
    proto::RFID_TRIGGER in{};
    std::memcpy(&in, r.in, sizeof in);
    // The record carries the window handle as an integer.
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(in.window));
    if (!IsWindow(window)) return EmulatedDriver::Fail(ERROR_INVALID_WINDOW_HANDLE);
    std::lock_guard<std::mutex> lk(mu_);
    ReaderState *s = FindLocked(reader);
    if (s == nullptr || !s->attached) return EmulatedDriver::Fail(kErrorNotConnected);
    // A reader reports to one window: a new registration replaces the earlier one, whichever
    // handle made it.
    s->window = window;
    s->press = in.pressMessage;
    s->release = in.releaseMessage;
    s->registeredBy = &open;
    return TRUE;
  }

  BOOL StopTrigger(const std::u16string &reader) {
    std::lock_guard<std::mutex> lk(mu_);
    // Succeeds without a registration too, and does not ask which handle made it.
    if (ReaderState *s = FindLocked(reader)) {
      s->window = nullptr;
      s->registeredBy = nullptr;
    }
    return TRUE;
  }

  // A reader going away with its terminal is no longer announced.
  void Withdraw(const std::u16string &reader) {
    bool attached = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Taking and clearing `attached` in one locked step means a reader already detached through
      // Attach is not withdrawn a second time.
      if (ReaderState *s = FindLocked(reader)) {
        attached = s->attached;
        s->attached = false;
        s->window = nullptr;
      }
    }
    if (attached) AdvertiseInterface(&proto::RFID_READER_CLASS, reader.c_str(), FALSE);
  }

  // The reports end with the handle that asked for them.
  void Closed(const std::u16string &reader, const OpenContext &open) {
    std::lock_guard<std::mutex> lk(mu_);
    // If handle A registers and then B does, closing A leaves B's registration in place.
    if (ReaderState *s = FindLocked(reader); s != nullptr && s->registeredBy == &open) {
      s->window = nullptr;
      s->registeredBy = nullptr;
    }
  }

 private:
  static bool Refuse(std::string *error, const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  }

  // An empty name means the first reader. The pointer stays valid after the lock is released,
  // since `readers_` keeps its elements, but what it points to may only be used under the lock.
  ReaderState *FindLocked(const std::u16string &name) {
    if (readers_.empty()) return nullptr;
    if (name.empty()) return &readers_.front();
    for (auto &r : readers_)
      if (r.config.name == name) return &r;
    return nullptr;
  }
  const ReaderState *FindLocked(const std::u16string &name) const {
    // The lookup changes nothing, so dropping const here only saves a second copy of the loop.
    return const_cast<RfidWorld *>(this)->FindLocked(name);
  }
  bool AttachedLocked(const std::u16string &name) const {
    const ReaderState *s = FindLocked(name);
    return s != nullptr && s->attached;
  }

  // The tag the request names, when it is in this reader's field.
  Tag *InFieldLocked(const std::u16string &reader, const BYTE *id) {
    if (!AttachedLocked(reader)) {
      SetLastError(kErrorNotConnected);
      return nullptr;
    }
    // The request must carry the identifier padded to its full 32 bytes, the form the map is keyed
    // by.
    auto it = tags_.find(TagKey(id, id + proto::kTagIdBytes));
    // An unknown tag and one outside this reader's field get the same error, so a caller cannot
    // tell them apart.
    if (it == tags_.end() || it->second.field != reader) {
      SetLastError(kErrorTagGone);
      return nullptr;
    }
    return &it->second;
  }

  // The tag a block request names, when the block is one of its own: every
  // block record has the block number after the identifier.
  Tag *BlockLocked(const std::u16string &reader, const IoRequest &r) {
    Tag *t = InFieldLocked(reader, r.in);
    if (t == nullptr) return nullptr;
    DWORD block = 0;
    // Read by offset and memcpy, which works for any block record without knowing its type or
    // alignment.
    std::memcpy(&block, r.in + offsetof(proto::RFID_BLOCK_REF, block), sizeof block);
    if (block >= t->blocks) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return t;
  }

  // The tag file is read once, at start; its tags replace the profile's of
  // the same identifier, since they hold what was written since.
  void LoadTags() {
    // Without a folder nothing is loaded or saved, and the tags last as long as this object.
    if (folder_.empty()) return;
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err)) return;
    std::string text;
    const auto read = dir.Read(rfid::kTagFile, vslhost::folder::MaxBytes(vslhost::folder::Kind::Settings), &text, &err);
    if (read != vslhost::folder::ReadResult::Ok) {
      // A missing file is the normal first start and is not logged.
      if (read != vslhost::folder::ReadResult::Missing) NKDbgPrintfW(u"RFID: %hs; the tags start from the profile\r\n", err.text.c_str());
      return;
    }
    std::vector<std::string> problems;
    std::vector<RfidTagDefinition> stored = rfid::ParseTagFile(text, &problems);
    for (const auto &p : problems) NKDbgPrintfW(u"RFID: %hs: %hs\r\n", rfid::kTagFile, p.c_str());
    std::size_t memory = 0;
    for (const auto &[key, t] : tags_) memory += t.data.size();
    for (const auto &definition : stored) {
      const TagKey key = PaddedTagId(definition.id);
      const auto old = tags_.find(key);
      // The total if this tag takes the place of its old self: 200 KiB with an 8 KiB tag replaced
      // by one of 16 KiB gives 208. The old size is part of `memory`, so the subtraction cannot go
      // below zero.
      const std::size_t after = memory - (old != tags_.end() ? old->second.data.size() : 0) +
                                std::size_t{definition.blocks} * definition.blockSize;
      // The tag count limits new identifiers only, since a replacement leaves it unchanged.
      if ((old == tags_.end() && tags_.size() >= rfid::kMaxTags) || after > rfid::kMaxTagMemory) {
        NKDbgPrintfW(u"RFID: %hs: more tags than the terminal keeps; one left out\r\n", rfid::kTagFile);
        continue;
      }
      memory = after;
      Tag tag = MakeTag(definition);
      // The file does not say where a tag is, so the profile's field is carried over. A tag known
      // only from the file starts in no field.
      if (auto it = tags_.find(key); it != tags_.end()) tag.field = it->second.field;
      tags_[key] = std::move(tag);
    }
  }

  // Written whole after every change, as a tag keeps what it was told.
  void SaveLocked() const {
    if (folder_.empty()) return;
    std::vector<RfidTagDefinition> definitions;
    for (const auto &[key, t] : tags_) {
      // The padded key is written as the identifier; PaddedTagId leaves it unchanged on loading,
      // so it meets the profile's tag again.
      RfidTagDefinition definition{key, t.type, t.blocks, t.blockSize, t.data, {}};
      for (uint32_t b = 0; b < t.blocks; ++b)
        if (t.locked[b]) definition.locked.push_back(b);
      definitions.push_back(std::move(definition));
    }
    vslhost::folder::Dir dir;
    vslhost::folder::Error err;
    // A failure is logged and nothing is undone: memory stays ahead of the file until a later save
    // succeeds.
    if (!vslhost::folder::Dir::OpenTerminal(folder_, false, &dir, &err) ||
        !dir.Write(rfid::kTagFile, rfid::FormatTagFile(definitions), 0600, &err))
      NKDbgPrintfW(u"RFID: cannot keep the tags: %hs\r\n", err.text.c_str());
  }

  const std::string folder_;
  mutable std::mutex mu_;
  std::vector<ReaderState> readers_;
  std::map<TagKey, Tag> tags_;
};

struct Installed {
  std::mutex mu;
  // Weak, so this entry does not keep the state alive: once the drivers and other holders are
  // gone, Installed() gives null.
  std::weak_ptr<RfidWorld> world;
};
Installed &InstalledWorld() {
  static auto *s = new Installed;  // never destroyed: drivers may stop while the process exits
  return *s;
}

// Holds no state of its own: each request goes to the shared world together with this driver's
// stream name.
class RfidReaderDriver final : public EmulatedDriver {
 public:
  RfidReaderDriver(std::u16string name, std::shared_ptr<RfidWorld> world)
      : EmulatedDriver(std::move(name)), world_(std::move(world)) {}
  ~RfidReaderDriver() override {
    // Called here and not left to the base: in the base destructor virtual calls no longer reach
    // this class and `world_` is gone. The reader is withdrawn only after that.
    Deactivate();
    world_->Withdraw(streamName());
  }

 protected:
  BOOL IoControl(OpenContext &open, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The const is dropped because several handlers write counts or the lock state back into the
    // input buffer.
    IoRequest r{open, code, const_cast<BYTE *>(in), inSize, out, outSize, returned};
    return Dispatch<RfidReaderDriver>(*this, Requests(), RequestErrors{ERROR_INVALID_PARAMETER, ERROR_INSUFFICIENT_BUFFER,
                                                                        ERROR_NOT_SUPPORTED},
                                      r);
  }
  void OnClose(OpenContext &open) override { world_->Closed(streamName(), open); }

 private:
  // With the handler as a template argument, each instance is a plain function that fits the
  // table. Start needs the open handle as well and Stop takes no request, so they have wrappers of
  // their own.
  template <BOOL (RfidWorld::*Handler)(const std::u16string &, IoRequest &)>
  static BOOL Call(RfidReaderDriver &d, IoRequest &r) {
    return ((*d.world_).*Handler)(d.streamName(), r);
  }
  static BOOL Start(RfidReaderDriver &d, IoRequest &r) { return d.world_->StartTrigger(d.streamName(), r.open, r); }
  static BOOL Stop(RfidReaderDriver &d, IoRequest &) { return d.world_->StopTrigger(d.streamName()); }

  static std::span<const Request<RfidReaderDriver>> Requests() {
    using W = RfidWorld;
    constexpr DWORD kId = proto::kTagIdBytes;
    // Handlers copy fixed records without testing sizes, so the sizes here must match what they
    // copy. Block reads and writes list 1 because the real size depends on the tag; the handlers
    // test it.
    static const Request<RfidReaderDriver> kRequests[] = {
        {proto::IOCTL_RFID_IDENTIFY, {0, false, sizeof(proto::RFID_READER_RECORD)}, &Call<&W::Identify>},
        {proto::IOCTL_RFID_GET_INFORMATION, {0, false, sizeof(proto::RFID_READER_INFO)}, &Call<&W::Information>},
        {proto::IOCTL_RFID_GET_TAG_TYPES, {4, true, 0}, &Call<&W::TagTypes>},
        {proto::IOCTL_RFID_SCAN, {4, true, 0}, &Call<&W::Scan>},
        {proto::IOCTL_RFID_GET_BLOCK_INFO, {kId, true, sizeof(proto::RFID_BLOCK_LAYOUT)}, &Call<&W::Layout>},
        {proto::IOCTL_RFID_READ_BLOCK, {sizeof(proto::RFID_READ_BLOCK), true, 1}, &Call<&W::ReadBlock>},
        {proto::IOCTL_RFID_WRITE_BLOCK, {sizeof(proto::RFID_BLOCK_REF), true, 1}, &Call<&W::WriteBlock>},
        {proto::IOCTL_RFID_LOCK_BLOCK, {sizeof(proto::RFID_BLOCK_REF), true, 0}, &Call<&W::LockBlock>},
        {proto::IOCTL_RFID_START_TRIGGER, {sizeof(proto::RFID_TRIGGER), true, 0}, &Start},
        {proto::IOCTL_RFID_STOP_TRIGGER, {0, false, 0}, &Stop},
    };
    return kRequests;
  }

  std::shared_ptr<RfidWorld> world_;
};

// A terminal with readers ships with RFID switched on, as its image would.
void SeedEnableSwitch() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\VantorSolvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  DWORD type = 0, size = 0;
  // Asks only whether the value exists. One that is there stays as it is, even 0, so switching
  // RFID off outlasts a restart.
  if (RegQueryValueExW(key, u"RfidEnabled", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    const DWORD one = 1;
    RegSetValueExW(key, u"RfidEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof one);
  }
  RegCloseKey(key);
}

}  // namespace

RfidHardware::~RfidHardware() = default;

std::shared_ptr<RfidHardware> RfidHardware::Installed() {
  if (CurrentTerminal() == nullptr) return nullptr;
  std::lock_guard<std::mutex> lk(InstalledWorld().mu);
  // The caller shares ownership, so the object stays alive while it is being used, even if the
  // terminal stops meanwhile.
  return InstalledWorld().world.lock();
}

void ReadRfidSection(const toml::table &section, ProfileDiagnostics &diag, DriverSections &) {
  // Run for its diagnostics alone; MakeRfidDrivers parses the section again for the values.
  RfidConfig ignored;
  rfid::ParseRfid(section, diag, &ignored);
}

bool MakeRfidDrivers(Terminal &terminal, std::string *error) {
  if (!terminal.profile().HasSection("rfid")) return true;  // a terminal without an RFID reader
  const toml::table *section = ProfileDocument(terminal.profile()).get_as<toml::table>("rfid");
  if (section == nullptr) return true;
  RfidConfig config;
  ProfileDiagnostics diag;
  diag.file = terminal.profile().source();
  if (!rfid::ParseRfid(*section, diag, &config)) {
    // There is a first error whenever ParseRfid returns false, as it fails only when it has added
    // one.
    if (error != nullptr) *error = diag.errors.front();
    return false;
  }
  SeedEnableSwitch();
  auto world = std::make_shared<RfidWorld>(config, terminal.folder());
  for (const auto &reader : world->ReaderList()) {
    // Each driver is added before its reader is announced, so a listener that reacts at once finds
    // the stream there.
    if (!terminal.AddDriver(std::make_unique<RfidReaderDriver>(reader.config.name, world), error)) return false;
    if (!AdvertiseInterface(&proto::RFID_READER_CLASS, reader.config.name.c_str(), TRUE)) {
      if (error != nullptr) *error = Utf16ToUtf8(reader.config.name) + ": cannot be announced";
      return false;
    }
  }
  // Published last, so Installed() does not hand out a world whose readers are only partly set up.
  std::lock_guard<std::mutex> lk(InstalledWorld().mu);
  InstalledWorld().world = world;
  return true;
}

}  // namespace vslemu
