// A run ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT changes nothing and
// leaves nothing. Where the run waits (a question, CVS), the handler only
// records the signal: the wait returns, and the run puts the terminal back,
// removes what it made, the checkout included, and ends by the signal.
// Anywhere else the handler itself removes the temporary files and the
// checkout's files that hold users (it only unlinks: the rest of such a
// checkout is removed by the next run with -c), then lets the signal end
// the process.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>

namespace rk {

void install_signal_cleanup();

// A temporary file name in the directory dir_fd, removed if a signal ends
// the run: its slot (for forget_temp_file), or -1 when there is no room.
int remember_temp_file(int dir_fd, const std::string& name);
void forget_temp_file(int slot);

// The checkout's work directory, from the moment it is made: a run that a
// signal ends where it waits (at a question, or for CVS's checkout) removes
// it whole with remover before it ends. remover must never follow a link:
// the checkout may belong to the repository's owner.
void remember_checkout_dir(const std::string& path, int (*remover)(const std::string&));
// The checkout's CVSROOT, held open by the run: its passwd and users (the
// files with hashes) go if a signal ends the run anywhere else. Through the
// descriptor, never a path.
void remember_checkout(int cvsroot_fd);
// Forgets both: the checkout is removed, or kept for good.
void forget_checkout();

// A terminal whose settings the handler puts back before the signal ends
// the run (echo turned off for a hidden question, say).
void remember_terminal(int fd, const termios& settings);
void forget_terminal();

// Removes at once what the handler would (for a run that must end now).
void remove_temp_files_now();

// In a child about to start another program: the clean-up signals act as
// they would by default, and none is held.
void default_signals_in_child();

// The process group of a CVS child: a signal that ends the run ends it too.
void remember_child_group(pid_t group);
void forget_child_group();

// Takes one clean-up signal that arrived while they were held, so that it
// ends nothing: its number, or 0 when none is waiting.
int take_held_signal();

// Ends the run now as the signal would have: what the handler removes goes,
// the checkout whole, then the signal ends the process.
[[noreturn]] void end_by_signal(int signal_number);

// While it lives, a clean-up signal only interrupts what the run waits for
// (the read of an answer, CVS): the wait returns, and the run ends as the
// signal asked at the next end_if_signalled(), with nothing left behind.
class signal_interrupts_wait {
 public:
  signal_interrupts_wait();
  ~signal_interrupts_wait();
  signal_interrupts_wait(const signal_interrupts_wait&) = delete;
  signal_interrupts_wait& operator=(const signal_interrupts_wait&) = delete;
};
// The signal that interrupted a wait, or 0.
int interrupting_signal();
// Ends the run (end_by_signal) if a signal interrupted a wait.
void end_if_signalled();

// While held, the signals wait: the new files are put in place whole.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t before_;
};

}  // namespace rk
