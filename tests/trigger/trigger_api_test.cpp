// The trigger driver interface against a scripted "TGR1:" that records what
// reaches it: the exact records, the texts their pointers name, and how the
// library copes with the driver's answers.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VslSdkCommon/trigger.h"
#include "support/test_support.h"
#include "vslemu/driver.h"
#include "vslhost/control.h"
#include "vslproto/trigger.h"

namespace {

namespace proto = vsl::proto::trigger;
using VSL::Trigger::TriggerApi;

// Copies into a zeroed record, so input shorter than the record leaves its tail zero and longer
// input is cut at the record's size. OnlyInput() returns an empty vector when it finds no request,
// and that decodes to all zeros instead of reading past the end.
template <typename Record>
Record Decode(const std::vector<BYTE> &bytes) {
  Record r{};
  std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof(r)));
  return r;
}

// Gives a view onto the driver's bytes, where Decode() gives a copy: what a scripted handler
// stores through it lands in the request's own memory. The bytes must hold a whole, suitably
// aligned Record.
template <typename Record>
Record *As(BYTE *bytes) {
  return reinterpret_cast<Record *>(static_cast<void *>(bytes));
}

// Where each answer keeps its status.
DWORD StatusOffset(DWORD code) {
  // IoControl() clears the four bytes at this offset before a handler runs, so a new code whose
  // answer has its own layout needs a case here. Otherwise the zero would land in another field
  // and the real status would keep whatever the caller had there.
  switch (code) {
    case proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME:
    case proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME:
    case proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME:
      return offsetof(proto::TGR_DOUBLE_CLICK_TIME_OUT, status);
    case proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS:
    case proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS:
      return offsetof(proto::TGR_CONSUMERS_OUT, status);
    case proto::IOCTL_TGR_REQUEST_12:
      return offsetof(proto::TGR_REQUEST_12_OUT, status);
    case proto::IOCTL_TGR_REQUEST_13:
    case proto::IOCTL_TGR_REQUEST_14:
      return offsetof(proto::TGR_REQUEST_13_OUT, status);
    // The remaining requests answer with a size and a status only, the 8-byte answers in the
    // record table below.
    default:
      return offsetof(proto::TGR_STATUS_OUT, status);
  }
}

// One request as the scripted driver saw it while the caller's memory was live.
struct Seen {
  DWORD code = 0;
  DWORD inSize = 0;
  DWORD outSize = 0;
  DWORD answerSizeField = 0;  // what the library put in the answer's size field
  std::u16string text;        // the text the record points to, without its terminator
  // True when the last character of the stated length is the terminator. It also stays false when
  // no text was captured, so it says something only about requests that carry text.
  bool terminatedAtLength = false;
};

// A "TGR1:" whose answers the test scripts. Unscripted requests answer status 0.
class ScriptedDriver : public vslemu::EmulatedDriver {
 public:
  // Returns FALSE to fail the request (with the last error set).
  using Handler = std::function<BOOL(DWORD code, BYTE *in, BYTE *out)>;

  ScriptedDriver() : EmulatedDriver(u"TGR1:") {}
  // Deactivates while this class's members still exist. Once the base destructor runs, handler_
  // and seen_ are gone and the overrides no longer apply.
  ~ScriptedDriver() override { Deactivate(); }

  // Takes effect with the next request, since a request already under way runs on its own copy of
  // the handler. An empty handler brings back the plain status 0 answers.
  void Script(Handler handler) {
    std::lock_guard<std::mutex> lk(mu_);
    handler_ = std::move(handler);
  }
  // Hands out a copy made under the lock, so a test can compare it with later requests without the
  // vector changing under it.
  std::vector<Seen> SeenRequests() const {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
  }
  // SeenRequests() takes the lock itself, and std::mutex is not recursive, so this must not hold
  // mu_ around the call. Nothing in this class empties seen_: the codes run from the driver's
  // creation, in order of arrival.
  std::vector<DWORD> Codes() const {
    std::vector<DWORD> codes;
    for (const auto &s : SeenRequests()) codes.push_back(s.code);
    return codes;
  }

 // 0xFFFFFFFF means that no open has reached the driver yet.
 DWORD LastShareMode() const {
    std::lock_guard<std::mutex> lk(mu_);
    return shareMode_;
  }

 protected:
  std::unique_ptr<vslemu::OpenContext> CreateOpen(DWORD access, DWORD shareMode) override {
    {
      // The inner scope releases the lock before the base class is called, so CreateOpen() of the
      // base never runs with mu_ held.
      std::lock_guard<std::mutex> lk(mu_);
      shareMode_ = shareMode;
    }
    return EmulatedDriver::CreateOpen(access, shareMode);
  }

