// RFID readers end to end on the emulated terminal: discovery through device
// notifications, scans, block and stream reads and writes, locks, retries
// and trigger reports, as an application sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VslSdkCommon/rfid.h"
#include "support/terminal.h"
#include "support/window_thread.h"
#include "vslemu/control.h"
#include "vslemu/rfid.h"
#include "vslemu/terminal.h"
#include "vslhost/kernel.h"
#include "vslhost/registry.h"
#include "vslproto/rfid.h"

namespace {

namespace proto = vsl::proto::rfid;

// Drives the public Rfid calls against an emulated terminal built from this profile text, and
// judges them by result code, by returned bytes and by the requests the emulated driver recorded.
// The fixture installs the profile before each test, opens a reader on request and closes it at
// the end. Tests then play the hardware from the other side: through the driver object, which
// fails, shortens or garbles answers, through the hardware object, or through control commands. A
// test that installs another profile uninstalls the current one first, after closing its reader.
// The profile's tag names no reader and turns up in the field of RFD1:, not RFD2:.
const char kProfile[] = R"([terminal]
[rfid]
[[rfid.reader]]
name = "RFD1:"
manufacturer = "Acme RFID"
major = 2
minor = 7
types = [1, 3, 11]

[[rfid.reader]]
name = "RFD2:"

[[rfid.tag]]
id = "E004010012345678"
type = 1
blocks = 8
block_size = 4
data = "00112233"
locked = [7]
)";

// The default bytes are the profile's tag id, E004010012345678, in the order written there. The
// struct is zeroed first, so a shorter id is followed by zeros. The copy checks no length, so an
// id must not be longer than the id field.
TagId Tag(std::vector<uint8_t> id = {0xE0, 0x04, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78}) {
  TagId t{};
  std::copy(id.begin(), id.end(), t.id);
  return t;
}

// Writes the registry value that switches RFID on or off for the calls made afterwards. A fatal
// assertion here ends this helper but not the test that called it.
void SetEnabled(DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\VantorSolvane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, u"RfidEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(key);
}

class RfidTest : public vsltest::TerminalTest {
 protected:
  // The base set-up comes first because Install works on the fixture's terminal.
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    Install(kProfile);
  }
  // The reader is closed before the base takes the terminal down. A test that closes it itself
  // must set reader_ to null, or it would be closed a second time here.
  void TearDown() override {
    if (reader_ != nullptr) RfidClose(reader_);
    vsltest::TerminalTest::TearDown();
  }
  // The profile's own error text is added to the failure, so a mistake in a test's profile can be
  // told from a failing call.
  void Install(const std::string &text) {
    std::string error;
    ASSERT_TRUE(terminal.Install(text, &error)) << error;
  }
  // The fixture owns one handle at a time: a second call closes the first, and the handle returned
  // earlier is then stale. A test that needs two readers at once opens the second with RfidOpen
  // and closes it itself. A failed open is recorded as a test failure, but the test goes on.
  HANDLE Open(const char16_t *name = u"RFD1:") {
    if (reader_ != nullptr) RfidClose(reader_);
    reader_ = nullptr;
    EXPECT_EQ(RfidOpen(name, &reader_), RFID_SUCCESS);
    return reader_;
  }
  // The result of the lookup is dereferenced unchecked, so the name must be one of the installed
  // profile's readers.
  vslemu::EmulatedDriver &Driver(const char16_t *name = u"RFD1:") { return *terminal.terminal()->FindDriver(name); }
  HANDLE reader_ = nullptr;
};

