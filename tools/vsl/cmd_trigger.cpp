// vsl trigger ...: trigger sources, consumers and mappings through the
// library's trigger control API; vsl press/release/click play the hardware.
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "VslSdkCommon/trigger.h"
#include "vsl.h"
#include "vslhost/platform.h"
#include "vslhost/windows.h"
#include "vslproto/trigger.h"

namespace vsl {
namespace {

// Returns string literals, so the caller has nothing to free. A status without a case still gets a
// text, and Check prints the number beside it.
const char *StatusName(DWORD status) {
  switch (status) {
    case TRIGGER_STATUS_OK: return "ok";
    case TRIGGER_STATUS_NO_DRIVER: return "no trigger driver";
    case TRIGGER_STATUS_NO_MEMORY: return "out of memory";
    case TRIGGER_STATUS_INVALID_PARAMETER: return "invalid parameter";
    case TRIGGER_STATUS_NOT_FOUND: return "not found";
    case TRIGGER_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case TRIGGER_STATUS_ALREADY_EXISTS: return "already exists";
    case TRIGGER_STATUS_REQUEST_FAILED: return "request failed";
    case TRIGGER_STATUS_MAPPING_CONFLICT: return "mapping conflict";
    case TRIGGER_STATUS_NOT_OPEN: return "trigger driver not open";
    default: return "unknown status";
  }
}

// Reports a trigger status; true when it is OK.
bool Check(Context &ctx, const char *what, DWORD status) {
  if (status == TRIGGER_STATUS_OK) return true;
  std::cerr << "vsl: " << what << ": status " << status << " (" << StatusName(status) << ")\n";
  ctx.exitCode = kFailed;
  return false;
}

// The trigger control of this process, released on every path.
class Control {
 public:
  // Creates the control, then initialises it, and keeps the outcome in ok_. A constructor cannot
  // return the failure, so each user must test ok() before making trigger calls; Check has already
  // reported the error.
  explicit Control(Context &ctx) : ctx_(ctx) {
    CreateTriggerControlInternal();
    ok_ = Check(ctx_, "InitializeInternal", InitializeInternal());
  }
  // Runs even when initialising failed, since the control was created before that step.
  ~Control() { DestroyTriggerControlInternal(); }
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;
  bool ok() const { return ok_; }

