#include "cli/ask.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "base/question_line.h"
#include "base/signal_cleanup.h"
#include "cli/hidden_input.h"
#include "cli/password_hash.h"

namespace rk {
namespace {

struct buffer_free {
  void operator()(char* buffer) const { std::free(buffer); }
};

void print_prompt(const char* format, va_list arguments) {
  std::vprintf(format, arguments);
  std::fflush(stdout);
  // An answer not typed at a terminal leaves the line open.
  note_question_line(!isatty(STDIN_FILENO));
}

// Shows the question and reads its answer with read(). From the moment
// the question shows, a signal ends the run as a whole, its checkout too:
// one that came between the question and the read would otherwise find
// the run outside its wait.
template <typename Read>
auto shown_and_read(const char* format, va_list arguments, Read read) {
  auto answer = [&] {
    signal_interrupts_wait wait;
    print_prompt(format, arguments);
    return read();
  }();
  end_if_signalled();
  return answer;
}

password_answer hidden_answer(const std::optional<secret_text>& password) {
  if (!password) std::exit(1);
  if (password->has_control()) return {std::nullopt, true};
  if (password->empty()) return {};
  char salt[3];
  make_salt(salt);
  auto hash = hash_password(*password, salt);
  if (!hash) std::exit(1);
  const char* typed = password->c_str();
  return {hash, false, std::strlen(typed), typed[0] == '$' && is_known_hash_form(typed)};
}

// A whole line, whatever its length; nothing at the end of input or an
// error.
std::optional<std::string> read_plain_line() {
  char* raw = nullptr;
  std::size_t capacity = 0;
  ssize_t length = getline(&raw, &capacity, stdin);
  std::unique_ptr<char, buffer_free> buffer(raw);
  if (length < 0) return std::nullopt;
  return std::string(raw, static_cast<std::size_t>(length));
}

std::optional<std::string> plain_answer(std::optional<std::string> line) {
  if (!line) {
    if (std::ferror(stdin)) {
      std::perror("fgets");
    } else {
      std::fputs("fgets: end of input\n", stderr);
    }
    std::exit(1);
  }
  std::string answer = std::move(*line);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer.empty()) return std::nullopt;
  return answer;
}

}  // namespace

std::optional<std::string> ask(bool hidden, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::optional<std::string> answer;
  if (hidden) {
    answer = hidden_answer(shown_and_read(format, arguments, read_hidden_line)).hash;
  } else {
    answer = plain_answer(shown_and_read(format, arguments, read_plain_line));
  }
  va_end(arguments);
  return answer;
}

password_answer ask_password(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  auto password = shown_and_read(format, arguments, read_hidden_line);
  va_end(arguments);
  return hidden_answer(password);
}

bool ask_yes_no(const char* format, ...) {
  char prompt[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(prompt, sizeof prompt, format, arguments);
  va_end(arguments);
  for (;;) {
    int answer = 0;
    {
      // A signal once the question shows ends the run as a whole.
      signal_interrupts_wait wait;
      std::fputs(prompt, stdout);
      std::fflush(stdout);
      answer = std::getchar();
    }
    end_if_signalled();
    if (answer == EOF || answer == 'n' || answer == 'N') return false;
    if (answer == 'y' || answer == 'Y') return true;
    std::puts("Invalid character, choose [yYnN]");
  }
}

}  // namespace rk