  // Works in a fixed order: record the request, clear the status, then let the script answer. The
  // recording comes first because a handler may overwrite the input record in place, and the
  // clearing comes before the handler so that a scripted status survives.
  BOOL IoControl(vslemu::OpenContext &, DWORD code, const BYTE *constIn, DWORD inSize, BYTE *out, DWORD outSize,
                 DWORD *returned) override {
    // The direct method: the driver writes into the caller's input record.
    BYTE *in = const_cast<BYTE *>(constIn);
    Seen s;
    s.code = code;
    s.inSize = inSize;
    s.outSize = outSize;
    // Read before anything is written to the answer, so it shows the library's own value: 8 for an
    // answer of size and status, for instance. An answer buffer below four bytes has no such field
    // and leaves 0.
    if (out != nullptr && outSize >= 4) std::memcpy(&s.answerSizeField, out, 4);
    // The text is copied now because the pointer in the record is good only while the call lasts;
    // a test looking later could find the caller's memory gone.
    CaptureText(code, in, inSize, &s);
    Handler handler;
    {
      // The handler is copied under the lock and run without it, so a script may itself call
      // Script() or SeenRequests() without deadlocking.
      std::lock_guard<std::mutex> lk(mu_);
      seen_.push_back(s);
      handler = handler_;
    }
    // Only the status is cleared; the other answer fields keep what the library put there. The
    // bound keeps the write inside the answer: a status at offset 4 in an 8-byte answer just fits.
    if (out != nullptr && StatusOffset(code) + 4 <= outSize) std::memset(out + StatusOffset(code), 0, 4);
    *returned = outSize;
    // With no script the request succeeds and the cleared status stands. A script has two ways to
    // say no: return FALSE, which fails the request itself, or return TRUE with a nonzero status
    // in the answer.
    return handler ? handler(code, in, out) : TRUE;
  }

 private:
  // The length counts the terminator. For "AB" chars is 3: the text becomes the first two
  // characters and the third is tested for zero.
  static void Take(vsl::proto::DevicePtr pointer, DWORD chars, Seen *s) {
    const WCHAR *text = vsl::proto::FromDevicePtr<const WCHAR>(pointer);
    // A length of 0 must stop here, since chars - 1 would wrap to 0xFFFFFFFF and the copy would
    // run far past the text.
    if (text == nullptr || chars == 0) return;
    s->text.assign(text, chars - 1);
    s->terminatedAtLength = text[chars - 1] == u'\0';
  }

  // Finds the text by the request's code, since the records place it differently and count it
  // differently: consumer and mapping records give bytes, the friendly-name and Request12 records
  // give characters.
  static void CaptureText(DWORD code, const BYTE *in, DWORD inSize, Seen *s) {
    std::vector<BYTE> bytes(in, in + inSize);
    switch (code) {
      case proto::IOCTL_TGR_REGISTER_CONSUMER:
      case proto::IOCTL_TGR_DEREGISTER_CONSUMER: {
        auto r = Decode<proto::TGR_CONSUMER_IN>(bytes);
        // Bytes to characters: "Consumer1" arrives as 20 bytes, so 10 characters, of which Take()
        // keeps 9 and checks the last.
        Take(r.name, r.nameBytes / 2, s);
        break;
      }
      case proto::IOCTL_TGR_ADD_MAPPING:
      case proto::IOCTL_TGR_REMOVE_MAPPING: {
        auto r = Decode<proto::TGR_MAPPING_IN>(bytes);
        Take(r.name, r.nameBytes / 2, s);
        break;
      }
      case proto::IOCTL_TGR_SET_FRIENDLY_NAME: {
        auto r = Decode<proto::TGR_FRIENDLY_NAME_IN>(bytes);
        // Already in characters, so not halved: "Left" arrives as 5. Halving it would cut the text
        // and test the wrong character for the terminator.
        Take(r.name, r.chars, s);
        break;
      }
      case proto::IOCTL_TGR_REQUEST_12: {
        auto r = Decode<proto::TGR_REQUEST_12_IN>(bytes);
        Take(r.text, r.textChars, s);
        break;
      }
      // Requests whose pointer names an output buffer come here too. That buffer holds nothing the
      // library sends, so their text stays empty.
      default:
        break;
    }
  }

  // Guards handler_, seen_ and shareMode_. It is mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
  DWORD shareMode_ = 0xFFFFFFFFu;
};

// Gives each test its own active driver and an interface that is created but not opened. Opening
// is left to the test because several of them need the closed state.
class TriggerApiTest : public vsltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    driver_ = std::make_unique<ScriptedDriver>();
    std::string error;
    ASSERT_TRUE(driver_->Activate(&error)) << error;
    // Taken after the driver is active and before the interface exists, so a test that destroys
    // the interface can expect to come back to exactly this number.
    baseline_ = VslHostLiveHandleCount();
    api_.reset(CreateTriggerDriverApi());
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    // The interface goes first, so that its destructor closes the handle while the driver is still
    // there to receive the close.
    api_.reset();
    driver_.reset();
    HostTest::TearDown();
  }

  // The input record of the only request of `code`.
  std::vector<BYTE> OnlyInput(DWORD code) const {
    auto requests = driver_->IoControlRequests(code);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The line below therefore has to cope with an empty list.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::vector<BYTE>{} : requests.front().input;
  }

  DWORD baseline_ = 0;
  std::unique_ptr<ScriptedDriver> driver_;
  std::unique_ptr<TriggerApi> api_;
};

// Every operation on an interface that was never opened.
struct Operation {
  const char *name;
  std::function<DWORD(TriggerApi &)> call;
};