 private:
  Context &ctx_;
  bool ok_ = false;
};

// Cuts the text at tabs and drops empty pieces. With "ab\tc" the first tab is at 2, giving "ab"
// and start 3; no further tab is found, so the end, 4, stands in for it and "c" is added. A
// doubled or trailing tab adds no empty name.
std::vector<std::string> SplitTabs(const std::u16string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t tab = text.find(u'\t', start);
    if (tab == std::u16string::npos) tab = text.size();
    if (tab > start) out.push_back(Utf16ToUtf8(text.substr(start, tab - start)));
    start = tab + 1;
  }
  return out;
}

// Consumer lists need 100 characters of slack beyond the driver's need.
bool ConsumerList(Context &ctx, bool associated, DWORD sourceId, std::vector<std::string> *names) {
  // Sizes are passed in characters, not bytes. The buffer starts zeroed and is later read through
  // c_str(), so the text ends at the first null and the unused rest is not split into names.
  std::u16string buffer(4096, u'\0');
  DWORD st = associated ? GetAssociatedConsumersInternal(sourceId, buffer.data(), static_cast<DWORD>(buffer.size()))
                        : GetRegisteredConsumersInternal(buffer.data(), static_cast<DWORD>(buffer.size()));
  // Cleared before the status is looked at, so the not-found return hands back an empty list and
  // not the caller's old names.
  names->clear();
  if (st == TRIGGER_STATUS_NOT_FOUND) return true;  // an empty list
  if (!Check(ctx, associated ? "GetAssociatedConsumersInternal" : "GetRegisteredConsumersInternal", st)) return false;
  *names = SplitTabs(buffer.c_str());
  return true;
}

// A source as the listings need it. An empty name means the driver gave none or the query failed;
// ListSources then shows "(no name)".
struct SourceInfo {
  DWORD id;
  std::string name;
};

// Appends the sources to out, working through a driver object of its own, so it does not depend on
// a Control. The unique_ptr deletes that object on every return.
bool Sources(Context &ctx, std::vector<SourceInfo> *out) {
  std::unique_ptr<VSL::Trigger::TriggerApi> api(CreateTriggerDriverApi());
  if (!api) return Check(ctx, "CreateTriggerDriverApi", TRIGGER_STATUS_NO_MEMORY);
  if (!Check(ctx, "Open", api->Open())) return false;
  DWORD count = 0;
  // The first call passes no array and only asks for the count. A driver may answer that with OK
  // or with "buffer too small", so both are accepted.
  DWORD st = api->EnumerateTriggerSources(nullptr, &count);
  if (st != TRIGGER_STATUS_OK && st != TRIGGER_STATUS_BUFFER_TOO_SMALL) return Check(ctx, "EnumerateTriggerSources", st);
  std::vector<DWORD> ids(count);
  // got goes in as the capacity and comes back as the number filled. If a source vanished between
  // the calls, say count 3 and got 2, the vector is cut to 2 so that no leftover zero id is
  // listed.
  DWORD got = count;
  if (count > 0 && !Check(ctx, "EnumerateTriggerSources", api->EnumerateTriggerSources(ids.data(), &got))) return false;
  if (got < ids.size()) ids.resize(got);
  for (DWORD id : ids) {
    WCHAR name[proto::trigger::kFriendlyNameChars] = {0};
    DWORD len = proto::trigger::kFriendlyNameChars;
    std::string text;
    // A name that cannot be read does not fail the listing; the source is still added, with empty
    // text.
    if (api->GetTriggerSourceFriendlyName(id, name, &len) == TRIGGER_STATUS_OK) {
      // Puts an end to the string whatever the driver wrote, because the conversion below is given
      // only a pointer and no length.
      name[proto::trigger::kMaxFriendlyNameChars] = 0;
      text = Utf16ToUtf8(name);
    }
    out->push_back({id, text});
  }
  return true;
}

void ListSources(Context &ctx) {
  if (!ctx.NeedTerminal()) return;
  // A remote session has no driver in this process to ask, so the control command prints its whole
  // trigger state instead. The consumer and mapping lists take the same way out.
  if (ctx.session.remote()) {
    ctx.RunControl({"trigger-state"});
    return;
  }
  std::vector<SourceInfo> sources;
  if (!Sources(ctx, &sources)) return;
  if (ctx.json) {
    std::cout << "[";
    // JSON carries the id as a plain decimal number, since JSON has no hexadecimal literals; the
    // text form uses Hex.
    for (size_t i = 0; i < sources.size(); ++i)
      std::cout << (i ? "," : "") << "{\"id\":" << sources[i].id << ",\"name\":" << JsonString(sources[i].name) << "}";
    std::cout << "]\n";
    return;
  }
  for (const auto &s : sources) std::cout << Hex(s.id) << "\t" << (s.name.empty() ? "(no name)" : Shown(s.name)) << "\n";
}

void ListConsumers(Context &ctx) {
  if (!ctx.NeedTerminal()) return;
  if (ctx.session.remote()) {
    ctx.RunControl({"trigger-state"});
    return;
  }
  Control control(ctx);
  if (!control.ok()) return;
  std::vector<std::string> names;
  if (!ConsumerList(ctx, false, 0, &names)) return;
  if (ctx.json) {
    std::cout << "[";
    for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? "," : "") << JsonString(names[i]);
    std::cout << "]\n";
    return;
  }
  for (const auto &n : names) std::cout << Shown(n) << "\n";
}

// Builds the list from two queries: all sources first, then the consumers associated with each
// one. A source without consumers yields no line.
void ListMappings(Context &ctx) {
  if (!ctx.NeedTerminal()) return;
  if (ctx.session.remote()) {
    ctx.RunControl({"trigger-state"});
    return;
  }
  Control control(ctx);
  if (!control.ok()) return;
  std::vector<SourceInfo> sources;
  if (!Sources(ctx, &sources)) return;
  // The JSON is collected and printed only at the end, so a failure halfway leaves no broken array
  // on standard output. Text lines go out as they are found.
  std::ostringstream js;
  js << "[";
  // Tracks the comma across both loops. The inner index would not do, because earlier sources may
  // have had no consumers.
  bool first = true;
  for (const auto &s : sources) {
    std::vector<std::string> names;
    if (!ConsumerList(ctx, true, s.id, &names)) return;
    for (const auto &n : names) {
      if (!ctx.json) std::cout << Hex(s.id) << "\t" << Shown(n) << "\n";
      js << (first ? "" : ",") << "{\"source\":" << s.id << ",\"consumer\":" << JsonString(n) << "}";
      first = false;
    }
  }
  js << "]\n";
  if (ctx.json) std::cout << js.str();
}

// Writes *id only on success; a text that is no number is a usage error, not a failed request.
bool ParseId(Context &ctx, const std::string &text, DWORD *id) {
  uint32_t v = 0;
  if (!ParseCode(text, &v)) {
    std::cerr << "vsl: '" << text << "' is not a trigger source id (0x1 or 1)\n";
    ctx.exitCode = kUsage;
    return false;
  }
  *id = v;
  return true;
}

// Default handling is enough here: the loop in Watch picks trigger messages off the queue itself
// and dispatches only the others.
LRESULT WatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }

void Watch(Context &ctx, const std::string &consumer, const std::vector<std::string> &maps, int count, double seconds) {
  // Events are delivered to a window of this process, so a remote terminal will not do.
  if (!ctx.NeedLocalTerminal("vsl trigger watch")) return;
  std::vector<DWORD> ids;
  // All ids are parsed before anything is registered, so a mistyped --map ends the command without
  // touching the driver.
  for (const auto &m : maps) {
    DWORD id = 0;
    if (!ParseId(ctx, m, &id)) return;
    ids.push_back(id);
  }
  Control control(ctx);
  if (!control.ok()) return;
  std::u16string name = Utf8ToUtf16(consumer);
  DWORD st = RegisterConsumerInternal(name.c_str());
  // An already registered consumer is fine: it may come from vsl trigger register or from an
  // earlier watch.
  if (st != TRIGGER_STATUS_ALREADY_EXISTS && !Check(ctx, "RegisterConsumerInternal", st)) return;
  for (DWORD id : ids) {
    // The flag asks for a mapping only where there is none, since an earlier run may have added
    // it. Watch does not remove the consumer or its mappings at the end; it undoes the event
    // registration, the window and the class.
    st = AddMappingInternal(id, name.c_str(), TRIGGER_MAPPING_IF_ABSENT);
    if (!Check(ctx, "AddMappingInternal", st)) return;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WatchProc;
  wc.lpszClassName = u"VslTriggerWatch";
  RegisterClassW(&wc);
  // Has no size and no visible style, so nothing appears on screen; it exists to give the events a
  // message queue to arrive in.
  HWND window = CreateWindowExW(0, u"VslTriggerWatch", u"vsl trigger watch", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) {
    std::cerr << "vsl: cannot create the watch window\n";
    ctx.exitCode = kFailed;
    return;
  }
  // A failed registration skips the loop but still reaches the window and class cleanup below,
  // which an early return would miss.
  if (Check(ctx, "RegisterForEventsInternal", RegisterForEventsInternal(name.c_str(), window))) {
    // Flushed at once, so a script reading the output knows when it may press a trigger. The hint
    // goes to standard error to keep the output parseable.
    std::cout << (ctx.json ? "{\"watching\":" + JsonString(consumer) + "}" : "watching " + consumer) << std::endl;
    std::cerr << "vsl: press a mapped trigger (vsl press 0x1 from another shell); Ctrl-C stops\n";
    // The difference of two tick counts is unsigned and stays right when the counter wraps: from
    // 0xFFFFFF00 to 0x100 is 0x200, or 512 ms.
    const DWORD start = GetTickCount();
    int seen = 0;
    for (;;) {
      DWORD wait = INFINITE;
      // The time left is worked out anew on every pass, so a steady stream of messages cannot
      // outlast the timeout. With 2.5 seconds the limit is 2500; after 900 ms the wait is 1600.
      // Zero or less waits without a limit.
      if (seconds > 0) {
        DWORD limit = static_cast<DWORD>(seconds * 1000.0);
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limit) break;
        wait = limit - elapsed;
      }
      MSG msg;
      // The queue is emptied before waiting, because MsgWaitForMultipleObjects does not wake for
      // messages that an earlier call has already seen. After a wait the loop starts over to check
      // both the time and the queue.
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
        continue;
      }
      if (msg.message == TRIGGER_EVENT_MESSAGE) {
        // The message carries the source id in wParam and the state in lParam.
        DWORD source = static_cast<DWORD>(msg.wParam), state = static_cast<DWORD>(msg.lParam);
        if (ctx.json)
          std::cout << "{\"consumer\":" << JsonString(consumer) << ",\"source\":" << source << ",\"state\":" << state << "}"
                    << std::endl;
        else
          std::cout << Shown(consumer) << "  source " << Hex(source) << "  " << (state == 0 ? "released" : state == 1 ? "pressed" : "state")
                    << " (" << state << ")" << std::endl;
        // Only trigger events count, not other messages. With a count of 2 the second event makes
        // seen 2 and ends the loop; 0 means no limit.
        if (count > 0 && ++seen >= count) break;
        continue;
      }
      DispatchMessageW(&msg);
    }
    // Replaces the window with null while it still exists, so its handle is not left registered
    // once it is destroyed.
    RegisterForEventsInternal(name.c_str(), nullptr);
  }
  DestroyWindow(window);
  // A window class can be unregistered only when no window of it is left, hence after
  // DestroyWindow.
  UnregisterClassW(u"VslTriggerWatch", nullptr);
}

// Runs one control call with the setup and cleanup around it. The call comes as a function because
// it must not run until the Control exists and is initialised, and it must finish before the
// Control is destroyed.
void Simple(Context &ctx, const char *what, const std::function<DWORD()> &call) {
  if (!ctx.NeedLocalTerminal(std::string("vsl trigger ") + what)) return;
  Control control(ctx);
  if (!control.ok()) return;
  Check(ctx, what, call());
}

}  // namespace