TEST_F(RfidTest, FindsReadersAndDescribesThem) {
  // The buffer starts with text to show that the search appends to what is there: "x:" stays in
  // front, with no tab after it, and a tab stands between the reader names.
  WCHAR names[RFID_READER_NAMES_CHARS + 8] = u"x:";
  ASSERT_EQ(RfidInitialize(names), RFID_SUCCESS);
  EXPECT_EQ(std::u16string(names), u"x:RFD1:\tRFD2:");
  HANDLE none = nullptr;
  EXPECT_EQ(RfidOpen(u"RFD9:", &none), RFID_NO_SUCH_READER);
  // The colon is part of the name, so the name without it finds no reader.
  EXPECT_EQ(RfidOpen(u"RFD1", &none), RFID_NO_SUCH_READER);
  HANDLE r = Open();
  WCHAR info[RFID_INFORMATION_CHARS];
  ASSERT_EQ(RfidGetInformation(r, info), RFID_SUCCESS);
  EXPECT_EQ(std::u16string(info), u"Manufacturer: Acme RFID\tMajor version: 2\tMinor version: 7");
  WCHAR types[RFID_TYPES_CHARS] = u"";
  ASSERT_EQ(RfidEnumerateSupportedTags(r, types), RFID_SUCCESS);
  // Unlike the reader list, this text has a tab after its last entry too. Type 11 has no name and
  // still takes a place, so entries line up with the profile's 1, 3, 11.
  EXPECT_EQ(std::u16string(types), u"ISO-15693\tICODE\tUnknown\t");
  WCHAR name[RFID_TYPE_NAME_CHARS];
  RfidTagTypeToName(11, name);
  EXPECT_EQ(std::u16string(name), u"Unknown");
  RfidTagTypeToName(8, name);
  EXPECT_EQ(std::u16string(name), u"EPC CLASS 0 PLUS");
  // A reader that left is not found; one that came back is.
  std::string error;
  auto rfid = vslemu::RfidHardware::Installed();
  ASSERT_TRUE(rfid->Attach(u"RFD2:", false, &error)) << error;
  // Emptied because the search appends; the names found earlier would otherwise still be in front.
  names[0] = u'\0';
  ASSERT_EQ(RfidInitialize(names), RFID_SUCCESS);
  EXPECT_EQ(std::u16string(names), u"RFD1:");
}

TEST_F(RfidTest, ScansTheTagsInTheField) {
  HANDLE r = Open();
  TagId tags[4];
  // Filled with a non-zero byte so that the zero found in the unused second entry proves the call
  // cleared it.
  std::memset(tags, 0x77, sizeof tags);
  unsigned count = 99;
  ASSERT_EQ(RfidScanForAvailableTags(r, tags, 4, &count), RFID_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::memcmp(tags[0].id, Tag().id, sizeof tags[0].id), 0);
  EXPECT_EQ(tags[1].id[0], 0);  // cleared
  // Another reader's field holds no tag: success with the count the request left.
  HANDLE r2 = nullptr;
  // Opened directly, since the fixture's Open would close r, which is used again below.
  ASSERT_EQ(RfidOpen(u"RFD2:", &r2), RFID_SUCCESS);
  count = 99;
  EXPECT_EQ(RfidScanForAvailableTags(r2, tags, 4, &count), RFID_SUCCESS);
  EXPECT_EQ(count, 0u);
  RfidClose(r2);
  // An answer of the wrong size is a failed scan.
  Driver().AnswerShortNext(10, proto::IOCTL_RFID_SCAN);
  // ScanCount takes 64 bytes for two tags and refuses 63, so a tag needs 32 bytes. Ten bytes
  // cannot hold the one tag in the field.
  EXPECT_EQ(RfidScanForAvailableTags(r, tags, 4, &count), RFID_TAG_FAILED);
}

