#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <cstdint>
#include <string>

#include "vsl.h"

namespace vsl {

// Decimal, or hexadecimal after 0x: nothing else, so no sign, blank, octal
// reading of a leading zero or text after a NUL slips through.
bool ParseCode(const std::string &text, uint32_t *code) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *first = text.data() + (hex ? 2 : 0);
  const char *last = text.data() + text.size();
  if (first == last || *first == '+' || *first == '-') return false;
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v, hex ? 16 : 10);
  if (ec != std::errc() || end != last) return false;
  *code = v;
  return true;
}

// One line of a secret: from a prompt without echo on a terminal, else
// from standard input.
bool ReadSecret(const std::string &prompt, std::string *secret) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios old{};
  if (tty) {
    std::cerr << prompt << ": " << std::flush;
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *secret));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return ok;
}

void Wipe(std::string &s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}

}  // namespace vsl