std::vector<Operation> AllOperations() {
  // Static, so the lambdas can name these without capturing them and the addresses stay good after
  // the function has returned.
  static DWORD sink = 0xCAFE;
  static DWORD sink2 = 0xBEEF;
  static WCHAR buffer[64];
  return {
      {"SetSourceDoubleClickTime", [](TriggerApi &a) { return a.SetSourceDoubleClickTime(1, 300); }},
      {"SetDoubleClickTime", [](TriggerApi &a) { return a.SetDoubleClickTime(300); }},
      {"GetDoubleClickTime", [](TriggerApi &a) { return a.GetDoubleClickTime(1, &sink); }},
      {"GetRegisteredConsumers", [](TriggerApi &a) { return a.GetRegisteredConsumers(buffer, &sink, &sink2); }},
      {"GetAssociatedConsumers", [](TriggerApi &a) { return a.GetAssociatedConsumers(1, buffer, &sink, &sink2); }},
      {"RegisterConsumer", [](TriggerApi &a) { return a.RegisterConsumer(u"C", 2); }},
      {"RegisterConsumerNull", [](TriggerApi &a) { return a.RegisterConsumer(nullptr, 2); }},
      {"DeregisterConsumer", [](TriggerApi &a) { return a.DeregisterConsumer(u"C"); }},
      {"AddMapping", [](TriggerApi &a) { return a.AddMapping(1, u"C", 0); }},
      {"AddMappingIfAbsent", [](TriggerApi &a) { return a.AddMapping(1, u"C", TRIGGER_MAPPING_IF_ABSENT); }},
      {"RemoveMapping", [](TriggerApi &a) { return a.RemoveMapping(1, u"C"); }},
      {"RemoveAllMappings", [](TriggerApi &a) { return a.RemoveAllMappings(1); }},
      {"Request12", [](TriggerApi &a) { return a.Request12(1, u"x", &sink); }},
      {"Request13", [](TriggerApi &a) { return a.Request13(1, &sink, &sink2); }},
      {"Request14", [](TriggerApi &a) { return a.Request14(1, buffer, &sink, &sink2); }},
      {"SetTriggerSourceFriendlyName", [](TriggerApi &a) { return a.SetTriggerSourceFriendlyName(1, u"Scan"); }},
      {"RemoveTriggerSourceFriendlyName", [](TriggerApi &a) { return a.RemoveTriggerSourceFriendlyName(1); }},
      {"GetTriggerSourceFriendlyName", [](TriggerApi &a) { return a.GetTriggerSourceFriendlyName(1, buffer, &sink); }},
      {"EnumerateTriggerSources", [](TriggerApi &a) { return a.EnumerateTriggerSources(&sink, &sink2); }},
  };
}

TEST_F(TriggerApiTest, NeverOpenedAnswersNotOpenAndSendsNothing) {
  // One of the calls passes a null consumer name and still expects the not-open answer, so the
  // check for an open interface has to come before the checks of the arguments.
  for (const auto &op : AllOperations()) {
    EXPECT_EQ(op.call(*api_), TRIGGER_STATUS_NOT_OPEN) << op.name;
  }
  // Requests() lists opens as well as control requests, so this also shows that no operation opens
  // the driver on its own.
  EXPECT_TRUE(driver_->Requests().empty());
}

TEST_F(TriggerApiTest, OpenUsesReadWriteSharedAccessOnce) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);  // already open: no second handle
  auto requests = driver_->Requests();
  // Two calls to Open(), one request: the second is answered from the handle already held.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, vslemu::RequestKind::Open);
  // GENERIC_READ | GENERIC_WRITE. The share mode 3 below is FILE_SHARE_READ | FILE_SHARE_WRITE,
  // which lets others hold the driver open at the same time.
  EXPECT_EQ(requests[0].access, 0xC0000000u);
  EXPECT_EQ(driver_->LastShareMode(), 3u);
  EXPECT_EQ(driver_->OpenHandleCount(), 1u);

  api_.reset();  // destruction closes the handle
  EXPECT_EQ(driver_->OpenHandleCount(), 0u);
  EXPECT_EQ(VslHostLiveHandleCount(), baseline_);
}

TEST_F(TriggerApiTest, OpenWithoutDriverReportsNoDriverAndStaysClosed) {
  driver_->Deactivate();
  // Counted after the driver has gone, so the comparison at the end sees only what the failed
  // Open() might leave behind.
  const DWORD handles = VslHostLiveHandleCount();
  EXPECT_EQ(api_->Open(), TRIGGER_STATUS_NO_DRIVER);
  EXPECT_EQ(api_->SetDoubleClickTime(1), TRIGGER_STATUS_NOT_OPEN);
  EXPECT_EQ(VslHostLiveHandleCount(), handles);
}

TEST_F(TriggerApiTest, RefusedOpenCanBeRetried) {
  vslemu::Fault refuse;
  refuse.kind = vslemu::RequestKind::Open;
  refuse.lastError = ERROR_ACCESS_DENIED;
  // The fault is spent on the first open: the second Open() below succeeds without the test
  // removing anything.
  driver_->InjectFault(refuse);
  EXPECT_EQ(api_->Open(), TRIGGER_STATUS_NO_DRIVER);
  // A refused open must leave the interface in the closed state, not with an invalid handle that a
  // request would then be sent to.
  EXPECT_EQ(api_->RemoveAllMappings(1), TRIGGER_STATUS_NOT_OPEN);
  EXPECT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  EXPECT_EQ(api_->RemoveAllMappings(1), TRIGGER_STATUS_OK);
}