TEST_F(RfidTest, TagsPlayedByControlCommandsReachTheScan) {
  HANDLE r = Open(u"RFD2:");
  // Runs a command as the command line would and keeps its exit code: 0 when it was carried out, 1
  // for the refusals below.
  const auto control = [](std::vector<std::string> args) { return vslemu::control::Execute(args, false).exit; };
  ASSERT_EQ(control({"rfid", "tag", "add", "0A0B0C", "--type", "9", "--blocks", "2", "--block-size", "8", "--data",
                     "0102", "--locked", "1"}),
            0);
  TagId tags[2];
  unsigned count = 9;
  ASSERT_EQ(RfidScanForAvailableTags(r, tags, 2, &count), RFID_SUCCESS);
  EXPECT_EQ(count, 0u) << "a new tag is in no field";
  ASSERT_EQ(control({"rfid", "field", "enter", "0A0B0C", "--reader", "RFD2:"}), 0);
  ASSERT_EQ(RfidScanForAvailableTags(r, tags, 2, &count), RFID_SUCCESS);
  ASSERT_EQ(count, 1u);
  // An id of three bytes fills the front of the id field, and the byte after it is zero.
  EXPECT_EQ(std::vector<BYTE>(tags[0].id, tags[0].id + 4), (std::vector<BYTE>{0x0A, 0x0B, 0x0C, 0}));
  BYTE data[16] = {};
  unsigned size = sizeof data;
  ASSERT_EQ(RfidReadData(r, &tags[0], data, &size), RFID_SUCCESS);
  // Two blocks of eight bytes make 16, exactly the buffer's size.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(data[1], 0x02);
  // Block 1 was added as locked. The lock stops writing, while the read above returned that block
  // without complaint.
  EXPECT_EQ(RfidWriteBlockData(r, &tags[0], data, 1, 1), RFID_TAG_LOCKED);
  ASSERT_EQ(control({"rfid", "field", "leave", "0A0B0C"}), 0);
  EXPECT_EQ(RfidReadData(r, &tags[0], data, &size), RFID_TAG_FAILED);
  // Leaving the field does not delete the tag, so its id is still taken and cannot be added again.
  EXPECT_EQ(control({"rfid", "tag", "add", "0A0B0C", "--type", "1", "--blocks", "1", "--block-size", "4"}), 1);
  // A tag of 65 blocks of 1024 bytes, 66560 bytes in all, is refused.
  EXPECT_EQ(control({"rfid", "tag", "add", "0D", "--type", "1", "--blocks", "65", "--block-size", "1024"}), 1);
  EXPECT_EQ(control({"rfid", "field", "enter", "0A0B0C", "--reader", "RFD7:"}), 1);
}

// A layout no buffer could follow is refused before any block is asked for.
TEST_F(RfidTest, ImpossibleLayoutsTouchNoBlock) {
  HANDLE r = Open();
  const TagId tag = Tag();
  BYTE buffer[64] = {};
  for (const BYTE pattern : {BYTE{0x00}, BYTE{0xFF}}) {  // block size 0; 0xFFFFFFFF blocks of 0xFFFFFFFF bytes
    Driver().ClearRequests();
    // The garbage replaces one answer, so it is armed again before each of the three calls. With
    // 0xFF the product of count and size, cut to 32 bits, is 1, which would seem to fit the
    // 64-byte buffer. With 0x00 the block size cannot serve as a divisor.
    Driver().AnswerGarbageNext(pattern, sizeof(proto::RFID_BLOCK_LAYOUT), proto::IOCTL_RFID_GET_BLOCK_INFO);
    unsigned size = sizeof buffer;
    EXPECT_EQ(RfidReadData(r, &tag, buffer, &size), RFID_TAG_FAILED) << int{pattern};
    Driver().AnswerGarbageNext(pattern, sizeof(proto::RFID_BLOCK_LAYOUT), proto::IOCTL_RFID_GET_BLOCK_INFO);
    EXPECT_EQ(RfidWriteData(r, &tag, buffer, &size), RFID_TAG_FAILED) << int{pattern};
    Driver().AnswerGarbageNext(pattern, sizeof(proto::RFID_BLOCK_LAYOUT), proto::IOCTL_RFID_GET_BLOCK_INFO);
    EXPECT_EQ(RfidWriteBlockData(r, &tag, buffer, 0, 1), RFID_TAG_FAILED) << int{pattern};
    // The requests were cleared at the top of the round, so an empty list covers all three calls
    // with this pattern.
    EXPECT_TRUE(Driver().IoControlRequests(proto::IOCTL_RFID_READ_BLOCK).empty());
    EXPECT_TRUE(Driver().IoControlRequests(proto::IOCTL_RFID_WRITE_BLOCK).empty());
  }
  // A range that runs past the tag, or past 2^32 blocks, writes nothing either.
  Driver().ClearRequests();
  // The armed answers are used up, so the tag's real layout applies: blocks 6, 7 and 8 are asked
  // for, and the last one is 7. Not even block 6 is written.
  EXPECT_EQ(RfidWriteBlockData(r, &tag, buffer, 6, 3), RFID_TAG_FAILED);
  // In 32 bits, 0xFFFFFFFF + 2 wraps to 1, which would look like a range inside the eight blocks.
  EXPECT_EQ(RfidWriteBlockData(r, &tag, buffer, 0xFFFFFFFFu, 2), RFID_TAG_FAILED);
  EXPECT_EQ(RfidLockTag(r, &tag, 0xFFFFFFFFu, 2), RFID_TAG_FAILED);
  EXPECT_TRUE(Driver().IoControlRequests(proto::IOCTL_RFID_WRITE_BLOCK).empty());
  EXPECT_TRUE(Driver().IoControlRequests(proto::IOCTL_RFID_LOCK_BLOCK).empty());
}

