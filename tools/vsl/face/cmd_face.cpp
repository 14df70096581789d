// vsl face: serves the terminal's face on 127.0.0.1 until interrupted.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "face/face_server.h"
#include "vsl.h"

extern char **environ;

namespace vsl {
namespace {

struct FaceArgs {
  int port = 0;
  bool open = false;
};

// Hands the address to the desktop's opener, without a shell between.
void OpenInBrowser(const std::string &url) {
  const char *argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0) {
    std::cerr << "vsl: cannot run xdg-open; open the address by hand\n";
    return;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "vsl: xdg-open failed; open the address by hand\n";
}

void RunFace(Context &ctx, const FaceArgs &a) {
  if (!ctx.NeedTerminal()) return;
  if (a.port < 0 || a.port > 65535) {
    std::cerr << "vsl: --port must be 0 to 65535\n";
    ctx.exitCode = kUsage;
    return;
  }
  // Interrupts are taken by one thread that stops the server; every other
  // thread (the server's own included) starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &old);

  face::Options options;
  options.port = a.port;
  auto backend = ctx.session.remote() ? face::RemoteBackend(ctx.session.folder()) : face::LocalBackend();
  std::string error;
  auto server = face::Server::Start(std::move(backend), options, &error);
  if (server == nullptr) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::cerr << "vsl: " << error << "\n";
    ctx.exitCode = kFailed;
    return;
  }
  const std::string url = server->Url();
  if (ctx.json)
    std::cout << "{\"url\":" << JsonString(url) << ",\"port\":" << server->port() << "}" << std::endl;
  else
    std::cout << "the terminal's face: " << url << "\n(keep the address to yourself; Ctrl-C stops it)" << std::endl;
  if (a.open) OpenInBrowser(url);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server->Stop();
  });
  server->Run();
  // Run also ends on its own (the listener failed): wake the stopper.
  ::kill(::getpid(), SIGTERM);
  stopper.join();
  server.reset();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void AddFaceCommand(CLI::App &app, Context &ctx) {
  auto a = std::make_shared<FaceArgs>();
  auto *face = app.add_subcommand("face", "Serve a live page of the terminal on 127.0.0.1 (until Ctrl-C)");
  face->add_option("--port", a->port, "Port to listen on (default: any free one)");
  face->add_flag("--open", a->open, "Ask the desktop to open the page (xdg-open)");
  face->callback([&ctx, a] { RunFace(ctx, *a); });
}

}  // namespace vsl
