// Reading a secret from the user (Wipe, which clears it afterwards, is the
// commands' library's, shared with the commands that take one).
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "vsl.h"

namespace vsl {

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
  // Room up front, so that growing the line leaves no copy behind.
  secret->reserve(1024);
  const bool ok = static_cast<bool>(std::getline(std::cin, *secret));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  }
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  return ok;
}

}  // namespace vsl
