// A look at a profile's nesting before the TOML parser sees it. The parser
// recurses once per key part and per nested array or inline table, so a
// hostile file (a dotted key of 150,000 parts is 300 KB) would run it out of
// stack; such a file is refused here with where it goes too deep.
//
// The scan knows just enough TOML to tell keys, headers, strings and
// comments apart. It never rejects what it does not understand: syntax
// errors are the parser's to report, with its own messages. On malformed
// input it may count a level too many, never one too few.
#include <vector>

#include "profile/profile_toml.h"

namespace vslemu {

namespace {

class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t bound) : t_(text), bound_(bound) {}

  // False at the first place deeper than the bound, with its line and column.
  bool Run(std::size_t *line, std::size_t *column) {
    while (i_ < t_.size()) {
      if (!Step()) {
        *line = line_;
        *column = Column();
        return false;
      }
    }
    return true;
  }

 private:
  enum class Mode { LineStart, Key, Value, AfterValue };
  struct Frame {
    char open;          // '[' (an array) or '{' (an inline table)
    std::size_t depth;  // an array: the level of its items; an inline table: its own
  };

  std::size_t Column() const {
    std::size_t col = 1;
    for (std::size_t k = lineStart_; k < i_ && k < t_.size(); ++k)
      if ((static_cast<unsigned char>(t_[k]) & 0xC0u) != 0x80u) ++col;
    return col;
  }

  bool Deeper(std::size_t depth) const { return depth > bound_; }

  char At(std::size_t k) const { return k < t_.size() ? t_[k] : '\0'; }

  void Newline() {
    ++line_;
    lineStart_ = i_ + 1;
  }

  // Skips a string starting at i_ (a quote), multi-line forms included.
  void SkipString() {
    const char q = t_[i_];
    const bool basic = q == '"';
    if (At(i_ + 1) == q && At(i_ + 2) == q) {
      i_ += 3;
      while (i_ < t_.size()) {
        if (basic && t_[i_] == '\\') {
          if (At(i_ + 1) == '\n') {
            ++i_;
            Newline();
          }
          i_ += 2;
          continue;
        }
        if (t_[i_] == q && At(i_ + 1) == q && At(i_ + 2) == q) {
          i_ += 3;
          while (At(i_) == q) ++i_;  // up to two quotes may end the content
          return;
        }
        if (t_[i_] == '\n') Newline();
        ++i_;
      }
      return;
    }
    ++i_;
    while (i_ < t_.size() && t_[i_] != '\n') {
      if (basic && t_[i_] == '\\' && At(i_ + 1) != '\n') {
        i_ += 2;
        continue;
      }
      if (t_[i_++] == q) return;
    }
  }

  // An array or inline table as a value at level `depth`: the items of an
  // array are a level deeper, the keys of a table count their own parts.
  bool Open(char open, std::size_t depth) {
    ++i_;
    if (open == '{') {
      stack_.push_back({open, depth});
      StartKey(depth);
      return true;
    }
    if (Deeper(depth + 1)) return false;
    stack_.push_back({open, depth + 1});
    mode_ = Mode::Value;
    valueDepth_ = depth + 1;
    return true;
  }

  void StartKey(std::size_t base) {
    mode_ = Mode::Key;
    keyBase_ = base;
    parts_ = 1;
  }

  // After a value or a separator inside an array or inline table.
  bool Structural(char c) {
    if (c == ',' && !stack_.empty()) {
      ++i_;
      if (stack_.back().open == '{')
        StartKey(stack_.back().depth);
      else {
        mode_ = Mode::Value;
        valueDepth_ = stack_.back().depth;
      }
      return true;
    }
    if ((c == ']' || c == '}') && !stack_.empty() && stack_.back().open == (c == ']' ? '[' : '{')) {
      stack_.pop_back();
      ++i_;
      mode_ = Mode::AfterValue;
      return true;
    }
    return false;
  }

  bool Header() {
    std::size_t parts = 1;
    ++i_;
    if (At(i_) == '[') ++i_;
    while (i_ < t_.size() && t_[i_] != '\n' && t_[i_] != ']') {
      if (t_[i_] == '"' || t_[i_] == '\'') {
        SkipString();
        continue;
      }
      if (t_[i_] == '.' && Deeper(++parts)) return false;
      ++i_;
    }
    tableDepth_ = parts;
    mode_ = Mode::AfterValue;  // the rest of the line
    return true;
  }

  bool Step() {
    const char c = t_[i_];
    if (c == '\n') {
      Newline();
      ++i_;
      if (stack_.empty()) mode_ = Mode::LineStart;
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
      return true;
    }
    if (c == '#') {
      while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      return true;
    }
    switch (mode_) {
      case Mode::LineStart:
        if (c == '[') return Header();
        StartKey(tableDepth_);
        return true;  // the key starts here; look again in key mode
      case Mode::Key:
        if (c == '"' || c == '\'') {
          SkipString();
        } else if (c == '.') {
          if (Deeper(keyBase_ + ++parts_)) return false;
          ++i_;
        } else if (c == '=') {
          valueDepth_ = keyBase_ + parts_;
          if (Deeper(valueDepth_)) return false;
          mode_ = Mode::Value;
          ++i_;
        } else if (!Structural(c)) {
          ++i_;
        }
        return true;
      case Mode::Value:
      case Mode::AfterValue:
        if (c == '"' || c == '\'') {
          SkipString();
          mode_ = Mode::AfterValue;
          return true;
        }
        if (c == '[' || c == '{') return Open(c, valueDepth_ + (mode_ == Mode::AfterValue ? 1 : 0));
        if (!Structural(c)) {
          ++i_;
          mode_ = Mode::AfterValue;
        }
        return true;
    }
    return true;
  }

  std::string_view t_;
  std::size_t bound_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t lineStart_ = 0;
  Mode mode_ = Mode::LineStart;
  std::size_t tableDepth_ = 0;
  std::size_t keyBase_ = 0;
  std::size_t parts_ = 1;
  std::size_t valueDepth_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

bool CheckProfileNesting(std::string_view text, const std::string &sourceName, std::string *error) {
  std::size_t line = 0, column = 0;
  if (NestingScan(text, kMaxProfileNesting).Run(&line, &column)) return true;
  *error = sourceName + ":" + std::to_string(line) + ":" + std::to_string(column) + ": keys and tables nest deeper than " +
           std::to_string(kMaxProfileNesting) + " levels";
  return false;
}

}  // namespace vslemu