TEST_F(TriggerApiTest, NullConsumerNameIsRefusedWithoutRequest) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  EXPECT_EQ(api_->RegisterConsumer(nullptr, 2), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->DeregisterConsumer(nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->AddMapping(1, nullptr, 0), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->AddMapping(1, nullptr, TRIGGER_MAPPING_IF_ABSENT), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->RemoveMapping(1, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  // IoControlRequests() rather than Requests(), because the successful open at the top is itself
  // on the list.
  EXPECT_TRUE(driver_->IoControlRequests().empty());
}

// The records each operation sends: code, sizes, every 32-bit field before
// the pointer, and the text the pointer names.
struct RecordCase {
  const char *name;
  std::function<DWORD(TriggerApi &)> call;
  DWORD code;
  DWORD inSize;
  DWORD outSize;
  // The record's first fields, its size first: the record's own size, which
  // is the terminal's on the terminal and wider where pointers are.
  std::vector<DWORD> leadingFields;
  std::u16string text;               // empty: no text expected
};

// Runs every case on one open interface and looks at what reached the driver. Records made of
// 32-bit fields alone have literal sizes; those that carry a pointer use sizeof, as their size
// depends on the pointer's width.
TEST_F(TriggerApiTest, EachOperationSendsItsExactRecord) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // Shared by many cases as both input and output. A case whose record carries the value in
  // therefore sets it inside its own lambda, since an earlier call may have changed it.
  static DWORD out1 = 0;
  static DWORD out2 = 0;
  static WCHAR buffer[40];
  static DWORD ids[8];
  // Lengths follow the record's own unit. RegisterConsumer(u"AB", 2) gives 2 and then (2 + 1) * 2
  // = 6 bytes; "Scan" in a mapping gives 10 bytes; "Left" as a friendly name gives 5 characters.
  // The operations that take no source, such as SetDoubleClickTime, send 0 in the source field.
  const std::vector<RecordCase> cases = {
      {"SetDoubleClickTime", [](TriggerApi &a) { return a.SetDoubleClickTime(250); }, proto::IOCTL_TGR_SET_DOUBLE_CLICK_TIME,
       12, 16, {12, 0, 250}, u""},
      {"SetSourceDoubleClickTime", [](TriggerApi &a) { return a.SetSourceDoubleClickTime(0x101, 400); },
       proto::IOCTL_TGR_SET_SOURCE_DOUBLE_CLICK_TIME, 12, 16, {12, 0x101, 400}, u""},
      {"GetDoubleClickTime", [](TriggerApi &a) { return a.GetDoubleClickTime(7, &out1); }, proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME,
       12, 16, {12, 7, 0}, u""},
      {"GetRegisteredConsumers",
       [](TriggerApi &a) {
         out1 = 40;
         return a.GetRegisteredConsumers(buffer, &out1, &out2);
       },
       proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, sizeof(proto::TGR_CONSUMERS_IN), 24, {sizeof(proto::TGR_CONSUMERS_IN), 40, 0}, u""},
      {"GetAssociatedConsumers",
       [](TriggerApi &a) {
         // Not the buffer's real 40, so the field is shown to follow the caller's number.
         out1 = 33;
         return a.GetAssociatedConsumers(0x5, buffer, &out1, &out2);
       },
       proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, sizeof(proto::TGR_CONSUMERS_IN), 24, {sizeof(proto::TGR_CONSUMERS_IN), 33, 5}, u""},
      {"RegisterConsumer two chars", [](TriggerApi &a) { return a.RegisterConsumer(u"AB", 2); },
       proto::IOCTL_TGR_REGISTER_CONSUMER, sizeof(proto::TGR_CONSUMER_IN), 8, {sizeof(proto::TGR_CONSUMER_IN), 2, 6}, u"AB"},
      {"RegisterConsumer events", [](TriggerApi &a) { return a.RegisterConsumer(u"Consumer1", 1); },
       proto::IOCTL_TGR_REGISTER_CONSUMER, sizeof(proto::TGR_CONSUMER_IN), 8, {sizeof(proto::TGR_CONSUMER_IN), 1, 20}, u"Consumer1"},
      {"DeregisterConsumer", [](TriggerApi &a) { return a.DeregisterConsumer(u"XYZ"); }, proto::IOCTL_TGR_DEREGISTER_CONSUMER,
       sizeof(proto::TGR_CONSUMER_IN), 8, {sizeof(proto::TGR_CONSUMER_IN), 0, 8}, u"XYZ"},
      {"AddMapping", [](TriggerApi &a) { return a.AddMapping(0x1, u"Scan", 0x201); }, proto::IOCTL_TGR_ADD_MAPPING,
       sizeof(proto::TGR_MAPPING_IN), 8, {sizeof(proto::TGR_MAPPING_IN), 1, 0x201, 10}, u"Scan"},
      {"RemoveMapping", [](TriggerApi &a) { return a.RemoveMapping(0x2, u"Scan"); }, proto::IOCTL_TGR_REMOVE_MAPPING,
       sizeof(proto::TGR_MAPPING_IN), 8, {sizeof(proto::TGR_MAPPING_IN), 2, 0, 10}, u"Scan"},
      {"RemoveAllMappings", [](TriggerApi &a) { return a.RemoveAllMappings(0x3); }, proto::IOCTL_TGR_REMOVE_ALL_MAPPINGS,
       sizeof(proto::TGR_MAPPING_IN), 8, {sizeof(proto::TGR_MAPPING_IN), 3, 0, 0}, u""},
      {"SetTriggerSourceFriendlyName four chars",
       [](TriggerApi &a) { return a.SetTriggerSourceFriendlyName(0x1, u"Left"); }, proto::IOCTL_TGR_SET_FRIENDLY_NAME,
       sizeof(proto::TGR_FRIENDLY_NAME_IN), 8, {sizeof(proto::TGR_FRIENDLY_NAME_IN), 1, 5}, u"Left"},
      {"RemoveTriggerSourceFriendlyName", [](TriggerApi &a) { return a.RemoveTriggerSourceFriendlyName(0x9); },
       proto::IOCTL_TGR_REMOVE_FRIENDLY_NAME, sizeof(proto::TGR_FRIENDLY_NAME_IN), 8, {sizeof(proto::TGR_FRIENDLY_NAME_IN), 9, 0}, u""},
      {"GetTriggerSourceFriendlyName",
       [](TriggerApi &a) {
         out1 = 40;
         return a.GetTriggerSourceFriendlyName(0x4, buffer, &out1);
       },
       proto::IOCTL_TGR_GET_FRIENDLY_NAME, sizeof(proto::TGR_FRIENDLY_NAME_IN), 8, {sizeof(proto::TGR_FRIENDLY_NAME_IN), 4, 40}, u""},
      {"EnumerateTriggerSources",
       [](TriggerApi &a) {
         out1 = 8;
         return a.EnumerateTriggerSources(ids, &out1);
       },
       proto::IOCTL_TGR_ENUMERATE_SOURCES, sizeof(proto::TGR_ENUMERATE_SOURCES_IN), 8, {sizeof(proto::TGR_ENUMERATE_SOURCES_IN), 8}, u""},
      {"Request12", [](TriggerApi &a) { return a.Request12(0x77, u"abc", &out1); }, proto::IOCTL_TGR_REQUEST_12,
       sizeof(proto::TGR_REQUEST_12_IN), 12, {sizeof(proto::TGR_REQUEST_12_IN), 0x77, 4}, u"abc"},
      {"Request13",
       [](TriggerApi &a) {
         // The record does not follow the order of the arguments: the in-out value 0x55 sits at
         // offset 4 and the first argument 0x66 at offset 8. Request14 below keeps the argument
         // order, 0x33 and then 0x44.
         out1 = 0x55;
         return a.Request13(0x66, &out1, &out2);
       },
       proto::IOCTL_TGR_REQUEST_13, 12, 12, {12, 0x55, 0x66}, u""},
      {"Request14",
       [](TriggerApi &a) {
         out1 = 0x44;
         return a.Request14(0x33, buffer, &out1, &out2);
       },
       proto::IOCTL_TGR_REQUEST_14, sizeof(proto::TGR_REQUEST_14_IN), 12, {sizeof(proto::TGR_REQUEST_14_IN), 0x33, 0x44}, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The driver's list keeps growing over the cases, so each one checks for exactly one more
    // entry and then looks at the last.
    auto before = driver_->SeenRequests().size();
    EXPECT_EQ(c.call(*api_), TRIGGER_STATUS_OK);
    auto seen = driver_->SeenRequests();
    ASSERT_EQ(seen.size(), before + 1);
    const Seen &s = seen.back();
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.inSize, c.inSize);
    EXPECT_EQ(s.outSize, c.outSize);
    // The answer's first field has to hold the answer's size before the driver is called.
    EXPECT_EQ(s.answerSizeField, c.outSize);
    auto input = driver_->IoControlRequests().back().input;
    ASSERT_GE(input.size(), c.leadingFields.size() * 4);
    // Every field before the pointer is 32 bits wide, so field i lies at 4 * i: {12, 7, 0} is
    // checked at offsets 0, 4 and 8.
    for (std::size_t i = 0; i < c.leadingFields.size(); ++i) {
      DWORD field = 0;
      std::memcpy(&field, input.data() + 4 * i, 4);
      EXPECT_EQ(field, c.leadingFields[i]) << "field at offset " << 4 * i;
    }
    EXPECT_EQ(s.text, c.text);
    if (!c.text.empty()) {
      EXPECT_TRUE(s.terminatedAtLength);
    }
  }
}

// The addresses in the records are compared with the caller's own arrays, so a library that went
// through a buffer of its own and copied back would fail here.
TEST_F(TriggerApiTest, PointersNameTheCallersBuffers) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  WCHAR names[16] = {};
  DWORD size = 16;
  DWORD count = 0;
  DWORD ids[4] = {};
  DWORD idCount = 4;
  EXPECT_EQ(api_->GetRegisteredConsumers(names, &size, &count), TRIGGER_STATUS_OK);
  EXPECT_EQ(api_->EnumerateTriggerSources(ids, &idCount), TRIGGER_STATUS_OK);
  EXPECT_EQ(Decode<proto::TGR_CONSUMERS_IN>(OnlyInput(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS)).buffer, vsl::proto::ToDevicePtr(names));
  EXPECT_EQ(Decode<proto::TGR_ENUMERATE_SOURCES_IN>(OnlyInput(proto::IOCTL_TGR_ENUMERATE_SOURCES)).ids, vsl::proto::ToDevicePtr(ids));
}

