// The emulated trigger driver through the real device manager: the requests
// of the trigger protocol as raw records, routing of presses to consumers by
// queue and by named events, published records, and the control commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "vslemu/control.h"
#include "vslemu/trigger.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;
using vslemu::TriggerHardware;

// Three sources for three situations: 0x1 has a name and takes the global time of 500, 0x2 has
// neither name nor time of its own, 0x170 has both. Tests index Sources() in this order, so [0] is
// 0x1 and [1] is 0x2.
constexpr char kProfile[] = R"toml(
[terminal]
model = "T1"

[trigger]
double_click_time = 500

[[trigger.source]]
id = 0x1
name = "Scan"

[[trigger.source]]
id = 0x2

[[trigger.source]]
id = 0x170
name = "F1"
double_click_time = 300
)toml";

// Must stay out of the profile above: the tests expect requests and presses that name it to be
// turned down.
constexpr DWORD kUnknownSource = 0x99;

// The limits come from the protocol header, so a test's end of a queue asks for the same depth and
// record size as the protocol sets. MSGQUEUE_ALLOW_BROKEN lets one end work while the other is not
// open, so a test may open its reader before the consumer is registered.
MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = proto::kQueueMaxMessages;
  o.cbMaxMessage = proto::kQueueMessageSize;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// A queue end or kernel handle closed at the end of the test.
struct Queue {
  // Opens the queue of that name or creates it; read picks the end. A failure leaves h null, which
  // the tests check where it matters.
  explicit Queue(const std::u16string &name, bool read) {
    MSGQUEUEOPTIONS o = QueueOptions(read);
    h = CreateMsgQueue(name.c_str(), &o);
  }
  ~Queue() {
    if (h != nullptr) CloseMsgQueue(h);
  }
  // A copy would close the same handle a second time.
  Queue(const Queue &) = delete;
  Queue &operator=(const Queue &) = delete;
  HANDLE h = nullptr;
};

struct Event {
  // Takes over the handle, which may be null if opening failed; the destructor copes with that,
  // and tests assert on h before they wait.
  explicit Event(HANDLE handle) : h(handle) {}
  ~Event() {
    if (h != nullptr) CloseHandle(h);
  }
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;
  // The zero timeout only polls. A wait leaves a manual-reset event as it is but resets an
  // auto-reset one, where asking would also use up the signal.
  bool Signalled() const { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
  HANDLE h;
};

// Reads one record without waiting; size 0 when the queue is empty.
proto::TGR_EVENT_RECORD ReadRecord(HANDLE queue, DWORD *bytes = nullptr) {
  proto::TGR_EVENT_RECORD r{};
  DWORD got = 0;
  DWORD flags = 0;
  // Clearing after a failure keeps a partly filled record from passing for an event. The zero
  // timeout makes the read return at once.
  if (!ReadMsgQueue(queue, &r, sizeof r, &got, 0, &flags)) r = {};
  if (bytes != nullptr) *bytes = got;
  return r;
}

DWORD Pending(HANDLE queue) {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // The failure value differs from 0, so a query that went wrong can't satisfy a test that expects
  // an empty queue.
  return GetMsgQueueInfo(queue, &info) ? info.dwCurrentMessages : 0xFFFFFFFFu;
}

// The driver's requests as a client sends them, record by record.
class Tgr {
 public:
  // Share mode 3 asks for shared reading and writing. More than one Tgr can be open at a time: the
  // threaded test opens its own beside the fixture's.
  Tgr() { h_ = CreateFileW(u"TGR1:", GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr); }
  ~Tgr() {
    if (open()) CloseHandle(h_);
  }
  Tgr(const Tgr &) = delete;
  Tgr &operator=(const Tgr &) = delete;
  // Both values mean no device: null is the member's initial value, INVALID_HANDLE_VALUE is what
  // CreateFileW returns on failure.
  bool open() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return h_; }

  // Every typed request goes through here. Two kinds of failure are kept apart: a failed device
  // call adds a test failure and returns 0xFFFFFFFF, while a refusal by the protocol comes back as
  // out.status. The input is not const because some requests answer in it.
  template <class In, class Out>
  DWORD Ask(DWORD code, In &in, Out &out) {
    // The driver checks this field as well and refuses the request if it is wrong.
    out.size = sizeof out;
    // A marker that must be overwritten: were it left in place, the caller's comparison with a
    // real status would fail.
    out.status = 0xDEAD;
    DWORD returned = 0;
    if (!DeviceIoControl(h_, code, &in, sizeof in, &out, sizeof out, &returned, nullptr)) {
      ADD_FAILURE() << "request " << std::hex << code << " failed: " << std::dec << GetLastError();
      return 0xFFFFFFFFu;
    }
    // The answer must be whole: the byte count of the call and the record's own size field both
    // have to match the structure.
    EXPECT_EQ(returned, sizeof out);
    EXPECT_EQ(out.size, sizeof out);
    return out.status;
  }

  // The length is in bytes and includes the terminator: "Alpha" gives (5 + 1) * 2 = 12. The record
  // holds only a pointer to the characters, so name has to live until Ask returns. The default
  // type 0 serves deregistering; as a delivery type for registering it is refused.
  DWORD Consumer(DWORD code, const std::u16string &name, DWORD type = 0) {
    proto::TGR_CONSUMER_IN in{sizeof in, type, static_cast<DWORD>((name.size() + 1) * 2), vsl::proto::ToDevicePtr(name.c_str())};
    proto::TGR_STATUS_OUT out{};
    return Ask(code, in, out);
  }
  DWORD Register(const std::u16string &name, DWORD type = proto::kDeliveryQueue) {
    return Consumer(proto::IOCTL_TGR_REGISTER_CONSUMER, name, type);
  }
  DWORD Deregister(const std::u16string &name) { return Consumer(proto::IOCTL_TGR_DEREGISTER_CONSUMER, name); }

  // Adding, removing one and removing all share this record. A null name becomes length 0 and
  // pointer 0, which is how UnmapAll names a source without a consumer.
  DWORD Mapping(DWORD code, DWORD source, const std::u16string *name, DWORD flags = 0) {
    proto::TGR_MAPPING_IN in{sizeof in, source, flags, name ? static_cast<DWORD>((name->size() + 1) * 2) : 0,
                        name ? vsl::proto::ToDevicePtr(name->c_str()) : 0};
    proto::TGR_STATUS_OUT out{};
    return Ask(code, in, out);
  }
  DWORD Map(DWORD source, const std::u16string &name, DWORD flags = 0) {
    return Mapping(proto::IOCTL_TGR_ADD_MAPPING, source, &name, flags);
  }
  DWORD Unmap(DWORD source, const std::u16string &name) { return Mapping(proto::IOCTL_TGR_REMOVE_MAPPING, source, &name); }
  DWORD UnmapAll(DWORD source) { return Mapping(proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS, source, nullptr); }

