/*
 * Turns the profile's tables and the terminal's tag file into checked definitions, and writes the
 * tag file back. Both inputs end in CheckTag and compare identifiers through PaddedTagId, so
 * limits and duplicates mean the same in either. The profile is all or nothing: ParseRfid fills a
 * local config, readers before tags because a tag may name a reader, and hands it over only when
 * no error was added. The tag file is read line by line, and a bad line costs only itself.
 */
#include "rfid/rfid_config.h"

#include <algorithm>
#include <charconv>

#include "vslemu/text.h"

namespace vslemu::rfid {

namespace proto = vsl::proto::rfid;

namespace {

// Three ASCII letters, one digit and a colon: "RFD1:" passes, "RFD10:" fails on its length. The
// length is tested first, which keeps the indexing in range.
bool IsStreamName(const std::u16string &name) {
  if (name.size() != 5 || name[4] != u':' || name[3] < u'0' || name[3] > u'9') return false;
  return std::all_of(name.begin(), name.begin() + 3,
                     [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); });
}

// Decimal only, and the whole text must be used up, so "12x" fails. Ten digits suffice for
// 4294967295; parsing into 64 bits lets 9999999999 be read and then refused by the range test
// instead of wrapping. `*value` is left alone on failure.
bool Number(std::string_view text, uint32_t *value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Keeps going after an error so that one run reports as much as it can. A reader with a malformed
// name is still added, which lets ParseTag resolve references to it; ParseRfid discards the whole
// config anyway.
void ParseReader(const toml::table &t, const std::string &where, ProfileDiagnostics &diag, RfidConfig *c) {
  SectionReader r(t, where, diag);
  ReaderConfig reader;
  if (auto name = r.String("name", true)) {
    reader.name = Utf8ToUtf16(*name);
    if (!IsStreamName(reader.name))
      diag.Error(t.get("name")->source(), "name in " + where + " must be a stream name such as \"RFD1:\"");
    for (const auto &other : c->readers)
      if (other.name == reader.name) diag.Error(t.get("name")->source(), where + " names a reader already listed");
  }
  if (auto m = r.String("manufacturer")) {
    reader.manufacturer = Utf8ToUtf16(*m);
    if (reader.manufacturer.size() > proto::kManufacturerChars)
      diag.Error(t.get("manufacturer")->source(), "manufacturer in " + where + " has at most 64 characters");
  }
  if (auto v = r.Integer("major", 0, 0xFFFFFFFFll)) reader.major = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("minor", 0, 0xFFFFFFFFll)) reader.minor = static_cast<uint32_t>(*v);
  if (const toml::array *types = r.Array("types")) {
    // A given list replaces the default types instead of adding to them; an empty list leaves the
    // reader with none.
    reader.types.clear();
    for (const toml::node &n : *types) {
      const auto *v = n.as_integer();
      if (v == nullptr || v->get() < 1 || v->get() > 255 || reader.types.size() == proto::kMaxTagTypes) {
        diag.Error(n.source(), "types in " + where + " holds at most 30 tag types 1..255");
        continue;
      }
      reader.types.push_back(static_cast<uint8_t>(v->get()));
    }
  }
  r.WarnUnknown();
  if (!reader.name.empty()) c->readers.push_back(std::move(reader));
}

// Needs `c->readers` complete, since a tag's reader is looked up there.
void ParseTag(const toml::table &t, const std::string &where, ProfileDiagnostics &diag, RfidConfig *c) {
  const std::size_t errors = diag.errors.size();
  SectionReader r(t, where, diag);
  TagConfig tag;
  if (auto id = r.String("id", true); id && !ParseHexBytes(*id, &tag.definition.id))
    diag.Error(t.get("id")->source(), "id in " + where + " must be hexadecimal bytes");
  if (auto v = r.Integer("type", 1, 255)) tag.definition.type = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("blocks", 1, proto::kMaxTagBytes, true)) tag.definition.blocks = static_cast<uint32_t>(*v);
  if (auto v = r.Integer("block_size", 1, proto::kMaxTagBytes, true)) tag.definition.blockSize = static_cast<uint32_t>(*v);
  if (auto d = r.String("data"); d && !ParseHexBytes(*d, &tag.definition.data))
    diag.Error(t.get("data")->source(), "data in " + where + " must be hexadecimal bytes");
  if (const toml::array *locked = r.Array("locked")) {
    for (const toml::node &n : *locked) {
      // Only a coarse bound, as the block count may be missing or wrong at this point; CheckTag
      // compares each number with the tag's real count.
      const auto *v = n.as_integer();
      if (v == nullptr || v->get() < 0 || v->get() >= proto::kMaxTagBytes)
        diag.Error(n.source(), "locked in " + where + " holds block numbers");
      else
        tag.definition.locked.push_back(static_cast<uint32_t>(v->get()));
    }
  }
  if (auto v = r.Bool("in_field")) tag.inField = *v;
  if (auto v = r.String("reader")) {
    tag.reader = Utf8ToUtf16(*v);
    if (std::none_of(c->readers.begin(), c->readers.end(), [&](const ReaderConfig &rc) { return rc.name == tag.reader; }))
      diag.Error(t.get("reader")->source(), "reader in " + where + " is not one of [[rfid.reader]]");
  }
  r.WarnUnknown();
  // With a field already refused, CheckTag would judge a half-filled definition and report the
  // same mistake twice.
  if (diag.errors.size() != errors) return;
  std::string why;
  if (!CheckTag(tag.definition, &why)) return diag.Error(t.source(), where + ": " + why);
  const std::vector<uint8_t> id = tag.definition.id;
  // Identifiers that differ only in trailing zero bytes are one tag: 01 and 0100 both pad to 01
  // followed by 31 zeros.
  for (const auto &other : c->tags)
    if (PaddedTagId(other.definition.id) == PaddedTagId(id)) return diag.Error(t.source(), where + " repeats a tag identifier");
  c->tags.push_back(std::move(tag));
}

}  // namespace

