// Running the CVS program as a child and waiting for it. CVS for a local
// repository runs the repository's hooks, which belong to its owner: it gets
// a session of its own with no terminal, and, run as the owner, the owner's
// own groups and a fixed environment, so that nothing of root's reaches the
// owner. What CVS prints comes back through pipes and is shown as any other
// text from input is, so that a server's escape sequences never reach the
// terminal.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fixed_paths.h"
#include "base/question_line.h"
#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "cvs/cvs.h"
#include "cvs/shown_lines.h"

extern char** environ;

namespace rk {
namespace {

// How long CVS may go on committing after a signal came, and then how long
// it has to end once the signal is passed on before it is killed.
constexpr double commit_grace_seconds = 10;
constexpr double stop_grace_seconds = 5;

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What a child run as another user is given: nothing of root's session but
// the locale and the time zone.
std::vector<std::string> environment_for(const cvs_identity& who) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + who.home, "USER=" + who.name,
                                  "LOGNAME=" + who.name};
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    if (text.starts_with("LANG=") || text.starts_with("LC_") || text.starts_with("TZ=")) {
      env.emplace_back(text);
    }
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: takes on the identity, each step checked, or ends.
void become(const cvs_identity& who) {
  bool done = initgroups(who.name.c_str(), who.gid) == 0 && setgid(who.gid) == 0 &&
              setuid(who.uid) == 0 && getuid() == who.uid && geteuid() == who.uid &&
              getgid() == who.gid && getegid() == who.gid && setuid(0) != 0;
  if (!done) {
    std::perror("setuid");
    std::fprintf(stderr, "CVS could not be run as %s\n", printable(who.name).c_str());
    _exit(1);
  }
}

// In the child: cut off from the terminal, or (a remote commit) in a process
// group of its own, which the terminal's interrupt does not reach half way.
void set_up_session(const cvs_options& options) {
  if (options.detached) {
    int null = open("/dev/null", O_RDONLY);
    if (setsid() < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0) {
      std::perror("setsid");
      _exit(1);
    }
    if (null != STDIN_FILENO) close(null);
  } else if (options.commit) {
    setpgid(0, 0);
  }
}

// A remote CVS in a process group of its own that stops because it wants
// the terminal (ssh asking for a password) gets it, and is continued; the
// terminal comes back when it ends.
class terminal_lender {
 public:
  terminal_lender() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~terminal_lender() {
    if (lent_) {
      // Taking it back from the background would stop this process.
      sigset_t ttou, before;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, &before);
      tcsetpgrp(fd_, getpgrp());
      sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    if (fd_ >= 0) close(fd_);
  }
  terminal_lender(const terminal_lender&) = delete;
  terminal_lender& operator=(const terminal_lender&) = delete;

  void lend_to(pid_t group) {
    if (fd_ >= 0 && tcsetpgrp(fd_, group) == 0) lent_ = true;
    kill(-group, SIGCONT);
  }

 private:
  int fd_;
  bool lent_ = false;
};

// A signal held during a commit: CVS gets the grace period to finish, then
// the signal (a second one passes it on at once), then, if it still runs,
// SIGKILL.
class commit_watch {
 public:
  commit_watch(pid_t group, commit_interruption* state) : group_(group), state_(state) {}

  void check() {
    if (!state_) return;
    int arrived = take_held_signal();
    if (arrived && !state_->signal) {
      state_->signal = arrived;
      deadline_ = now() + commit_grace_seconds;
    } else if (arrived && !state_->cvs_stopped) {
      deadline_ = 0;
    }
    if (state_->signal && !state_->cvs_stopped && now() >= deadline_) {
      kill(-group_, state_->signal);
      state_->cvs_stopped = true;
      deadline_ = now() + stop_grace_seconds;
    } else if (state_->cvs_stopped && !killed_ && now() >= deadline_) {
      kill(-group_, SIGKILL);
      killed_ = true;
    }
  }

 private:
  pid_t group_;
  commit_interruption* state_;
  double deadline_ = 0;
  bool killed_ = false;
};

// Shows CVS's output until CVS ends; its wait status, or nothing when it
// could not be waited for.
std::optional<int> wait_for(pid_t child, shown_lines& out, shown_lines& err,
                            const cvs_options& options, bool own_group) {
  bool lends_terminal = own_group && !options.detached;
  std::optional<terminal_lender> terminal;
  if (lends_terminal) terminal.emplace();
  commit_watch watch(child, options.commit);
  // A signal ends a run that waits for any other CVS run: CVS first, then
  // the run with its checkout. A commit holds the signals instead.
  std::optional<signal_interrupts_wait> interruptible;
  if (!options.commit) interruptible.emplace();
  for (;;) {
    pollfd fds[2] = {{out.fd(), POLLIN, 0}, {err.fd(), POLLIN, 0}};
    bool streams_open = out.fd() >= 0 || err.fd() >= 0;
    // CVS ending is noticed within a tenth of a second even where a helper
    // it left running holds its streams open.
    if (streams_open || options.commit) poll(fds, 2, 100);
    if (fds[0].revents) out.read_some();
    if (fds[1].revents) err.read_some();
    streams_open = out.fd() >= 0 || err.fd() >= 0;
    int status = 0;
    int flags = (lends_terminal ? WUNTRACED : 0) | (streams_open || options.commit ? WNOHANG : 0);
    pid_t ended = waitpid(child, &status, flags);
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (ended == child && WIFSTOPPED(status)) {
      terminal->lend_to(child);
    } else if (ended == child) {
      out.drain();
      err.drain();
      return status;
    }
    watch.check();
    if (int signal_number = interrupting_signal()) {
      kill(own_group ? -child : child, signal_number);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      end_by_signal(signal_number);
    }
  }
}

}  // namespace

int run_cvs(const std::string& location, const char* command, const char* argument,
            const cvs_options& options) {
  std::string program = fixed_paths::cvs_program;
  std::vector<std::string> args = {program, "-d", location, command ? command : "",
                                   argument ? argument : ""};
  std::vector<std::string> env;
  if (options.as) env = environment_for(*options.as);
  auto argv = pointers_to(args);
  auto envp = pointers_to(env);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return -1;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    std::perror("pipe");
    close(out[0]);
    close(out[1]);
    return -1;
  }
  // What we printed comes first, and CVS's lines do not share a question's.
  end_open_question_line();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) _exit(1);
    set_up_session(options);
    if (options.as) become(*options.as);
    default_signals_in_child();
    execve(program.c_str(), argv.data(), options.as ? envp.data() : environ);
    std::perror("execv");
    std::fprintf(stderr, "%s, the CVS program, could not be started\n", program.c_str());
    _exit(1);
  }
  close(out[1]);
  close(err[1]);
  // A detached child makes its session itself: once it leads a group it
  // could not.
  bool own_group = options.detached || options.commit;
  if (options.commit && !options.detached) setpgid(child, child);
  if (own_group) remember_child_group(child);
  shown_lines shown_out(out[0], stdout);
  shown_lines shown_err(err[0], stderr);
  auto status = wait_for(child, shown_out, shown_err, options, own_group);
  forget_child_group();
  if (!status || WIFSIGNALED(*status)) return -1;
  return WIFEXITED(*status) && WEXITSTATUS(*status) == 1 ? -1 : 0;
}

}  // namespace rk