  // capacity counts characters, not bytes. Count and size are handed back whatever the status,
  // because a caller told that the buffer is too small needs them for its next try.
  DWORD List(DWORD code, DWORD source, WCHAR *buffer, DWORD capacity, DWORD *count, DWORD *chars) {
    proto::TGR_CONSUMERS_IN in{sizeof in, capacity, source, vsl::proto::ToDevicePtr(buffer)};
    proto::TGR_CONSUMERS_OUT out{};
    DWORD status = Ask(code, in, out);
    *count = out.count;
    *chars = out.sizeChars;
    return status;
  }
  // The list as the library reads it: ask for the size, then for the names.
  std::vector<std::u16string> Names(DWORD code, DWORD source = 0) {
    DWORD count = 0, chars = 0;
    // An empty list answers kStatusNotFound here, not kStatusBufferTooSmall, as does an unknown
    // source, so both give an empty vector. Tests that must tell a status apart call List
    // directly.
    if (List(code, source, nullptr, 0, &count, &chars) != proto::kStatusBufferTooSmall) return {};
    std::vector<WCHAR> buffer(chars);
    EXPECT_EQ(List(code, source, buffer.data(), chars, &count, &chars), proto::kStatusOk);
    std::vector<std::u16string> names;
    std::size_t pos = 0;
    for (DWORD i = 0; i < count; ++i) {
      // The names lie back to back, each ended by a NUL. In "Alpha\0Be\0" the first starts at 0,
      // pos moves on by 5 + 1 to 6 for "Be", and then by 2 + 1 to 9.
      std::u16string n(buffer.data() + pos);
      pos += n.size() + 1;
      names.push_back(n);
    }
    // Ending exactly at the reported size shows that there is no extra terminator after the last
    // name and that count and size agree.
    EXPECT_EQ(pos, chars);
    return names;
  }

  // The length is passed apart from the text so that a test can give one that doesn't fit it, or a
  // null pointer.
  DWORD SetName(DWORD source, const WCHAR *name, DWORD chars) {
    proto::TGR_FRIENDLY_NAME_IN in{sizeof in, source, chars, vsl::proto::ToDevicePtr(name)};
    proto::TGR_STATUS_OUT out{};
    return Ask(proto::IOCTL_TGR_SET_FRIENDLY_NAME, in, out);
  }
  // Counts characters with the terminator, so "Left" is sent as 5. Consumer names are counted in
  // bytes instead; mixing the two up would halve or double the length.
  DWORD SetName(DWORD source, const std::u16string &name) {
    return SetName(source, name.c_str(), static_cast<DWORD>(name.size() + 1));
  }
  DWORD RemoveName(DWORD source) {
    proto::TGR_FRIENDLY_NAME_IN in{sizeof in, source, 0, 0};
    proto::TGR_STATUS_OUT out{};
    return Ask(proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME, in, out);
  }
  // chars carries the buffer's room in and the length needed out, terminator included. The status
  // record has no place for it, so the driver answers in the input record. Callers have to set it
  // again before each call.
  DWORD GetName(DWORD source, WCHAR *buffer, DWORD *chars) {
    proto::TGR_FRIENDLY_NAME_IN in{sizeof in, source, *chars, vsl::proto::ToDevicePtr(buffer)};
    proto::TGR_STATUS_OUT out{};
    DWORD status = Ask(proto::IOCTL_TGR_GET_FRIENDLY_NAME, in, out);
    *chars = in.chars;
    return status;
  }

  // Works like GetName: count goes in as the room in ids and comes back, through the input record,
  // as the number of sources.
  DWORD Enumerate(DWORD *ids, DWORD *count) {
    proto::TGR_ENUMERATE_SOURCES_IN in{sizeof in, *count, vsl::proto::ToDevicePtr(ids)};
    proto::TGR_STATUS_OUT out{};
    DWORD status = Ask(proto::IOCTL_TGR_ENUMERATE_SOURCES, in, out);
    *count = in.count;
    return status;
  }

  // Serves the getter and both setters. The setter of the global time is called with source 0, and
  // got may stay null where only the status matters.
  DWORD Time(DWORD code, DWORD source, DWORD time, DWORD *got = nullptr) {
    proto::TGR_DOUBLE_CLICK_TIME_IN in{sizeof in, source, time};
    proto::TGR_DOUBLE_CLICK_TIME_OUT out{};
    DWORD status = Ask(code, in, out);
    if (got != nullptr) *got = out.time;
    return status;
  }

 private:
  HANDLE h_ = nullptr;
};

using TriggerTerminalTest = emutest::TerminalTest;

// Each test starts with a freshly installed terminal and one open client. Tests act through tgr as
// an application would and through hw as the physical trigger would, and can check one side
// against the other.
class TriggerDriverTest : public emutest::TerminalTest {
 protected:
  void SetUp() override {
    emutest::TerminalTest::SetUp();
    std::string error;
    // Has to come before Installed() and before the device is opened, since both depend on a
    // terminal whose profile has a trigger section.
    ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(kProfile), &error)) << error;
    hw = TriggerHardware::Installed();
    ASSERT_NE(hw, nullptr);
    tgr = std::make_unique<Tgr>();
    ASSERT_TRUE(tgr->open()) << GetLastError();
  }
  void TearDown() override {
    // Closes the device before the base class tears down. Left to the destructor, the handle would
    // stay open until after TearDown, when the fixture object itself goes.
    tgr.reset();
    emutest::TerminalTest::TearDown();
  }

  // Borrowed from the installed terminal; the fixture doesn't delete it.
  TriggerHardware *hw = nullptr;
  std::unique_ptr<Tgr> tgr;
};

// --- consumers -------------------------------------------------------------------

TEST_F(TriggerDriverTest, RegistersListsAndDeregistersConsumers) {
  // Starting at 7 shows that List replaces the caller's count even when nothing is found.
  DWORD count = 7, chars = 7;
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, 0, nullptr, 0, &count, &chars), proto::kStatusNotFound);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(tgr->Register(u"Alpha"), proto::kStatusOk);
  EXPECT_EQ(tgr->Register(u"Be", proto::kDeliveryEvents), proto::kStatusOk);
  // The name alone identifies a consumer, so a different delivery type doesn't make it a new one.
  EXPECT_EQ(tgr->Register(u"Alpha", proto::kDeliveryEvents), proto::kStatusAlreadyExists);

  // "Alpha\0Be\0": 9 characters, 2 names.
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, 0, nullptr, 100, &count, &chars), proto::kStatusBufferTooSmall);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(chars, 9u);
  WCHAR buffer[12];
  // The filler shows afterwards which elements the driver wrote.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // One character short of the 9 needed. The size still comes back, so the caller can try again
  // with enough room.
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, 0, buffer, 8, &count, &chars), proto::kStatusBufferTooSmall);
  EXPECT_EQ(chars, 9u);
  EXPECT_EQ(buffer[0], u'#') << "nothing is written into a buffer that is too small";
  // Exactly enough room must do, and the element after it must keep its filler.
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, 0, buffer, 9, &count, &chars), proto::kStatusOk);
  EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"Alpha\0Be\0", 9));
  EXPECT_EQ(buffer[9], u'#');

  EXPECT_EQ(tgr->Deregister(u"Nobody"), proto::kStatusNotFound);
  EXPECT_EQ(tgr->Deregister(u"alpha"), proto::kStatusNotFound) << "names are compared exactly";
  EXPECT_EQ(tgr->Deregister(u"Alpha"), proto::kStatusOk);
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS), std::vector<std::u16string>{u"Be"});
  EXPECT_EQ(tgr->Deregister(u"Alpha"), proto::kStatusNotFound);
}