TEST_F(RfidTest, StreamReadsAndWritesFollowTheBlocks) {
  HANDLE r = Open();
  const TagId tag = Tag();
  unsigned blocks = 0, size = 0;
  ASSERT_EQ(RfidGetBlockInfo(r, &tag, &blocks, &size), RFID_SUCCESS);
  EXPECT_EQ(blocks, 8u);
  EXPECT_EQ(size, 4u);
  BYTE buffer[64] = {};
  // The tag holds 8 * 4 = 32 bytes, so 31 is one short. The argument carries the buffer's size in
  // and the number of bytes read out, which is why it is set again before the next call.
  unsigned bytes = 31;
  EXPECT_EQ(RfidReadData(r, &tag, buffer, &bytes), RFID_DOES_NOT_FIT);
  bytes = sizeof buffer;
  ASSERT_EQ(RfidReadData(r, &tag, buffer, &bytes), RFID_SUCCESS);
  EXPECT_EQ(bytes, 32u);
  // The profile's data, 00112233, starts at the tag's first byte, so byte 3 is 0x33.
  EXPECT_EQ(buffer[3], 0x33);

  // Ten bytes on four-byte blocks: block 2 is read, overlaid and written back.
  const BYTE ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(RfidWriteBlockData(r, &tag, ten, 2, 1), RFID_SUCCESS);  // block 2 = 01 02 03 04
  // Forgets the requests made so far, so the counts below belong to the ten-byte write alone.
  Driver().ClearRequests();
  bytes = sizeof ten;
  ASSERT_EQ(RfidWriteData(r, &tag, ten, &bytes), RFID_SUCCESS);
  // Ten bytes take three blocks of four, and the count that comes back is rounded up to these 12
  // bytes.
  EXPECT_EQ(bytes, 12u);
  const auto reads = Driver().IoControlRequests(proto::IOCTL_RFID_READ_BLOCK);
  // Blocks 0 and 1 are replaced whole and need no read. One read is made, for block 2, of which
  // the data covers two bytes.
  ASSERT_EQ(reads.size(), 1u);
  proto::RFID_READ_BLOCK asked{};
  std::memcpy(&asked, reads[0].input.data(), sizeof asked);
  EXPECT_EQ(asked.block, 2u);
  EXPECT_EQ(Driver().IoControlRequests(proto::IOCTL_RFID_WRITE_BLOCK).size(), 3u);
  BYTE block2[4] = {};
  ASSERT_EQ(RfidReadBlockData(r, &tag, block2, 2, 1), RFID_SUCCESS);
  // The last two of the ten bytes, 9 and 10, replace 01 02; the old 03 04 stay.
  EXPECT_EQ(std::vector<BYTE>(block2, block2 + 4), (std::vector<BYTE>{9, 10, 3, 4}));

  // One byte more than the tag's 32: the write is refused for its size.
  bytes = 33;
  EXPECT_EQ(RfidWriteData(r, &tag, buffer, &bytes), RFID_DOES_NOT_FIT);
  BYTE one[4] = {};
  EXPECT_EQ(RfidWriteBlockData(r, &tag, one, 7, 1), RFID_TAG_LOCKED);
  // Locks block 0, which the profile leaves open, so the check after the restart can tell a kept
  // lock from one the profile sets.
  ASSERT_EQ(RfidLockTag(r, &tag, 0, 1), RFID_SUCCESS);
  bytes = 4;
  EXPECT_EQ(RfidWriteData(r, &tag, one, &bytes), RFID_TAG_LOCKED);
  EXPECT_EQ(RfidReadBlockData(r, &tag, buffer, 7, 2), RFID_TAG_FAILED);  // past the tag
  EXPECT_EQ(RfidReadBlockData(r, &tag, buffer, 0xFFFFFFFFu, 2), RFID_TAG_FAILED);

  // The tag keeps its memory and locks across a restart of the terminal.
  RfidClose(r);
  // Cleared so that neither Open nor TearDown closes the handle again.
  reader_ = nullptr;
  terminal.Uninstall();
  Install(kProfile);
  r = Open();
  bytes = sizeof buffer;
  ASSERT_EQ(RfidReadData(r, &tag, buffer, &bytes), RFID_SUCCESS);
  // The profile is installed again with its data 00112233, yet the written bytes come back. The
  // first four also show that the refused write of zeros to block 0 changed nothing.
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 12), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 3, 4}));
  EXPECT_EQ(RfidWriteBlockData(r, &tag, one, 0, 1), RFID_TAG_LOCKED);
}