TEST_F(TriggerApiTest, NullListBufferAsksForTheSizeWithNoCapacity) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  driver_->Script([](DWORD code, BYTE *in, BYTE *out) {
    if (code != proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS) return TRUE;
    auto *request = As<proto::TGR_CONSUMERS_IN>(in);
    auto *answer = As<proto::TGR_CONSUMERS_OUT>(out);
    answer->count = 2;
    answer->sizeChars = 12;
    // The condition is the whole of "no buffer or fewer than 12 characters"; the conditional
    // operator binds more loosely than the ||. Count and size are filled in first, as the caller
    // needs them most when the buffer is too small.
    answer->status = request->buffer == 0 || request->bufferChars < 12 ? proto::kStatusBufferTooSmall : 0;
    return TRUE;
  });
  DWORD size = 0;
  DWORD count = 0;
  EXPECT_EQ(api_->GetRegisteredConsumers(nullptr, &size, &count), TRIGGER_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(count, 2u);

  // A capacity claimed for a missing buffer is not passed on: the driver must
  // not be told it may write through a null pointer.
  size = 500;
  // The driver sees 0 in place of the claimed 500, and the caller gets the same answer as for the
  // plain size question.
  EXPECT_EQ(api_->GetRegisteredConsumers(nullptr, &size, &count), TRIGGER_STATUS_BUFFER_TOO_SMALL);
  auto requests = driver_->IoControlRequests(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Decode<proto::TGR_CONSUMERS_IN>(requests[1].input).bufferChars, 0u);
}

