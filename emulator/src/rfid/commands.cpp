// Control commands of the RFID hardware:
//   rfid tag add ID --type T --blocks N --block-size B [--data HEX] [--locked LIST]
//   rfid tag remove ID
//   rfid field enter|leave ID [--reader NAME]
//   rfid reader attach|detach NAME
//   rfid trigger press|release [NAME]
//   rfid-state [--json]          readers, tags, fields, locks
// ID and HEX are hexadecimal bytes; LIST is block numbers separated by commas.
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/rfid.h"
#include "vslemu/text.h"

namespace vslemu {
namespace {

using control::Result;

Result Usage(const std::string &text) { return {control::kUsage, "", "vsl: " + text + "\n"}; }
Result Failed(const std::string &text) { return {control::kFailed, "", "vsl: " + text + "\n"}; }
// Success is silent in text mode, while JSON mode still gets an object to parse.
Result Done(bool json) { return {control::kOk, json ? "{\"done\":true}\n" : "", ""}; }

// Decimal digits only. Nine digits at most means no more than 999999999, which fits in 32 bits, so
// stoul can neither throw nor overflow. *v is left alone on failure.
bool Number(const std::string &s, uint32_t *v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *v = static_cast<uint32_t>(std::stoul(s));
  return true;
}

// The identifier as shown: without the zero padding.
std::string IdText(std::vector<uint8_t> id) {
  while (id.size() > 1 && id.back() == 0) id.pop_back();
  // At least one byte is kept: 04 a1 00 00 shows as its first two bytes, and an identifier of
  // zeros as a single one.
  return HexBytes(id);
}

const char kTagAddUsage[] = "usage: rfid tag add ID --type T --blocks N --block-size B [--data HEX] [--locked LIST]";

// args[3] is the identifier, and option and value pairs follow from args[4] in free order. The tag
// is added only after all of them have been read, so a bad option adds nothing.
Result TagAdd(RfidHardware &rfid, const std::vector<std::string> &args, bool json) {
  if (args.size() < 4) return Usage(kTagAddUsage);
  RfidTagDefinition definition;
  if (!ParseHexBytes(args[3], &definition.id)) return Usage("'" + args[3] + "' is not a tag identifier in hexadecimal");
  // These note that the two required options were given, whatever their values: a count of 0
  // passes here and is left to AddTag to judge.
  bool blocks = false, size = false;
  for (std::size_t i = 4; i < args.size(); i += 2) {
    // The last option has no value after it.
    if (i + 1 >= args.size()) return Usage(kTagAddUsage);
    const std::string &k = args[i], &v = args[i + 1];
    bool ok = true;
    if (k == "--type") ok = Number(v, &definition.type);
    else if (k == "--blocks") ok = blocks = Number(v, &definition.blocks);
    else if (k == "--block-size") ok = size = Number(v, &definition.blockSize);
    else if (k == "--data") ok = ParseHexBytes(v, &definition.data);
    else if (k == "--locked") {
      std::size_t start = 0;
      // "3,7" gives 3 from start 0, then 7 from start 2, and stops at start 4. The test is <= so
      // that the empty piece after a trailing comma is still looked at, and Number refuses it.
      while (ok && start <= v.size()) {
        const std::size_t end = std::min(v.find(',', start), v.size());
        uint32_t b = 0;
        ok = Number(v.substr(start, end - start), &b);
        // A failed piece is pushed as well, but the command then ends below and the definition is
        // dropped.
        definition.locked.push_back(b);
        start = end + 1;
      }
    } else {
      return Usage(kTagAddUsage);
    }
    if (!ok) return Usage("'" + v + "' is not a value for " + k);
  }
  if (!blocks || !size) return Usage(kTagAddUsage);
  std::string error;
  if (!rfid.AddTag(definition, &error)) return Failed(error);
  return Done(json);
}

// Branches with a fixed shape test their argument count in the condition, so a wrong count falls
// through to the usage text. The others set ok, and the hardware call supplies the error text
// reported at the end.
Result Rfid(const std::vector<std::string> &args, bool json) {
  auto rfid = RfidHardware::Installed();
  if (rfid == nullptr) return Failed("this terminal has no RFID reader (no [rfid] in its profile, or a bare host)");
  if (args.size() < 3) return Usage("usage: rfid tag|field|reader|trigger ...");
  const std::string &what = args[1], &action = args[2];
  std::string error;
  bool ok = false;
  // TagAdd checks its own arguments because their number varies.
  if (what == "tag" && action == "add") return TagAdd(*rfid, args, json);
  if (what == "tag" && action == "remove" && args.size() == 4) {
    std::vector<uint8_t> id;
    if (!ParseHexBytes(args[3], &id)) return Usage("'" + args[3] + "' is not a tag identifier in hexadecimal");
    ok = rfid->RemoveTag(id, &error);
  } else if (what == "field" && (action == "enter" || action == "leave") && (args.size() == 4 || args.size() == 6)) {
    std::vector<uint8_t> id;
    if (!ParseHexBytes(args[3], &id)) return Usage("'" + args[3] + "' is not a tag identifier in hexadecimal");
    // Stays empty when no reader is named, and is passed on that way.
    std::u16string reader;
    if (args.size() == 6) {
      if (args[4] != "--reader") return Usage("usage: rfid field enter|leave ID [--reader NAME]");
      reader = Utf8ToUtf16(args[5]);
    }
    ok = action == "enter" ? rfid->EnterField(id, reader, &error) : rfid->LeaveField(id, &error);
  } else if (what == "reader" && (action == "attach" || action == "detach") && args.size() == 4) {
    ok = rfid->Attach(Utf8ToUtf16(args[3]), action == "attach", &error);
  } else if (what == "trigger" && (action == "press" || action == "release") && args.size() <= 4) {
    // The count is 3 or 4 here, as fewer were refused above. Without a name the hardware gets an
    // empty string.
    ok = rfid->Trigger(args.size() == 4 ? Utf8ToUtf16(args[3]) : std::u16string(), action == "press", &error);
  } else {
    return Usage("usage: rfid tag add|remove ..., rfid field enter|leave ID [--reader NAME], rfid reader attach|detach "
                 "NAME, rfid trigger press|release [NAME]");
  }
  if (!ok) return Failed(error);
  return Done(json);
}

// The --json switch arrives as the flag and not in args, so the command name must stand alone.
Result State(const std::vector<std::string> &args, bool json) {
  if (args.size() != 1) return Usage("usage: rfid-state [--json]");
  auto rfid = RfidHardware::Installed();
  if (rfid == nullptr) return Failed("this terminal has no RFID reader (no [rfid] in its profile, or a bare host)");
  std::string out;
  const auto readers = rfid->Readers();
  const auto tags = rfid->Tags();
  if (json) {
    out = "{\"readers\":[";
    for (std::size_t i = 0; i < readers.size(); ++i) {
      const auto &r = readers[i];
      // The std::string around the comma is needed because two plain literals cannot be added.
      // "reporting" is true when a trigger window is set.
      out += std::string(i ? "," : "") + "{\"name\":" + JsonString(Utf16ToUtf8(r.name)) +
             ",\"manufacturer\":" + JsonString(Utf16ToUtf8(r.manufacturer)) + ",\"attached\":" + (r.attached ? "true" : "false") +
             ",\"reporting\":" + (r.triggerWindow != nullptr ? "true" : "false") + "}";
    }
    out += "],\"tags\":[";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const auto &t = tags[i];
      // The identifier holds hex digits only, so it can be quoted without escaping, unlike the
      // names.
      out += std::string(i ? "," : "") + "{\"id\":\"" + IdText(t.id) + "\",\"type\":" + std::to_string(t.type) +
             ",\"blocks\":" + std::to_string(t.blocks) + ",\"blockSize\":" + std::to_string(t.blockSize) +
             ",\"field\":" + JsonString(Utf16ToUtf8(t.field)) + ",\"locked\":[";
      for (std::size_t j = 0; j < t.locked.size(); ++j) out += (j ? "," : "") + std::to_string(t.locked[j]);
      out += "],\"data\":\"" + HexBytes(t.data) + "\"}";
    }
    out += "]}\n";
    return {control::kOk, out, ""};
  }
  // The text form leaves out the tags' data and the readers' manufacturer, which only the JSON
  // carries.
  for (const auto &r : readers)
    out += "reader " + Shown(Utf16ToUtf8(r.name)) + "  " + (r.attached ? "attached" : "detached") +
           (r.triggerWindow != nullptr ? "  reporting its trigger" : "") + "\n";
  for (const auto &t : tags) {
    out += "tag " + IdText(t.id) + "  type " + std::to_string(t.type) + "  " + std::to_string(t.blocks) + " x " +
           std::to_string(t.blockSize) + " bytes  " +
           (t.field.empty() ? std::string("out of the field") : "in the field of " + Shown(Utf16ToUtf8(t.field)));
    // A tag without locked blocks gets no "locked" word at all, where the JSON shows an empty
    // list.
    if (!t.locked.empty()) {
      out += "  locked";
      for (uint32_t b : t.locked) out += " " + std::to_string(b);
    }
    out += "\n";
  }
  return {control::kOk, out, ""};
}

// Runs while the program starts. The second command is added only if adding the first returned
// true.
const bool g_registered = control::AddCommand("rfid", &Rfid) && control::AddCommand("rfid-state", &State);

}  // namespace
}  // namespace vslemu
