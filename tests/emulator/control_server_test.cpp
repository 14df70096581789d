// The control socket inside the owner process: the request frame reader on
// any split of its bytes, and a stop that ends every connection and joins
// the server while clients hang on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/wire.h"
#include "emulator_fixture.h"
#include "support/control_client.h"
#include "support/test_support.h"
#include "vslemu/changes.h"
#include "vslemu/control.h"

namespace {

using namespace std::chrono_literals;
using vslemu::control::wire::RequestReader;
using Status = RequestReader::Status;

// Feeds request frames to the reader in pieces, then runs the real control server in this process
// and talks to it over its socket. Server tests start ownership of a temporary folder, connect raw
// clients or run remote commands, and stop ownership again. The change feed links the later tests:
// commands leave entries there under rising sequence numbers, so a test notes the current number
// first and then asks for what came after it. The feed belongs to the process, not to a test, so
// no test may assume that it starts empty.
TEST(RequestReaderTest, AFrameSplitAnywhereReadsTheSame) {
  const std::vector<std::string> args = {"registry", "", "set", std::string(300, 'k'), std::string("a\0b", 3)};
  std::string frame = vsltest::Request(args);
  frame[4] = 1;  // JSON
  const std::string trailing = "extra";
  for (size_t cut = 0; cut <= frame.size(); ++cut) {
    RequestReader r;
    std::string bytes = frame + trailing;
    size_t used = r.Feed(bytes.data(), cut);
    EXPECT_EQ(used, cut);
    used += r.Feed(bytes.data() + cut, bytes.size() - cut);
    ASSERT_EQ(r.status(), Status::kDone) << "cut at " << cut;
    EXPECT_EQ(used, frame.size()) << "the frame's end is found exactly";
    EXPECT_EQ(r.args(), args);
    EXPECT_TRUE(r.json());
    EXPECT_FALSE(r.tooLarge());
  }
}

TEST(RequestReaderTest, BoundsAndMalformedFrames) {
  using vslemu::control::wire::kMaxRequest;
  // Builds the 12 bytes that open a frame: the magic, a flags word of 0 and the number of
  // arguments.
  auto header = [](uint32_t magic, uint32_t argc) {
    std::string f;
    vsltest::PutU32(&f, magic);
    vsltest::PutU32(&f, 0);
    vsltest::PutU32(&f, argc);
    return f;
  };
  std::string fieldTooLong = header(0x314C5356, 1);
  // One byte more than 1048576. No field bytes follow, so the frame has to be refused on the
  // announced length alone.
  vsltest::PutU32(&fieldTooLong, (1u << 20) + 1);
  // Two halves already fill the whole bound, and the header and length words push the frame over
  // it.
  const std::string half(kMaxRequest / 2, 'x');
  struct Case {
    const char *what;
    std::string bytes;
    Status status;
    bool tooLarge;
    size_t args;
  };
  // An oversized frame is still read to its end, so it finishes as done, but with its arguments
  // dropped. The one under the bound has 12 header bytes, 4 of length and kMaxRequest - 20 of
  // text, 4 below the limit. The truncated one ends at byte 21, five letters into "registry", and
  // that begun argument already counts.
  const Case cases[] = {
      {"no arguments", header(0x314C5356, 0), Status::kDone, false, 0},
      {"wrong magic", header(0x314C5357, 1), Status::kMalformed, false, 0},
      {"too many arguments", header(0x314C5356, 257), Status::kMalformed, false, 0},
      {"a field over its bound", fieldTooLong, Status::kMalformed, false, 0},
      {"a frame over its bound, followed to its end", vsltest::Request({half, half}), Status::kDone, true, 0},
      {"just under the bound", vsltest::Request({std::string(kMaxRequest - 20, 'y')}), Status::kDone, false, 1},
      {"a truncated frame", vsltest::Request({"registry", "list"}).substr(0, 21), Status::kMore, false, 1},
  };
  for (const auto &c : cases) {
    RequestReader r;
    r.Feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.status(), c.status) << c.what;
    EXPECT_EQ(r.tooLarge(), c.tooLarge) << c.what;
    EXPECT_EQ(r.args().size(), c.args) << c.what;
  }
}

class ControlServerTest : public emutest::TerminalTest {};