TEST_F(TriggerDriverTest, RefusesUnknownDeliveryTypes) {
  for (DWORD type : {0u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(tgr->Register(u"C", type), proto::kStatusInvalidParameter) << type;
  // Looks at the driver's own list too, since an error status alone wouldn't show that nothing was
  // stored.
  EXPECT_TRUE(hw->Consumers().empty());
}

TEST_F(TriggerDriverTest, DeregisteringRemovesTheConsumersMappings) {
  ASSERT_EQ(tgr->Register(u"A"), proto::kStatusOk);
  ASSERT_EQ(tgr->Register(u"B"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"A"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"B"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x2, u"A", proto::kMappingExclusive), proto::kStatusOk);
  ASSERT_EQ(tgr->Deregister(u"A"), proto::kStatusOk);
  // A was mapped to 0x1 beside B and to 0x2 alone. Only A's share of 0x1 may go, while 0x2 is left
  // with no mapping and so answers as not found.
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1), std::vector<std::u16string>{u"B"});
  DWORD count = 0, chars = 0;
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x2, nullptr, 0, &count, &chars), proto::kStatusNotFound);
  // Its exclusive mapping went with it: 0x2 is free for others again.
  EXPECT_EQ(tgr->Map(0x2, u"B"), proto::kStatusOk);
}

// --- mappings --------------------------------------------------------------------

struct MappingCase {
  const char *what;
  // Added in this order before the mapping under test, and each of them must succeed.
  std::vector<std::pair<const char16_t *, DWORD>> existing;  // on source 0x1
  const char16_t *consumer;
  DWORD source;
  DWORD flags;
  DWORD expected;
  // Counted on 0x1 even when the case maps another source, so "other source is free" expects 1:
  // just the mapping that was there before.
  std::size_t after;  // consumers associated with 0x1 afterwards
};

class MappingConflictTest : public TriggerDriverTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(MappingConflictTest, AnswersTheNewMapping) {
  const MappingCase &c = GetParam();
  // Z is left out on purpose, which makes it the unknown consumer of the cases below.
  for (const char16_t *n : {u"A", u"B", u"C"}) ASSERT_EQ(tgr->Register(n), proto::kStatusOk);
  for (const auto &[name, flags] : c.existing) ASSERT_EQ(tgr->Map(0x1, name, flags), proto::kStatusOk) << c.what;
  EXPECT_EQ(tgr->Map(c.source, c.consumer, c.flags), c.expected) << c.what;
  // A refused mapping leaves the list as it was.
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1).size(), c.after) << c.what;
}

constexpr DWORD kEx = proto::kMappingExclusive;
constexpr DWORD kTmp = proto::kMappingTemporary;
// Turns the answer for a pair that is already mapped from kStatusAlreadyExists into kStatusOk,
// without adding a second entry. It does not get past another consumer's exclusive mapping.
constexpr DWORD kIfAbsent = proto::kMappingIfAbsent;

// The rules these cases pin down: a normal or exclusive mapping is refused while another consumer
// holds the source exclusively or temporarily. A temporary one goes on top of normal and exclusive
// mappings but not of another temporary one. An exclusive one may join existing normal ones. A
// repeated pair is found before any conflict, so an owner repeating its temporary mapping gets
// kStatusAlreadyExists.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappingConflictTest,
    ::testing::Values(
        MappingCase{"first mapping", {}, u"A", 0x1, 0, proto::kStatusOk, 1},
        MappingCase{"second normal mapping", {{u"A", 0}}, u"B", 0x1, 0, proto::kStatusOk, 2},
        MappingCase{"duplicate", {{u"A", 0}}, u"A", 0x1, 0, proto::kStatusAlreadyExists, 1},
        MappingCase{"duplicate with other flags", {{u"A", 0}}, u"A", 0x1, kEx, proto::kStatusAlreadyExists, 1},
        MappingCase{"duplicate if absent", {{u"A", 0}}, u"A", 0x1, kIfAbsent, proto::kStatusOk, 1},
        MappingCase{"if absent and absent", {{u"A", 0}}, u"B", 0x1, kIfAbsent, proto::kStatusOk, 2},
        MappingCase{"normal over exclusive", {{u"A", kEx}}, u"B", 0x1, 0, proto::kStatusMappingConflict, 1},
        MappingCase{"if absent over exclusive", {{u"A", kEx}}, u"B", 0x1, kIfAbsent, proto::kStatusMappingConflict, 1},
        MappingCase{"exclusive over exclusive", {{u"A", kEx}}, u"B", 0x1, kEx, proto::kStatusMappingConflict, 1},
        MappingCase{"exclusive over normal", {{u"A", 0}}, u"B", 0x1, kEx, proto::kStatusOk, 2},
        MappingCase{"temporary over exclusive", {{u"A", kEx}}, u"B", 0x1, kTmp, proto::kStatusOk, 2},
        MappingCase{"normal over temporary", {{u"A", kTmp}}, u"B", 0x1, 0, proto::kStatusMappingConflict, 1},
        MappingCase{"exclusive over temporary", {{u"A", kTmp}}, u"B", 0x1, kEx, proto::kStatusMappingConflict, 1},
        MappingCase{"second temporary", {{u"A", kTmp}}, u"B", 0x1, kTmp, proto::kStatusMappingConflict, 1},
        MappingCase{"temporary over normal", {{u"A", 0}, {u"B", 0}}, u"C", 0x1, kTmp, proto::kStatusOk, 3},
        MappingCase{"temporary repeated by its owner", {{u"A", kTmp}}, u"A", 0x1, kTmp, proto::kStatusAlreadyExists, 1},
        MappingCase{"other source is free", {{u"A", kEx}}, u"B", 0x2, 0, proto::kStatusOk, 1},
        MappingCase{"unknown consumer", {}, u"Z", 0x1, 0, proto::kStatusNotFound, 0},
        MappingCase{"unknown source", {}, u"A", kUnknownSource, 0, proto::kStatusNotFound, 0},
        MappingCase{"unknown flag bit", {}, u"A", 0x1, 0x4, proto::kStatusInvalidParameter, 0}),
    [](const ::testing::TestParamInfo<MappingCase> &param) {
      // GoogleTest takes only letters, digits and underscores in a test name, and no name twice.
      // "first mapping" becomes first_mapping, so two descriptions may not differ in punctuation
      // alone.
      std::string n = param.param.what;
      for (auto &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(TriggerDriverTest, RemovesMappings) {
  ASSERT_EQ(tgr->Register(u"A"), proto::kStatusOk);
  ASSERT_EQ(tgr->Register(u"B"), proto::kStatusOk);
  // A and 0x1 both exist here but aren't mapped to each other; the answer is the same as for a
  // source that doesn't exist.
  EXPECT_EQ(tgr->Unmap(0x1, u"A"), proto::kStatusNotFound);
  EXPECT_EQ(tgr->UnmapAll(0x1), proto::kStatusNotFound);
  EXPECT_EQ(tgr->UnmapAll(kUnknownSource), proto::kStatusNotFound);
  ASSERT_EQ(tgr->Map(0x1, u"A"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"B"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x2, u"B"), proto::kStatusOk);
  EXPECT_EQ(tgr->Unmap(0x1, u"A"), proto::kStatusOk);
  EXPECT_EQ(tgr->Unmap(0x1, u"A"), proto::kStatusNotFound);
  EXPECT_EQ(tgr->Unmap(kUnknownSource, u"A"), proto::kStatusNotFound);
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1), std::vector<std::u16string>{u"B"});
  // Only B is left on 0x1 by now. Its mapping to 0x2 has to survive, which the last check
  // confirms.
  EXPECT_EQ(tgr->UnmapAll(0x1), proto::kStatusOk);
  EXPECT_EQ(tgr->UnmapAll(0x1), proto::kStatusNotFound);
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x2), std::vector<std::u16string>{u"B"}) << "other sources keep theirs";
}

