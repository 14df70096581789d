// The face's server in this process, over an emulated terminal: who may talk
// to it, the command path, the live stream and its bounds.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "face/face_media.h"
#include "face/face_server.h"
#include "support/terminal.h"
#include "vslemu/control.h"
#include "vslhost/platform.h"
#include "vslproto/imager.h"

#if defined(__SANITIZE_THREAD__)
// The HTTP library is Debian's shared build, not instrumented: its workers'
// own synchronisation is invisible to ThreadSanitizer, which then reports
// its internal buffers as races. Reports from inside it are left out; the
// face's own code is still checked.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
  // ThreadSanitizer reads the returned text as a suppression list, one rule to a line. A
  // called_from_lib rule covers intercepted calls made from the named library.
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace {

using namespace std::chrono_literals;
using vsl::face::TrustedRequest;

// TrustedRequest is tried here without a server. The first argument is the server's own port, and
// the rows vary the Host, the Origin, the fetch-site value and whether the request is a post. The
// Host must name the loopback with exactly that port, and an Origin that is present must match. A
// read may come without an Origin, a post may not. The cross-site navigation has a good Host and
// no Origin, so only its site value gets it refused.
TEST(FaceTrustTest, OnlyThePageItselfMayTalkToTheServer) {
  struct Case {
    const char *what;
    const char *host, *origin, *site;
    bool post, trusted;
  };
  const Case cases[] = {
      {"the page loading", "127.0.0.1:8080", "", "none", false, true},
      {"the page by name", "localhost:8080", "", "", false, true},
      {"the page's own fetch", "127.0.0.1:8080", "http://127.0.0.1:8080", "same-origin", true, true},
      {"a DNS-rebinding page", "attacker.example:8080", "", "same-origin", false, false},
      {"another port's page", "127.0.0.1:8080", "http://127.0.0.1:9090", "same-site", true, false},
      {"a foreign site's fetch", "127.0.0.1:8080", "https://attacker.example", "cross-site", true, false},
      {"a cross-site navigation", "127.0.0.1:8080", "", "cross-site", false, false},
      {"a command without an origin", "127.0.0.1:8080", "", "", true, false},
      {"no host", "", "", "", false, false},
      {"a host with another port", "127.0.0.1:80", "", "", false, false},
      {"a null origin (sandboxed frame)", "127.0.0.1:8080", "null", "", true, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TrustedRequest(8080, c.host, c.origin, c.site, c.post), c.trusted) << c.what;
}

// The token is a path segment of every served address, so its form matters too: 32 lower-case hex
// digits need no escaping there and have room for 128 bits. The page test below cuts a token to 31
// characters and counts on this length.
TEST(FaceTrustTest, TokensAreFreshAndLongEnough) {
  const std::string a = vsl::face::NewToken(), b = vsl::face::NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Runs the server on a thread of the test's own process and talks to it over loopback. Because the
// terminal lives in this process as well, a test can act or look through vslemu::control::Execute
// and compare that with what came over HTTP.
class FaceServerTest : public vsltest::TerminalTest {
 protected:
  // Called by each test instead of from SetUp, so that a test can pass its own limits. The
  // terminal is installed before the server starts. At the end it polls for up to two seconds (200
  // times 10 ms) until a first snapshot exists, so a test does not begin against an empty one.
  void Start(vsl::face::Options options = {}) {
    ASSERT_TRUE(terminal.Install());
    std::string error;
    server_ = vsl::face::Server::Start(vsl::face::LocalBackend(), options, &error);
    ASSERT_NE(server_, nullptr) << error;
    // Run gets a thread of its own, which leaves the test thread free to be the client. The thread
    // uses server_ through this, so server_ must stay in place until the thread is joined.
    runner_ = std::thread([this] { server_->Run(); });
    // The token and the port are read from the started server, so the paths and the Origin can
    // only be built here.
    prefix_ = "/t/" + server_->token();
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // A server that does not answer gives an empty result after five seconds, which the tests'
    // ASSERT_TRUE turns into a failure instead of a hang.
    client_->set_read_timeout(5, 0);
    // The hub's first snapshot.
    for (int i = 0; i < 200 && server_->Snapshot().empty(); ++i) std::this_thread::sleep_for(10ms);
  }
  // The order is needed: the client goes first, Stop ends Run, the join waits for that, and only
  // then is the server destroyed. Destroying a joinable std::thread would end the whole process.
  // The checks for null and joinable cover a test whose Start failed half way.
  void TearDown() override {
    client_.reset();
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    server_.reset();
    vsltest::TerminalTest::TearDown();
  }
  // Posts as the page would, with the page's own Origin, because a post without one is refused
  // before its body counts. The type can be changed to try other content types.
  httplib::Result Command(const std::string &body, const std::string &type = "application/json") {
    httplib::Headers h{{"Origin", origin_}};
    return client_->Post((prefix_ + "/api/command").c_str(), h, body, type.c_str());
  }

  std::unique_ptr<vsl::face::Server> server_;
  std::thread runner_;
  std::string prefix_, origin_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(FaceServerTest, ThePageAndItsFilesAreServedOnlyUnderTheSecret) {
  Start();
  auto page = client_->Get((prefix_ + "/").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Terminal face</title>"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  // The secret is part of the page's address, so a Referer header would carry it to any site the
  // page links to.
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  for (const char *file : {"/face.js", "/panels.js", "/face.css", "/terminal.svg"}) {
    auto r = client_->Get((prefix_ + file).c_str());
    ASSERT_TRUE(r) << file;
    EXPECT_EQ(r->status, 200) << file;
  }
  std::string wrong = server_->token();
  // Changes one digit and keeps the length and the alphabet: a first digit 'a' becomes 'b',
  // anything else becomes 'a'. Only the value can be what the server objects to.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // No token, a wrong token for the page and for the API, the right token with a character added,
  // and its first 31 characters. The last two would pass if the server compared only a prefix. The
  // answer is 404 in each case, as for a path that does not exist.
  for (const std::string &path : std::vector<std::string>{"/", "/t/" + wrong + "/", "/t/" + wrong + "/api/snapshot",
                                 "/t/" + server_->token() + "x/api/snapshot", "/t/" + server_->token().substr(0, 31) + "/"}) {
    auto r = client_->Get(path.c_str());
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  // The secret is right here and only the Host is foreign, so this shows that the Host is checked
  // on its own. The answer is 403, not the 404 of a wrong secret.
  auto rebound = client_->Get((prefix_ + "/api/snapshot").c_str(), {{"Host", "attacker.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

// The HTTP status tells whether the request was acceptable, and the exit code in the body tells
// how the command went. The test docks the terminal first, so that any refused request that ran
// after all could be seen in the dock state.
TEST_F(FaceServerTest, CommandsRunThroughTheDispatcherAndBadRequestsAreRefused) {
  Start();
  auto ok = Command(R"({"args":["dock","in"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("\"exit\":0"), std::string::npos) << ok->body;
  // Asks the dispatcher directly, not over HTTP, so the answer shows that the command really
  // changed the terminal.
  auto state = vslemu::control::Execute({"dock", "state"}, true);
  EXPECT_NE(state.out.find("\"docked\":true"), std::string::npos) << state.out;

  auto unknown = Command(R"({"args":["no-such-command"]})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_NE(unknown->body.find("\"exit\":2"), std::string::npos) << "a shell's usage error, as vsl gives it";

  struct Case {
    const char *what;
    std::string body, type;
    int status;
  };
  // Each kind of refusal has its own status: 415 for the content type, 413 for the size, 400 for
  // the content. The argument of 5000 characters fits the body bound, so it gets 400 and not 413,
  // while 70 * 1024 = 71680 characters go over it. The text row carries a complete "dock out"
  // command, which would undock the terminal if only the JSON were looked at.
  const Case cases[] = {
      {"malformed JSON", R"({"args":[)", "application/json", 400},
      {"not an object", R"(["dock","in"])", "application/json", 400},
      {"no args", R"({})", "application/json", 400},
      {"empty args", R"({"args":[]})", "application/json", 400},
      {"a number among the args", R"({"args":["press",1]})", "application/json", 400},
      {"an argument too long", R"({"args":["press",")" + std::string(5000, '1') + R"("]})", "application/json", 400},
      {"a form post", "args=dock", "application/x-www-form-urlencoded", 415},
      {"text", R"({"args":["dock","out"]})", "text/plain", 415},
      {"a body over the bound", R"({"args":[")" + std::string(70 * 1024, 'x') + R"("]})", "application/json", 413},
      {"the feed's wait", R"({"args":["changes-wait","0","4000"]})", "application/json", 400},
  };
  for (const auto &c : cases) {
    auto r = Command(c.body, c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
  }
  state = vslemu::control::Execute({"dock", "state"}, true);
  EXPECT_NE(state.out.find("\"docked\":true"), std::string::npos) << "a refused request ran nothing";

  // Posts without the Command helper, which adds the Origin to whatever it sends. The body is a
  // valid command, so the missing header is the one reason for the 403.
  auto noOrigin = client_->Post((prefix_ + "/api/command").c_str(), R"({"args":["dock","out"]})", "application/json");
  ASSERT_TRUE(noOrigin);
  EXPECT_EQ(noOrigin->status, 403);
}

// Reads the stream until `want` shows up in a state event or the time passes.
bool StreamShows(httplib::Client &c, const std::string &path, const std::string &want, std::chrono::milliseconds limit,
                 const std::function<void()> &afterFirst) {
  // Chunks are collected here and searched as a whole, since a chunk may end in the middle of an
  // event or of the wanted text.
  std::string got;
  bool first = true, found = false;
  const auto until = std::chrono::steady_clock::now() + limit;
  // One second more than the limit, so 5 s gives 6 s. The deadline in the callback is looked at
  // only when data comes in; on a silent stream it is this timeout that ends the Get.
  c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count() + 1, 0);
  c.Get(path.c_str(), [&](const char *data, size_t n) {
    got.append(data, n);
    // An empty line ends an event. Once the first one is complete the stream is known to be live,
    // so a change made by afterFirst comes after the subscription and cannot slip past it.
    if (first && got.find("\n\n") != std::string::npos) {
      first = false;
      afterFirst();
      // Forgets everything received before the action, so a value already present in the opening
      // state is not taken for the change.
      got.clear();
    }
    if (got.find(want) != std::string::npos) found = true;
    // Returning false makes the library abandon the Get, which then counts as cancelled even when
    // the text was found. That is why its result is ignored and found is returned.
    return !found && std::chrono::steady_clock::now() < until;
  });
  return found;
}

TEST_F(FaceServerTest, TheStreamCarriesEachChangeWithoutBeingAsked) {
  Start();
  // A second client, because the Get on a stream blocks until it ends and StreamShows changes the
  // read timeout of the client it is given.
  httplib::Client stream("127.0.0.1", server_->port());
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point acted;
  const bool seen = StreamShows(stream, prefix_ + "/api/events", "\"pressed\":true", 5s, [&] {
    acted = std::chrono::steady_clock::now();
    // As a shell would: the dispatcher, not the page.
    EXPECT_EQ(vslemu::control::Execute({"press", "1"}, false).exit, 0);
  });
  EXPECT_TRUE(seen);
  // Counted from the press, not from opening the stream. The 5 s given to StreamShows only end a
  // stream that shows nothing; a working one has to deliver within two.
  EXPECT_LT(std::chrono::steady_clock::now() - acted, 2s);
  (void)start;
}

// With room for two streams, two silent peers take both places and a third is refused. The test
// then makes changes until the server gives up on the silent ones and a new stream is accepted.
TEST_F(FaceServerTest, PagesBeyondTheBoundAreTurnedAwayAndSlowOnesDropped) {
  vsl::face::Options options;
  options.maxStreams = 2;
  // Short, so that the server gives up on a blocked write well within the test's 20 s.
  options.streamWriteTimeout = 300ms;
  Start(options);

  // Two pages that never read their stream, on sockets with tiny buffers.
  auto openRaw = [&] {
    // A plain socket, because the HTTP client would read the stream, and what is needed is a peer
    // that does not.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, so the small receive window holds from the start and the server's
    // writes block sooner. The kernel may raise the value to its own minimum.
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The Host has to be right, or the request would be refused and would hold no stream. An
    // Origin is not needed for a GET.
    const std::string req = "GET " + prefix_ + "/api/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(server_->port()) + "\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    return fd;
  };
  int slow[2] = {openRaw(), openRaw()};
  // send returns before the server has handled the request. The pause lets both streams be counted
  // before the third page asks.
  std::this_thread::sleep_for(200ms);
  auto third = client_->Get((prefix_ + "/api/events").c_str());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 503) << "a page beyond the bound gets no stream";

  // Changes pile up for the pages that do not read until they are dropped
  // (how many that takes depends on the sockets' buffers); the server keeps
  // answering everyone else meanwhile, and then a new page gets a stream.
  auto admitted = [&] {
    // A new client for each try, with a one-second timeout so that a single probe cannot use up
    // the loop's time.
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(1, 0);
    int status = 0;
    c.Get((prefix_ + "/api/events").c_str(), [&](const httplib::Response &r) {
      status = r.status;
      // The status is all the probe wants. Refusing the body ends the Get at once, so the probe
      // does not keep the place it was given.
      return false;
    }, [](const char *, size_t) { return false; });
    return status == 200;
  };
  bool ok = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (int i = 0; !ok && std::chrono::steady_clock::now() < until; ++i) {
    // Within a round the parity alternates, for i = 0 release, press, release and so on. The key
    // keeps changing, and there is something new to send to the streams.
    for (int j = 0; j < 20; ++j) vslemu::control::Execute({(i + j) % 2 ? "press" : "release", "1"}, false);
    // Asked in every round while the silent pages are blocked: a server that waited for them would
    // fail here.
    auto snap = client_->Get((prefix_ + "/api/snapshot").c_str());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->status, 200);
    std::this_thread::sleep_for(20ms);
    ok = admitted();
  }
  EXPECT_TRUE(ok) << "the pages that do not read were never let go";
  // Closed only at the end. Closing earlier would free the places from this side, and the test
  // would no longer show that the server drops the pages.
  for (int fd : slow) ::close(fd);
}

// Goes from the highest byte down, so the bytes 01 02 00 00 give 0x201 = 513. The cast keeps a
// byte over 0x7f from being sign-extended, and at() throws on a body that is too short instead of
// reading past it.
uint32_t Le32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}
uint32_t Le16(const std::string &b, size_t at) {
  return static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8;
}

TEST_F(FaceServerTest, APlayedSoundIsServedAsTheWavOfItsCapture) {
  Start();
  // Longer than one answer of the owner holds: the server reads it in slices.
  std::vector<BYTE> samples(300000);
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so a byte lost or
  // doubled on the way breaks the comparison below.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<BYTE>(i * 7);
  // PCM, one channel, 8000 samples and so 8000 bytes a second, one byte a frame, 8 bits a sample.
  // The header checks below expect these values back.
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  const DWORD seq = VslSoundCaptureExternal(u"beeper", &format, samples.data(), static_cast<DWORD>(samples.size()));
  ASSERT_NE(seq, 0u);
  auto wav = client_->Get((prefix_ + "/api/sound/" + std::to_string(seq) + ".wav").c_str());
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->status, 200) << wav->body;
  EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
  const std::string &b = wav->body;
  ASSERT_EQ(b.size(), 44 + samples.size());
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own eight bytes: 300000 samples make a body of 300044 bytes and a
  // field of 300036.
  EXPECT_EQ(Le32(b, 4), 36 + samples.size());
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le16(b, 20), 1u);     // PCM
  EXPECT_EQ(Le16(b, 22), 1u);     // mono
  EXPECT_EQ(Le32(b, 24), 8000u);  // rate
  EXPECT_EQ(Le16(b, 34), 8u);     // bits
  EXPECT_EQ(b.substr(36, 4), "data");
  EXPECT_EQ(Le32(b, 40), samples.size());
  EXPECT_EQ(std::memcmp(b.data() + 44, samples.data(), samples.size()), 0) << "the samples, in order";

  // A sound too long to serve, one that is not kept, and names that are not
  // a capture's number.
  std::vector<BYTE> huge(vsl::face::kMaxSoundBytes + 2);
  const DWORD big = VslSoundCaptureExternal(u"waveOut", &format, huge.data(), static_cast<DWORD>(huge.size()));
  ASSERT_NE(big, 0u);
  struct Case {
    std::string path;
    int status;
  };
  // The number 100 past the latest capture was never given out. %2F decodes to a slash, so that
  // name would otherwise lead out of the sound path. 12345678901 is more than 32 bits hold, and
  // cutting it short could name some other capture.
  const Case cases[] = {
      {"/api/sound/" + std::to_string(big) + ".wav", 413},
      {"/api/sound/" + std::to_string(big + 100) + ".wav", 404},
      {"/api/sound/-1.wav", 404},
      {"/api/sound/..%2Faudio.wav", 404},
      {"/api/sound/12345678901.wav", 404},
  };
  for (const auto &c : cases) {
    auto r = client_->Get((prefix_ + c.path).c_str());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << ": " << r->body;
  }
  std::string wrong = server_->token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // The same sound was served with 200 above, so only the changed secret can explain the 404.
  auto foreign = client_->Get(("/t/" + wrong + "/api/sound/" + std::to_string(seq) + ".wav").c_str());
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 404) << "the secret guards media too";
}

TEST_F(FaceServerTest, TheImagersLastPictureIsServedAsABitmapOnlyWhenItIsOne) {
  Start();
  auto none = client_->Get((prefix_ + "/api/scanner/image.bmp").c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404) << "nothing captured yet";

  // Takes the picture as a program on the terminal would, through the imager's stream device, and
  // so the HTTP side has to find a picture it did not ask for.
  const HANDLE imager = CreateFileW(vsl::proto::scanner::kDefaultImagerStreamName, GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(imager, INVALID_HANDLE_VALUE);
  const char16_t name[] = u"face.pgm";
  // The constant counts bytes and a WCHAR has two, hence the half.
  WCHAR path[vsl::proto::scanner::kCaptureAnswerBytes / 2] = {};
  DWORD returned = 0;
  // sizeof includes the terminator, so the device gets 9 characters, 18 bytes. The cast is needed
  // only because the input parameter is not const.
  ASSERT_TRUE(DeviceIoControl(imager, vsl::proto::scanner::IOCTL_PSD_CAPTURE_IMAGE, const_cast<char16_t *>(name),
                              sizeof name, path, sizeof path, &returned, nullptr));
  CloseHandle(imager);
  auto bmp = client_->Get((prefix_ + "/api/scanner/image.bmp").c_str());
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->status, 200) << bmp->body;
  EXPECT_EQ(bmp->get_header_value("Content-Type"), "image/bmp");
  const std::string &b = bmp->body;
  ASSERT_GT(b.size(), 54u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(Le32(b, 2), b.size());
  const uint32_t width = Le32(b, 18), height = Le32(b, 22);
  EXPECT_GT(width, 0u);
  EXPECT_GT(height, 0u);
  EXPECT_EQ(Le16(b, 28), 8u);
  // The pixels start at 14 + 40 + 256 * 4 = 1078, after the two headers and the grey palette. Each
  // row is rounded up to four bytes: a width of 640 stays 640, one of 641 takes 644.
  EXPECT_EQ(b.size(), 1078 + ((width + 3) & ~3u) * height);

  // What the picture's file holds decides: something else in its place is
  // not served as a picture, and a link there is not followed.
  const std::filesystem::path file = terminal.folder() + "/images/face.pgm";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The header promises 640 * 480 = 307200 pixels and five bytes follow. The stream is a
  // temporary, so the file is written and closed before the request goes out. The answer is 502:
  // there is a file, but not a picture.
  std::ofstream(file, std::ios::trunc) << "P5\n640 480\n255\nshort";
  auto bad = client_->Get((prefix_ + "/api/scanner/image.bmp").c_str());
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 502) << bad->body;
  // The file has to go first, as create_symlink fails on a name that exists. The status tells the
  // cases apart: following the link would find a file that is no picture, like the 502 above,
  // while 404 means the link itself was refused.
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/etc/passwd", file);
  auto linked = client_->Get((prefix_ + "/api/scanner/image.bmp").c_str());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->status, 404) << linked->body;
}

TEST(FaceMediaTest, OnlyAWholeEightBitGreyPgmBecomesABitmap) {
  const std::string header = "P5\n3 2\n255\n";
  struct Case {
    const char *what;
    std::string pgm;
    bool ok;
  };
  // Most bad rows break one rule and keep the rest. The row that is too wide has exactly its 5000
  // pixels, and the 16-bit one has the two bytes its single sample needs. 3000000000 does not fit
  // a signed 32-bit number. Pixel strings that may hold zero bytes are given with their length,
  // since "\x00..." would otherwise end at once.
  const Case cases[] = {
      {"a picture", header + std::string("\x00\x80\xff\x10\x20\x30", 6), true},
      {"with a comment", "P5\n# imager\n3 2\n255\n" + std::string(6, 'x'), true},
      {"the text form", "P2\n3 2\n255\n0 1 2 3 4 5\n", false},
      {"no header", "P5", false},
      {"no size", "P5\n\n255\n", false},
      {"no width", "P5\n0 2\n255\n", false},
      {"too wide", "P5\n5000 1\n255\n" + std::string(5000, 'x'), false},
      {"a number that never ends", "P5\n3000000000 1\n255\n", false},
      {"16-bit samples", "P5\n1 1\n65535\n" + std::string(2, 'x'), false},
      {"pixels missing", header + std::string(5, 'x'), false},
      {"bytes past the pixels", header + std::string(7, 'x'), false},
  };
  for (const auto &c : cases) {
    std::string why;
    const auto bmp = vsl::face::PgmToBmp(c.pgm, &why);
    EXPECT_EQ(bmp.has_value(), c.ok) << c.what << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
  }
  // Rows go bottom up, each padded to four bytes.
  const auto bmp = vsl::face::PgmToBmp(header + std::string("\x01\x02\x03\x04\x05\x06", 6), nullptr);
  ASSERT_TRUE(bmp);
  ASSERT_EQ(bmp->size(), 1078u + 8u);
  // The rows 1 2 3 and 4 5 6 come out as 4 5 6 0 and 1 2 3 0: the last row first, each with one
  // byte of padding.
  EXPECT_EQ(bmp->substr(1078), std::string("\x04\x05\x06\x00\x01\x02\x03\x00", 8));
}

}  // namespace