bool CheckTag(const RfidTagDefinition &definition, std::string *error) {
  const auto refuse = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under the limit.
  const uint64_t total = uint64_t{definition.blocks} * definition.blockSize;
  if (definition.id.empty() || definition.id.size() > proto::kTagIdBytes) return refuse("a tag identifier has 1 to 32 bytes");
  if (definition.blocks == 0 || definition.blockSize == 0 || total > proto::kMaxTagBytes)
    return refuse("a tag has at least one block and at most 64 KiB (blocks x block size)");
  if (definition.type == 0 || definition.type > 255) return refuse("a tag type is 1..255");
  // This and the locked-block test are what MakeTag in the driver relies on when it copies data
  // and sets lock bits without checking. Data shorter than the tag is allowed.
  if (definition.data.size() > total) return refuse("the data is larger than the tag");
  for (uint32_t b : definition.locked)
    if (b >= definition.blocks) return refuse("locked block " + std::to_string(b) + " is not one of the tag's");
  return true;
}

// Longer identifiers are cut to the key size, which matters for callers that look up an identifier
// without running CheckTag first.
std::vector<uint8_t> PaddedTagId(const std::vector<uint8_t> &id) {
  std::vector<uint8_t> k(proto::kTagIdBytes, 0);
  std::copy_n(id.begin(), std::min<std::size_t>(id.size(), proto::kTagIdBytes), k.begin());
  return k;
}

bool ParseRfid(const toml::table &section, ProfileDiagnostics &diag, RfidConfig *config) {
  const std::size_t errors = diag.errors.size();
  RfidConfig c;
  SectionReader r(section, "[rfid]", diag);
  const auto each = [&](const char *key, const char *name, auto parse) {
    const toml::array *list = r.Array(key);
    if (list == nullptr) return;
    std::size_t index = 0;
    for (const toml::node &n : *list) {
      // Entries count from 1 and those that are not tables count too, so the number matches the
      // position in the profile.
      const std::string where = std::string(name) + " #" + std::to_string(++index);
      if (const toml::table *t = n.as_table())
        parse(*t, where, diag, &c);
      else
        diag.Error(n.source(), where + " must be a table");
    }
  };
  each("reader", "[[rfid.reader]]", &ParseReader);
  each("tag", "[[rfid.tag]]", &ParseTag);
  r.WarnUnknown();
  // Reported only when nothing else was, because a reader refused for lack of a name has its own
  // error already.
  if (c.readers.empty() && diag.errors.size() == errors) diag.Error(section.source(), "[rfid] names no [[rfid.reader]]");
  if (c.tags.size() > kMaxTags) diag.Error(section.source(), "[rfid] holds at most 64 tags");
  // Four tags of 64 KiB just fit in 256 KiB; one more byte is refused.
  std::size_t memory = 0;
  for (const auto &t : c.tags) memory += std::size_t{t.definition.blocks} * t.definition.blockSize;
  if (memory > kMaxTagMemory) diag.Error(section.source(), "the tags of [rfid] hold at most 256 KiB together");
  if (diag.errors.size() != errors) return false;
  *config = std::move(c);
  return true;
}

