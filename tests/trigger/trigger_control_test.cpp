// The flat trigger control API against a scripted "TGR1:" driver: the
// reference count and teardown, the not-initialised answers, the consumer
// lists and their slack, the friendly-name lookup and publishing. The driver
// here answers whatever a test tells it to, garbage included, so the
// library's handling of the driver's answers as outside data can be pinned.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "support/test_support.h"
#include "vslemu/driver.h"
#include "vslhost/control.h"
#include "vslhost/kernel.h"
#include "vslhost/msgqueue.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;

// Copies byte by byte, so the source needs no alignment, but sizeof(T) bytes must be readable.
// IoControl() compares the sizes before it reads or writes a record whose length could fall short.
template <typename T>
T ReadRecord(const BYTE *bytes) {
  T record;
  std::memcpy(&record, bytes, sizeof record);
  return record;
}

template <typename T>
void WriteRecord(BYTE *bytes, const T &record) {
  std::memcpy(bytes, &record, sizeof record);
}

// A trigger driver that keeps lists of consumers and sources and answers the
// requests the control API makes, unless a test scripts a different answer.
class ScriptedTriggerDriver : public vslemu::EmulatedDriver {
 public:
  ScriptedTriggerDriver() : EmulatedDriver(proto::kStreamName) {}
  // Has to run before the lists and scripted answers below are destroyed, since IoControl() reads
  // them.
  ~ScriptedTriggerDriver() override { Deactivate(); }

  struct Source {
    DWORD id;
    std::optional<std::u16string> name;  // none: the driver answers 4
  };

  // What the second (buffered) consumer-list answer says, when scripted.
  struct ListAnswer {
    std::u16string raw;  // written into the caller's buffer, at most its size
    DWORD sizeChars;
    DWORD count;
  };

  // IoControl() holds it for the whole request, so requests are answered one at a time.
  std::mutex mu;
  std::vector<std::u16string> registered;
  // Names by source id. Asking about an id that is not here adds an empty list for it, which the
  // driver then answers as not found.
  std::map<DWORD, std::vector<std::u16string>> associated;
  std::optional<ListAnswer> listAnswer;
  std::vector<Source> sources;
  // May exceed the ids really written, to see whether the library believes it.
  std::optional<DWORD> enumerateCountClaim;  // the count a buffered enumeration reports
  std::optional<DWORD> enumerateFirstCount;  // the count the unbuffered question reports
  // Returned for the count question only; a fetch with an id array answers OK.
  DWORD enumerateFirstStatus = proto::kStatusOk;
  // The status for every request that has no list or name to look up, the double-click requests
  // included.
  DWORD statusForOthers = proto::kStatusOk;