TEST_F(RfidTest, BlocksAreTriedThreeTimes) {
  HANDLE r = Open();
  const TagId tag = Tag();
  BYTE buffer[8] = {};
  struct Case {
    // How many matching requests fail once the fault starts.
    DWORD failures;
    // How many matching requests pass before the fault starts.
    DWORD skip;
    int result;
  };
  // A block read that fails once or twice is retried; three times, or a tag
  // gone after the first block (every later read fails), is a failed read.
  for (const Case c : {Case{1, 0, RFID_SUCCESS}, Case{2, 0, RFID_SUCCESS}, Case{3, 0, RFID_TAG_FAILED},
                       Case{vslemu::Fault::kAlways, 1, RFID_TAG_FAILED}}) {
    vslemu::Fault f;
    f.code = proto::IOCTL_RFID_READ_BLOCK;
    // With a skip of 1, block 0 is read and then each try for block 1 fails, so the call fails
    // part way through.
    f.skip = c.skip;
    f.times = c.failures;
    Driver().InjectFault(f);
    // Two failures still leave block 0 its third try, after which block 1 is read normally.
    EXPECT_EQ(RfidReadBlockData(r, &tag, buffer, 0, 2), c.result) << c.failures;
    // Removes what is left of the fault; the last case's would otherwise fail the reads that
    // follow.
    Driver().ClearFaults();
  }
  // A tag that left the field fails its next request.
  std::string error;
  auto rfid = vslemu::RfidHardware::Installed();
  ASSERT_TRUE(rfid->LeaveField(std::vector<uint8_t>(tag.id, tag.id + 8), &error)) << error;
  EXPECT_EQ(RfidReadBlockData(r, &tag, buffer, 0, 2), RFID_TAG_FAILED);
  unsigned count = 5;
  TagId found[2];
  // An empty field is a successful scan of zero tags, whereas reading a tag that has gone is a
  // failure.
  EXPECT_EQ(RfidScanForAvailableTags(r, found, 2, &count), RFID_SUCCESS);
  EXPECT_EQ(count, 0u);
}

// What a report window saw: presses count 1, releases 100, and each report
// signals `arrived` (from the window's own thread).
struct Reports {
  // The two weights keep presses and releases apart in one number: 101 is one press and one
  // release.
  std::atomic<int> seen{0};
  std::atomic<DWORD> thread{0};
  // An auto-reset event: each successful wait uses up the signal, and two reports before a wait
  // leave just one.
  HANDLE arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Reports() { CloseHandle(arrived); }
  // Gives up after five seconds, so a report that never comes fails the test and does not hang it.
  bool Wait() const { return WaitForSingleObject(arrived, 5000) == WAIT_OBJECT_0; }
};