TEST_F(TriggerDriverTest, ListsAssociatedConsumersInMappingOrder) {
  // Zed is registered before Moe but mapped after it, so the expected Moe, Zed can't come from the
  // order of registration. Ann is never mapped and must not appear.
  for (const char16_t *n : {u"Zed", u"Ann", u"Moe"}) ASSERT_EQ(tgr->Register(n), proto::kStatusOk);
  DWORD count = 0, chars = 0;
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, kUnknownSource, nullptr, 0, &count, &chars), proto::kStatusNotFound);
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1, nullptr, 0, &count, &chars), proto::kStatusNotFound);
  ASSERT_EQ(tgr->Map(0x1, u"Moe"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"Zed"), proto::kStatusOk);
  EXPECT_EQ(tgr->List(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1, nullptr, 0, &count, &chars), proto::kStatusBufferTooSmall);
  EXPECT_EQ(count, 2u);
  // Two names of three characters, each with its terminator: (3 + 1) * 2 = 8.
  EXPECT_EQ(chars, 8u);
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, 0x1), (std::vector<std::u16string>{u"Moe", u"Zed"}));
}

// --- sources, names, times -----------------------------------------------------

TEST_F(TriggerDriverTest, EnumeratesSourcesInProfileOrder) {
  DWORD count = 0;
  // Asking with no array and room for 0 succeeds and tells the number. The consumer lists differ:
  // they answer the same kind of question with kStatusBufferTooSmall.
  EXPECT_EQ(tgr->Enumerate(nullptr, &count), proto::kStatusOk);
  EXPECT_EQ(count, 3u);

  // 0xEE is no source of the profile, so an element that still holds it was not written.
  DWORD ids[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  count = 2;
  EXPECT_EQ(tgr->Enumerate(ids, &count), proto::kStatusBufferTooSmall);
  EXPECT_EQ(count, 3u) << "the number needed comes back";
  EXPECT_EQ(ids[0], 0xEEu) << "a short array is left alone";

  // One more element than there are sources: count must drop from 4 to 3 and the fourth element
  // must keep its filler.
  count = 4;
  EXPECT_EQ(tgr->Enumerate(ids, &count), proto::kStatusOk);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ids[0], 0x1u);
  EXPECT_EQ(ids[1], 0x2u);
  EXPECT_EQ(ids[2], 0x170u);
  EXPECT_EQ(ids[3], 0xEEu);
}

TEST_F(TriggerDriverTest, SetsGetsAndRemovesFriendlyNames) {
  WCHAR buffer[16];
  DWORD chars = 5;  // "Scan" and its terminator, exactly
  EXPECT_EQ(tgr->GetName(0x1, buffer, &chars), proto::kStatusOk);
  EXPECT_EQ(chars, 5u);
  EXPECT_EQ(std::u16string(buffer), u"Scan");

  // Room for the four letters but not for the terminator, so the name doesn't fit and 5 comes
  // back.
  chars = 4;
  EXPECT_EQ(tgr->GetName(0x1, buffer, &chars), proto::kStatusBufferTooSmall);
  EXPECT_EQ(chars, 5u);
  chars = 16;
  // A null buffer counts as too small even though chars claims room for 16, which gives a client a
  // way to ask for the length.
  EXPECT_EQ(tgr->GetName(0x1, nullptr, &chars), proto::kStatusBufferTooSmall);
  EXPECT_EQ(chars, 5u);

  // Set anew before each call because GetName overwrites it with what the driver answered.
  chars = 16;
  EXPECT_EQ(tgr->GetName(0x2, buffer, &chars), proto::kStatusNotFound) << "a source without a name";
  chars = 16;
  EXPECT_EQ(tgr->GetName(kUnknownSource, buffer, &chars), proto::kStatusNotFound);
  EXPECT_EQ(tgr->SetName(kUnknownSource, u"X"), proto::kStatusNotFound);

  EXPECT_EQ(tgr->SetName(0x2, u"Left"), proto::kStatusOk);
  chars = 16;
  EXPECT_EQ(tgr->GetName(0x2, buffer, &chars), proto::kStatusOk);
  EXPECT_EQ(std::u16string(buffer), u"Left");
  EXPECT_EQ(tgr->SetName(0x2, u"Left Trigger"), proto::kStatusOk) << "a name can be replaced";
  // Index 1 is source 0x2, by its place in the profile.
  EXPECT_EQ(hw->Sources()[1].friendlyName, u"Left Trigger");

  EXPECT_EQ(tgr->RemoveName(0x2), proto::kStatusOk);
  // The first call took the name away, so the second finds none, just as for a source that never
  // had one.
  EXPECT_EQ(tgr->RemoveName(0x2), proto::kStatusNotFound);
  EXPECT_EQ(tgr->RemoveName(kUnknownSource), proto::kStatusNotFound);
  chars = 16;
  EXPECT_EQ(tgr->GetName(0x2, buffer, &chars), proto::kStatusNotFound);
}

TEST_F(TriggerDriverTest, DoubleClickTimePerSourceOverridesTheGlobalOne) {
  DWORD t = 0;
  // 0x1 has no time of its own in the profile and so reports the global 500.
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x1, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 500u);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x170, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 300u) << "the profile's own time of the source";

  // Changes the global time. Sources without their own follow it, so 0x1 goes from 500 to 800,
  // while 0x170 keeps its 300.
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME, 0, 800), proto::kStatusOk);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x1, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 800u);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x170, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 300u);

  // Gives 0x2 its own time. The global value must stay, which the second reading of 0x1 shows:
  // still 800.
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME, 0x2, 250), proto::kStatusOk);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x2, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 250u);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, 0x1, 0, &t), proto::kStatusOk);
  EXPECT_EQ(t, 800u);

  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME, kUnknownSource, 250), proto::kStatusNotFound);
  EXPECT_EQ(tgr->Time(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, kUnknownSource, 0, &t), proto::kStatusNotFound);
}

// --- delivery --------------------------------------------------------------------

TEST_F(TriggerDriverTest, PressAndReleaseReachAQueueConsumer) {
  // The queue and the consumer are tied together by name alone, so the reader has to use exactly
  // the name that is registered.
  Queue reader(u"Scanner", true);
  ASSERT_NE(reader.h, nullptr);
  ASSERT_EQ(tgr->Register(u"Scanner"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"Scanner"), proto::kStatusOk);

  ASSERT_TRUE(hw->Press(0x1));
  EXPECT_TRUE(hw->Sources()[0].pressed);
  ASSERT_TRUE(hw->Release(0x1));
  // Press reports whether the source exists, not whether someone received the event. With no
  // mapping on 0x2 it returns true and nothing is queued.
  ASSERT_TRUE(hw->Press(0x2)) << "a source nobody mapped";
  DWORD bytes = 0;
  proto::TGR_EVENT_RECORD r = ReadRecord(reader.h, &bytes);
  // Three DWORDs of 4 bytes each: size, source and state. State 1 is a press, 0 a release.
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(r.size, 12u);
  EXPECT_EQ(r.sourceId, 0x1u);
  EXPECT_EQ(r.state, 1u);
  r = ReadRecord(reader.h);
  EXPECT_EQ(r.sourceId, 0x1u);
  EXPECT_EQ(r.state, 0u);
  EXPECT_EQ(Pending(reader.h), 0u);

  EXPECT_FALSE(hw->Press(kUnknownSource));
  // The press and the release of 0x1. The press of 0x2 had no consumer and the unknown source was
  // refused, so neither counts.
  EXPECT_EQ(hw->Consumers()[0].delivered, 2u);
}