TEST_F(TriggerApiTest, AnswersReachTheOutParametersWhateverTheStatus) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // Answers come back by two routes: some in the answer record, others in place in the input
  // record. The script uses both and pairs several values with a status other than 0, so a library
  // that copies results only on success would fail.
  driver_->Script([](DWORD code, BYTE *in, BYTE *out) {
    switch (code) {
      case proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME:
        As<proto::TGR_DOUBLE_CLICK_TIME_OUT>(out)->time = 480;
        As<proto::TGR_DOUBLE_CLICK_TIME_OUT>(out)->status = proto::kStatusNotFound;
        break;
      case proto::IOCTL_TGR_GET_FRIENDLY_NAME:
        As<proto::TGR_FRIENDLY_NAME_IN>(in)->chars = 9;  // the size needed, in place
        As<proto::TGR_STATUS_OUT>(out)->status = proto::kStatusBufferTooSmall;
        break;
      case proto::IOCTL_TGR_ENUMERATE_SOURCES:
        As<proto::TGR_ENUMERATE_SOURCES_IN>(in)->count = 3;
        break;
      case proto::IOCTL_TGR_REQUEST_13:
        As<proto::TGR_REQUEST_13_IN>(in)->inOut = 0x1234;
        As<proto::TGR_REQUEST_13_OUT>(out)->result = 0x99;
        As<proto::TGR_REQUEST_13_OUT>(out)->status = 9;
        break;
      case proto::IOCTL_TGR_REQUEST_12:
        As<proto::TGR_REQUEST_12_OUT>(out)->result = 0x42;
        As<proto::TGR_REQUEST_12_OUT>(out)->status = 4;
        break;
      default:
        break;
    }
    return TRUE;
  });
  DWORD time = 0;
  EXPECT_EQ(api_->GetDoubleClickTime(1, &time), TRIGGER_STATUS_NOT_FOUND);
  EXPECT_EQ(time, 480u);
  DWORD chars = 2;
  WCHAR name[2];
  // The caller offers 2 characters and learns that 9 are needed; the same variable carries both
  // numbers.
  EXPECT_EQ(api_->GetTriggerSourceFriendlyName(1, name, &chars), TRIGGER_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(chars, 9u);
  DWORD count = 0;
  EXPECT_EQ(api_->EnumerateTriggerSources(nullptr, &count), TRIGGER_STATUS_OK);
  EXPECT_EQ(count, 3u);
  DWORD inOut = 1;
  DWORD result = 0;
  // A status the library has no special handling for is passed on as the plain number, here 9, and
  // 4 for Request12.
  EXPECT_EQ(api_->Request13(5, &inOut, &result), 9u);
  EXPECT_EQ(inOut, 0x1234u);
  EXPECT_EQ(result, 0x99u);
  EXPECT_EQ(api_->Request12(5, u"t", &result), 4u);
  EXPECT_EQ(result, 0x42u);
}

TEST_F(TriggerApiTest, RefusedRequestGivesRequestFailedAndLeavesOutParameters) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // FailEvery() keeps failing the given code, so the order and number of the calls below do not
  // matter.
  driver_->FailEvery(proto::IOCTL_TGR_GET_DOUBLE_CLICK_TIME, ERROR_GEN_FAILURE);
  driver_->FailEvery(proto::IOCTL_TGR_GET_REGISTERED_CONSUMERS, ERROR_GEN_FAILURE);
  driver_->FailEvery(proto::IOCTL_TGR_ENUMERATE_SOURCES, ERROR_GEN_FAILURE);
  driver_->FailEvery(proto::IOCTL_TGR_REGISTER_CONSUMER, ERROR_GEN_FAILURE);
  driver_->Script([](DWORD, BYTE *in, BYTE *) {
    // Would change the in-place fields if it ran.
    std::memset(in + 4, 0x7F, 4);
    return TRUE;
  });
  // Each output starts with its own marker, so an untouched value can be told from a zero and from
  // another output's value.
  DWORD time = 0xAAAA;
  EXPECT_EQ(api_->GetDoubleClickTime(1, &time), TRIGGER_STATUS_REQUEST_FAILED);
  EXPECT_EQ(time, 0xAAAAu);
  DWORD size = 0xBBBB;
  DWORD count = 0xCCCC;
  // With no buffer the library sends a capacity of 0. The marker left in size shows that this 0
  // stays in the record and is not written back to the caller.
  EXPECT_EQ(api_->GetRegisteredConsumers(nullptr, &size, &count), TRIGGER_STATUS_REQUEST_FAILED);
  EXPECT_EQ(size, 0xBBBBu);
  EXPECT_EQ(count, 0xCCCCu);
  DWORD ids = 0xDDDD;
  EXPECT_EQ(api_->EnumerateTriggerSources(nullptr, &ids), TRIGGER_STATUS_REQUEST_FAILED);
  EXPECT_EQ(ids, 0xDDDDu);
  EXPECT_EQ(api_->RegisterConsumer(u"C", 2), TRIGGER_STATUS_REQUEST_FAILED);
}