// Finds the Reports object through the window's user data, which the test supplies when it creates
// the window.
LRESULT ReportProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == proto::RFID_MSG_TRIGGER_PRESS || msg == proto::RFID_MSG_TRIGGER_RELEASE) {
    auto *reports = reinterpret_cast<Reports *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    reports->seen.fetch_add(msg == proto::RFID_MSG_TRIGGER_PRESS ? 1 : 100);
    reports->thread = GetCurrentThreadId();
    // Signalled last, so a test woken by the event already sees the new count and thread id.
    SetEvent(reports->arrived);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST_F(RfidTest, TriggerReportsReachTheWindowUntilStopped) {
  HANDLE r = Open();
  auto &driver = Driver();
  driver.ClearRequests();
  // This value stands for no existing window. It is refused before the driver is asked to start,
  // with another result than the null window gets below.
  EXPECT_EQ(RfidSetTriggerCaptureState(r, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFFF0)), TRUE),
            RFID_TAG_FAILED);
  EXPECT_TRUE(driver.IoControlRequests(proto::IOCTL_RFID_START_TRIGGER).empty());
  EXPECT_EQ(RfidSetTriggerCaptureState(r, nullptr, TRUE), RFID_MISSING_ARGUMENT);

  // Declared before the window, so it is destroyed after it; the window procedure writes into it
  // from another thread.
  Reports reports;
  vsltest::WindowThread window(vsltest::WindowOptions(u"RfidReports", &ReportProc).UserData(&reports));
  ASSERT_NE(window.window(), nullptr);
  ASSERT_EQ(RfidSetTriggerCaptureState(r, window.window(), TRUE), RFID_SUCCESS);
  // The hardware played as another shell plays it: through the control commands.
  const auto control = [](std::vector<std::string> args) { return vslemu::control::Execute(args, false).exit; };
  ASSERT_EQ(control({"rfid", "trigger", "press"}), 0);
  ASSERT_TRUE(reports.Wait());
  EXPECT_EQ(reports.seen.load(), 1);
  EXPECT_EQ(reports.thread.load(), GetWindowThreadProcessId(window.window(), nullptr)) << "on the window's own thread";
  ASSERT_EQ(control({"rfid", "trigger", "release", "RFD1:"}), 0);
  ASSERT_TRUE(reports.Wait());
  EXPECT_EQ(reports.seen.load(), 101);
  // Stopped: the reader reports to nobody.
  ASSERT_EQ(RfidSetTriggerCaptureState(r, window.window(), FALSE), RFID_SUCCESS);
  EXPECT_NE(control({"rfid", "trigger", "press"}), 0);
  // Capture is switched on again, so that closing the handle has something to end.
  ASSERT_EQ(RfidSetTriggerCaptureState(r, window.window(), TRUE), RFID_SUCCESS);
  std::string error;
  auto rfid = vslemu::RfidHardware::Installed();
  // Closing the handle ends the reports, with RFID switched off too.
  SetEnabled(0);
  RfidClose(r);
  reader_ = nullptr;
  // Trigger reports failure when nobody is capturing, which shows that closing the handle stopped
  // the capture.
  EXPECT_FALSE(rfid->Trigger(u"RFD1:", true, &error));
  EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

TEST_F(RfidTest, ReportsPostedWhileTheHandleClosesStopCleanly) {
  Reports reports;
  vsltest::WindowThread window(vsltest::WindowOptions(u"RfidRace", &ReportProc).UserData(&reports));
  ASSERT_NE(window.window(), nullptr);
  auto rfid = vslemu::RfidHardware::Installed();
  // Whether a press falls into the close depends on thread timing, so the race is run several
  // times.
  for (int round = 0; round < 20; ++round) {
    HANDLE r = Open();
    // Checked before the thread starts: a fatal assertion after that would leave the test with a
    // thread not yet joined, which ends the whole process.
    ASSERT_EQ(RfidSetTriggerCaptureState(r, window.window(), TRUE), RFID_SUCCESS);
    std::atomic<bool> stop{false};
    // Presses in a tight loop and ignores the results, since a press may succeed or fail depending
    // on how far the close has come.
    std::thread presser([&] {
      std::string error;
      while (!stop.load()) rfid->Trigger(u"RFD1:", true, &error);
    });
    RfidClose(r);
    reader_ = nullptr;
    stop = true;
    // The thread uses stop by reference, so it must end before the round does. After the join no
    // press is under way, and the next one must fail.
    presser.join();
    std::string error;
    EXPECT_FALSE(rfid->Trigger(u"RFD1:", true, &error));
  }
}

