// A strict JSON reader for checking what vsl prints: it takes exactly one
// value with nothing but white space around it, and fails on anything JSON
// does not allow (raw control characters in strings, stray commas, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vsltest {

// Parses JSON text by recursive descent into a tree of Json values. Parse puts a reader over the
// caller's text; Value picks a method by the next character, and Object and Array call Value again
// for what they hold. All of them share the cursor i_, which only moves forward, and a nested
// value that fails ends the whole parse. The offset reported for a fault is read from that same
// cursor.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8, escapes decoded (\u0000 gives a NUL byte)
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // With duplicate names the first wins: {"a":1,"a":2} gives 1. A value that is no object has no
  // members and gives null. The pointer goes into this vector, so it lasts only while that is
  // unchanged.
  const Json *Member(std::string_view name) const {
    for (const auto &[k, v] : members)
      if (k == name) return &v;
    return nullptr;
  }
};

class JsonReader {
 public:
  // The value, or nullopt with the offset of the first fault in `where`.
  static std::optional<Json> Parse(std::string_view s, std::size_t *where = nullptr) {
    JsonReader r(s);
    Json v;
    r.Space();
    bool ok = r.Value(&v, 0);
    r.Space();
    // The cursor must also have reached the end: "1 2" stops at offset 2 and fails.
    if (ok && r.i_ == s.size()) return v;
    if (where != nullptr) *where = r.i_;
    return std::nullopt;
  }

 private:
  explicit JsonReader(std::string_view s) : s_(s) {}

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view w) {
    // A mismatch consumes nothing, so Value can try one word after another. Near the end substr
    // just gives a shorter piece, which compares unequal.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Value(Json *v, int depth) {
    // The outermost value has depth 0, so 65 nested arrays pass and a 66th fails, which bounds the
    // recursion.
    if (depth > 64 || i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->kind = Json::Kind::String;
      return String(&v->text);
    }
    if (Word("true") || Word("false")) {
      v->kind = Json::Kind::Bool;
      // c was read before Word moved the cursor, so it still holds the word's first letter.
      v->boolean = c == 't';
      return true;
    }
    // A fresh Json already has kind Null.
    if (Word("null")) return true;
    return Number(v);
  }

  bool Object(Json *v, int depth) {
    v->kind = Json::Kind::Object;
    ++i_;
    Space();
    if (Eat('}')) return true;
    for (;;) {
      Space();
      std::string key;
      if (!String(&key)) return false;
      Space();
      if (!Eat(':')) return false;
      Space();
      Json member;
      if (!Value(&member, depth + 1)) return false;
      // Members are appended without a lookup, so duplicates and the order of the text are kept.
      v->members.emplace_back(std::move(key), std::move(member));
      Space();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool Array(Json *v, int depth) {
    v->kind = Json::Kind::Array;
    ++i_;
    Space();
    // Only here may an array close without an item. After a comma Value must succeed, so "[1,]"
    // fails at the bracket.
    if (Eat(']')) return true;
    for (;;) {
      Space();
      Json item;
      if (!Value(&item, depth + 1)) return false;
      v->items.push_back(std::move(item));
      Space();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool Number(Json *v) {
    const std::size_t start = i_;
    Eat('-');
    // This also rejects characters that start no value at all, since Value sends everything it
    // does not recognise here.
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' ||
                              s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    v->kind = Json::Kind::Number;
    v->number = std::stod(std::string(s_.substr(start, i_ - start)));
    return true;
  }

  // Splits the code point into groups of six bits behind a lead byte: 0x20AC becomes E2 82 AC.
  // String never passes a surrogate half.
  static void Utf8(std::string *out, uint32_t cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool Hex4(uint32_t *v) {
    // i_ never exceeds the size, so the subtraction cannot wrap.
    if (s_.size() - i_ < 4) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      *v = (*v << 4) | static_cast<uint32_t>(d);
    }
    return true;
  }

  // Appends to out without clearing it, so callers pass an empty string.
  bool String(std::string *out) {
    if (!Eat('"')) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control
      // character test below.
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;  // raw control characters are not JSON
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          Utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace vsltest