TEST_F(ControlServerTest, StopEndsEveryConnectionAndJoinsTheServer) {
  vsltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(vslemu::control::StartOwnership(dir.path(), &error)) << error;
  const std::string socket = dir.path() + "/control.sock";
  std::vector<std::unique_ptr<vsltest::RawClient>> clients;
  // These four connect and send nothing at all, so the server waits for their first byte.
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<vsltest::RawClient>(socket));
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<vsltest::RawClient>(socket));
    // Fifteen bytes are the 12 of the header and 3 of the first length word, so the server is left
    // in the middle of a frame.
    ASSERT_TRUE(clients.back()->Send(vsltest::Request({"registry", "list", "HKLM"}).substr(0, 15)));
  }
  for (const auto &c : clients) ASSERT_TRUE(c->connected());
  std::this_thread::sleep_for(100ms);  // taken in by the server

  const auto start = std::chrono::steady_clock::now();
  vslemu::control::StopOwnership();
  // The clients are still open at this point; the server has to end their connections itself
  // instead of waiting for them to hang up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the stop waited on a client";
  for (auto &c : clients) {
    // An empty text means that the connection was closed without an answer, while no value means
    // that it was still open after a second.
    auto got = c->ReadToEnd(1s);
    ASSERT_TRUE(got.has_value()) << "a connection outlived the server";
    EXPECT_EQ(*got, "");
  }
  struct stat st{};
  EXPECT_NE(::stat(socket.c_str(), &st), 0) << "the socket file is left behind";
  EXPECT_FALSE(vslemu::control::FindOwner(dir.path(), nullptr));
  // And it starts again on the same folder.
  ASSERT_TRUE(vslemu::control::StartOwnership(dir.path(), &error)) << error;
  vslemu::control::StopOwnership();
}

TEST(ChangeFeedTest, AReaderTooFarBehindIsToldItMissedSome) {
  // Nothing can come after the highest possible number, so this returns just the current sequence
  // number, without old entries.
  const uint64_t start = vslemu::changes::Since(UINT64_MAX).seq;
  vslemu::changes::Note("NLD1:", "ioctl 0x00000001 ok");
  auto one = vslemu::changes::Since(start);
  ASSERT_EQ(one.entries.size(), 1u);
  EXPECT_FALSE(one.missed);
  EXPECT_EQ(one.entries[0].source, "NLD1:");
  EXPECT_EQ(one.entries[0].seq, start + 1);
  EXPECT_TRUE(vslemu::changes::Since(start + 1).entries.empty());

  // Five more than the feed keeps push out the oldest entries, among them the one noted above. A
  // reader still at start has therefore lost some and must be told.
  for (size_t i = 0; i < vslemu::changes::kKept + 5; ++i) vslemu::changes::Note("control", std::string(300, 'x'));
  auto behind = vslemu::changes::Since(start);
  EXPECT_TRUE(behind.missed);
  EXPECT_EQ(behind.entries.size(), vslemu::changes::kKept);
  EXPECT_EQ(behind.entries.back().text.size(), vslemu::changes::kMaxText);
  // Ten entries follow this number and all are still kept, but the limit of 4 cuts the batch
  // short, which also counts as missed.
  auto capped = vslemu::changes::Since(behind.seq - 10, 4);
  EXPECT_TRUE(capped.missed) << "a batch cut short tells the reader to read the state whole";
  EXPECT_EQ(capped.entries.size(), 4u);
  // Newer entries are already there, so even a wait of 0 ms succeeds; after the last number
  // nothing comes and the wait runs out.
  EXPECT_TRUE(vslemu::changes::WaitAfter(start, 0ms));
  EXPECT_FALSE(vslemu::changes::WaitAfter(behind.seq, 10ms));
}

TEST_F(ControlServerTest, AParkedChangesWaitIsAnsweredAtTheNextChangeAndHoldsUpNobody) {
  vsltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(vslemu::control::StartOwnership(dir.path(), &error)) << error;
  vslemu::control::OwnerInfo owner;
  ASSERT_TRUE(vslemu::control::FindOwner(dir.path(), &owner));
  const std::string socket = dir.path() + "/control.sock";

  // Read before the request is sent, so that a change in between would still be reported to the
  // waiter.
  const std::string since = std::to_string(vslemu::changes::Since(UINT64_MAX).seq);
  vsltest::RawClient waiter(socket);
  // The arguments are the last number seen and the longest wait in milliseconds. At 3000, an
  // answer within the one second checked below cannot come from the timeout.
  std::string frame = vsltest::Request({"changes-wait", since, "3000"});
  frame[4] = 1;  // JSON
  ASSERT_TRUE(waiter.Send(frame));
  EXPECT_FALSE(waiter.WaitReadable(150ms)) << "answered before anything changed";

  // Another client is served while the waiter is parked, and its command
  // is the change that wakes the waiter.
  const auto start = std::chrono::steady_clock::now();
  auto r = vslemu::control::ExecuteRemote(owner, {"registry", "list", "HKEY_LOCAL_MACHINE"}, false);
  EXPECT_EQ(r.exit, vslemu::control::kOk) << r.err;
  auto got = waiter.ReadToEnd(2s);
  ASSERT_TRUE(got.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The answer carries the text of the other client's command, which proves that this change woke
  // it.
  EXPECT_NE(got->find("registry list HKEY_LOCAL_MACHINE"), std::string::npos) << *got;

  // With nothing changing, the wait ends on its own, answered with no entries.
  const std::string now = std::to_string(vslemu::changes::Since(UINT64_MAX).seq);
  vsltest::RawClient idle(socket);
  frame = vsltest::Request({"changes-wait", now, "200"});
  frame[4] = 1;
  ASSERT_TRUE(idle.Send(frame));
  got = idle.ReadToEnd(2s);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("\"entries\":[]"), std::string::npos) << *got;

  // A waiter that hangs up is let go without an answer.
  {
    // The client is destroyed at the end of the block, which closes its connection long before its
    // 3000 ms are over.
    vsltest::RawClient gone(socket);
    ASSERT_TRUE(gone.Send(vsltest::Request({"changes-wait", now, "3000"})));
  }
  vslemu::control::StopOwnership();
}

