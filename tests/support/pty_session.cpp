/*
 * Drives the tool on a pseudo-terminal as a person at a keyboard would. All constructors funnel
 * into one that starts the sandboxed tool with forkpty, optionally with stdin from a prefilled
 * pipe or in a session with no controlling terminal; the parent keeps the master fd and the
 * child's pid. read_some appends everything the tool prints to screen_, and expect searches it
 * from matched_, so successive expect calls must name text in the order it appears. type writes
 * keystrokes to the master; finish drains output, reaps the child and clears child_, so the
 * destructor only kills a child still running.
 */
#include "pty_session.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "harness.h"

namespace rk_test {

pty_session::pty_session(const std::vector<std::string>& args) : pty_session(args, std::nullopt) {}

pty_session::pty_session(const std::vector<std::string>& args, const std::string& piped_input)
    : pty_session(args, std::optional<std::string>(piped_input)) {}

pty_session::pty_session(const std::vector<std::string>& args, without_controlling_terminal)
    : pty_session(args, std::nullopt, false) {}

pty_session::pty_session(const std::vector<std::string>& args,
                         const std::optional<std::string>& piped_input, bool controlling) {
  std::vector<std::string> argv{sandbox_tool()};
  int pipe_ends[2] = {-1, -1};
  // The pipe is made before forkpty so both processes hold its ends.
  if (piped_input && pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // As a shell starts a command in the foreground: whatever the test run
    // inherited (a background job ignores SIGINT and SIGQUIT), the keys and
    // signals act as they do for a person.
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!controlling) {
      // A session of its own has no controlling terminal; this process
      // stands in for it and ends as it ends.
      pid_t run = fork();
      // The intermediate process waits and exits with the tool's status, 128 plus the signal for a
      // killed one, so finish still reports the tool's result.
      if (run > 0) {
        int status = 0;
        waitpid(run, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      // In the grandchild, setsid drops the pty as controlling terminal while stdin, stdout and
      // stderr still point at it.
      setsid();
    }
    // With piped input, stdin is the pipe while output still goes to the terminal.
    if (piped_input) {
      dup2(pipe_ends[0], 0);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    }
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  child_ = pid;
  if (piped_input) {
    close(pipe_ends[0]);
    // The whole input goes in one write and the write end is closed right after, so the tool sees
    // end of file after it; a short write throws.
    ssize_t written = write(pipe_ends[1], piped_input->data(), piped_input->size());
    close(pipe_ends[1]);
    if (written != static_cast<ssize_t>(piped_input->size())) throw std::runtime_error("write");
  }
}

// child_ is -1 after finish, so only an unfinished run is killed and reaped here.
pty_session::~pty_session() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

// Returns false on timeout or when the terminal is closed; otherwise appends what one read got to
// screen_.
bool pty_session::read_some(int timeout_ms) {
  pollfd fd{master_, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) return false;  // EIO: the tool has closed the terminal
  screen_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// Searching from matched_, the end of the last match, keeps old text from matching again:
// expecting "ok" twice needs two occurrences on screen. Gives up after 20 seconds in all, or when
// a read gets nothing within 20 seconds.
void pty_session::expect(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto found = screen_.find(text, matched_);
    if (found != std::string::npos) {
      matched_ = found + text.size();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline || !read_some(20000)) {
      throw std::runtime_error("never saw \"" + text + "\" on:\n" + screen_);
    }
  }
}

// Checks the terminal settings every 5 ms for up to 2000 tries, about 10 seconds, and once echo is
// off waits 50 ms more before returning.
void pty_session::wait_for_echo_off() {
  for (int i = 0; i < 2000; ++i) {
    termios settings{};
    if (tcgetattr(master_, &settings) == 0 && !(settings.c_lflag & ECHO)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the echo stayed on");
}

bool pty_session::echo_is_on() const {
  termios settings{};
  return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO);
}

// Sane here means both ECHO and ISIG are set in the local flags.
bool pty_session::terminal_is_sane() const {
  termios settings{};
  return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) && (settings.c_lflag & ISIG);
}

void pty_session::type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("cannot type");
  }
}

void pty_session::send_signal(int signal) { kill(child_, signal); }

// Reads until the tool stays silent for 20 seconds or closes the terminal, then checks for its
// exit every 10 ms, 500 times, about 5 seconds, before killing it.
int pty_session::finish() {
  while (read_some(20000)) {
  }
  int status = 0;
  // A tool still waiting for input after all that is hung: fail, not hang.
  for (int attempt = 0; waitpid(child_, &status, WNOHANG) == 0; ++attempt) {
    if (attempt == 500) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
      throw std::runtime_error("the tool never ended; the terminal showed:\n" + screen_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  child_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace rk_test