void AddTriggerCommands(CLI::App &app, Context &ctx) {
  auto *trig = app.add_subcommand("trigger", "Trigger sources, consumers and mappings");
  trig->require_subcommand(1);

  trig->add_subcommand("sources", "List trigger sources with their friendly names")->callback([&ctx] { ListSources(ctx); });
  trig->add_subcommand("consumers", "List registered consumers")->callback([&ctx] { ListConsumers(ctx); });
  trig->add_subcommand("mappings", "List which consumers each source is mapped to")->callback([&ctx] { ListMappings(ctx); });
  trig->add_subcommand("state", "The emulated trigger driver's own view: sources, consumers, mappings with flags, dropped events")
      ->callback([&ctx] { ctx.RunControl({"trigger-state"}); });

  // One set of fields serves all the subcommands below. They cannot clash, because exactly one
  // subcommand is required and so only one callback uses them per run.
  struct Args {
    std::string consumer, id;
    std::vector<std::string> maps;
    DWORD flags = 0;
    int count = 0;
    double seconds = 0;
  };
  auto a = std::make_shared<Args>();

  auto *reg = trig->add_subcommand("register", "Register a queue consumer with the trigger driver");
  reg->add_option("CONSUMER", a->consumer, "Consumer name")->required();
  reg->callback([&ctx, a] {
    // Converted outside the inner lambda so the string behind c_str() lives through the call.
    // Capturing it by reference is fine, as Simple calls the lambda before it returns.
    auto n = Utf8ToUtf16(a->consumer);
    Simple(ctx, "RegisterConsumerInternal", [&] { return RegisterConsumerInternal(n.c_str()); });
  });
  auto *dereg = trig->add_subcommand("deregister", "Deregister a consumer");
  dereg->add_option("CONSUMER", a->consumer, "Consumer name")->required();
  dereg->callback([&ctx, a] {
    auto n = Utf8ToUtf16(a->consumer);
    Simple(ctx, "DeregisterConsumerInternal", [&] { return DeregisterConsumerInternal(n.c_str()); });
  });
  auto *map = trig->add_subcommand("map", "Map a trigger source to a consumer");
  map->add_option("ID", a->id, "Trigger source id (0x1)")->required();
  map->add_option("CONSUMER", a->consumer, "Consumer name")->required();
  map->add_option("--flags", a->flags, "Mapping flags (0x1 exclusive, 0x100 if absent, 0x200 temporary)");
  map->callback([&ctx, a] {
    DWORD id = 0;
    // A malformed id is reported before Simple asks for a terminal, so this mistake is a usage
    // error even when none is available.
    if (!ParseId(ctx, a->id, &id)) return;
    auto n = Utf8ToUtf16(a->consumer);
    Simple(ctx, "AddMappingInternal", [&] { return AddMappingInternal(id, n.c_str(), a->flags); });
  });
  auto *unmap = trig->add_subcommand("unmap", "Remove a mapping");
  unmap->add_option("ID", a->id, "Trigger source id")->required();
  unmap->add_option("CONSUMER", a->consumer, "Consumer name")->required();
  unmap->callback([&ctx, a] {
    DWORD id = 0;
    if (!ParseId(ctx, a->id, &id)) return;
    auto n = Utf8ToUtf16(a->consumer);
    Simple(ctx, "RemoveMappingInternal", [&] { return RemoveMappingInternal(id, n.c_str()); });
  });

  auto *watch = trig->add_subcommand("watch", "Register CONSUMER, map sources to it and print its events as they arrive");
  watch->add_option("CONSUMER", a->consumer, "Consumer name")->required();
  watch->add_option("--map", a->maps, "Map this source to the consumer first (repeatable)");
  watch->add_option("--count", a->count, "Stop after this many events");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  watch->callback([&ctx, a] { Watch(ctx, a->consumer, a->maps, a->count, a->seconds); });

  for (const char *verb : {"press", "release", "click"}) {
    std::string what = verb;
    // Capitalises the verb for the help text by ASCII arithmetic: 'p' is 112, minus 97 plus 65
    // gives 80, 'P'. This relies on the verbs above starting with a lower-case letter.
    what[0] = static_cast<char>(what[0] - 'a' + 'A');
    auto *cmd = app.add_subcommand(verb, what + " a trigger source on the emulated terminal (hardware control)");
    auto id = std::make_shared<std::string>();
    cmd->add_option("ID", *id, "Trigger source id (0x1 or 1)")->required();
    std::string v = verb;
    // Captures copies of the verb and the shared pointer, since the loop's variables are gone when
    // the callback runs.
    cmd->callback([&ctx, id, v] { ctx.RunControl({v, *id}); });
  }
}

}  // namespace vsl