// This program holds the emulator's objects itself, so the folder the
// dispatcher looks in for vsl's library operations (its own) is the
// program's, where there is no such library: the commands stay unknown, as
// they were before anything looked, and the debug output says why.
TEST_F(ControlServerTest, AClientsUnknownCommandLooksForTheToolsCommandsBesideTheDispatcherOnly) {
  vsltest::TempDir dir;
  std::string error;
  ASSERT_TRUE(vslemu::control::StartOwnership(dir.path(), &error)) << error;
  vslemu::control::OwnerInfo owner;
  ASSERT_TRUE(vslemu::control::FindOwner(dir.path(), &owner));
  vsltest::DebugCapture debug;
  // Run directly and not through the socket, so the command is simply unknown and no library is
  // looked for.
  auto r = vslemu::control::Execute({"led-set", "0", "red"}, false);
  EXPECT_EQ(r.exit, vslemu::control::kUsage);
  EXPECT_FALSE(debug.Contains("libVslToolCommands")) << "a command run in-process loads nothing";

  // Asked twice, because one request could not tell a search made once per process from a search
  // made for each command.
  for (int i = 0; i < 2; ++i) {
    r = vslemu::control::ExecuteRemote(owner, {"led-set", "0", "red"}, false);
    EXPECT_EQ(r.exit, vslemu::control::kUsage);
    EXPECT_EQ(r.err, "vsl: unknown command 'led-set'\n");
  }
  // Only the lines about a failed load are counted; the server runs in this process, so its
  // messages reach the same capture.
  size_t tries = 0;
  for (const auto &line : debug.Lines()) {
    if (line.find("cannot load") == std::string::npos) continue;
    ++tries;
    EXPECT_EQ(line.find(dir.path()), std::string::npos) << "never from the terminal folder";
    EXPECT_NE(line.find("/libVslToolCommands.so"), std::string::npos) << line;
  }
  EXPECT_EQ(tries, 1u) << "looked for once per process";
  vslemu::control::StopOwnership();
}

// Returns the last argument as its output, so a test can see that the command got its arguments
// unmasked. It needs at least one argument, since back() on an empty list is undefined.
vslemu::control::Result Echo(const std::vector<std::string> &args, bool) { return {0, args.back(), ""}; }

TEST(ControlCommandsTest, TheChangeFeedNeverHoldsACommandsSecret) {
  // The 2 marks the position of the secret, counted with the command's name as 0: in "test-login
  // alice hunter2 tail" it is hunter2.
  ASSERT_TRUE(vslemu::control::AddCommand("test-login", &Echo, 2));
  EXPECT_FALSE(vslemu::control::AddCommand("test-login", &Echo)) << "a name is taken once";
  const uint64_t since = vslemu::changes::Since(UINT64_MAX).seq;
  EXPECT_EQ(vslemu::control::Execute({"test-login", "alice", "hunter2", "tail"}, false).out, "tail");
  // The 3 says how many words belong to the command that follows: test-login, bob and s3cret. The
  // batch itself adds no entry, so two are expected in all, and the secret is masked inside a
  // batch too.
  EXPECT_EQ(vslemu::control::Execute({"batch", "3", "test-login", "bob", "s3cret"}, true).exit, 0);
  const auto noted = vslemu::changes::Since(since);
  ASSERT_EQ(noted.entries.size(), 2u);
  EXPECT_EQ(noted.entries[0].text, "test-login alice *** tail");
  EXPECT_EQ(noted.entries[1].text, "test-login bob ***");
}

TEST(ControlCommandsTest, TheChangeFeedMasksTheValuesOfSecretKeys) {
  // Registered without a secret position, so the masking below can rest only on the names of the
  // keys.
  ASSERT_TRUE(vslemu::control::AddCommand("test-ap", &Echo));
  const uint64_t since = vslemu::changes::Since(UINT64_MAX).seq;
  vslemu::control::Execute({"test-ap", "add", "Net", "passphrase=hunter22", "psk=00ff", "wep_key3=abcde",
                            "password=pw", "channel=6", "wep_index=2", "=x"},
                           false);
  const auto noted = vslemu::changes::Since(since);
  ASSERT_EQ(noted.entries.size(), 1u);
  // The key stays readable and only its value is replaced. The name decides, so wep_key3 is masked
  // while wep_index is not, and "=x", which has no name, is left as it is.
  EXPECT_EQ(noted.entries[0].text,
            "test-ap add Net passphrase=*** psk=*** wep_key3=*** password=*** channel=6 wep_index=2 =x");
}

}  // namespace
