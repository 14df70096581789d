// vsl rfid as a user runs it: the built-in terminal's reader and tags in one
// shell (each run a restart of the terminal), and a vsl watching the reader's
// trigger that another shell's hardware commands reach.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vsl/process.h"
#include "vsl/vsl_fixture.h"

namespace {

namespace fs = std::filesystem;
using vsltest::Child;
using vsltest::RunResult;

// Exercises the RFID commands on the built-in reader and its tags. In the first test each command
// is its own process, so written blocks, locks and the disabled reader must carry over from run to
// run. In the second a watching child owns the terminal, and other processes add a tag, bring it
// into the field and work the trigger. The watch ends after two trigger events, and the last
// checks depend on its being gone.
constexpr char kTag[] = "E004010012345678";  // the built-in terminal's first tag: 28 blocks of 4 bytes

class VslRfid : public vsltest::TerminalFolderTest {};

TEST_F(VslRfid, ScansWritesLocksAndKeepsTheTagAcrossRuns) {
  RunResult r = Vsl({"--json", "rfid", "readers"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "[\"RFD1:\"]\n");
  r = Vsl({"--json", "rfid", "scan", "RFD1:"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("{\"tag\":\"E004010012345678\",\"blocks\":28,\"blockSize\":4}"), std::string::npos) << r.out;

  // Ten bytes on four-byte blocks cover three blocks; the rest of block 2 stays.
  r = Vsl({"--json", "rfid", "write", "RFD1:", kTag, "0102030405060708090A"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The count is in whole blocks: the 10 bytes given touch 3 blocks of 4, so 12 are reported.
  EXPECT_EQ(r.out, "{\"written\":12}\n");
  r = Vsl({"rfid", "read", "RFD1:", kTag, "--first", "0", "--count", "3"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0102030405060708090A0000\n");

  ASSERT_EQ(Vsl({"rfid", "lock", "RFD1:", kTag, "--first", "1"}).exit, 0);
  // Eight bytes make two blocks. Block 0 takes its four, then locked block 1 refuses, so a failed
  // write can leave part of its data on the tag.
  r = Vsl({"rfid", "write", "RFD1:", kTag, "FFFFFFFFFFFFFFFF"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("RfidWriteData: 5"), std::string::npos) << r.err;
  r = Vsl({"rfid", "read", "RFD1:", kTag, "--first", "0", "--count", "2"});
  EXPECT_EQ(r.out, "FFFFFFFF05060708\n") << "block 0 was written before the locked block 1 refused";

  EXPECT_EQ(Vsl({"rfid", "read", "RFD1:", "nothex"}).exit, 2);
  // Stands last because it holds for later runs too: the next command cannot initialise the
  // reader.
  ASSERT_EQ(Vsl({"rfid", "disable"}).exit, 0);
  r = Vsl({"rfid", "readers"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("RfidInitialize: 7"), std::string::npos) << r.err;
}

TEST_F(VslRfid, AnotherShellPlaysTagsAndTheTriggerForTheOwner) {
  Child watch({VSL_BINARY, "--json", "rfid", "watch", "RFD1:", "--count", "2", "--timeout", "20"}, env());
  ASSERT_EQ(watch.ReadLine(), "{\"watching\":\"RFD1:\"}") << watch.Errors();
  RunResult r = Vsl({"rfid", "tag", "add", "0A0B", "--type", "9", "--blocks", "2", "--block-size", "8"});
  ASSERT_EQ(r.exit, 0) << r.err;
  // Adding a tag and bringing it into the field are separate steps. No reader is named here, and
  // the state below shows the tag at RFD1:.
  ASSERT_EQ(Vsl({"rfid", "field", "enter", "0A0B"}).exit, 0);
  r = Vsl({"--json", "rfid", "state"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("{\"id\":\"0A0B\",\"type\":9,\"blocks\":2,\"blockSize\":8,\"field\":\"RFD1:\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"reporting\":true"), std::string::npos) << r.out;
  r = Vsl({"rfid", "scan", "RFD1:"});
  EXPECT_EQ(r.exit, 3) << "scanning needs the terminal itself";

  // Works without a reader name as well; the release below gives one, and both events come from
  // reader 1.
  ASSERT_EQ(Vsl({"rfid", "trigger", "press"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "{\"event\":\"trigger\",\"message\":15000,\"state\":\"press\",\"reader\":1}");
  ASSERT_EQ(Vsl({"rfid", "trigger", "release", "RFD1:"}).exit, 0);
  EXPECT_EQ(watch.ReadLine(), "{\"event\":\"trigger\",\"message\":15001,\"state\":\"release\",\"reader\":1}");
  EXPECT_EQ(watch.Wait(), 0) << watch.Errors();
  // Must follow the Wait above, since a press is refused only when no watch is left to report it.
  r = Vsl({"rfid", "trigger", "press"});
  EXPECT_EQ(r.exit, 1) << "nobody is reporting any more";
  // Reuses the id added while the watch owned the terminal. The refusal shows that the tag
  // outlived its owner.
  EXPECT_EQ(Vsl({"rfid", "tag", "add", "0A0B", "--type", "1", "--blocks", "1", "--block-size", "4"}).exit, 1)
      << "the tag was kept";
}

}  // namespace