TEST_F(RfidTest, SwitchedOffAnswersSevenBeforeAnyCheck) {
  // The value 2 shows that being non-zero is not enough to switch RFID on; the value 1 does so
  // further down.
  for (DWORD value : {0u, 2u}) {
    SetEnabled(value);
    HANDLE h = nullptr;
    unsigned u = 0;
    WCHAR text[8] = u"keep";
    // These null arguments would be errors of their own with RFID on, as the checks after
    // SetEnabled(1) show. Here the switch is answered first.
    EXPECT_EQ(RfidInitialize(nullptr), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidOpen(nullptr, &h), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidGetInformation(nullptr, nullptr), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidScanForAvailableTags(nullptr, nullptr, 0, &u), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidSetTriggerCaptureState(nullptr, nullptr, TRUE), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidGetBlockInfo(nullptr, nullptr, nullptr, nullptr), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidReadBlockData(nullptr, nullptr, nullptr, 0, 0), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidWriteBlockData(nullptr, nullptr, nullptr, 0, 0), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidLockTag(nullptr, nullptr, 0, 0), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidReadData(nullptr, nullptr, nullptr, nullptr), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidWriteData(nullptr, nullptr, nullptr, nullptr), RFID_NOT_ENABLED);
    EXPECT_EQ(RfidEnumerateSupportedTags(nullptr, nullptr), RFID_NOT_ENABLED);
    RfidTagTypeToName(1, text);
    // This call returns no result code, so the untouched text is the one sign that it did nothing.
    EXPECT_EQ(std::u16string(text), u"keep");
  }
  SetEnabled(1);
  HANDLE r = Open();
  const TagId tag = Tag();
  unsigned u = 0;
  BYTE b[4];
  EXPECT_EQ(RfidGetInformation(nullptr, nullptr), RFID_MISSING_ARGUMENT);
  EXPECT_EQ(RfidGetBlockInfo(r, &tag, nullptr, nullptr), RFID_MISSING_ARGUMENT);
  EXPECT_EQ(RfidReadData(r, &tag, b, nullptr), RFID_MISSING_ARGUMENT);
  EXPECT_EQ(RfidScanForAvailableTags(r, nullptr, 1, &u), RFID_MISSING_ARGUMENT);
  Driver().AnswerShortNext(100, proto::IOCTL_RFID_GET_INFORMATION);
  WCHAR info[RFID_INFORMATION_CHARS];
  // A short answer about the reader is a reader failure, where a short scan answer is a tag
  // failure.
  EXPECT_EQ(RfidGetInformation(r, info), RFID_READER_FAILED);
}

TEST_F(RfidTest, ASearchRecordsAtMostTenReaders) {
  terminal.Uninstall();
  std::string text = "[terminal]\n[rfid]\n";
  // Builds eleven names, RFA0: to RFA9: and then RFB0:, one more than a search records.
  for (int i = 0; i < 11; ++i)
    text += "[[rfid.reader]]\nname = \"RF" + std::string(1, static_cast<char>('A' + i / 10)) + std::to_string(i % 10) + ":\"\n";
  Install(text);
  WCHAR names[RFID_READER_NAMES_CHARS] = u"";
  ASSERT_EQ(RfidInitialize(names), RFID_SUCCESS);
  const std::u16string list(names);
  // Ten names are joined by nine tabs; all eleven would need ten.
  EXPECT_EQ(std::count(list.begin(), list.end(), u'\t'), 9);
  // A reader failing identification, alone, is a failed search.
  terminal.Uninstall();
  Install("[terminal]\n[rfid]\n[[rfid.reader]]\nname = \"RFD1:\"\n");
  Driver().FailEvery(proto::IOCTL_RFID_IDENTIFY, ERROR_GEN_FAILURE);
  // The sole reader does not identify itself, so nothing is found, and that is reported as an
  // error and not as an empty list.
  EXPECT_EQ(RfidInitialize(names), RFID_SEARCH_FAILED);
}

}  // namespace
