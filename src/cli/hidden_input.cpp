#include "cli/hidden_input.h"

#if __has_include(<readpassphrase.h>)
#include <readpassphrase.h>
#else
#include <bsd/readpassphrase.h>
#endif
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "base/signal_cleanup.h"

namespace rk {
namespace {

// A whole line of standard input, as a plain question reads it: the answers
// of a script stay in step whatever the line holds (a CR, say, which is then
// refused as a control character). A line too long for the buffer is read
// to its end and refused the same way.
std::optional<secret_text> read_piped_line() {
  secret_text password;
  std::size_t length = 0;
  bool too_long = false;
  for (int c; (c = std::getc(stdin)) != '\n';) {
    // The end of input ends the line, as for readpassphrase: with nothing
    // read, the answer is empty.
    if (c == EOF) {
      // A signal ends the input too: the run ends by it, the terminal put
      // back through the descriptor remembered.
      end_if_signalled();
      if (std::ferror(stdin)) {
        std::perror("readpassphrase");
        return std::nullopt;
      }
      break;
    }
    if (length + 1 < secret_text::capacity) {
      password.data()[length++] = static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  // A control character where the text would end: refused, never stored.
  if (too_long) password.data()[0] = '\x01';
  return password;
}

bool has_controlling_terminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Standard input is a terminal, but the run has no controlling terminal (a
// command run by ssh without -t), so readpassphrase cannot open /dev/tty:
// echo goes off on standard input itself, and is put back whatever ends
// the question. Where it cannot be turned off, nothing is read.
std::optional<secret_text> read_without_echo_on_standard_input() {
  termios before {};
  bool silent = tcgetattr(STDIN_FILENO, &before) == 0;
  if (silent) {
    termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    remember_terminal(STDIN_FILENO, before);
    silent = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 &&
             tcgetattr(STDIN_FILENO, &quiet) == 0 && (quiet.c_lflag & ECHO) == 0;
    if (!silent) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
      forget_terminal();
    }
  }
  if (!silent) {
    std::fputs("The password would be shown as it is typed: standard input is a terminal whose "
               "echo cannot be turned off (run ssh with -t, or give a hash with -C)\n",
               stderr);
    return std::nullopt;
  }
  auto password = read_piped_line();
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
  forget_terminal();
  std::fputs("\n", stdout);
  return password;
}

}  // namespace

std::optional<secret_text> read_hidden_line() {
  if (!isatty(STDIN_FILENO)) return read_piped_line();
  if (!has_controlling_terminal()) return read_without_echo_on_standard_input();
  secret_text password;
  // From the terminal the answers are typed at, with echo off; the prompt
  // is already on standard output. Never from standard input with echo on.
  if (!readpassphrase("", password.data(), secret_text::capacity, RPP_ECHO_OFF | RPP_REQUIRE_TTY)) {
    end_if_signalled();
    std::perror("readpassphrase");
    return std::nullopt;
  }
  return password;
}

}  // namespace rk