 protected:
  BOOL IoControl(vslemu::OpenContext &, DWORD code, const BYTE *in, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    std::lock_guard<std::mutex> lock(mu);
    // Direct transfer: some answers go back in the caller's input record.
    BYTE *inPlace = const_cast<BYTE *>(in);
    switch (code) {
      case proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS:
      case proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS: {
        // Record sizes are checked before the records are touched, so a request with a short
        // record fails instead of being read past its end.
        if (inSize < sizeof(proto::TGR_CONSUMERS_IN) || outSize < sizeof(proto::TGR_CONSUMERS_OUT)) return Refuse();
        const auto request = ReadRecord<proto::TGR_CONSUMERS_IN>(in);
        const auto &names = code == proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS ? registered : associated[request.sourceId];
        proto::TGR_CONSUMERS_OUT answer{sizeof(answer), 0, static_cast<DWORD>(names.size()), 0, 0, 0};
        std::u16string packed;
        // Each name is followed by its terminator and nothing marks the end of the list: "Alpha"
        // and "Bo" give 6 + 3 = 9 characters.
        for (const auto &n : names) packed.append(n).push_back(u'\0');
        answer.sizeChars = static_cast<DWORD>(packed.size());
        WCHAR *buffer = vsl::proto::FromDevicePtr<WCHAR>(request.buffer);
        // Comes before the buffer is looked at, so an empty list answers not found even to the
        // size question and no size is ever asked for it.
        if (names.empty()) {
          answer.status = proto::kStatusNotFound;
        } else if (buffer == nullptr || (!listAnswer && request.bufferChars < packed.size())) {
          // Count and size are already in the answer, so the caller learns how much room to bring.
          // With a scripted answer only a missing buffer leads here; its length is no longer
          // compared.
          answer.status = proto::kStatusBufferTooSmall;
        } else {
          const std::u16string &text = listAnswer ? listAnswer->raw : packed;
          // However long the scripted text is, the copy stops at the caller's capacity, so a write
          // past the end in a test cannot come from this driver.
          const std::size_t n = std::min<std::size_t>(text.size(), request.bufferChars);
          std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
          if (listAnswer) {
            // Replaces the true values only after the copy, so the claims have no influence on
            // what was written.
            answer.sizeChars = listAnswer->sizeChars;
            answer.count = listAnswer->count;
          }
          answer.status = proto::kStatusOk;
        }
        WriteRecord(out, answer);
        *returned = sizeof(answer);
        return TRUE;
      }
      case proto::IOCTL_TGR_ENUMERATE_SOURCES: {
        if (inSize < sizeof(proto::TGR_ENUMERATE_SOURCES_IN) || outSize < sizeof(proto::TGR_STATUS_OUT)) return Refuse();
        auto request = ReadRecord<proto::TGR_ENUMERATE_SOURCES_IN>(in);
        DWORD *ids = vsl::proto::FromDevicePtr<DWORD>(request.ids);
        DWORD status = proto::kStatusOk;
        // No array means the question of how many there are. Its answer can be scripted apart from
        // the fetch, as the library sizes its array by it.
        if (ids == nullptr) {
          request.count = enumerateFirstCount.value_or(static_cast<DWORD>(sources.size()));
          status = enumerateFirstStatus;
        } else {
          // Writes no more ids than the array holds. The count reported below can be scripted
          // higher, and then it describes entries that were never filled.
          const std::size_t n = std::min<std::size_t>(sources.size(), request.count);
          for (std::size_t i = 0; i < n; ++i) ids[i] = sources[i].id;
          request.count = enumerateCountClaim.value_or(static_cast<DWORD>(n));
        }
        // The count travels back in the caller's input record; the answer record has only a size
        // and a status.
        WriteRecord(inPlace, request);
        WriteRecord(out, proto::TGR_STATUS_OUT{sizeof(proto::TGR_STATUS_OUT), status});
        *returned = sizeof(proto::TGR_STATUS_OUT);
        return TRUE;
      }
      case proto::IOCTL_TGR_GET_FRIENDLY_NAME: {
        if (inSize < sizeof(proto::TGR_FRIENDLY_NAME_IN) || outSize < sizeof(proto::TGR_STATUS_OUT)) return Refuse();
        auto request = ReadRecord<proto::TGR_FRIENDLY_NAME_IN>(in);
        // Stands when the source is unknown and also when it has no name: the loop passes over
        // both.
        DWORD status = proto::kStatusNotFound;
        for (const auto &s : sources) {
          if (s.id != request.sourceId || !s.name) continue;
          // The terminator counts: "Scan" needs 5.
          const DWORD need = static_cast<DWORD>(s.name->size() + 1);
          WCHAR *buffer = vsl::proto::FromDevicePtr<WCHAR>(request.name);
          if (buffer == nullptr || request.chars < need) {
            status = proto::kStatusBufferTooSmall;
          } else {
            std::memcpy(buffer, s.name->c_str(), need * sizeof(WCHAR));
            status = proto::kStatusOk;
          }
          // Set on success and on a short buffer alike. A source that was not found leaves the
          // caller's number as it was.
          request.chars = need;
          break;
        }
        WriteRecord(inPlace, request);
        WriteRecord(out, proto::TGR_STATUS_OUT{sizeof(proto::TGR_STATUS_OUT), status});
        *returned = sizeof(proto::TGR_STATUS_OUT);
        return TRUE;
      }
      case proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME:
      case proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME:
      case proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME: {
        if (outSize < sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT)) return Refuse();
        // The setters get the same answer as the getter, with a fixed time of 321 that a test can
        // recognise. Nothing is stored.
        WriteRecord(out, proto::TGR_DOUBLE_CLICK_TIME_OUT{sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT), 321, 0, statusForOthers});
        *returned = sizeof(proto::TGR_DOUBLE_CLICK_TIME_OUT);
        return TRUE;
      }
      default: {
        if (outSize < sizeof(proto::TGR_STATUS_OUT)) return Refuse();
        // Registering, mappings and setting or removing names all end here. They leave no trace in
        // the lists, so a registered consumer does not turn up in a later list answer.
        WriteRecord(out, proto::TGR_STATUS_OUT{sizeof(proto::TGR_STATUS_OUT), statusForOthers});
        *returned = sizeof(proto::TGR_STATUS_OUT);
        return TRUE;
      }
    }
  }

 private:
  // Fails the request itself, with the last error set, as opposed to succeeding with a bad status
  // in the answer.
  static BOOL Refuse() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
};

// Every test starts with the control torn down and a scripted driver active.
class TriggerControlTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    vsltest::HostTest::SetUp();
    std::string error;
    ASSERT_TRUE(driver.Activate(&error)) << error;
  }
  void TearDown() override {
    // Extra destroys are harmless: the count stops at zero.
    for (int i = 0; i < 8; ++i) DestroyTriggerControlInternal();
    // Runs after the destroys above, so a handle still held by the control is closed while the
    // driver is active.
    driver.Deactivate();
    vsltest::HostTest::TearDown();
  }

  // The two steps do different things: the first takes a reference on the control, the second
  // opens the driver. An ASSERT that fails in here leaves only this helper, and the test goes on.
  void Open() {
    ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
    ASSERT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  }

  ScriptedTriggerDriver driver;
};

