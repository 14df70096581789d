// vsl rfid ...: RFID readers and tags through the library's flat functions;
// the tag, field, reader and trigger commands play the emulated hardware.
#include <iostream>
#include <memory>
#include <vector>

#include "VslSdkCommon/rfid.h"
#include "vsl.h"
#include "vslhost/kernel.h"
#include "vslhost/windows.h"
#include "vslproto/rfid.h"

namespace vsl {
namespace {

// Runs the RFID commands in two ways. Reading, writing, locking and watching happen in this
// process: a command parses its input, opens a Reader, calls the library and passes each result
// through Check, which prints the error and sets the exit code. The commands that play the
// hardware, and the RFID switch, only build words for ctx.RunControl. Tag identifiers have a fixed
// size padded with zeros, which ParseTag and TagText convert from and to hexadecimal. One Args,
// shared by the callbacks, carries the options to whichever function runs.
const char *ResultText(int r) {
  switch (r) {
    case RFID_READER_FAILED: return "the reader would not open, or a reader request failed";
    case RFID_NO_SUCH_READER: return "no reader of that name";
    case RFID_MISSING_ARGUMENT: return "a required argument is missing";
    case RFID_TAG_FAILED: return "the tag operation failed";
    case RFID_TAG_LOCKED: return "the tag (block) is locked";
    case RFID_DOES_NOT_FIT: return "the data does not fit";
    case RFID_NOT_ENABLED: return "RFID is not enabled, or no reader was found";
    case RFID_SEARCH_FAILED: return "the reader search failed";
    default: return "unknown result";
  }
}

// Turns a library result into a yes or no for the caller. On failure the message and exit code are
// already done, so callers just return.
bool Check(Context &ctx, const char *what, int r) {
  if (r == RFID_SUCCESS) return true;
  std::cerr << "vsl: " << what << ": " << r << " " << ResultText(r) << "\n";
  ctx.exitCode = kFailed;
  return false;
}

std::string TagText(const TagId &tag) {
  // Cuts the zero padding from the end but keeps at least one byte, so an identifier of all zeros
  // still prints. One that really ends in zero bytes prints shorter, yet ParseTag pads it back to
  // the same value.
  std::size_t n = sizeof tag.id;
  while (n > 1 && tag.id[n - 1] == 0) --n;
  return HexBytes(tag.id, n);
}

// An open reader, closed on every path.
class Reader {
 public:
  // A failed open does not throw: it has been reported and leaves the handle null. Each user of
  // this class must therefore test get() before going on.
  Reader(Context &ctx, const std::string &name) {
    if (!ctx.NeedLocalTerminal("vsl rfid")) return;
    const std::u16string n = Utf8ToUtf16(name);
    if (Check(ctx, "RfidOpen", RfidOpen(n.c_str(), &h_))) return;
    // The open call was given the address of h_ and may have written to it. Resetting it keeps the
    // destructor from closing a handle that never opened.
    h_ = nullptr;
  }
  ~Reader() {
    if (h_ != nullptr) RfidClose(h_);
  }
  // A copy would hold the same handle, and it would then be closed twice.
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
};

bool ParseTag(Context &ctx, const std::string &text, TagId *tag) {
  std::vector<uint8_t> id;
  // The upper limit also keeps the copy below inside the fixed array.
  if (!ParseHexBytes(text, &id) || id.empty() || id.size() > sizeof tag->id) {
    std::cerr << "vsl: '" << text << "' is not a tag identifier (1 to 32 bytes in hexadecimal)\n";
    ctx.exitCode = kUsage;
    return false;
  }
  *tag = TagId{};
  // The tag was zeroed just before, so a short identifier is padded at its end: E004 fills two
  // bytes and leaves the rest zero.
  std::copy(id.begin(), id.end(), tag->id);
  return true;
}

struct Args {
  std::string reader, tag, data, type, blocks, blockSize, locked, action;
  unsigned first = 0;
  // A negative count means the option was not given, and each command reads that its own way: read
  // and write take the whole tag, lock takes one block, watch has no limit.
  int count = -1;
  double seconds = 0;
};

void Readers(Context &ctx) {
  if (!ctx.NeedLocalTerminal("vsl rfid readers")) return;
  WCHAR names[RFID_READER_NAMES_CHARS] = u"";
  if (!Check(ctx, "RfidInitialize", RfidInitialize(names))) return;
  std::u16string list(names);
  std::vector<std::string> each;
  std::size_t start = 0;
  // Splits the list at tabs and drops empty pieces. For "RFD1:<tab>RFD2:", 11 characters long, the
  // first piece ends at 5, the second runs from 6 to 11, and start becomes 12, which ends the
  // loop. A missing tab makes find return npos, which min cuts to the length.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(u'\t', start), list.size());
    if (end > start) each.push_back(Utf16ToUtf8(list.substr(start, end - start)));
    start = end + 1;
  }
  if (ctx.json) {
    std::cout << "[";
    for (std::size_t i = 0; i < each.size(); ++i) std::cout << (i ? "," : "") << JsonString(each[i]);
    std::cout << "]\n";
  } else {
    for (const auto &n : each) std::cout << Shown(n) << "\n";
  }
}

void Info(Context &ctx, const Args &a) {
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  WCHAR text[RFID_INFORMATION_CHARS] = u"";
  if (!Check(ctx, "RfidGetInformation", RfidGetInformation(r.get(), text))) return;
  const std::string t = Utf16ToUtf8(text);
  std::cout << (ctx.json ? "{\"information\":" + JsonString(t) + "}" : Shown(t)) << "\n";
}

void Types(Context &ctx, const Args &a) {
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  WCHAR text[RFID_TYPES_CHARS] = u"";
  if (!Check(ctx, "RfidEnumerateSupportedTags", RfidEnumerateSupportedTags(r.get(), text))) return;
  std::u16string list(text);
  if (ctx.json) std::cout << "[";
  std::size_t start = 0;
  bool first = true;
  // Splits at tabs like Readers, but prints each piece as it is found and keeps an empty one
  // between two tabs. A tab at the very end adds nothing.
  while (start < list.size()) {
    const std::size_t end = std::min(list.find(u'\t', start), list.size());
    const std::string name = Utf16ToUtf8(list.substr(start, end - start));
    if (ctx.json)
      std::cout << (first ? "" : ",") << JsonString(name);
    else
      std::cout << name << "\n";
    first = false;
    start = end + 1;
  }
  if (ctx.json) std::cout << "]\n";
}

void Scan(Context &ctx, const Args &a) {
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  // The 32 passed to the scan is the size of this array, so the two must change together.
  TagId tags[32];
  unsigned count = 0;
  if (!Check(ctx, "RfidScanForAvailableTags", RfidScanForAvailableTags(r.get(), tags, 32, &count))) return;
  // Printed only after the scan succeeded, so a failed scan leaves no half-open array behind.
  if (ctx.json) std::cout << "[";
  for (unsigned i = 0; i < count; ++i) {
    unsigned blocks = 0, size = 0;
    // The result is not checked on purpose of the listing: a tag whose layout cannot be read does
    // not end it. Both numbers start at zero for each tag, so no value is carried over from the
    // one before.
    RfidGetBlockInfo(r.get(), &tags[i], &blocks, &size);
    if (ctx.json)
      std::cout << (i ? "," : "") << "{\"tag\":\"" << TagText(tags[i]) << "\",\"blocks\":" << blocks << ",\"blockSize\":" << size
                << "}";
    else
      std::cout << TagText(tags[i]) << "\t" << blocks << " x " << size << " bytes\n";
  }
  if (ctx.json) std::cout << "]\n";
}

void Layout(Context &ctx, const Args &a) {
  TagId tag;
  // Parsing comes before opening, so a mistyped identifier is reported without touching the
  // reader.
  if (!ParseTag(ctx, a.tag, &tag)) return;
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  unsigned blocks = 0, size = 0;
  if (!Check(ctx, "RfidGetBlockInfo", RfidGetBlockInfo(r.get(), &tag, &blocks, &size))) return;
  if (ctx.json)
    std::cout << "{\"blocks\":" << blocks << ",\"blockSize\":" << size << "}\n";
  else
    std::cout << blocks << " blocks of " << size << " bytes\n";
}

void Read(Context &ctx, const Args &a) {
  TagId tag;
  if (!ParseTag(ctx, a.tag, &tag)) return;
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  unsigned blocks = 0, size = 0;
  if (!Check(ctx, "RfidGetBlockInfo", RfidGetBlockInfo(r.get(), &tag, &blocks, &size))) return;
  // A tag holds kilobytes; a layout claiming more is not read into memory.
  if (uint64_t{blocks} * size > (64u << 20)) {
    std::cerr << "vsl: the tag claims " << blocks << " blocks of " << size << " bytes\n";
    ctx.exitCode = kFailed;
    return;
  }
  // The size was compared in 64 bits, since the product of two unsigned numbers could wrap and
  // slip under the limit. 65536 blocks of 1024 bytes are exactly 64 MiB and still pass. The same
  // limit lets the size fit the unsigned below.
  std::vector<BYTE> data(std::size_t{blocks} * size);
  // Goes in as the room in the buffer; after the call it is the number of bytes to print.
  unsigned bytes = static_cast<unsigned>(data.size());
  if (a.count < 0) {
    if (!Check(ctx, "RfidReadData", RfidReadData(r.get(), &tag, data.data(), &bytes))) return;
  } else {
    // May wrap for a huge count, but it is used only after the range check below, which ensures
    // that the blocks asked for fit in data.
    bytes = static_cast<unsigned>(a.count) * size;
    // Added in 64 bits so that a large first block cannot wrap round to a small sum. On a tag of
    // 28 blocks, 2 from block 26 end at 28 and pass; 2 from block 27 end at 29 and are refused.
    if (uint64_t{a.first} + static_cast<unsigned>(a.count) > blocks) {
      std::cerr << "vsl: the tag has " << blocks << " blocks\n";
      ctx.exitCode = kUsage;
      return;
    }
    if (!Check(ctx, "RfidReadBlockData", RfidReadBlockData(r.get(), &tag, data.data(), a.first, static_cast<unsigned>(a.count))))
      return;
  }
  const std::string hex = HexBytes(data.data(), bytes);
  std::cout << (ctx.json ? "{\"data\":\"" + hex + "\"}" : hex) << "\n";
}

void Write(Context &ctx, const Args &a) {
  TagId tag;
  if (!ParseTag(ctx, a.tag, &tag)) return;
  std::vector<uint8_t> data;
  if (!ParseHexBytes(a.data, &data)) {
    std::cerr << "vsl: '" << a.data << "' is not hexadecimal bytes\n";
    ctx.exitCode = kUsage;
    return;
  }
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  // Without a count the bytes go to the tag's start in whatever length was typed, and the first
  // block plays no part.
  if (a.count < 0) {
    unsigned bytes = static_cast<unsigned>(data.size());
    if (!Check(ctx, "RfidWriteData", RfidWriteData(r.get(), &tag, data.data(), &bytes))) return;
    if (ctx.json) std::cout << "{\"written\":" << bytes << "}\n";
    return;
  }
  unsigned blocks = 0, size = 0;
  if (!Check(ctx, "RfidGetBlockInfo", RfidGetBlockInfo(r.get(), &tag, &blocks, &size))) return;
  // The block write is told a number of blocks but no byte length, so the data must match exactly
  // or the call would run past the buffer. Two blocks of 4 bytes need 8 bytes, no more and no
  // fewer.
  if (uint64_t{data.size()} != uint64_t{static_cast<unsigned>(a.count)} * size) {
    std::cerr << "vsl: " << a.count << " blocks of " << size << " bytes need " << uint64_t{static_cast<unsigned>(a.count)} * size << " bytes of data\n";
    ctx.exitCode = kUsage;
    return;
  }
  if (!Check(ctx, "RfidWriteBlockData", RfidWriteBlockData(r.get(), &tag, data.data(), a.first, static_cast<unsigned>(a.count))))
    return;
  if (ctx.json) std::cout << "{\"written\":" << data.size() << "}\n";
}

void Lock(Context &ctx, const Args &a) {
  TagId tag;
  if (!ParseTag(ctx, a.tag, &tag)) return;
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  // Without a count one block is locked. The answer of Check is dropped because nothing follows; a
  // failure has already set the exit code.
  Check(ctx, "RfidLockTag", RfidLockTag(r.get(), &tag, a.first, a.count < 0 ? 1u : static_cast<unsigned>(a.count)));
}

struct WatchState {
  Context *ctx = nullptr;
  int seen = 0;
};
// A window procedure receives no pointer of ours, so Watch leaves its state here. It points to a
// local variable of Watch and is valid only while that runs.
WatchState *g_watch = nullptr;

LRESULT WatchProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The null test sends messages that arrive outside a watch to the default handling.
  if (g_watch != nullptr && (msg == proto::rfid::RFID_MSG_TRIGGER_PRESS || msg == proto::rfid::RFID_MSG_TRIGGER_RELEASE)) {
    const bool press = msg == proto::rfid::RFID_MSG_TRIGGER_PRESS;
    if (g_watch->ctx->json)
      std::cout << "{\"event\":\"trigger\",\"message\":" << msg << ",\"state\":\"" << (press ? "press" : "release")
                << "\",\"reader\":" << wp << "}" << std::endl;
    else
      std::cout << "trigger " << (press ? "press" : "release") << "  (" << msg << ", reader " << wp << ")" << std::endl;
    // Watch compares this number with --count to know when to stop.
    ++g_watch->seen;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Watch(Context &ctx, const Args &a) {
  Reader r(ctx, a.reader);
  if (r.get() == nullptr) return;
  WatchState state;
  state.ctx = &ctx;
  // Set before the window exists, because creating a window already sends messages to WatchProc.
  g_watch = &state;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WatchProc;
  wc.lpszClassName = u"VslRfidWatch";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"VslRfidWatch", u"vsl rfid watch", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // Reports are switched on only for a window that was created, and the matching switch-off below
  // runs only if this succeeded.
  if (window != nullptr && Check(ctx, "RfidSetTriggerCaptureState", RfidSetTriggerCaptureState(r.get(), window, TRUE))) {
    // Printed after capture is on and flushed at once, so a script can wait for this line before
    // it presses the trigger.
    std::cout << (ctx.json ? std::string("{\"watching\":") + JsonString(a.reader) + "}" : "watching " + a.reader) << std::endl;
    std::cerr << "vsl: press the trigger (vsl rfid trigger press from another shell); Ctrl-C stops\n";
    const DWORD start = GetTickCount();
    while (a.count <= 0 || state.seen < a.count) {
      DWORD wait = INFINITE;
      if (a.seconds > 0) {
        // Worked out anew on each pass, so messages do not extend the total time: with 2.5 seconds
        // the limit is 2500, and after 900 ms the wait is 1600. The unsigned subtraction stays
        // right when the tick count wraps to zero.
        const DWORD limit = static_cast<DWORD>(a.seconds * 1000.0), elapsed = GetTickCount() - start;
        if (elapsed >= limit) break;
        wait = limit - elapsed;
      }
      MSG msg;
      // The queue is emptied before waiting, because the wait below wakes for new input and not
      // for messages an earlier peek has already seen. After each dispatch the count and time are
      // tested again.
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        continue;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
    // Capture ends while the window and the reader's handle are both still valid; the Reader
    // closes only when the function returns.
    RfidSetTriggerCaptureState(r.get(), window, FALSE);
  }
  // The window goes first, as a class cannot be unregistered while one of its windows exists.
  // g_watch is cleared last because destroying the window still calls WatchProc.
  if (window != nullptr) DestroyWindow(window);
  UnregisterClassW(u"VslRfidWatch", nullptr);
  g_watch = nullptr;
}

}  // namespace

void AddRfidCommands(CLI::App &app, Context &ctx) {
  auto *rf = app.add_subcommand("rfid", "RFID readers and tags: find, scan, read, write, lock, trigger reports");
  rf->require_subcommand(1);
  auto a = std::make_shared<Args>();
  rf->add_subcommand("readers", "The readers the terminal announces")->callback([&ctx] { Readers(ctx); });
  // Makes a subcommand with a reader name and runs the given function on the shared options. It
  // captures by reference because it is used only within this function; the stored callback copies
  // what it needs. The subcommand is returned so that more options can be added.
  const auto withReader = [&](const char *name, const char *help, void (*run)(Context &, const Args &)) {
    auto *c = rf->add_subcommand(name, help);
    c->add_option("READER", a->reader, "Reader name (RFD1:)")->required();
    c->callback([&ctx, a, run] { run(ctx, *a); });
    return c;
  };
  withReader("info", "Manufacturer and versions", &Info);
  withReader("types", "The tag types the reader supports", &Types);
  withReader("scan", "The tags in the reader's field", &Scan);
  // CLI11 fills positional arguments in the order they are added, so calling withReader first puts
  // READER before TAG, and DATA follows for write.
  const auto withTag = [&](const char *name, const char *help, void (*run)(Context &, const Args &)) {
    auto *c = withReader(name, help, run);
    c->add_option("TAG", a->tag, "Tag identifier in hexadecimal")->required();
    return c;
  };
  withTag("layout", "A tag's blocks and block size", &Layout);
  auto *read = withTag("read", "Read the whole tag, or --count blocks from --first", &Read);
  read->add_option("--first", a->first, "First block");
  read->add_option("--count", a->count, "Number of blocks");
  auto *write = withTag("write", "Write bytes from the tag's start, or --count whole blocks from --first", &Write);
  write->add_option("DATA", a->data, "Bytes in hexadecimal")->required();
  write->add_option("--first", a->first, "First block");
  write->add_option("--count", a->count, "Number of blocks");
  auto *lock = withTag("lock", "Lock blocks for good", &Lock);
  lock->add_option("--first", a->first, "First block (default 0)");
  lock->add_option("--count", a->count, "Number of blocks (default 1)");
  auto *watch = withReader("watch", "Print the reader's trigger reports to a window", &Watch);
  watch->add_option("--count", a->count, "Stop after this many reports");
  watch->add_option("--timeout", a->seconds, "Stop after this many seconds");
  for (bool on : {true, false}) {
    rf->add_subcommand(on ? "enable" : "disable", on ? "Switch RFID on (RfidEnabled = 1)" : "Switch RFID off")
        ->callback([&ctx, on] {
          // The switch is a registry value written through RunControl, so it needs no reader and
          // also works when another program owns the terminal.
          ctx.RunControl({"registry", "set", "HKEY_LOCAL_MACHINE\\System\\VantorSolvane", "RfidEnabled", "dword", on ? "1" : "0"});
        });
  }

  // Hardware control, forwarded to the terminal's owner when there is one.
  auto *tag = rf->add_subcommand("tag", "Add or remove an emulated tag (hardware control)");
  tag->require_subcommand(1);
  auto *add = tag->add_subcommand("add", "A new tag");
  add->add_option("ID", a->tag, "Identifier in hexadecimal (up to 32 bytes)")->required();
  add->add_option("--type", a->type, "Tag type (1 ISO-15693, 3 ICODE, ...)")->required();
  add->add_option("--blocks", a->blocks, "Number of blocks")->required();
  add->add_option("--block-size", a->blockSize, "Bytes per block")->required();
  add->add_option("--data", a->data, "Content from block 0, in hexadecimal");
  add->add_option("--locked", a->locked, "Locked blocks, comma-separated");
  add->callback([&ctx, a] {
    // The numbers stay text and are not checked here. "tag add E004 --type 1 --blocks 28
    // --block-size 4" sends ten words, and data or locked blocks add two each.
    std::vector<std::string> args{"rfid", "tag", "add", a->tag, "--type", a->type, "--blocks", a->blocks, "--block-size", a->blockSize};
    if (!a->data.empty()) args.insert(args.end(), {"--data", a->data});
    if (!a->locked.empty()) args.insert(args.end(), {"--locked", a->locked});
    ctx.RunControl(args);
  });
  auto *remove = tag->add_subcommand("remove", "Remove a tag");
  remove->add_option("ID", a->tag, "Identifier in hexadecimal")->required();
  remove->callback([&ctx, a] { ctx.RunControl({"rfid", "tag", "remove", a->tag}); });
  auto *field = rf->add_subcommand("field", "Carry a tag into or out of a reader's field (hardware control)");
  // CLI11 rejects other words during parsing, so the callback can forward the action as it is.
  field->add_option("ACTION", a->action, "enter or leave")->required()->check(CLI::IsMember({"enter", "leave"}));
  field->add_option("ID", a->tag, "Identifier in hexadecimal")->required();
  field->add_option("--reader", a->reader, "Reader (default: the first)");
  field->callback([&ctx, a] {
    std::vector<std::string> args{"rfid", "field", a->action, a->tag};
    // Without a reader the option is left out altogether, which leaves the choice to the receiving
    // command.
    if (!a->reader.empty()) args.insert(args.end(), {"--reader", a->reader});
    ctx.RunControl(args);
  });
  auto *reader = rf->add_subcommand("reader", "Attach or detach a reader (hardware control)");
  reader->add_option("ACTION", a->action, "attach or detach")->required()->check(CLI::IsMember({"attach", "detach"}));
  reader->add_option("NAME", a->reader, "Reader name")->required();
  reader->callback([&ctx, a] { ctx.RunControl({"rfid", "reader", a->action, a->reader}); });
  auto *trigger = rf->add_subcommand("trigger", "Press or release a reader's trigger (hardware control)");
  trigger->add_option("ACTION", a->action, "press or release")->required()->check(CLI::IsMember({"press", "release"}));
  trigger->add_option("NAME", a->reader, "Reader (default: the first)");
  trigger->callback([&ctx, a] {
    std::vector<std::string> args{"rfid", "trigger", a->action};
    if (!a->reader.empty()) args.push_back(a->reader);
    ctx.RunControl(args);
  });
  rf->add_subcommand("state", "The emulated readers and tags (hardware control)")->callback([&ctx] { ctx.RunControl({"rfid-state"}); });
}

}  // namespace vsl