TEST_F(TriggerDriverTest, QueueKeepsEventsWhileNoReaderIsOpen) {
  ASSERT_EQ(tgr->Register(u"Later"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x170, u"Later"), proto::kStatusOk);
  // A click is a press followed by a release, so it leaves two records. No reader is open yet; the
  // driver's end, opened at registration, keeps the queue and its records alive until one is.
  ASSERT_TRUE(hw->Click(0x170));
  Queue reader(u"Later", true);
  EXPECT_EQ(Pending(reader.h), 2u);
  EXPECT_EQ(ReadRecord(reader.h).state, 1u);
  EXPECT_EQ(ReadRecord(reader.h).state, 0u);
}

TEST_F(TriggerDriverTest, FullQueueDropsAndCountsTheEvent) {
  Queue reader(u"Slow", true);
  ASSERT_EQ(tgr->Register(u"Slow"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"Slow"), proto::kStatusOk);
  // Repeated presses without a release between them are each sent, which makes it easy to fill the
  // queue to its limit.
  for (DWORD i = 0; i < proto::kQueueMaxMessages; ++i) ASSERT_TRUE(hw->Press(0x1));
  EXPECT_EQ(hw->DroppedEvents(), 0u);
  // Created only now, so a captured message about a drop has to stem from the event that follows.
  vsltest::DebugCapture debug;
  // One event more than the queue holds. Release still returns true, because the source exists;
  // the loss shows only in the counters and the debug output.
  ASSERT_TRUE(hw->Release(0x1));
  EXPECT_EQ(Pending(reader.h), proto::kQueueMaxMessages);
  EXPECT_EQ(hw->DroppedEvents(), 1u);
  EXPECT_EQ(hw->Consumers()[0].dropped, 1u);
  EXPECT_EQ(hw->Consumers()[0].delivered, proto::kQueueMaxMessages);
  EXPECT_TRUE(debug.Contains("dropped"));
  // Room again: the next event goes in.
  ReadRecord(reader.h);
  // Reading one record made room for one. The queue is full again afterwards and the drop count is
  // still 1, so this event was stored and delivery goes on after a loss.
  ASSERT_TRUE(hw->Release(0x1));
  EXPECT_EQ(Pending(reader.h), proto::kQueueMaxMessages);
  EXPECT_EQ(hw->DroppedEvents(), 1u);
}

TEST_F(TriggerDriverTest, EventConsumerOnAndOffToggle) {
  ASSERT_EQ(tgr->Register(u"Gun", proto::kDeliveryEvents), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"Gun"), proto::kStatusOk);
  // The events are named after the consumer with On and Off added. OpenEventW doesn't create them,
  // so getting handles shows that the registration did.
  Event on(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"GunOn"));
  Event off(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"GunOff"));
  ASSERT_NE(on.h, nullptr);
  ASSERT_NE(off.h, nullptr);
  EXPECT_FALSE(on.Signalled()) << "created off";
  EXPECT_TRUE(off.Signalled());

  // The two events work as a pair: a press sets On and resets Off, a release does the opposite. A
  // client can therefore wait for either change or ask for the current state.
  ASSERT_TRUE(hw->Press(0x1));
  EXPECT_TRUE(on.Signalled());
  EXPECT_FALSE(off.Signalled());
  ASSERT_TRUE(hw->Release(0x1));
  EXPECT_FALSE(on.Signalled());
  EXPECT_TRUE(off.Signalled());
}

TEST_F(TriggerDriverTest, EventConsumerKeepsEventsThatExistAlready) {
  // A consumer that opened its events first fixed their state.
  Event on(CreateEventW(nullptr, TRUE, TRUE, u"EarlyOn"));
  // On is set and Off is not, the reverse of what the driver gives events it creates itself. If
  // registration reset them, both checks below would fail.
  Event off(CreateEventW(nullptr, TRUE, FALSE, u"EarlyOff"));
  ASSERT_EQ(tgr->Register(u"Early", proto::kDeliveryEvents), proto::kStatusOk);
  EXPECT_TRUE(on.Signalled());
  EXPECT_FALSE(off.Signalled());
}

TEST_F(TriggerDriverTest, ExclusiveAndTemporaryMappingsTakeTheSourcesEvents) {
  // Held by pointer because Queue can be neither copied nor moved, which a vector of the objects
  // themselves would need.
  std::vector<std::unique_ptr<Queue>> readers;
  for (const char16_t *n : {u"A", u"B", u"X", u"T"}) {
    readers.push_back(std::make_unique<Queue>(n, true));
    ASSERT_EQ(tgr->Register(n), proto::kStatusOk);
  }
  // Presses 0x1 once and returns the letters of the queues that received something. It empties
  // them as well, so that each call sees only its own press. The letters in names have to be in
  // the order in which the readers were added.
  auto receivedBy = [&] {
    EXPECT_TRUE(hw->Press(0x1));
    std::u16string who;
    const char16_t names[] = u"ABXT";
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (Pending(readers[i]->h) > 0) who.push_back(names[i]);
      while (Pending(readers[i]->h) > 0) ReadRecord(readers[i]->h);
    }
    return who;
  };
  ASSERT_EQ(tgr->Map(0x1, u"A"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"B"), proto::kStatusOk);
  EXPECT_EQ(receivedBy(), u"AB");
  // The exclusive mapping is accepted beside the two normal ones, which stay in place but get
  // nothing as long as it is there.
  ASSERT_EQ(tgr->Map(0x1, u"X", kEx), proto::kStatusOk);
  EXPECT_EQ(receivedBy(), u"X");
  ASSERT_EQ(tgr->Map(0x1, u"T", kTmp), proto::kStatusOk);
  EXPECT_EQ(receivedBy(), u"T");
  // In the order they were added: A, B, X, T. The entry of X at index 2 still exists but isn't
  // receiving while T has the source.
  const auto mappings = hw->Mappings();
  ASSERT_EQ(mappings.size(), 4u);
  EXPECT_FALSE(mappings[2].receiving);
  EXPECT_EQ(mappings[3].flags, kTmp);
  EXPECT_TRUE(mappings[3].receiving);
  // Mappings are taken away in reverse: without T the source goes back to X, and without X to A
  // and B, though none of them was mapped again.
  ASSERT_EQ(tgr->Unmap(0x1, u"T"), proto::kStatusOk);
  EXPECT_EQ(receivedBy(), u"X") << "removing the temporary mapping gives the source back";
  ASSERT_EQ(tgr->Unmap(0x1, u"X"), proto::kStatusOk);
  EXPECT_EQ(receivedBy(), u"AB");
}

// --- published records ----------------------------------------------------------