// Whether the control still has its driver interface: a pass-through that
// reaches the driver answers the driver's status, not 16.
bool HasDriverInterface() { return RemoveAllMappingsInternal(0x1) != TRIGGER_STATUS_NOT_OPEN; }

// --- not initialised --------------------------------------------------------

struct PassThrough {
  const char *name;
  std::function<DWORD()> call;
};

// The same calls serve two tests, one before initialisation and one after. What they point to is
// static because they run after this function has returned.
std::vector<PassThrough> PassThroughs() {
  static WCHAR text[512];
  static DWORD value = 0;
  static DWORD length = 260;
  return {
      {"RegisterConsumer", [] { return RegisterConsumerInternal(u"C"); }},
      {"DeregisterConsumer", [] { return DeregisterConsumerInternal(u"C"); }},
      {"GetRegisteredConsumers", [] { return GetRegisteredConsumersInternal(text, 512); }},
      {"GetAssociatedConsumers", [] { return GetAssociatedConsumersInternal(1, text, 512); }},
      {"AddMapping", [] { return AddMappingInternal(1, u"C", 0); }},
      {"RemoveMapping", [] { return RemoveMappingInternal(1, u"C"); }},
      {"RemoveAllMappings", [] { return RemoveAllMappingsInternal(1); }},
      {"SetDoubleClickTime", [] { return SetDoubleClickTimeInternal(500); }},
      {"SetDoubleClickTimeSource", [] { return SetDoubleClickTimeSourceInternal(1, 500); }},
      {"GetDoubleClickTime", [] { return GetDoubleClickTimeInternal(1, &value); }},
      {"GetTriggerSourceFriendlyName", [] { return GetTriggerSourceFriendlyNameInternal(1, text, &length); }},
      {"SetTriggerSourceFriendlyName", [] { return SetTriggerSourceFriendlyNameInternal(1, u"Scan"); }},
      {"RemoveTriggerSourceFriendlyName", [] { return RemoveTriggerSourceFriendlyNameInternal(1); }},
      {"GetTriggerSourceId", [] { return GetTriggerSourceIdInternal(u"Scan", &value); }},
  };
}

TEST_F(TriggerControlTest, EveryDriverCallBeforeInitializeAnswersNotOpenAndSendsNothing) {
  // The control exists but was never initialised, so there is a reference and no driver interface.
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  for (const auto &p : PassThroughs()) EXPECT_EQ(p.call(), TRIGGER_STATUS_NOT_OPEN) << p.name;
  // The output pointer is null as well. The missing interface is reported first, not the bad
  // argument.
  EXPECT_EQ(triggerCommon_GetTriggerSourceId(nullptr, u"Scan", nullptr), TRIGGER_STATUS_NOT_OPEN);
  EXPECT_TRUE(driver.Requests().empty());
}

TEST_F(TriggerControlTest, EveryDriverCallReachesTheDriverOnceInitialized) {
  Open();
  driver.statusForOthers = 9;  // a driver status the library never makes itself
  // Only the not-open answer is ruled out, as the statuses differ: the list and name requests find
  // nothing here, while the rest return the scripted 9.
  for (const auto &p : PassThroughs()) EXPECT_NE(p.call(), TRIGGER_STATUS_NOT_OPEN) << p.name;
  EXPECT_EQ(RegisterConsumerInternal(u"C"), 9u);
  EXPECT_EQ(SetDoubleClickTimeInternal(500), 9u);
}

// --- initialisation and the reference count ---------------------------------

TEST_F(TriggerControlTest, InitializeWithoutADriverReportsRequestFailedAndKeepsNothing) {
  // Activated by SetUp() and taken away again, so that the open has nothing to reach.
  driver.Deactivate();
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  // The flat call reports the general failure, where TriggerApi::Open() itself answers that there
  // is no driver.
  EXPECT_EQ(InitializeInternal(), TRIGGER_STATUS_REQUEST_FAILED);
  EXPECT_FALSE(HasDriverInterface());
}

TEST_F(TriggerControlTest, InitializeTwiceOpensTheDriverOnce) {
  Open();
  EXPECT_EQ(InitializeInternal(), TRIGGER_STATUS_OK);
  // A second initialisation must not replace the interface, or the first handle could be left
  // open.
  EXPECT_EQ(driver.OpenHandleCount(), 1u);
}