TEST_F(TriggerApiTest, DriverThatWritesNoAnswerIsNotASuccess) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // Accepted, but only the first four bytes of the answer come back.
  driver_->AnswerShortNext(4, proto::IOCTL_TGR_REGISTER_CONSUMER);
  // Four bytes cover the size field only, so no status came back. The call must go by the number
  // of bytes returned: the status memory holds nothing the driver said.
  EXPECT_EQ(api_->RegisterConsumer(u"C", 2), TRIGGER_STATUS_REQUEST_FAILED);
}

// Each call leaves out one required output while the other outputs are given, so the refusal can
// be pinned to that one. In Request14 the text buffer is null as well as the last output.
TEST_F(TriggerApiTest, MissingOutParametersAreRefusedWithoutRequest) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  DWORD v = 0;
  WCHAR buffer[8];
  EXPECT_EQ(api_->GetDoubleClickTime(1, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->GetRegisteredConsumers(buffer, nullptr, &v), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->GetAssociatedConsumers(1, buffer, &v, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->GetTriggerSourceFriendlyName(1, buffer, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->EnumerateTriggerSources(nullptr, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->Request12(1, u"x", nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->Request13(1, nullptr, &v), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(api_->Request14(1, nullptr, &v, nullptr), TRIGGER_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(driver_->IoControlRequests().empty());
}

// --- AddMapping with TRIGGER_MAPPING_IF_ABSENT -------------------------------

// A source's consumer list as the scripted driver answers it: `packed` holds
// the names with their terminators; count and size may lie.
struct ListAnswer {
  std::u16string packed;
  // How many names the driver claims, whatever `packed` really holds.
  DWORD count;
  DWORD neededChars;  // answered to the size question and to the list
};

// The list is captured by value, since the handler is kept by the driver and runs long after the
// argument has gone.
ScriptedDriver::Handler AnswerList(ListAnswer list) {
  return [list](DWORD code, BYTE *in, BYTE *out) {
    if (code != proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS) return TRUE;
    auto *request = As<proto::TGR_CONSUMERS_IN>(in);
    auto *answer = As<proto::TGR_CONSUMERS_OUT>(out);
    answer->count = list.count;
    answer->sizeChars = list.neededChars;
    // Goes by the real length of the text, not by the claimed size. A script can thus claim 6
    // characters and still have all 11 written, provided there is room for 11.
    if (request->buffer == 0 || request->bufferChars < list.packed.size()) {
      answer->status = proto::kStatusBufferTooSmall;
      return TRUE;
    }
    std::memcpy(vsl::proto::FromDevicePtr<WCHAR>(request->buffer), list.packed.data(), list.packed.size() * sizeof(WCHAR));
    answer->status = proto::kStatusOk;
    return TRUE;
  };
}

TEST_F(TriggerApiTest, IfAbsentWithNamePresentSendsNoMapping) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // The length is given because construction from a plain literal would stop at the first zero.
  // The names take 6 + 7 + 6 = 19 characters with their terminators.
  const std::u16string packed(u"First\0Second\0Third\0", 19);
  driver_->Script(AnswerList({packed, 3, 19}));
  EXPECT_EQ(api_->AddMapping(0x1, u"Second", TRIGGER_MAPPING_IF_ABSENT), TRIGGER_STATUS_OK);
  // Two list questions and no mapping: the first asks for the size, the second fetches the names,
  // and finding "Second" ends the call with success.
  EXPECT_EQ(driver_->Codes(), (std::vector<DWORD>{proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS, proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS}));
  auto requests = driver_->IoControlRequests(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS);
  ASSERT_EQ(requests.size(), 2u);
  auto first = Decode<proto::TGR_CONSUMERS_IN>(requests[0].input);
  auto second = Decode<proto::TGR_CONSUMERS_IN>(requests[1].input);
  EXPECT_EQ(first.sourceId, 1u);
  EXPECT_EQ(first.bufferChars, 0u);
  EXPECT_EQ(first.buffer, 0u);
  EXPECT_EQ(second.sourceId, 1u);
  EXPECT_EQ(second.bufferChars, 19u + 100u);  // the size asked for plus room
  // The caller gave no list buffer, so this one belongs to the library. The first question had to
  // go out with neither buffer nor capacity.
  EXPECT_NE(second.buffer, 0u);
}

// Cases where the mapping request goes out, flags unchanged.
struct IfAbsentCase {
  const char *name;
  ScriptedDriver::Handler driver;
  const char16_t *consumer;
  // 2 when the size question leads to a fetch, 1 when its answer already settles the matter.
  std::size_t listRequests;
};

// Asks for less than it then writes: every character of the room it is
// given, none of them a terminator, and claims a size beyond that room.
BOOL UnterminatedList(DWORD code, BYTE *in, BYTE *out) {
  if (code != proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS) return TRUE;
  auto *request = As<proto::TGR_CONSUMERS_IN>(in);
  auto *answer = As<proto::TGR_CONSUMERS_OUT>(out);
  answer->count = 5;
  // A size of 0 makes the library fetch with its 100 characters of extra room and nothing more.
  // All 100 are then filled with 'Z', and the claimed 0xFFFF lies far beyond them.
  if (request->buffer == 0) {
    answer->sizeChars = 0;
    answer->status = proto::kStatusBufferTooSmall;
    return TRUE;
  }
  WCHAR *buffer = vsl::proto::FromDevicePtr<WCHAR>(request->buffer);
  for (DWORD i = 0; i < request->bufferChars; ++i) buffer[i] = u'Z';
  answer->sizeChars = 0xFFFF;
  answer->status = proto::kStatusOk;
  return TRUE;
}

// Answers the size question itself with not found, so there is no list to fetch.
BOOL NoConsumers(DWORD code, BYTE *, BYTE *out) {
  if (code == proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS) As<proto::TGR_CONSUMERS_OUT>(out)->status = proto::kStatusNotFound;
  return TRUE;
}

TEST_F(TriggerApiTest, IfAbsentOtherwiseSendsTheMappingWithItsFlags) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  const std::u16string two(u"Alpha\0Beta\0", 11);
  // The list takes 6 + 5 = 11 characters. In the case with size 6 the library offers 6 + 100, so
  // "Beta" really is written to its buffer, but the answered size ends after "Alpha" and its
  // terminator. With a count of 1 the name is likewise there and not counted.
  const std::vector<IfAbsentCase> cases = {
      {"not in the list", AnswerList({two, 2, 11}), u"Gamma", 2},
      {"differs in case only", AnswerList({two, 2, 11}), u"beta", 2},
      {"prefix of a listed name", AnswerList({two, 2, 11}), u"Alp", 2},
      {"no consumers", &NoConsumers, u"Alpha", 1},  // the size question answers 4, not 7
      // The driver counts more names than it wrote: the walk ends with the buffer.
      {"count beyond the names", AnswerList({two, 1000, 11}), u"Delta", 2},
      // Names past the answered count or size are not believed.
      {"name beyond the answered count", AnswerList({two, 1, 11}), u"Beta", 2},
      {"name beyond the answered size", AnswerList({two, 2, 6}), u"Beta", 2},
      // Nothing terminated inside the buffer: no name is read past its end.
      {"unterminated list", &UnterminatedList, u"ZZZZ", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the mapping requests of earlier cases would still be listed, and OnlyInput()
    // below would find more than one.
    driver_->ClearRequests();
    driver_->Script(c.driver);
    // The extra bit 0x1 shows that the flags pass whole. The if-absent bit goes to the driver too:
    // the library's check does not use it up.
    EXPECT_EQ(api_->AddMapping(0x2, c.consumer, TRIGGER_MAPPING_IF_ABSENT | 0x1), TRIGGER_STATUS_OK);
    EXPECT_EQ(driver_->IoControlRequests(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS).size(), c.listRequests);
    auto record = Decode<proto::TGR_MAPPING_IN>(OnlyInput(proto::IOCTL_TGR_ADD_MAPPING));
    EXPECT_EQ(record.sourceId, 2u);
    EXPECT_EQ(record.flags, TRIGGER_MAPPING_IF_ABSENT | 0x1);
    // Bytes with the terminator: "Gamma" gives (5 + 1) * 2 = 12.
    EXPECT_EQ(record.nameBytes, (std::char_traits<char16_t>::length(c.consumer) + 1) * 2);
  }
}

TEST_F(TriggerApiTest, IfAbsentGoesAheadWhenTheCheckCannotBeMade) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // A size no list can have: nothing is allocated, the driver decides.
  driver_->Script(AnswerList({u"", 1, 0xFFFFFFF0u}));
  EXPECT_EQ(api_->AddMapping(1, u"C", TRIGGER_MAPPING_IF_ABSENT), TRIGGER_STATUS_OK);
  // The claimed size plus 100 does not fit in 32 bits; it would wrap to 84. The library stops
  // after the size question and sends the mapping as if no check had been asked for.
  EXPECT_EQ(driver_->IoControlRequests(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS).size(), 1u);
  EXPECT_EQ(driver_->IoControlRequests(proto::IOCTL_TGR_ADD_MAPPING).size(), 1u);

  // The list question itself refused the second time.
  driver_->ClearRequests();
  driver_->Script(AnswerList({std::u16string(u"C\0", 2), 1, 2}));
  vslemu::Fault fail;
  fail.code = proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS;
  // The first matching request goes through and the second fails, so the size is known and the
  // fetch is what breaks. The list does hold "C": a fetch that worked would have held the mapping
  // back.
  fail.skip = 1;
  driver_->InjectFault(fail);
  EXPECT_EQ(api_->AddMapping(1, u"C", TRIGGER_MAPPING_IF_ABSENT), TRIGGER_STATUS_OK);
  EXPECT_EQ(driver_->IoControlRequests(proto::IOCTL_TGR_GET_ASSOCIATED_CONSUMERS).size(), 2u);
  EXPECT_EQ(driver_->IoControlRequests(proto::IOCTL_TGR_ADD_MAPPING).size(), 1u);
}

TEST_F(TriggerApiTest, MappingWithoutIfAbsentAsksNoList) {
  ASSERT_EQ(api_->Open(), TRIGGER_STATUS_OK);
  // The conflict status is given to the mapping request alone, and the call has to return it
  // unchanged.
  driver_->Script([](DWORD code, BYTE *, BYTE *out) {
    if (code == proto::IOCTL_TGR_ADD_MAPPING) As<proto::TGR_STATUS_OUT>(out)->status = proto::kStatusMappingConflict;
    return TRUE;
  });
  EXPECT_EQ(api_->AddMapping(1, u"C", TRIGGER_MAPPING_TEMPORARY), TRIGGER_STATUS_MAPPING_CONFLICT);
  // The flag used here does not include the if-absent bit, so the mapping is the only request
  // sent.
  EXPECT_EQ(driver_->Codes(), std::vector<DWORD>{proto::IOCTL_TGR_ADD_MAPPING});
}

}  // namespace