TEST_F(TriggerDriverTest, RoutesRecordsPublishedIntoTheObserverQueue) {
  Queue reader(u"App", true);
  ASSERT_EQ(tgr->Register(u"App"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x2, u"App"), proto::kStatusOk);
  // The write end of the queue that the driver itself reads. Records put in here are routed to
  // consumers like presses made through hw.
  Queue publisher(proto::kObserverQueueName, false);
  ASSERT_NE(publisher.h, nullptr);

  vsltest::DebugCapture debug;
  // Laid out by hand as size, source and state so that each field can be given a wrong value, and
  // the length can differ from the size field.
  auto record = [](DWORD size, DWORD id, DWORD state) {
    std::vector<BYTE> b(12);
    std::memcpy(b.data(), &size, 4);
    std::memcpy(b.data() + 4, &id, 4);
    std::memcpy(b.data() + 8, &state, 4);
    return b;
  };
  // Each record breaks one rule, so that every check of the driver is met by itself. The length
  // and the size field are separate checks: the second record has 12 bytes but claims 16.
  const std::vector<std::vector<BYTE>> dropped = {
      {1, 2, 3, 4, 5, 6, 7, 8},             // short
      record(16, 0x2, 1),                   // size field wrong
      record(12, 0x2, 2),                   // no such state
      record(12, kUnknownSource, 1),        // no such source
  };
  // Copied on each pass because WriteMsgQueue takes a pointer to data that isn't const.
  for (auto b : dropped) ASSERT_TRUE(WriteMsgQueue(publisher.h, b.data(), static_cast<DWORD>(b.size()), 0, 0));
  auto press = record(12, 0x2, 1);
  auto release = record(12, 0x2, 0);
  ASSERT_TRUE(WriteMsgQueue(publisher.h, press.data(), 12, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(publisher.h, release.data(), 12, 0, 0));

  // The driver reads this queue on its own thread, so the counters can't be trusted until all 4 +
  // 2 = 6 records are through. Refused ones count as observed too, and the timeout keeps a lost
  // one from hanging the test.
  ASSERT_TRUE(hw->WaitForObserved(dropped.size() + 2, std::chrono::seconds(10)));
  EXPECT_EQ(hw->Observer().dropped, dropped.size());
  EXPECT_EQ(hw->Observer().routed, 2u);
  EXPECT_TRUE(debug.Contains("8 bytes dropped"));
  EXPECT_TRUE(debug.Contains("size field 16"));
  proto::TGR_EVENT_RECORD r = ReadRecord(reader.h);
  EXPECT_EQ(r.sourceId, 0x2u);
  EXPECT_EQ(r.state, 1u);
  r = ReadRecord(reader.h);
  EXPECT_EQ(r.state, 0u);
  // The reader got the two good records and nothing of the four bad ones.
  EXPECT_EQ(Pending(reader.h), 0u);
}

// --- malformed requests -----------------------------------------------------------

TEST_F(TriggerDriverTest, RefusesMissingAndShortRecords) {
  // 4 bytes are the letter A and its terminator. The record itself is valid, so each refusal below
  // is due to the buffers alone.
  proto::TGR_CONSUMER_IN in{sizeof in, proto::kDeliveryQueue, 4, vsl::proto::ToDevicePtr(u"A")};
  proto::TGR_STATUS_OUT out{sizeof out, 0};
  DWORD returned = 0;
  struct Case {
    const char *what;
    void *in;
    DWORD inSize;
    void *out;
    DWORD outSize;
  };
  const Case cases[] = {
      {"no input", nullptr, 0, &out, sizeof out},
      {"short input", &in, sizeof in - 1, &out, sizeof out},
      {"no output", &in, sizeof in, nullptr, 0},
      {"short output", &in, sizeof in, &out, sizeof out - 1},
  };
  for (const auto &c : cases) {
    // Cleared first, so the code checked afterwards comes from this call and isn't left over from
    // the one before.
    SetLastError(0);
    // Buffers that are missing or too short make the device call itself fail. Wrong content in a
    // whole record is different: there the call succeeds and the status carries the refusal.
    EXPECT_FALSE(DeviceIoControl(tgr->handle(), proto::IOCTL_TGR_REGISTER_CONSUMER, c.in, c.inSize, c.out, c.outSize, &returned, nullptr))
        << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  // A code the driver doesn't know gets an error of its own, even with buffers that would do for a
  // registration.
  EXPECT_FALSE(DeviceIoControl(tgr->handle(), 0x800D2FFFu, &in, sizeof in, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(hw->Consumers().empty());
}

TEST_F(TriggerDriverTest, EveryCodeRefusesRecordsShorterThanItsOwn) {
  // Buffers exactly as large as the sizes given, so a driver reading past a
  // record it did not check is caught by the address sanitizer.
  struct Case {
    const char *what;
    DWORD code;
    DWORD in;
    DWORD out;
  };
  const Case cases[] = {
      {"set time", proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME, sizeof(proto::TGR_DOUBLE_CLICK_TIME_IN), sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT)},
      {"set source time", proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME, sizeof(proto::TGR_DOUBLE_CLICK_TIME_IN),
       sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT)},
      {"get time", proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, sizeof(proto::TGR_DOUBLE_CLICK_TIME_IN), sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT)},
      {"registered", proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, sizeof(proto::TGR_CONSUMERS_IN), sizeof(proto::TGR_CONSUMERS_OUT)},
      {"associated", proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, sizeof(proto::TGR_CONSUMERS_IN), sizeof(proto::TGR_CONSUMERS_OUT)},
      {"register", proto::IOCTL_TGR_REGISTER_CONSUMER, sizeof(proto::TGR_CONSUMER_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"deregister", proto::IOCTL_TGR_DEREGISTER_CONSUMER, sizeof(proto::TGR_CONSUMER_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"add mapping", proto::IOCTL_TGR_ADD_MAPPING, sizeof(proto::TGR_MAPPING_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"remove mapping", proto::IOCTL_TGR_REMOVE_MAPPING, sizeof(proto::TGR_MAPPING_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"remove all", proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS, sizeof(proto::TGR_MAPPING_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"set name", proto::IOCTL_TGR_SET_FRIENDLY_NAME, sizeof(proto::TGR_FRIENDLY_NAME_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"remove name", proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME, sizeof(proto::TGR_FRIENDLY_NAME_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"get name", proto::IOCTL_TGR_GET_FRIENDLY_NAME, sizeof(proto::TGR_FRIENDLY_NAME_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"enumerate", proto::IOCTL_TGR_ENUMERATE_SOURCES, sizeof(proto::TGR_ENUMERATE_SOURCES_IN), sizeof(proto::TGR_STATUS_OUT)},
      {"request 12", proto::IOCTL_TGR_REQUEST_12, sizeof(proto::TGR_REQUEST_12_IN), sizeof(proto::TGR_REQUEST_12_OUT)},
      {"request 13", proto::IOCTL_TGR_REQUEST_13, sizeof(proto::TGR_REQUEST_13_IN), sizeof(proto::TGR_REQUEST_13_OUT)},
      {"request 14", proto::IOCTL_TGR_REQUEST_14, sizeof(proto::TGR_REQUEST_14_IN), sizeof(proto::TGR_REQUEST_14_OUT)},
  };
  for (const auto &c : cases) {
    // Three ways for each code: input one byte short, output one byte short, and no input at all.
    for (const auto &[in, out] : {std::pair{c.in - 1, c.out}, std::pair{c.in, c.out - 1}, std::pair{0u, c.out}}) {
      std::vector<BYTE> inBuf(in, 0), outBuf(out, 0);
      DWORD returned = 0;
      SetLastError(0);
      // An empty vector may still return a pointer from data(), so null is passed explicitly for
      // the case without input.
      EXPECT_FALSE(DeviceIoControl(tgr->handle(), c.code, inBuf.empty() ? nullptr : inBuf.data(), in, outBuf.data(), out,
                                   &returned, nullptr))
          << c.what << " " << in << "/" << out;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what << " " << in << "/" << out;
    }
    // Whole records pass and are answered (their zero size fields with a status).
    std::vector<BYTE> inBuf(c.in, 0), outBuf(c.out, 0);
    DWORD returned = 0;
    // With the full sizes the same call goes through. The records are all zero, so the refusal now
    // lies in the status and the whole answer record is returned.
    ASSERT_TRUE(DeviceIoControl(tgr->handle(), c.code, inBuf.data(), c.in, outBuf.data(), c.out, &returned, nullptr)) << c.what;
    EXPECT_EQ(returned, c.out) << c.what;
  }
  EXPECT_TRUE(hw->Consumers().empty());
}

TEST_F(TriggerDriverTest, AnswersWrongSizeFieldsWithStatus3) {
  DWORD returned = 0;
  // The buffer has the right length but the record's size field claims 4 bytes more. The driver
  // compares that field as well as the length given to the call.
  proto::TGR_CONSUMER_IN in{sizeof in + 4, proto::kDeliveryQueue, 4, vsl::proto::ToDevicePtr(u"A")};
  proto::TGR_STATUS_OUT out{sizeof out, 0};
  ASSERT_TRUE(DeviceIoControl(tgr->handle(), proto::IOCTL_TGR_REGISTER_CONSUMER, &in, sizeof in, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(out.status, proto::kStatusInvalidParameter);
  // The input is put right before the answer record is spoiled, so the second refusal can only be
  // due to the latter.
  in.size = sizeof in;
  out.size = 0;  // the answer's own size field is checked as well
  ASSERT_TRUE(DeviceIoControl(tgr->handle(), proto::IOCTL_TGR_REGISTER_CONSUMER, &in, sizeof in, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(out.status, proto::kStatusInvalidParameter);
  // Even when it refuses, the driver fills in the right size, so the client can read the status
  // from a well-formed record.
  EXPECT_EQ(out.size, sizeof out);
  EXPECT_TRUE(hw->Consumers().empty());

  // The size field is one less than the record. For a valid request count would come back as the
  // number of sources; here it must stay at 10.
  proto::TGR_ENUMERATE_SOURCES_IN en{sizeof en - 1, 10, 0};
  ASSERT_TRUE(DeviceIoControl(tgr->handle(), proto::IOCTL_TGR_ENUMERATE_SOURCES, &en, sizeof en, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(out.status, proto::kStatusInvalidParameter);
  EXPECT_EQ(en.count, 10u) << "a refused record is not answered in";
}

TEST_F(TriggerDriverTest, RefusesBadNames) {
  // Heap blocks of the exact size, so a read past them is caught by the
  // address sanitizer.
  auto block = [](std::u16string_view chars) {
    // Holds only the characters given and adds no terminator, so a scan for one that goes too far
    // leaves the block.
    auto p = std::make_unique<char16_t[]>(chars.size());
    std::copy(chars.begin(), chars.end(), p.get());
    return p;
  };
  auto unterminated = block(u"ABC");
  // The explicit length keeps the NUL and the D after it; from the pointer alone the view would
  // end at "AB".
  auto early = block(std::u16string_view(u"AB\0D", 4));
  auto empty = block(std::u16string_view(u"\0", 1));
  // One character more than the longest name accepted, which is tried further down with 256.
  const std::u16string longName(257, u'n');

  struct Case {
    const char *what;
    const char16_t *name;
    DWORD bytes;
    DWORD expected;
  };
  // Lengths are in bytes. 6 covers A, B and C without a terminator, and 5 ends in the middle of a
  // character. 8 covers A, B, NUL and D: the name ends at the first NUL, so this one is accepted
  // as "AB".
  const Case cases[] = {
      {"not terminated within its length", unterminated.get(), 6, proto::kStatusInvalidParameter},
      {"odd byte count", u"AB", 5, proto::kStatusInvalidParameter},
      {"no length", u"AB", 0, proto::kStatusInvalidParameter},
      {"null pointer", nullptr, 6, proto::kStatusInvalidParameter},
      {"empty name", empty.get(), 2, proto::kStatusInvalidParameter},
      {"too long", longName.c_str(), static_cast<DWORD>((longName.size() + 1) * 2), proto::kStatusInvalidParameter},
      {"terminated early", early.get(), 8, proto::kStatusOk},
  };
  for (const auto &c : cases) {
    proto::TGR_CONSUMER_IN in{sizeof in, proto::kDeliveryQueue, c.bytes, vsl::proto::ToDevicePtr(c.name)};
    proto::TGR_STATUS_OUT out{};
    EXPECT_EQ(tgr->Ask(proto::IOCTL_TGR_REGISTER_CONSUMER, in, out), c.expected) << c.what;
    proto::TGR_MAPPING_IN map{sizeof map, 0x1, 0, c.bytes, vsl::proto::ToDevicePtr(c.name)};
    // The accepted name is left out, since mapping it would succeed or fail for reasons other than
    // its form. The refused ones must get the same answer from a mapping as from a registration.
    if (c.expected != proto::kStatusOk) {
      EXPECT_EQ(tgr->Ask(proto::IOCTL_TGR_ADD_MAPPING, map, out), c.expected) << c.what;
    }
  }
  // Of all the cases only "terminated early" may have left a consumer, under the part before its
  // NUL.
  EXPECT_EQ(tgr->Names(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS), std::vector<std::u16string>{u"AB"});
  const std::u16string longest(256, u'n');
  EXPECT_EQ(tgr->Register(longest), proto::kStatusOk) << "the longest name taken";

  // Friendly names count characters.
  EXPECT_EQ(tgr->SetName(0x2, unterminated.get(), 3), proto::kStatusInvalidParameter);
  EXPECT_EQ(tgr->SetName(0x2, nullptr, 3), proto::kStatusInvalidParameter);
  EXPECT_EQ(tgr->SetName(0x2, empty.get(), 1), proto::kStatusInvalidParameter);
  // The limit for friendly names lies between 259, which is accepted, and 260. Consumer names have
  // a lower one of 256.
  const std::u16string tooLong(260, u'f');
  EXPECT_EQ(tgr->SetName(0x2, tooLong), proto::kStatusInvalidParameter);
  EXPECT_EQ(tgr->SetName(0x2, std::u16string(259, u'f')), proto::kStatusOk);
}

// --- the base's request log and faults ------------------------------------------

TEST_F(TriggerDriverTest, RecordsRequestsAndFailsInjectedOnes) {
  // Opening the device and earlier requests may already be in the log; clearing it makes the
  // indexes below count from here.
  hw->ClearRequests();
  // Applies once and only to this code: the next registration fails with the error given, and the
  // one after it goes through.
  hw->FailNext(ERROR_GEN_FAILURE, proto::IOCTL_TGR_REGISTER_CONSUMER);
  proto::TGR_CONSUMER_IN in{sizeof in, proto::kDeliveryQueue, 4, vsl::proto::ToDevicePtr(u"A")};
  proto::TGR_STATUS_OUT out{sizeof out, 0};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(tgr->handle(), proto::IOCTL_TGR_REGISTER_CONSUMER, &in, sizeof in, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(hw->Consumers().empty()) << "an injected failure never reaches the driver";
  EXPECT_EQ(tgr->Register(u"A"), proto::kStatusOk);
  // The injected request is logged too, so there are two entries in the order sent: first the
  // failed one, marked as injected, then the one that was served.
  auto log = hw->IoControlRequests(proto::IOCTL_TGR_REGISTER_CONSUMER);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].injected);
  EXPECT_EQ(log[1].inSize, sizeof in);
}

// --- control commands --------------------------------------------------------------

TEST_F(TriggerDriverTest, ControlCommandsPressAndShowState) {
  Queue reader(u"Cmd", true);
  ASSERT_EQ(tgr->Register(u"Cmd"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x170, u"Cmd", kEx), proto::kStatusOk);

  struct Case {
    std::vector<std::string> args;
    int exit;
    DWORD pending;  // records in Cmd's queue afterwards
  };
  // Nothing reads the queue between the cases, so pending adds up: 1 after the press, 2 after the
  // release, 4 after the click. A number that is well formed but names no source gives kFailed.
  // Text that isn't a number, a negative one, or one past 32 bits such as 0x100000000 gives
  // kUsage, and neither kind sends a record.
  const Case cases[] = {
      {{"press", "0x170"}, vslemu::control::kOk, 1},
      {{"release", "368"}, vslemu::control::kOk, 2},  // decimal
      {{"click", "trigger", "0x170"}, vslemu::control::kOk, 4},
      {{"press", "0x99"}, vslemu::control::kFailed, 4},
      {{"press", "010x"}, vslemu::control::kUsage, 4},
      {{"press", "-1"}, vslemu::control::kUsage, 4},
      {{"press", "0x100000000"}, vslemu::control::kUsage, 4},
      {{"press"}, vslemu::control::kUsage, 4},
  };
  for (const auto &c : cases) {
    // The second argument chooses the form of the answer: false gives text, true gives JSON, as
    // the two trigger-state calls below show.
    auto r = vslemu::control::Execute(c.args, false);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << (c.args.size() > 1 ? c.args.back() : "") << ": " << r.err;
    EXPECT_EQ(Pending(reader.h), c.pending);
  }
  auto unknown = vslemu::control::Execute({"press", "0x99"}, false);
  EXPECT_NE(unknown.err.find("unknown trigger source 0x99"), std::string::npos) << unknown.err;

  auto text = vslemu::control::Execute({"trigger-state"}, false);
  ASSERT_EQ(text.exit, vslemu::control::kOk) << text.err;
  // Both the mapping and the 4 records delivered above have to show up in the text.
  EXPECT_NE(text.out.find("mapping   0x170 -> Cmd  exclusive"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("consumer  Cmd  queue  delivered 4"), std::string::npos) << text.out;

  auto json = vslemu::control::Execute({"trigger-state"}, true);
  ASSERT_EQ(json.exit, vslemu::control::kOk) << json.err;
  // JSON has no hexadecimal numbers, so source 0x170 appears as 368.
  EXPECT_NE(json.out.find("{\"source\":368,\"consumer\":\"Cmd\",\"flags\":1,\"kind\":\"exclusive\",\"receiving\":true}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"id\":1,\"name\":\"Scan\",\"doubleClickTime\":500"), std::string::npos) << json.out;
}

// --- lifecycle --------------------------------------------------------------------

TEST_F(TriggerTerminalTest, TriggerDriverLeavesNoHandleBehind) {
  // Taken before the terminal is installed, so everything it opens counts as a difference.
  const DWORD before = VslHostLiveHandleCount();
  std::string error;
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie(kProfile), &error)) << error;
  {
    // The client lives in a block of its own. Its handle is closed before the next count, so what
    // remains open belongs to the terminal.
    Tgr tgr;
    ASSERT_TRUE(tgr.open());
    ASSERT_EQ(tgr.Register(u"Q"), proto::kStatusOk);
    // One consumer of each type, so that both a queue end and a pair of events have to be cleaned
    // up.
    ASSERT_EQ(tgr.Register(u"E", proto::kDeliveryEvents), proto::kStatusOk);
    ASSERT_EQ(tgr.Map(0x1, u"Q"), proto::kStatusOk);
    TriggerHardware::Installed()->Press(0x1);
  }
  // Guards the final check: if the driver held nothing at this point, an unchanged count at the
  // end would prove nothing.
  EXPECT_GT(VslHostLiveHandleCount(), before);
  // Stops the observer thread (the wait on its queue ends) and closes
  // every queue end and event the driver held.
  vslemu::UninstallTerminal();
  EXPECT_EQ(VslHostLiveHandleCount(), before);
}

TEST_F(TriggerTerminalTest, TerminalWithoutTriggerHasNoTriggerDriver) {
  std::string error;
  // A valid profile without a trigger section. The terminal installs, but neither the hardware
  // object nor the TGR1: device exists.
  ASSERT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[terminal]\nmodel = \"NoTrig\"\n"), &error)) << error;
  EXPECT_EQ(TriggerHardware::Installed(), nullptr);
  HANDLE h = CreateFileW(u"TGR1:", GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(h == nullptr || h == INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  // The command itself is well formed, so the missing driver shows as kFailed and not as kUsage.
  auto r = vslemu::control::Execute({"press", "0x1"}, false);
  EXPECT_EQ(r.exit, vslemu::control::kFailed);
}

TEST_F(TriggerTerminalTest, BuiltInTerminalHasTheScanTriggerAndKeys) {
  std::string error;
  // A default Profile stands for the built-in terminal; no text is parsed here.
  ASSERT_TRUE(vslemu::InstallTerminal(vslemu::Profile(), &error)) << error;
  TriggerHardware *hw = TriggerHardware::Installed();
  ASSERT_NE(hw, nullptr);
  const auto sources = hw->Sources();
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources[0].id, 0x1u);
  EXPECT_TRUE(std::any_of(sources.begin(), sources.end(), [](const auto &s) { return s.id == 0x170 && s.friendlyName == u"F1"; }));
}

// Presses, published records and registrations from several threads at once;
// the thread sanitizer build checks the driver's locking.
TEST_F(TriggerDriverTest, DeliversWhileConsumersComeAndGo) {
  Queue reader(u"Steady", true);
  ASSERT_EQ(tgr->Register(u"Steady"), proto::kStatusOk);
  ASSERT_EQ(tgr->Map(0x1, u"Steady"), proto::kStatusOk);
  Queue publisher(proto::kObserverQueueName, false);
  std::atomic<bool> done{false};
  std::thread presser([&] {
    // 200 rounds of a press and a release make the 400 events of the final sum.
    for (int i = 0; i < 200; ++i) {
      hw->Press(0x1);
      hw->Release(0x1);
    }
  });
  std::thread churn([&] {
    // Opens the device itself, so requests come in over two handles while the other threads are at
    // work.
    Tgr own;
    for (int i = 0; i < 100; ++i) {
      // Alternates the delivery type, so queues and event pairs are both created and removed while
      // events for 0x1 are being delivered. The name is free again after each round because the
      // last step deregisters it.
      own.Register(u"Churn", i % 2 == 0 ? proto::kDeliveryQueue : proto::kDeliveryEvents);
      own.Map(0x1, u"Churn");
      own.Deregister(u"Churn");
    }
  });
  std::thread drain([&] {
    while (!done) {
      // Makes room in the queue while events arrive. The wait ends after 10 ms at the latest, so
      // the thread notices done even when nothing comes in.
      if (WaitForSingleObject(reader.h, 10) == WAIT_OBJECT_0) ReadRecord(reader.h);
    }
  });
  proto::TGR_EVENT_RECORD rec{12, 0x1, 1};
  // Counts only the writes that succeeded: the observer queue can be full for a moment, and a
  // record that never got in can't be waited for.
  DWORD published = 0;
  for (int i = 0; i < 100; ++i)
    if (WriteMsgQueue(publisher.h, &rec, sizeof rec, 0, 0)) ++published;
  // Both threads must be finished before the totals are compared, or events could still be added
  // to them. The drain thread is stopped last, after the published records have been routed.
  presser.join();
  churn.join();
  EXPECT_TRUE(hw->WaitForObserved(published, std::chrono::seconds(10)));
  done = true;
  drain.join();
  EXPECT_EQ(hw->Observer().routed, published);
  const auto consumers = hw->Consumers();
  // Churn deregistered itself at the end of each round, so only Steady is left.
  ASSERT_EQ(consumers.size(), 1u);
  // How many events were dropped depends on timing, but the sum doesn't: each of the 400 presses
  // and releases and each published record is counted for Steady exactly once, as delivered or as
  // dropped.
  EXPECT_EQ(consumers[0].delivered + consumers[0].dropped, 400u + published);
}

}  // namespace
