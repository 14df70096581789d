// The owner's control socket under clients that connect and then stall: vsl
// still gets its answer at once, and each stalled client is dropped at its
// own deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "support/control_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vsltest::Child;
using vsltest::RawClient;
using vsltest::Request;
using vsltest::U32At;
using vsltest::PutU32;

// The server's limits, as the architecture notes give them.
constexpr int kConnectionBound = 32;
constexpr auto kDeadline = 5s;
constexpr size_t kMaxRequest = 1u << 20;

class VslServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vslserver-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    terminal_ = root_ + "/terminal";
    socket_ = terminal_ + "/control.sock";
    env_ = {{"VSL_TERMINAL", terminal_}, {"VSL_DEBUG", ""}};
    app_ = std::make_unique<Child>(std::vector<std::string>{VSL_TEST_APP}, env_);
    std::string line = app_->ReadLine();
    ASSERT_EQ(line.rfind("ready ", 0), 0u) << line << app_->Errors();
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  vsltest::RunResult Vsl(std::vector<std::string> args) {
    args.insert(args.begin(), VSL_BINARY);
    return vsltest::Run(args, env_);
  }
  std::string root_, terminal_, socket_;
  vsltest::Env env_;
  std::unique_ptr<Child> app_;
};

// Sends one byte of a request every 4 s until stopped.
class SlowSender {
 public:
  explicit SlowSender(RawClient &client)
      : thread_([this, &client] {
          const std::string frame = Request({"owner"});
          std::unique_lock<std::mutex> lk(mu_);
          for (size_t i = 0; i < frame.size() && !stop_; ++i) {
            if (!client.Send(frame.substr(i, 1))) return;  // dropped by the server
            cv_.wait_for(lk, 4s, [this] { return stop_; });
          }
        }) {}
  ~SlowSender() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(VslServer, StalledClientsDelayNoCommandAndAreDroppedAtTheirDeadline) {
  // A value whose answer (about 720 KB of hex) cannot sit in a socket buffer.
  std::vector<std::string> set = {"registry", "set", "HKLM\\Software\\Big", "Blob", "binary"};
  for (int i = 0; i < 4; ++i) set.push_back(std::string(120000, 'a' + static_cast<char>(i)));
  auto r = Vsl(set);
  ASSERT_EQ(r.exit, 0) << r.err;
  ASSERT_EQ(Vsl({"registry", "set", "HKLM\\Software\\Small", "V", "dword", "5"}).exit, 0);
  // What a vsl run costs with nobody in the way (process start, more so under
  // the sanitizers).
  auto start = Clock::now();
  ASSERT_EQ(Vsl({"registry", "get", "HKLM\\Software\\Small", "V"}).exit, 0);
  const auto alone = Clock::now() - start;

  std::vector<std::unique_ptr<RawClient>> idle, nonReading;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawClient>(socket_));
  for (int i = 0; i < 3; ++i) {
    nonReading.push_back(std::make_unique<RawClient>(socket_));
    ASSERT_TRUE(nonReading.back()->Send(Request({"registry", "get", "HKLM\\Software\\Big", "Blob"})));
  }
  RawClient slow(socket_);
  for (const auto &c : idle) ASSERT_TRUE(c->connected());
  for (const auto &c : nonReading) ASSERT_TRUE(c->connected());
  ASSERT_TRUE(slow.connected());
  SlowSender slowSender(slow);
  // The non-readers' answers are waiting for them (their commands ran), and
  // the server has taken every connection in.
  for (const auto &c : nonReading) ASSERT_TRUE(c->WaitReadable(10s));
  const auto answersReady = Clock::now();
  std::this_thread::sleep_for(100ms);

  auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  {
    RawClient client(socket_);
    start = Clock::now();
    ASSERT_TRUE(client.Send(Request({"registry", "get", "HKLM\\Software\\Small", "V"})));
    auto answer = client.ReadToEnd(5s);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("0x00000005 (5)"), std::string::npos);
    EXPECT_LT(took, 1s) << ms(took) << " ms";
  }
  start = Clock::now();
  r = Vsl({"registry", "get", "HKLM\\Software\\Small", "V"});
  const auto took = Clock::now() - start;
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "0x00000005 (5)\n");
  EXPECT_LT(took, alone + 1s) << ms(took) << " ms, " << ms(alone) << " ms alone";

  // Each stalled client is closed by the server once its deadline has passed
  // (and not before: read nothing until then, or the readers would drain the
  // answers in time).
  std::this_thread::sleep_until(answersReady + kDeadline + 1s);
  auto left = [] { return std::chrono::milliseconds(2000); };
  for (size_t i = 0; i < idle.size(); ++i) {
    auto got = idle[i]->ReadToEnd(left());
    ASSERT_TRUE(got.has_value()) << "idle client " << i << " still connected";
    EXPECT_EQ(*got, "");
  }
  auto slowGot = slow.ReadToEnd(left());
  ASSERT_TRUE(slowGot.has_value()) << "the slow client is still connected";
  EXPECT_EQ(*slowGot, "");
  for (size_t i = 0; i < nonReading.size(); ++i) {
    auto got = nonReading[i]->ReadToEnd(left());
    ASSERT_TRUE(got.has_value()) << "non-reading client " << i << " still connected";
    EXPECT_LT(got->size(), 700000u) << "the answer was not cut off";
  }
  // The owner serves on.
  EXPECT_EQ(Vsl({"registry", "get", "HKLM\\Software\\Small", "V"}).exit, 0);
}

TEST_F(VslServer, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < kConnectionBound; ++i) held.push_back(std::make_unique<RawClient>(socket_));
  std::this_thread::sleep_for(200ms);
  RawClient extra(socket_);
  ASSERT_TRUE(extra.connected());
  auto got = extra.ReadToEnd(1s);
  ASSERT_TRUE(got.has_value()) << "a connection beyond the bound was kept open";
  EXPECT_EQ(*got, "");

  held.clear();
  std::this_thread::sleep_for(200ms);
  auto r = Vsl({"terminal", "show"});
  EXPECT_EQ(r.exit, 0) << r.err;
}

TEST_F(VslServer, RequestsOverTheSizeBoundAreRefusedWithAUsageAnswer) {
  RawClient big(socket_);
  const std::string arg(kMaxRequest / 2, 'x');
  ASSERT_TRUE(big.Send(Request({"registry", "get", arg, arg})));
  auto got = big.ReadToEnd(3s);
  ASSERT_TRUE(got.has_value());
  ASSERT_GE(got->size(), 12u);
  EXPECT_EQ(U32At(*got, 0), 2u) << "usage exit code";
  EXPECT_EQ(U32At(*got, 4), 0u) << "no output";
  EXPECT_NE(got->find("longer than the control socket takes"), std::string::npos) << got->substr(12);

  // Not a request at all, or one that claims more than it may: closed, no answer.
  struct Case {
    const char *what;
    std::string bytes;
  };
  std::string hugeField;
  PutU32(&hugeField, 0x314C5356);
  PutU32(&hugeField, 0);
  PutU32(&hugeField, 1);
  PutU32(&hugeField, 0xFFFFFFF0u);
  std::string manyArgs;
  PutU32(&manyArgs, 0x314C5356);
  PutU32(&manyArgs, 0);
  PutU32(&manyArgs, 100000);
  const Case cases[] = {{"wrong magic", "GET / HTTP/1.0\r\n\r\n"}, {"field length", hugeField}, {"argument count", manyArgs}};
  for (const auto &c : cases) {
    RawClient bad(socket_);
    ASSERT_TRUE(bad.Send(c.bytes)) << c.what;
    auto answer = bad.ReadToEnd(2s);
    ASSERT_TRUE(answer.has_value()) << c.what << ": left open";
    EXPECT_EQ(*answer, "") << c.what;
  }
  EXPECT_EQ(Vsl({"terminal", "show"}).exit, 0);
}

}  // namespace
