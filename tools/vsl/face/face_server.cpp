#include "face/face_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "face/face_assets.h"
#include "face/face_json.h"
#include "face/face_media.h"

namespace vsl::face {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using vslemu::control::Result;

// Pages that fall this far behind their stream are dropped (they read the
// whole state again when they reconnect) rather than buffered for.
constexpr size_t kMaxPending = 32;
constexpr std::chrono::seconds kKeepAlive{15};
// Short enough that a stop is not kept waiting for long.
constexpr std::chrono::milliseconds kChangesWait{1000};
constexpr std::chrono::milliseconds kRetryPause{500};
constexpr std::chrono::milliseconds kSettle{150};
constexpr size_t kLogEntries = 200;
// Workers of the HTTP server: every live stream holds one, so there are
// always some left for page loads and commands.
constexpr size_t kSpareWorkers = 8;
// A sound comes in slices of the owner's choosing; the served size holds
// this many of its 256 KiB ones, with room to spare.
constexpr int kMaxSoundSlices = 64;

bool ConstantTimeEqual(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

class Local final : public Backend {
 public:
  Result Control(const std::vector<std::string> &args, bool json) override {
    return vslemu::control::Execute(args, json);
  }
  bool Changes(uint64_t since, std::chrono::milliseconds wait, vslemu::changes::Batch *batch) override {
    vslemu::changes::WaitAfter(since, wait);
    *batch = vslemu::changes::Since(since);
    return true;
  }
  // The wait is on the feed itself: a note ends it (the terminal is this
  // process's, and it is going with the face).
  void Interrupt() override { vslemu::changes::Note("vsl face", "stopped"); }
};

class Remote final : public Backend {
 public:
  explicit Remote(std::string folder) : folder_(std::move(folder)) {}

  Result Control(const std::vector<std::string> &args, bool json) override {
    vslemu::control::OwnerInfo owner;
    if (!Owner(&owner)) return {vslemu::control::kTerminal, "", "vsl: the terminal is not running\n"};
    auto r = vslemu::control::ExecuteRemote(owner, args, json);
    if (r.exit == vslemu::control::kTerminal) Forget();
    return r;
  }
  bool Changes(uint64_t since, std::chrono::milliseconds wait, vslemu::changes::Batch *batch) override {
    auto r = Control({"changes-wait", std::to_string(since), std::to_string(wait.count())}, true);
    return r.exit == vslemu::control::kOk && ParseChanges(r.out, batch);
  }

 private:
  // The owner is looked up again after it went away: the application may
  // have been started anew.
  bool Owner(vslemu::control::OwnerInfo *owner) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!known_) known_ = vslemu::control::FindOwner(folder_, &owner_);
    if (known_) *owner = owner_;
    return known_;
  }
  void Forget() {
    std::lock_guard<std::mutex> lk(mu_);
    known_ = false;
  }

  const std::string folder_;
  std::mutex mu_;
  bool known_ = false;
  vslemu::control::OwnerInfo owner_;
};

// One open page's stream: what the hub has for it and not yet sent.
struct Stream {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pending;
  bool closed = false;
};

}  // namespace

std::unique_ptr<Backend> LocalBackend() { return std::make_unique<Local>(); }
std::unique_ptr<Backend> RemoteBackend(const std::string &folder) { return std::make_unique<Remote>(folder); }

const std::vector<Area> &Areas() {
  // An area whose driver the terminal lacks answers its state command with
  // a failure, and its panel shows as absent.
  static const std::vector<Area> areas = {
      {"terminal", {"terminal", "show"}},
      {"system", {"system", "state"}},
      {"trigger", {"trigger-state"}},
      {"scanner", {"scanner-state"}},
      {"keyboard", {"key", "state"}},
      {"display", {"display-state"}},
      {"backlight", {"backlight-state"}},
      {"touch", {"touch-state"}},
      {"led", {"led-state"}},
      {"sound", {"sound-captured"}},
      {"power", {"power", "state"}},
      {"battery", {"battery", "state"}},
      {"dock", {"dock", "state"}},
      {"serial", {"serial", "state"}},
      {"net", {"net-state"}},
      {"peripheral", {"peripheral-state"}},
      {"bluetooth", {"bluetooth-state"}},
      {"wlan", {"wlan-state"}},
      {"wwan", {"wwan-state"}},
      {"sms", {"sms-store"}},
      {"audio", {"audio-state"}},
      {"rfid", {"rfid-state"}},
      {"security", {"security", "state"}},
      {"vault", {"vlt-state"}},
      {"ras", {"ras-state"}},
  };
  return areas;
}