// For example "tag 0A type=1 blocks=2 size=4 data=01" makes an 8-byte tag with one byte given. The
// keys may come in any order; blocks and size are required.
std::vector<RfidTagDefinition> ParseTagFile(std::string_view text, std::vector<std::string> *problems) {
  std::vector<RfidTagDefinition> tags;
  std::size_t memory = 0;
  std::size_t start = 0;
  int number = 0;
  const auto problem = [&](const std::string &what) {
    if (problems != nullptr) problems->push_back("line " + std::to_string(number) + ": " + what + "; left out");
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline; `start` then passes the end and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
      // A missing space gives npos, which the min turns into the end of the line. Runs of spaces
      // make no empty words; a tab is not a separator.
      const std::size_t space = std::min(line.find(' ', at), line.size());
      if (space > at) words.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    RfidTagDefinition definition;
    bool ok = words.size() >= 2 && words[0] == "tag" && ParseHexBytes(words[1], &definition.id);
    bool blocks = false, size = false;
    for (std::size_t i = 2; ok && i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq == std::string_view::npos) {
        ok = false;
        break;
      }
      const std::string_view key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
      if (key == "type") {
        ok = Number(value, &definition.type);
      } else if (key == "blocks") {
        ok = blocks = Number(value, &definition.blocks);
      } else if (key == "size") {
        ok = size = Number(value, &definition.blockSize);
      } else if (key == "data") {
        ok = ParseHexBytes(value, &definition.data);
      } else if (key == "locked") {
        // Running while `at` equals the size makes an empty last piece count: "1," goes on to a
        // piece of no characters, which Number refuses. "1,2" ends with `at` at 4, past the size
        // of 3.
        for (std::size_t at = 0; ok && at <= value.size();) {
          const std::size_t comma = std::min(value.find(',', at), value.size());
          uint32_t b = 0;
          ok = Number(value.substr(at, comma - at), &b) && definition.locked.size() < proto::kMaxTagBytes;
          definition.locked.push_back(b);
          at = comma + 1;
        }
      } else {
        ok = false;
      }
    }
    // Stands for syntax errors; CheckTag replaces it only when the line got that far.
    std::string why = "not a tag line";
    if (!ok || !blocks || !size || !CheckTag(definition, &why)) {
      problem(why);
      continue;
    }
    const std::size_t bytes = std::size_t{definition.blocks} * definition.blockSize;
    // The first line with an identifier wins.
    if (std::any_of(tags.begin(), tags.end(), [&](const RfidTagDefinition &t) { return PaddedTagId(t.id) == PaddedTagId(definition.id); })) {
      problem("a tag listed before");
      continue;
    }
    // Refused tags add nothing to `memory`, so a smaller tag further down can still fit.
    if (tags.size() == kMaxTags || memory + bytes > kMaxTagMemory) {
      problem("more tags than the terminal keeps");
      continue;
    }
    memory += bytes;
    tags.push_back(std::move(definition));
  }
  return tags;
}

std::string FormatTagFile(const std::vector<RfidTagDefinition> &tags) {
  std::string text = "# Tags of the emulated RFID readers: memory and locked blocks, written by the terminal.\n";
  for (const auto &t : tags) {
    text += "tag " + HexBytes(t.id) + " type=" + std::to_string(t.type) + " blocks=" + std::to_string(t.blocks) +
            " size=" + std::to_string(t.blockSize) + " data=" + HexBytes(t.data);
    std::string locked;
    for (uint32_t b : t.locked) locked += (locked.empty() ? "" : ",") + std::to_string(b);
    // Left out when no block is locked, because ParseTagFile refuses an empty list and would drop
    // the tag.
    if (!locked.empty()) text += " locked=" + locked;
    text += "\n";
  }
  return text;
}

}  // namespace vslemu::rfid
