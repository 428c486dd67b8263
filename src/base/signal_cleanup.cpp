#include "base/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/limits.h"

namespace rk {
namespace {

constexpr std::array<int, 4> cleanup_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Plain arrays the handler can read whatever the rest of the program was
// doing: a slot is in use while its name is not empty.
struct temp_slot {
  volatile sig_atomic_t dir_fd;
  char name[32];
};
std::array<temp_slot, 16> temp_files{};
// The checkout's files that hold users: the handler removes them, and the
// rest of the checkout (which it cannot list safely) is left to the next run.
int checkout_cvsroot_fd = -1;
// CVS in a process group of its own, which the terminal's signals do not
// reach.
volatile sig_atomic_t child_group = 0;
// Set while the run waits where a signal may only interrupt it, and the
// signal that did.
volatile sig_atomic_t waits_interruptibly = 0;
volatile sig_atomic_t interrupted_by = 0;
// The checkout's work directory, removed whole by a run that ends in
// ordinary code; the handler never reads these.
std::string checkout_dir;
int (*checkout_remover)(const std::string&) = nullptr;

sigset_t cleanup_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
  return set;
}

int terminal_fd = -1;
termios terminal_settings;

// Only async-signal-safe calls: unlinks and the terminal's settings.
void remove_what_the_run_made() {
  if (terminal_fd >= 0) tcsetattr(terminal_fd, TCSAFLUSH, &terminal_settings);
  for (auto& slot : temp_files) {
    if (slot.name[0] != '\0') unlinkat(slot.dir_fd, slot.name, 0);
  }
  if (checkout_cvsroot_fd >= 0) {
    unlinkat(checkout_cvsroot_fd, "passwd", 0);
    unlinkat(checkout_cvsroot_fd, "users", 0);
  }
}

void pass_on_and_die(int signal_number) {
  if (child_group > 0) kill(-static_cast<pid_t>(child_group), signal_number);
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

void clean_up_and_die(int signal_number) {
  if (waits_interruptibly) {
    interrupted_by = signal_number;
    // A read of standard input that was about to begin would wait on: it
    // finds the end of input at once instead, and the run ends.
    int saved = errno;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0 && null != STDIN_FILENO) {
      dup2(null, STDIN_FILENO);
      close(null);
    }
    errno = saved;
    return;
  }
  int saved = errno;
  remove_what_the_run_made();
  errno = saved;
  pass_on_and_die(signal_number);
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction action {};
  action.sa_handler = clean_up_and_die;
  action.sa_mask = cleanup_set();
  for (int signal_number : cleanup_signals) {
    struct sigaction old {};
    // A signal ignored when the run began (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int remember_temp_file(int dir_fd, const std::string& name) {
  if (name.size() >= sizeof temp_slot::name) return -1;
  signals_held held;
  for (std::size_t i = 0; i < temp_files.size(); ++i) {
    if (temp_files[i].name[0] != '\0') continue;
    temp_files[i].dir_fd = dir_fd;
    std::memcpy(temp_files[i].name, name.c_str(), name.size() + 1);
    return static_cast<int>(i);
  }
  return -1;
}

void forget_temp_file(int slot) {
  if (slot < 0) return;
  temp_files[static_cast<std::size_t>(slot)].name[0] = '\0';
}

void remember_checkout(int cvsroot_fd) {
  signals_held held;
  checkout_cvsroot_fd = cvsroot_fd;
}

void remember_checkout_dir(const std::string& path, int (*remover)(const std::string&)) {
  checkout_dir = path;
  checkout_remover = remover;
}

void forget_checkout() {
  signals_held held;
  checkout_cvsroot_fd = -1;
  checkout_dir.clear();
}

void remove_temp_files_now() {
  signals_held held;
  remove_what_the_run_made();
}

// A descriptor of its own: standard input may be put on /dev/null by then.
void remember_terminal(int fd, const termios& settings) {
  signals_held held;
  terminal_settings = settings;
  terminal_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void forget_terminal() {
  signals_held held;
  if (terminal_fd >= 0) close(terminal_fd);
  terminal_fd = -1;
}

void default_signals_in_child() {
  for (int signal_number : cleanup_signals) signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void remember_child_group(pid_t group) { child_group = group; }

void forget_child_group() { child_group = 0; }

int take_held_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signal_number : cleanup_signals) {
    if (sigismember(&pending, signal_number) != 1) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    int taken = 0;
    sigwait(&one, &taken);
    return taken;
  }
  return 0;
}

void end_by_signal(int signal_number) {
  sigset_t all = cleanup_set();
  sigprocmask(SIG_BLOCK, &all, nullptr);
  remove_what_the_run_made();
  if (!checkout_dir.empty() && checkout_remover) checkout_remover(checkout_dir);
  pass_on_and_die(signal_number);
  _exit(128 + signal_number);
}

signal_interrupts_wait::signal_interrupts_wait() { waits_interruptibly = 1; }

signal_interrupts_wait::~signal_interrupts_wait() { waits_interruptibly = 0; }

int interrupting_signal() { return interrupted_by; }

void end_if_signalled() {
  if (interrupted_by) end_by_signal(interrupted_by);
}

signals_held::signals_held() {
  sigset_t set = cleanup_set();
  sigprocmask(SIG_BLOCK, &set, &before_);
}

signals_held::~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace rk
