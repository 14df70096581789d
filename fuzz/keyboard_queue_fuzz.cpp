// Messages anyone may write into the keyboard's queue "KbdMsgApiQueue": the
// keyboard reads each one whatever its size and contents, performs it or
// drops it, and never hangs or reads past what the queue delivered.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "vslemu/keyboard.h"
#include "vslhost/msgqueue.h"
#include "vslproto/keyboard.h"

namespace {

namespace kproto = vsl::proto::keyboard;

struct Reader {
  HANDLE queue = nullptr;
  vslemu::KeyboardHardware *keyboard = nullptr;
  uint64_t handled = 0;
};

Reader &Setup() {
  static Reader r = [] {
    vslfuzz::InstallBuiltInTerminal();
    Reader s;
    s.keyboard = vslemu::KeyboardHardware::Installed();
    MSGQUEUEOPTIONS opt{};
    opt.dwSize = sizeof opt;
    opt.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    opt.dwMaxMessages = kproto::kQueueMaxMessages;
    opt.cbMaxMessage = kproto::kMessageSize;
    opt.bReadAccess = FALSE;
    s.queue = CreateMsgQueue(kproto::kQueueName, &opt);
    if (s.keyboard == nullptr || s.queue == nullptr) {
      std::fprintf(stderr, "fuzz: no keyboard or keyboard queue\n");
      std::abort();
    }
    const auto c = s.keyboard->Counters();
    s.handled = c.commands + c.badMessages;
    return s;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader &r = Setup();
  std::vector<uint8_t> message(data, data + size);
  if (WriteMsgQueue(r.queue, message.empty() ? nullptr : message.data(), static_cast<DWORD>(message.size()), 0, 0) ==
      FALSE)
    return 0;  // refused by the queue itself (too large, full)
  ++r.handled;
  if (!r.keyboard->WaitForCommands(r.handled, std::chrono::seconds(5))) {
    std::fprintf(stderr, "fuzz: the keyboard neither performed nor dropped a message\n");
    std::abort();
  }
  return 0;
}
