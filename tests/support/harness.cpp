/*
 * Runs programs as child processes for the end-to-end tests and manages the sandbox they work in.
 * run_tool and run_program both fill a run_options and hand it to run_child, which forks, wires
 * three pipes to the child's standard streams, applies environment, working directory and the
 * in_child hook, and then execs. The parent feeds input and drains output through pump before
 * wait_status reaps the child. reset_sandbox checks the sandbox's ownership and rebuilds its etc,
 * tmp and bin directories before a test. The *_in_child helpers change the process that calls
 * them, so they belong in an in_child hook.
 */
#include "harness.h"

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rk_test {
namespace {

// The pointers point into texts, so texts must outlive the returned vector; the final nullptr is
// the terminator exec expects.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A value overwrites any inherited variable of that name; nullopt removes it.
void apply_env(const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Feeds input to the child and collects its output without ever blocking on
// a full pipe.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, result& r) {
  std::size_t written = 0;
  // With nothing to send, stdin is closed at once, so the child reads end of file instead of
  // waiting.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // Loops until both output pipes reach end of file; a finished fd is set to -1, which poll
  // ignores, so it drops out of the set.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // Long enough for a run that waits out another run's lock in silence.
    if (poll(fds, 3, 120000) <= 0) throw std::runtime_error("the tool hangs");
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      // Zero or an error closes that stream; a hang-up after the child exits also lands here with
      // a read of 0.
      if (got <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
      } else {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
    // A partial write advances written; a write error (EPIPE, since SIGPIPE is ignored) or the
    // last byte closes stdin so the child sees end of file.
    if (in_fd >= 0 && fds[2].revents) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  // Reached when both outputs ended before all input was written.
  if (in_fd >= 0) close(in_fd);
}

// Retries on EINTR; returns the exit code, or 128 plus the signal number (137 for SIGKILL, 9), and
// stores ru_maxrss, which Linux gives in kibibytes.
int wait_status(pid_t child, long& peak_kib) {
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

result run_child(std::vector<std::string> argv, const run_options& options, bool search_path) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the executed program; the copies dup2 makes on 0, 1 and
  // 2 do not carry the flag, so those survive.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  // Ignored in the test process so writing to a child that has already exited gives EPIPE instead
  // of killing the test.
  signal(SIGPIPE, SIG_IGN);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    apply_env(options.env);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Runs after the redirections and chdir, so limits or mounts it sets touch only this child and
    // the program it executes.
    if (options.in_child) options.in_child();
    auto pointers = c_strings(argv);
    // Ignored signals stay ignored across execve, so the default is restored before the tool
    // starts.
    signal(SIGPIPE, SIG_DFL);
    if (search_path) {
      execvp(pointers[0], pointers.data());
    } else {
      execv(pointers[0], pointers.data());
    }
    _exit(127);
  }
  // The parent closes the child's ends so each output pipe reports end of file once the child
  // closes its own.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  result r;
  pump(in[1], options.input, out[0], err[0], r);
  r.status = wait_status(child, r.peak_kib);
  return r;
}

}  // namespace

std::string sandbox_dir() { return RK_SANDBOX_DIR; }
std::string sandbox_tool() { return RK_SANDBOX_TOOL; }
std::string sandbox_sys_passwd() { return sandbox_dir() + "/etc/cvs.passwd"; }
std::string sandbox_cvs() { return sandbox_dir() + "/bin/cvs"; }
std::string sandbox_tmp() { return sandbox_dir() + "/tmp"; }

void reset_sandbox() {
  // The sandbox sits in a directory every user may write: it must be a
  // directory of ours that nobody else may change, or another user could
  // swap the tool that root runs.
  struct stat status {};
  // lstat, so a symbolic link at the sandbox path fails the directory test.
  if (lstat(sandbox_dir().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != geteuid() || (status.st_mode & 022) != 0) {
    std::fprintf(stderr, "%s is not a directory of ours alone\n", sandbox_dir().c_str());
    std::abort();
  }
  fs::remove_all(sandbox_dir() + "/etc");
  fs::remove_all(sandbox_tmp());
  fs::remove_all(sandbox_dir() + "/bin");
  fs::create_directories(sandbox_dir() + "/etc");
  fs::create_directories(sandbox_tmp());
  fs::create_directories(sandbox_dir() + "/bin");
  // Whatever the umask, other users pass: some tests act as them.
  for (const std::string& path : {sandbox_dir(), sandbox_dir() + "/etc", sandbox_tmp()}) {
    fs::permissions(path, fs::perms(0755));
  }
  // bin was just removed, so the link to the system cvs is made again on every reset.
  fs::create_symlink("/usr/bin/cvs", sandbox_cvs());
}

result run_tool(const run_options& options) {
  // An empty program means the sandboxed tool; run_child is told not to search PATH.
  std::vector<std::string> argv{options.program.empty() ? sandbox_tool() : options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return run_child(argv, options, false);
}

result run_tool(std::vector<std::string> args, std::string input) {
  run_options options;
  options.args = std::move(args);
  options.input = std::move(input);
  return run_tool(options);
}

result run_program(std::vector<std::string> argv, const std::string& cwd,
                   std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  run_options options;
  options.cwd = cwd;
  options.env = std::move(env);
  return run_child(std::move(argv), options, true);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Errors show up only at flush, which also fails for a file that could not be opened.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// stat follows links, so this reports on the target; it throws where exists would return false.
struct stat file_status(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

scratch_dir::scratch_dir() {
  fs::create_directories(sandbox_dir() + "/scratch");
  std::string name = sandbox_dir() + "/scratch/XXXXXX";
  // mkdtemp replaces XXXXXX with a unique name and creates the directory with mode 0700.
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
  path_ = name;
}

scratch_dir::~scratch_dir() {
  // Errors are swallowed since a destructor must not throw.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string make_repo(const scratch_dir& dir, const std::optional<std::string>& passwd,
                      const std::optional<std::string>& users) {
  std::string repo = dir / "repo";
  fs::create_directories(repo + "/CVSROOT");
  if (passwd) write_file(repo + "/CVSROOT/passwd", *passwd);
  if (users) write_file(repo + "/CVSROOT/users", *users);
  return repo;
}

// Forks so the identity change leaves the test process alone; the same number serves as uid and
// gid, and X_OK is always added, so how 0 asks about search only.
bool may_reach_as(uid_t user, const std::string& dir, int how) {
  pid_t child = fork();
  if (child == 0) {
    // A failed setgid or setuid answers false, just like a denied access.
    _exit(setgid(user) == 0 && setuid(user) == 0 && access(dir.c_str(), how | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool hash_matches(const std::string& password, const std::string& hash) {
  crypt_data work{};
  // Not crypt_r, which GCC 10's sanitizers (Debian 11) intercept wrongly.
  const char* computed = crypt_rn(password.c_str(), hash.c_str(), &work, static_cast<int>(sizeof work));
  // A hash counts only when it is 13 characters long and the recomputed one equals it exactly.
  return computed && hash.size() == 13 && hash == computed;
}

void make_read_only_in_child(const std::string& dir) {
  // Without root, taking the write bits off is enough, since the permission bits bind such a
  // caller.
  if (geteuid() != 0) {
    chmod(dir.c_str(), 0555);
    return;
  }
  // Root writes through any permission bits; a read-only mount stops it.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    // Exit 125 ends the child before exec, so the test sees that status instead of the tool's.
    _exit(125);
  }
}

void drop_file_access_override_in_child() {
  // A caller that is not root has no such powers to drop.
  if (geteuid() != 0) return;
  // Dropped from the bounding set, they are not given back by execve.
  if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
    _exit(125);
  }
}

void limit_file_size_in_child(unsigned long bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG; soft and hard limits are both
  // set to bytes.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace rk_test