TEST_F(TriggerControlTest, OneDestroyOfTwoReferencesKeepsTheDriverOpen) {
  Open();
  // Raises the count to 2. The first destroy brings it to 1 and changes nothing else; the second
  // reaches 0 and closes the driver.
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_TRUE(HasDriverInterface());
  EXPECT_EQ(driver.OpenHandleCount(), 1u);

  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_FALSE(HasDriverInterface());
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

TEST_F(TriggerControlTest, DestroyAtZeroDoesNotWrapTheCount) {
  // Destroying when nothing is held still answers OK, which is what lets TearDown() call it eight
  // times whatever the test did.
  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  // Had the extra destroys counted below zero, this one would not reach zero
  // and the driver would stay open.
  Open();
  EXPECT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_FALSE(HasDriverInterface());
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

// Each argument has its own value, so a swapped pair or a mixed-up source id would show in the
// records.
TEST_F(TriggerControlTest, PassThroughsSendTheirArgumentsInOrder) {
  Open();
  driver.ClearRequests();
  ASSERT_EQ(RegisterConsumerInternal(u"AB"), TRIGGER_STATUS_OK);
  ASSERT_EQ(AddMappingInternal(0x11, u"AB", 0x201), TRIGGER_STATUS_OK);
  ASSERT_EQ(SetDoubleClickTimeSourceInternal(0x22, 450), TRIGGER_STATUS_OK);
  DWORD time = 0;
  ASSERT_EQ(GetDoubleClickTimeInternal(0x33, &time), TRIGGER_STATUS_OK);
  // The scripted driver's fixed time, so the value came from the answer and not from the 450 set
  // just before.
  EXPECT_EQ(time, 321u);

  const auto requests = driver.IoControlRequests();
  ASSERT_EQ(requests.size(), 4u);
  const auto reg = ReadRecord<proto::TGR_CONSUMER_IN>(requests[0].input.data());
  EXPECT_EQ(requests[0].code, proto::IOCTL_TGR_REGISTER_CONSUMER);
  EXPECT_EQ(reg.deliveryType, proto::kDeliveryQueue);  // queue delivery, the only kind this surface registers
  // "AB" with its terminator, 3 characters of 2 bytes.
  EXPECT_EQ(reg.nameBytes, 6u);
  const auto map = ReadRecord<proto::TGR_MAPPING_IN>(requests[1].input.data());
  EXPECT_EQ(map.sourceId, 0x11u);
  EXPECT_EQ(map.flags, 0x201u);
  const auto dct = ReadRecord<proto::TGR_DOUBLE_CLICK_TIME_IN>(requests[2].input.data());
  EXPECT_EQ(requests[2].code, proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME);
  EXPECT_EQ(dct.sourceId, 0x22u);
  EXPECT_EQ(dct.time, 450u);
  EXPECT_EQ(ReadRecord<proto::TGR_DOUBLE_CLICK_TIME_IN>(requests[3].input.data()).sourceId, 0x33u);
}

TEST_F(TriggerControlTest, NullTextsStopBeforeTheDriver) {
  Open();
  driver.ClearRequests();
  DWORD length = 260;
  EXPECT_EQ(GetTriggerSourceFriendlyNameInternal(1, nullptr, &length), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetTriggerSourceFriendlyNameInternal(1, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  // The capacity is ample, so the refusal can only be for the missing text.
  EXPECT_EQ(GetRegisteredConsumersInternal(nullptr, 1000), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RegisterConsumerInternal(nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(driver.IoControlRequests().empty());
}

// --- consumer lists -----------------------------------------------------------

// "Alpha", "Bo": 6 + 3 = 9 characters in the driver's packed form.
constexpr DWORD kNeed = 9;

// One caller's text and one driver behaviour, with the result expected from both list calls.
struct ListCase {
  const char *name;
  DWORD capacity;
  // Empty: the driver answers truthfully from its names. Otherwise this replaces its answer to the
  // fetch.
  std::optional<ScriptedTriggerDriver::ListAnswer> answer;
  DWORD status;
  const char16_t *text;  // null: the caller's text is left as it was
};

class ConsumerListTest : public TriggerControlTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ConsumerListTest, RegisteredAndAssociatedLists) {
  const ListCase &c = GetParam();
  Open();
  driver.registered = {u"Alpha", u"Bo"};
  driver.associated[0x5] = {u"Alpha", u"Bo"};
  // The names stay in place even with a scripted answer: the size question is answered from them,
  // and without names the driver would say not found before the script was used.
  driver.listAnswer = c.answer;

  // Both calls run against equal lists and must agree, the slack and the checks on the answer
  // included.
  for (int associated = 0; associated < 2; ++associated) {
    // One more than the capacity, to see a write past it.
    std::vector<WCHAR> text(static_cast<std::size_t>(c.capacity) + 1, u'#');
    const DWORD status = associated != 0 ? GetAssociatedConsumersInternal(0x5, text.data(), c.capacity)
                                         : GetRegisteredConsumersInternal(text.data(), c.capacity);
    EXPECT_EQ(status, c.status) << c.name << " associated=" << associated;
    // The marker after the last allowed character. It is checked for refused calls too.
    EXPECT_EQ(text.back(), u'#') << "written past the capacity";
    if (c.text == nullptr) {
      // The first character is enough, since a list put into the text would begin there.
      EXPECT_EQ(text[0], u'#') << c.name << ": the text was touched";
    } else {
      EXPECT_EQ(std::u16string(text.data()), std::u16string(c.text)) << c.name;
    }
  }
}

// One name of n - 1 characters and its terminator, so n characters in all. It needs n of at least
// 1.
std::u16string Filled(std::size_t n) { return std::u16string(n - 1, u'x') + u'\0'; }

// The need is 9, and a text is accepted from 9 + 100 = 109 on; 108 is one short. Names come back
// with a tab after each, the last included. The size claim of 110 fails although the caller's text
// has 4096, so the caller's capacity is not the limit it is held against. A list of 109 needs one
// more for its own terminator, and 110 no longer fits 109.
INSTANTIATE_TEST_SUITE_P(
    Slack, ConsumerListTest,
    ::testing::Values(
        ListCase{"exactly the need is refused", kNeed, std::nullopt, TRIGGER_STATUS_BUFFER_TOO_SMALL, nullptr},
        ListCase{"need plus 99 is refused", kNeed + 99, std::nullopt, TRIGGER_STATUS_BUFFER_TOO_SMALL, nullptr},
        ListCase{"need plus 100 is enough", kNeed + 100, std::nullopt, TRIGGER_STATUS_OK, u"Alpha\tBo\t"},
        ListCase{"a bigger text gets the same list", 4096, std::nullopt, TRIGGER_STATUS_OK, u"Alpha\tBo\t"},
        ListCase{"an empty list from the driver", kNeed + 100, ScriptedTriggerDriver::ListAnswer{u"", 0, 0},
                 TRIGGER_STATUS_OK, u""},
        // The driver's second answer is outside data.
        ListCase{"size beyond the buffer", 4096,
                 ScriptedTriggerDriver::ListAnswer{std::u16string(u"Alpha\0Bo\0", 9), kNeed + 101, 2},
                 TRIGGER_STATUS_REQUEST_FAILED, nullptr},
        ListCase{"more names counted than written", 4096,
                 ScriptedTriggerDriver::ListAnswer{std::u16string(u"Alpha\0Bo\0", 9), kNeed, 3},
                 TRIGGER_STATUS_REQUEST_FAILED, nullptr},
        ListCase{"a name not terminated within the size", 4096,
                 ScriptedTriggerDriver::ListAnswer{u"AlphaBo", 7, 1}, TRIGGER_STATUS_REQUEST_FAILED, nullptr},
        // Consumers added between the questions used the slack; the list
        // plus its terminator no longer fits the caller's text.
        ListCase{"a list that fills the slack completely", kNeed + 100,
                 ScriptedTriggerDriver::ListAnswer{Filled(kNeed + 100), kNeed + 100, 1},
                 TRIGGER_STATUS_BUFFER_TOO_SMALL, nullptr}));

TEST_F(TriggerControlTest, NoConsumersIsTheDriversAnswerAndLeavesTheTextAlone) {
  Open();
  WCHAR text[16] = u"untouched";
  // 16 characters are far below the slack, yet the answer is not found and not too small: the
  // driver's status from the size question is returned before any room is compared.
  EXPECT_EQ(GetRegisteredConsumersInternal(text, 16), TRIGGER_STATUS_NOT_FOUND);
  EXPECT_EQ(std::u16string(text), u"untouched");
  EXPECT_EQ(GetAssociatedConsumersInternal(0x9, text, 16), TRIGGER_STATUS_NOT_FOUND);
  EXPECT_EQ(std::u16string(text), u"untouched");
}

// --- friendly-name lookup -------------------------------------------------------

struct LookupCase {
  const char *name;
  const char16_t *wanted;
  DWORD status;
  // 0xDEAD stands for "not written", the value the test puts there before the call.
  DWORD id;
};

class SourceLookupTest : public TriggerControlTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(SourceLookupTest, FirstExactMatchInEnumerationOrder) {
  const LookupCase &c = GetParam();
  Open();
  // The order is the point. The first source has no name and must be passed over, not end the
  // search. 0x3 comes before 0x1 with the same name, so taking the lowest id would fail. 0x2
  // differs from them in case only.
  driver.sources = {{0x7, std::nullopt}, {0x3, u"Scan"}, {0x1, u"Scan"}, {0x2, u"scan"}, {0x100, u"Side key"}};
  DWORD id = 0xDEAD;
  EXPECT_EQ(GetTriggerSourceIdInternal(c.wanted, &id), c.status) << c.name;
  EXPECT_EQ(id, c.id) << c.name;
}

// The statuses are plain numbers here: 0 for found, 4 for not found.
INSTANTIATE_TEST_SUITE_P(Names, SourceLookupTest,
                         ::testing::Values(LookupCase{"shared name gives the first", u"Scan", 0, 0x3},
                                           LookupCase{"case decides", u"scan", 0, 0x2},
                                           LookupCase{"no case-blind match", u"SCAN", 4, 0xDEAD},
                                           LookupCase{"a later source", u"Side key", 0, 0x100},
                                           LookupCase{"no such name", u"Trigger", 4, 0xDEAD},
                                           LookupCase{"a prefix is no match", u"Sca", 4, 0xDEAD}));

// The lookup asks for the count, fetches the ids, then asks for one name after another until one
// matches.
TEST_F(TriggerControlTest, LookupAsksWithTwiceTheCountAndClampsWhatComesBack) {
  Open();
  driver.sources = {{0x1, u"A"}, {0x2, u"B"}, {0x3, u"C"}};
  driver.ClearRequests();
  DWORD id = 0;
  ASSERT_EQ(GetTriggerSourceIdInternal(u"C", &id), TRIGGER_STATUS_OK);
  EXPECT_EQ(id, 0x3u);
  const auto enumerations = driver.IoControlRequests(proto::IOCTL_TGR_ENUMERATE_SOURCES);
  ASSERT_EQ(enumerations.size(), 2u);
  // The count question answers 3 and the array is made for 6, which leaves room for sources that
  // appear between the two questions.
  EXPECT_EQ(ReadRecord<proto::TGR_ENUMERATE_SOURCES_IN>(enumerations[1].input.data()).count, 6u);

  // A driver claiming to have written far more ids than the array holds:
  // only the array is read (ASan watches), and the names still resolve.
  driver.enumerateCountClaim = 100000;
  driver.ClearRequests();
  ASSERT_EQ(GetTriggerSourceIdInternal(u"B", &id), TRIGGER_STATUS_OK);
  EXPECT_EQ(id, 0x2u);
  // "B" belongs to the second source, so two name requests: the search stops at the match.
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_TGR_GET_FRIENDLY_NAME).size(), 2u);
  EXPECT_EQ(GetTriggerSourceIdInternal(u"Z", &id), TRIGGER_STATUS_NOT_FOUND);
  // The list was not cleared, so the 2 from before still count. The failed search adds 6, one for
  // each place in the array: the claim of 100000 is cut to the array's length, and the three
  // places the driver did not fill are asked about as well.
  EXPECT_EQ(driver.IoControlRequests(proto::IOCTL_TGR_GET_FRIENDLY_NAME).size(), 2u + 6u);
}

TEST_F(TriggerControlTest, LookupWithNoSources) {
  Open();
  DWORD id = 0xDEAD;
  // Nothing to look through is no success: the id would be left unwritten.
  EXPECT_EQ(GetTriggerSourceIdInternal(u"Scan", &id), TRIGGER_STATUS_NOT_FOUND);
  // From here on the count question itself answers with an error, and that status is returned in
  // place of not found.
  driver.enumerateFirstStatus = proto::kStatusRequestFailed;
  EXPECT_EQ(GetTriggerSourceIdInternal(u"Scan", &id), TRIGGER_STATUS_REQUEST_FAILED);
  // Covers both failed lookups: neither wrote to the id.
  EXPECT_EQ(id, 0xDEADu);
}

TEST_F(TriggerControlTest, LookupRefusesAnAbsurdSourceCountWithoutAllocatingForIt) {
  Open();
  driver.sources = {{0x1, u"A"}};
  // Twice this count does not fit in 32 bits. The source "A" does exist, so only the refusal of
  // the count can make the lookup fail.
  driver.enumerateFirstCount = 0xFFFFFFFFu;
  DWORD id = 0;
  EXPECT_EQ(GetTriggerSourceIdInternal(u"A", &id), TRIGGER_STATUS_REQUEST_FAILED);
}

TEST_F(TriggerControlTest, LookupArgumentsAreChecked) {
  // Opened first, since without an interface both calls would answer not open and the argument
  // checks would not be seen.
  Open();
  DWORD id = 0;
  EXPECT_EQ(GetTriggerSourceIdInternal(nullptr, &id), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetTriggerSourceIdInternal(u"A", nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
}

// The exported lookup over a driver interface of the caller's own.
TEST_F(TriggerControlTest, ExportedLookupUsesTheGivenInterface) {
  // No control is created in this test, so the lookup has only the interface it is handed.
  driver.sources = {{0x10, u"Left"}, {0x20, u"Right"}};
  std::unique_ptr<VSL::Trigger::TriggerApi> api(CreateTriggerDriverApi());
  ASSERT_NE(api, nullptr);
  DWORD id = 0;
  // An interface that exists but is closed gives the same answer as none at all. It is opened on
  // the next line, by its owner and not by the lookup.
  EXPECT_EQ(triggerCommon_GetTriggerSourceId(api.get(), u"Right", &id), TRIGGER_STATUS_NOT_OPEN);
  ASSERT_EQ(api->Open(), TRIGGER_STATUS_OK);
  EXPECT_EQ(triggerCommon_GetTriggerSourceId(api.get(), u"Right", &id), TRIGGER_STATUS_OK);
  EXPECT_EQ(id, 0x20u);
}

// --- publishing -----------------------------------------------------------------

// The read end of the observer queue, as the driver holds it.
class ObserverQueue {
 public:
  // Must be created before anything is published, so that the queue is there with a reader. If
  // creation fails the handle is null, which a test can check through get().
  ObserverQueue() {
    MSGQUEUEOPTIONS options{};
    options.dwSize = sizeof(options);
    // Keeps the queue usable while it has no writer, which is its state before the first publish
    // and after the publisher has been dropped.
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = proto::kQueueMaxMessages;
    options.cbMaxMessage = proto::kQueueMessageSize;
    options.bReadAccess = TRUE;
    handle_ = CreateMsgQueue(proto::kObserverQueueName, &options);
  }
  ~ObserverQueue() {
    if (handle_ != nullptr) CloseMsgQueue(handle_);
  }
  // Two copies would close the same handle twice.
  ObserverQueue(const ObserverQueue &) = delete;
  ObserverQueue &operator=(const ObserverQueue &) = delete;

  HANDLE get() const { return handle_; }
  // 0xFFFF when the query fails, so that a failure is not taken for "no writers", a count the
  // tests look for.
  WORD Writers() const {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof(info);
    return GetMsgQueueInfo(handle_, &info) ? info.wNumWriters : 0xFFFF;
  }
  DWORD Messages() const {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof(info);
    return GetMsgQueueInfo(handle_, &info) ? info.dwCurrentMessages : 0xFFFFFFFFu;
  }
  // The timeout is 0, so an empty queue gives nullopt at once instead of blocking the test. A
  // message of any other length gives nullopt too.
  std::optional<VSL::Trigger::TriggerEvent> Read() const {
    VSL::Trigger::TriggerEvent event{};
    DWORD bytes = 0;
    DWORD flags = 0;
    if (!ReadMsgQueue(handle_, &event, sizeof(event), &bytes, 0, &flags) || bytes != sizeof(event)) return std::nullopt;
    return event;
  }

 private:
  HANDLE handle_ = nullptr;
};

TEST_F(TriggerControlTest, PublishWritesPressesAndReleasesIntoTheObserverQueue) {
  ObserverQueue queue;
  ASSERT_NE(queue.get(), nullptr);
  // Publishing needs no driver interface.
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_PRESS), TRIGGER_STATUS_OK);
  EXPECT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  EXPECT_EQ(PublishEventInternal(0x42, TRIGGER_PUBLISH_PRESS | 0x100), TRIGGER_STATUS_OK);  // other bits ignored

  struct Want {
    DWORD id;
    DWORD state;
  };
  // Read in the order they were published. A press carries state 1 and a release 0, and the extra
  // 0x100 of the third call leaves no mark on its event.
  for (const Want w : {Want{0x1, 1}, Want{0x1, 0}, Want{0x42, 1}}) {
    const auto event = queue.Read();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->size, 12u);
    EXPECT_EQ(event->sourceId, w.id);
    EXPECT_EQ(event->state, w.state);
  }
  // Three publishes, three messages: nothing was written twice.
  EXPECT_FALSE(queue.Read().has_value());
}

TEST_F(TriggerControlTest, PublishWithBadFlagsCreatesThePublisherAnyway) {
  ObserverQueue queue;
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  // The bit 0x100 makes no difference: 0x100 is refused like 0x0, and 0x103 like 0x3.
  for (DWORD flags : {0x0u, 0x3u, 0x100u, 0x103u}) {
    EXPECT_EQ(PublishEventInternal(0x1, flags), TRIGGER_STATUS_INVALID_PARAMETER) << flags;
    // One writer after the first refused call and still one after the fourth, so the publisher is
    // made before the flags are checked and then kept.
    EXPECT_EQ(queue.Writers(), 1) << flags;
    EXPECT_EQ(queue.Messages(), 0u) << flags;
  }
}

TEST_F(TriggerControlTest, AFailedPublishDropsThePublisherAndTheNextMakesANewOne) {
  ObserverQueue queue;
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  // Filled with releases, because a press is refused once a single slot is left and the loop would
  // then fail its ASSERT.
  while (queue.Messages() < proto::kQueueMaxMessages)
    ASSERT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  ASSERT_EQ(queue.Writers(), 1);

  EXPECT_NE(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);  // full
  // The failed write closed the publisher's end. The reader still holds the queue and its
  // messages.
  EXPECT_EQ(queue.Writers(), 0);

  // Takes one message out. The single slot this frees is enough for the release that follows,
  // though it would not be for a press.
  ASSERT_TRUE(queue.Read().has_value());
  EXPECT_EQ(PublishEventInternal(0x2, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  EXPECT_EQ(queue.Writers(), 1);
}

TEST_F(TriggerControlTest, APressIntoTheLastFreeSlotIsRefusedAndAReleaseStillFits) {
  ObserverQueue queue;
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  // Stops one short of full, leaving exactly one slot.
  while (queue.Messages() < proto::kQueueMaxMessages - 1)
    ASSERT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  EXPECT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_PRESS), TRIGGER_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_RELEASE), TRIGGER_STATUS_OK);
  // The count is exactly the maximum: the refused press wrote nothing, and the release took the
  // slot it left.
  EXPECT_EQ(queue.Messages(), proto::kQueueMaxMessages);
}

TEST_F(TriggerControlTest, TeardownClosesThePublisher) {
  ObserverQueue queue;
  ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
  ASSERT_EQ(PublishEventInternal(0x1, TRIGGER_PUBLISH_PRESS), TRIGGER_STATUS_OK);
  ASSERT_EQ(queue.Writers(), 1);
  // The only reference, so this destroy reaches zero and closes the publisher although the driver
  // was never opened.
  ASSERT_EQ(DestroyTriggerControlInternal(), TRIGGER_STATUS_OK);
  EXPECT_EQ(queue.Writers(), 0);
}

// --- the exported interface class -------------------------------------------

class BindingControl : public VantorSolvane::Trigger::TriggerControl {
 public:
  explicit BindingControl(int tag) : tag_(tag) {}
  // Defaulted, so copying goes through the base class and compiles only as long as that can be
  // copied and assigned.
  BindingControl(const BindingControl &) = default;
  BindingControl &operator=(const BindingControl &) = default;
  // Counts every instance, copies included. The counter is shared by the whole class, so a test
  // sets it to 0 before it makes any.
  ~BindingControl() override { ++destroyed; }

  int tag() const { return tag_; }
  static inline int destroyed = 0;

  // This and the overrides after it hand their arguments to the flat functions and keep no state.
  // All instances therefore work on the one shared control, and none of them takes or gives up a
  // reference.
  DWORD Initialize() override { return InitializeInternal(); }
  DWORD RegisterConsumer(const WCHAR *n) override { return RegisterConsumerInternal(n); }
  DWORD DeregisterConsumer(const WCHAR *n) override { return DeregisterConsumerInternal(n); }
  DWORD GetRegisteredConsumers(WCHAR *t, DWORD c) override { return GetRegisteredConsumersInternal(t, c); }
  DWORD GetAssociatedConsumers(DWORD s, WCHAR *t, DWORD c) override { return GetAssociatedConsumersInternal(s, t, c); }
  DWORD AddMapping(DWORD s, const WCHAR *n, DWORD f) override { return AddMappingInternal(s, n, f); }
  DWORD RemoveMapping(DWORD s, const WCHAR *n) override { return RemoveMappingInternal(s, n); }
  DWORD RemoveAllMappings(DWORD s) override { return RemoveAllMappingsInternal(s); }
  DWORD SetDoubleClickTime(DWORD t) override { return SetDoubleClickTimeInternal(t); }
  // Shares its name with the call above and differs in taking a source first, so each must go to
  // its own flat function.
  DWORD SetDoubleClickTime(DWORD s, DWORD t) override { return SetDoubleClickTimeSourceInternal(s, t); }
  DWORD GetDoubleClickTime(DWORD s, DWORD *t) override { return GetDoubleClickTimeInternal(s, t); }
  DWORD GetTriggerSourceFriendlyName(DWORD s, WCHAR *t, DWORD *l) override {
    return GetTriggerSourceFriendlyNameInternal(s, t, l);
  }
  DWORD SetTriggerSourceFriendlyName(DWORD s, const WCHAR *n) override { return SetTriggerSourceFriendlyNameInternal(s, n); }
  DWORD RemoveTriggerSourceFriendlyName(DWORD s) override { return RemoveTriggerSourceFriendlyNameInternal(s); }
  DWORD GetTriggerSourceId(const WCHAR *n, DWORD *s) override { return GetTriggerSourceIdInternal(n, s); }
  DWORD PublishEvent(DWORD s, DWORD f) override { return PublishEventInternal(s, f); }
  DWORD RegisterForEvents(const WCHAR *n, HWND w) override { return RegisterForEventsInternal(n, w); }

 private:
  int tag_;
};

TEST_F(TriggerControlTest, TheInterfaceClassIsDerivableCopyableAndDestroyedThroughItsBase) {
  BindingControl::destroyed = 0;
  {
    BindingControl a(1);
    BindingControl b(a);
    BindingControl c(3);
    // Replaces the 3 that `c` was made with, which is how the assignment shows in the tag.
    c = a;
    EXPECT_EQ(b.tag(), 1);
    EXPECT_EQ(c.tag(), 1);
    // Taken by hand because constructing the class does not do it; TearDown() gives it back.
    ASSERT_EQ(CreateTriggerControlInternal(), TRIGGER_STATUS_OK);
    // Calls through the base reference, so both answers come by way of the virtual functions.
    VantorSolvane::Trigger::TriggerControl &base = a;
    EXPECT_EQ(base.Initialize(), TRIGGER_STATUS_OK);
    EXPECT_EQ(base.SetDoubleClickTime(0x1, 300), TRIGGER_STATUS_OK);
  }
  // `a`, `b` and `c`: the assignment made no further object.
  EXPECT_EQ(BindingControl::destroyed, 3);
}

}  // namespace
