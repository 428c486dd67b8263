// Running the CVS program as a child, as the identity and in the process
// group the run asks for, and waiting for it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cvs/cvs.h"
#include "base/fixed_paths.h"
#include "base/question_line.h"
#include "base/signal_cleanup.h"

namespace rk {
namespace {

// In the child: takes on the identity, or ends.
void become(const cvs_identity& who) {
  if (setgroups(who.groups.size(), who.groups.data()) != 0 || setgid(who.gid) != 0 ||
      setuid(who.uid) != 0) {
    std::perror("setuid");
    _exit(1);
  }
  // CVS reads its settings from the home directory: the owner's, not root's.
  if (!who.home.empty()) setenv("HOME", who.home.c_str(), 1);
}

// A child in a process group of its own that stops because it wants the
// terminal (to ask for a password, say) gets it, and is continued; the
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

int wait_for(pid_t child, bool own_group) {
  terminal_lender terminal;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, own_group ? WUNTRACED : 0) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!WIFSTOPPED(status)) break;
    terminal.lend_to(child);
  }
  if (WIFSIGNALED(status)) return -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return -1;
  return 0;
}

}  // namespace

std::optional<cvs_identity> owner_identity(int dir_fd) {
  struct stat st {};
  if (geteuid() != 0 || fstat(dir_fd, &st) != 0 || st.st_uid == 0) return std::nullopt;
  cvs_identity who{st.st_uid, st.st_gid, {st.st_gid}, {}};
  if (const passwd* entry = getpwuid(st.st_uid)) {
    if (entry->pw_dir) who.home = entry->pw_dir;
    int count = 64;
    who.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(entry->pw_name, st.st_gid, who.groups.data(), &count) >= 0) {
      who.groups.resize(static_cast<std::size_t>(count));
    } else {
      who.groups.assign(1, st.st_gid);
    }
  }
  return who;
}

int run_cvs(const std::string& location, const char* command, const char* argument,
            const cvs_options& options) {
  std::string program = fixed_paths::cvs_program;
  std::string dash_d = "-d";
  std::string root = location;
  std::string cmd = command ? command : "";
  std::string arg = argument ? argument : "";
  char* argv[] = {program.data(), dash_d.data(), root.data(), cmd.data(), arg.data(), nullptr};

  // The child shares our standard streams: what we printed must come first,
  // and CVS's lines must not share a question's.
  end_open_question_line();
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    if (options.uninterrupted) setpgid(0, 0);
    if (options.as) become(*options.as);
    default_signals_in_child();
    execv(program.c_str(), argv);
    std::perror("execv");
    std::fprintf(stderr, "%s, the CVS program, could not be started\n", program.c_str());
    _exit(1);
  }
  if (options.uninterrupted) setpgid(child, child);
  return wait_for(child, options.uninterrupted);
}

}  // namespace rk