bool TrustedRequest(int port, const std::string &host, const std::string &origin, const std::string &fetchSite,
                    bool changesSomething) {
  const std::string p = std::to_string(port);
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  if (!origin.empty() && origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  if (!fetchSite.empty() && fetchSite != "same-origin" && fetchSite != "none") return false;
  // A command must say where it comes from: every browser that can run the
  // page sends Origin with a POST, and a form or a tool that hides it is
  // not the page.
  if (changesSomething && origin.empty()) return false;
  return true;
}

std::string NewToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

struct Server::Impl {
  std::unique_ptr<Backend> backend;
  Options options;
  httplib::Server http;
  int port = 0;
  std::string prefix;  // "/t/<token>"

  std::mutex mu;
  std::condition_variable hubCv;
  bool stopping = false;
  std::string latest;       // the newest "state" event's data
  std::deque<std::string> log;  // the newest log entries, as JSON
  std::set<std::shared_ptr<Stream>> streams;
  std::thread hub;

  std::set<std::string> ownCommands;  // what the snapshot runs: not news

  // Every area's state in one request: one round trip to the owner, however
  // many areas there are.
  std::vector<std::string> snapshotCommand;

  std::string ReadSnapshot(uint64_t seq, bool reachable) {
    Json areas = Json::object();
    std::optional<std::vector<Result>> results;
    if (reachable) {
      auto r = backend->Control(snapshotCommand, true);
      if (r.exit == vslemu::control::kOk) results = ParseBatchAnswer(r.out, Areas().size());
      if (!results) reachable = false;
    }
    for (size_t i = 0; i < Areas().size(); ++i) {
      const char *name = Areas()[i].name;
      if (!reachable) {
        areas[name] = nullptr;
        continue;
      }
      const Result &r = (*results)[i];
      Json j;
      if (r.exit != vslemu::control::kOk) {
        j = Json{{"absent", true}, {"reason", r.err}};
      } else {
        j = Json::parse(r.out, nullptr, false);
        if (j.is_discarded()) j = Json{{"text", r.out}};
      }
      areas[name] = std::move(j);
    }
    Json s{{"seq", seq}, {"reachable", reachable}, {"areas", std::move(areas)}};
    return s.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  void Publish(const std::string &event, const std::string &data) {
    std::string frame = "event: " + event + "\ndata: " + data + "\n\n";
    std::lock_guard<std::mutex> lk(mu);
    if (event == "state") latest = data;
    for (const auto &s : streams) {
      std::lock_guard<std::mutex> sl(s->mu);
      if (s->closed) continue;
      if (s->pending.size() >= kMaxPending) {
        s->closed = true;  // a page that does not read is dropped
      } else {
        s->pending.push_back(frame);
      }
      s->cv.notify_all();
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lk(mu);
    return stopping;
  }

  void HubLoop() {
    uint64_t seq = 0;
    bool reachable = false;
    bool first = true;
    // Some changes have consequences that follow on another thread without
    // a note of their own (a battery below its threshold suspends the
    // terminal a moment later): after news, the state is read once more when
    // things have been quiet for kSettle, and sent only if it moved.
    bool settle = false;
    std::string last;
    while (!Stopping()) {
      vslemu::changes::Batch batch;
      const auto wait = first ? std::chrono::milliseconds(0) : settle ? kSettle : kChangesWait;
      const bool ok = backend->Changes(seq, wait, &batch);
      if (!ok) {
        if (reachable || first) Publish("state", ReadSnapshot(seq, false));
        reachable = false;
        first = false;
        std::unique_lock<std::mutex> lk(mu);
        hubCv.wait_for(lk, kRetryPause, [&] { return stopping; });
        continue;
      }
      // A new owner restarts its feed's numbers.
      const bool restarted = batch.seq < seq;
      Json news = Json::array();
      for (const auto &e : batch.entries) {
        if (IsOwn(e.cause)) continue;  // what reading the state did
        news.push_back({{"seq", e.seq}, {"source", e.source}, {"text", e.text}, {"ms", e.timeMs}});
      }
      seq = batch.seq;
      if (first || !reachable || restarted || batch.missed || !news.empty()) {
        last = ReadSnapshot(seq, true);
        Publish("state", last);
        settle = true;
      } else if (settle && batch.entries.empty()) {
        settle = false;
        std::string now = ReadSnapshot(seq, true);
        if (now != last) {
          last = std::move(now);
          Publish("state", last);
        }
      }
      if (!news.empty()) {
        const std::string data = news.dump(-1, ' ', false, Json::error_handler_t::replace);
        {
          std::lock_guard<std::mutex> lk(mu);
          for (const auto &n : news) {
            if (log.size() >= kLogEntries) log.pop_front();
            log.push_back(n.dump(-1, ' ', false, Json::error_handler_t::replace));
          }
        }
        Publish("log", data);
      }
      reachable = true;
      first = false;
    }
  }

  // The snapshot's reads and the media the pages fetch change nothing.
  bool IsOwn(const std::string &text) const {
    return ownCommands.count(text) != 0 || text == "imager-image" || text.rfind("sound-samples ", 0) == 0;
  }


  std::string LogJson() {
    std::lock_guard<std::mutex> lk(mu);
    std::string out = "[";
    for (size_t i = 0; i < log.size(); ++i) out += (i ? "," : "") + log[i];
    return out + "]";
  }

  void Secure(httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; media-src 'self' blob: data:; img-src 'self' data:; frame-ancestors 'none'");
  }

  void Routes() {
    http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
      Secure(res);
      const bool post = req.method == "POST";
      if (!TrustedRequest(port, req.get_header_value("Host"), req.get_header_value("Origin"),
                          req.get_header_value("Sec-Fetch-Site"), post)) {
        res.status = 403;
        res.set_content("forbidden\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string &path = req.path;
      const bool ours = path.size() >= prefix.size() && ConstantTimeEqual(path.substr(0, prefix.size()), prefix) &&
                        (path.size() == prefix.size() || path[prefix.size()] == '/');
      if (!ours) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string p = prefix;
    http.Get(p, [p](const httplib::Request &, httplib::Response &res) { res.set_redirect(p + "/"); });
    for (const auto &asset : Assets()) {
      const std::string path = p + "/" + (asset.name == std::string("index.html") ? "" : asset.name);
      const Asset a = asset;
      http.Get(path, [a](const httplib::Request &, httplib::Response &res) {
        res.set_content(reinterpret_cast<const char *>(a.data), a.size, a.type);
      });
    }
    http.Get(p + "/api/snapshot", [this](const httplib::Request &, httplib::Response &res) {
      std::string s;
      {
        std::lock_guard<std::mutex> lk(mu);
        s = latest;
      }
      res.set_content(s.empty() ? "{\"reachable\":false,\"areas\":{}}" : s, "application/json");
    });
    http.Get(p + "/api/log", [this](const httplib::Request &, httplib::Response &res) {
      res.set_content(LogJson(), "application/json");
    });
    http.Get(p + "/api/events", [this](const httplib::Request &, httplib::Response &res) { Events(res); });
    // Media take no name from the request: a sound by its capture number
    // (digits only), the picture is always the imager's newest.
    http.Get(p + R"(/api/sound/(\d{1,10})\.wav)",
             [this](const httplib::Request &req, httplib::Response &res) { Sound(req.matches[1].str(), res); });
    http.Get(p + "/api/scanner/image\\.bmp",
             [this](const httplib::Request &, httplib::Response &res) { Picture(res); });
    http.Post(p + "/api/command", [this](const httplib::Request &req, httplib::Response &res) { Command(req, res); });
  }

  void Events(httplib::Response &res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard<std::mutex> lk(mu);
      if (stopping || streams.size() >= options.maxStreams) {
        res.status = 503;
        res.set_header("Retry-After", "5");
        res.set_content("too many open pages\n", "text/plain");
        return;
      }
      streams.insert(stream);
      if (!latest.empty()) stream->pending.push_back("event: state\ndata: " + latest + "\n\n");
    }
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink &sink) {
          std::string frame;
          {
            std::unique_lock<std::mutex> lk(stream->mu);
            if (!stream->cv.wait_for(lk, kKeepAlive, [&] { return stream->closed || !stream->pending.empty(); })) {
              frame = ": keep-alive\n\n";
            } else if (stream->closed) {
              return false;
            } else {
              frame = std::move(stream->pending.front());
              stream->pending.pop_front();
            }
          }
          return sink.write(frame.data(), frame.size());
        },
        [this, stream](bool) {
          std::lock_guard<std::mutex> lk(mu);
          streams.erase(stream);
        });
  }

  static void Refuse(httplib::Response &res, int status, const std::string &why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain");
  }
  // A command that failed: the terminal away, or nothing of that name.
  static void Missing(httplib::Response &res, const Result &r) {
    if (r.exit == vslemu::control::kTerminal) return Refuse(res, 503, "the terminal is not reachable");
    Refuse(res, 404, r.err.empty() ? "not found" : r.err.substr(0, r.err.find_last_not_of('\n') + 1));
  }

  // A captured sound as a WAV file, read from the owner a slice at a time.
  void Sound(const std::string &sequence, httplib::Response &res) {
    std::vector<uint8_t> samples;
    std::optional<SoundSlice> first;
    for (int slices = 0; !first || samples.size() < first->bytes; ++slices) {
      if (slices == kMaxSoundSlices) return Refuse(res, 502, "the terminal sent the sound in too many pieces");
      const Result r = backend->Control({"sound-samples", sequence, std::to_string(samples.size())}, true);
      if (r.exit != vslemu::control::kOk) return Missing(res, r);
      auto slice = ParseSoundSlice(r.out);
      // The sound must stay the one the first slice described, and every
      // slice must move on: anything else is not an answer to trust.
      if (!slice || slice->offset != samples.size() || (slice->samples.empty() && slice->bytes != 0) ||
          (first && (slice->bytes != first->bytes || slice->rate != first->rate ||
                     slice->channels != first->channels || slice->bits != first->bits)))
        return Refuse(res, 502, "the terminal's answer was not a sound");
      if (!first) {
        if (slice->bytes > kMaxSoundBytes) return Refuse(res, 413, "the sound is too long to serve");
        samples.reserve(slice->bytes);
      }
      samples.insert(samples.end(), slice->samples.begin(), slice->samples.end());
      if (!first) first = std::move(slice);
    }
    res.set_content(WavFile(first->rate, first->channels, first->bits, samples), "audio/wav");
  }

  // The imager's newest picture, a PGM file on the terminal, as a bitmap.
  void Picture(httplib::Response &res) {
    const Result r = backend->Control({"imager-image"}, true);
    if (r.exit != vslemu::control::kOk) return Missing(res, r);
    const auto pgm = ParseImageAnswer(r.out);
    std::string why = "the terminal's answer was not a picture";
    const auto bmp = pgm ? PgmToBmp(*pgm, &why) : std::nullopt;
    if (!bmp) return Refuse(res, 502, why);
    res.set_content(*bmp, "image/bmp");
  }

  void Command(const httplib::Request &req, httplib::Response &res) {
    auto fail = [&](int status, const std::string &why) {
      res.status = status;
      res.set_content(Json{{"error", why}}.dump(), "application/json");
    };
    const std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) return fail(415, "the command must be sent as application/json");
    if (req.body.size() > options.maxBody) return fail(413, "the command is too long");
    std::string why;
    auto request = ParseCommandRequest(req.body, &why);
    if (!request) return fail(400, why);
    const std::vector<std::string> &args = request->args;
    if (args[0] == "changes-wait") return fail(400, "the page reads changes from its stream");
    Result r = backend->Control(args, request->json);
    res.set_content(Json{{"exit", r.exit}, {"out", r.out}, {"err", r.err}}.dump(-1, ' ', false,
                                                                                 Json::error_handler_t::replace),
                    "application/json");
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::Start(std::unique_ptr<Backend> backend, const Options &options, std::string *error) {
  auto impl = std::make_unique<Impl>();
  impl->backend = std::move(backend);
  impl->options = options;
  if (impl->options.token.empty()) impl->options.token = NewToken();
  impl->prefix = "/t/" + impl->options.token;
  impl->snapshotCommand = {"batch"};
  for (const auto &a : Areas()) {
    std::string text;
    for (const auto &w : a.command) text += (text.empty() ? "" : " ") + w;
    impl->ownCommands.insert(text);
    impl->snapshotCommand.push_back(std::to_string(a.command.size()));
    impl->snapshotCommand.insert(impl->snapshotCommand.end(), a.command.begin(), a.command.end());
  }
  const size_t workers = options.maxStreams + kSpareWorkers;
  impl->http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  impl->http.set_payload_max_length(options.maxBody);
  impl->http.set_read_timeout(5, 0);
  const auto wt = std::chrono::duration_cast<std::chrono::microseconds>(options.streamWriteTimeout).count();
  impl->http.set_write_timeout(wt / 1000000, wt % 1000000);
  impl->http.set_keep_alive_max_count(100);
  // An idle kept-alive connection holds a worker: let it go soon.
  impl->http.set_keep_alive_timeout(2);
  if (options.port == 0) {
    impl->port = impl->http.bind_to_any_port("127.0.0.1");
  } else {
    impl->port = impl->http.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
  }
  if (impl->port <= 0) {
    if (error != nullptr) *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port);
    return nullptr;
  }
  impl->Routes();
  Impl *raw = impl.get();
  impl->hub = std::thread([raw] { raw->HubLoop(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  Stop();
  if (impl_->hub.joinable()) impl_->hub.join();
}

int Server::port() const { return impl_->port; }
const std::string &Server::token() const { return impl_->options.token; }
std::string Server::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->prefix + "/"; }

void Server::Run() { impl_->http.listen_after_bind(); }

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->stopping = true;
    for (const auto &s : impl_->streams) {
      std::lock_guard<std::mutex> sl(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
  }
  impl_->hubCv.notify_all();
  impl_->backend->Interrupt();
  impl_->http.stop();
}

std::string Server::Snapshot() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->latest;
}

}  // namespace vsl::face
