// A run ended by SIGINT, SIGTERM, SIGHUP or SIGQUIT changes nothing: the
// signal handler removes the temporary files it made and the checkout's
// files that hold users, then lets the signal end the process. It only
// unlinks: the rest of a checkout is removed by the next run with -c.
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

// The checkout's CVSROOT, held open by the run: its passwd and users (the
// files with hashes) go if a signal ends the run. Through the descriptor,
// never a path: the checkout may belong to the repository's owner.
void remember_checkout(int cvsroot_fd);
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
// then the signal ends the process.
[[noreturn]] void end_by_signal(int signal_number);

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
