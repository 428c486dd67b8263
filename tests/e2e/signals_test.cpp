// The hidden question as a person meets it on a terminal: signals and the
// keys that send them end the run with nothing changed and the terminal as
// it was; no keystroke becomes a password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cvs_repo.h"
#include "harness.h"
#include "pty_session.h"

using namespace rk_test;

namespace {

class signals : public ::testing::Test {
 protected:
  void SetUp() override { reset_sandbox(); }
  void expect_unchanged() {
    EXPECT_EQ(read_file(repo + "/CVSROOT/passwd"), passwd_before);
    EXPECT_EQ(read_file(repo + "/CVSROOT/users"), users_before);
    EXPECT_EQ(list_dir(repo + "/CVSROOT"),
              (std::vector<std::string>{".rosterkeep.lock", "passwd", "users"}));
    EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
  }
  std::string hash_of(const std::string& name) {
    std::string passwd = read_file(repo + "/CVSROOT/passwd");
    auto at = passwd.find(name + ":");
    return passwd.substr(at + name.size() + 1, passwd.find(':', at + name.size() + 1) - at - name.size() - 1);
  }

  scratch_dir dir;
  const std::string passwd_before = "alice:alOLDHASH12345:\n";
  const std::string users_before = "alice:alice@x\n";
  std::string repo = make_repo(dir, passwd_before, users_before);
};

TEST_F(signals, a_signal_at_the_hidden_question_changes_nothing) {
  struct {
    const char* what;
    int signal;
    const char* keys;  // typed instead of sent, when set
  } cases[] = {
      {"SIGINT", SIGINT, nullptr},  {"SIGTERM", SIGTERM, nullptr}, {"SIGHUP", SIGHUP, nullptr},
      {"SIGQUIT", SIGQUIT, nullptr}, {"Ctrl-C", SIGINT, "\x03"},    {"Ctrl-\\", SIGQUIT, "\x1c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pty_session tty({"-d", repo, "pass", "alice"});
    tty.expect("New password for alice? ");
    tty.wait_for_echo_off();
    if (c.keys) {
      tty.type(std::string("se") + c.keys);
    } else {
      tty.send_signal(c.signal);
    }
    EXPECT_EQ(tty.finish(), 128 + c.signal);
    EXPECT_TRUE(tty.terminal_is_sane());
    expect_unchanged();
  }
}

// Every signal at every kind of question, with and without a checkout:
// the run ends by that signal, with the terminal as it was, the files
// unchanged, and nothing left in the temporary directory.
TEST_F(signals, a_signal_at_any_question_leaves_nothing) {
  scratch_dir cvs_dir;
  const std::string cvs_repo = make_cvs_repo(cvs_dir, passwd_before, users_before);
  struct {
    const char* what;
    int signal;
    const char* keys;  // typed instead of sent, when set
  } endings[] = {
      {"Ctrl-C", SIGINT, "\x03"}, {"SIGTERM", SIGTERM, nullptr},
      {"SIGHUP", SIGHUP, nullptr}, {"Ctrl-\\", SIGQUIT, "\x1c"},
  };
  struct {
    const char* action;
    const char* question;
    bool hidden;
  } questions[] = {
      {"pass", "New password for alice? ", true},
      {"email", "New email for alice? ", false},
  };
  for (bool checkout : {false, true}) {
    const std::string root = checkout ? ":local:" + cvs_repo : repo;
    for (const auto& q : questions) {
      for (const auto& s : endings) {
        SCOPED_TRACE(std::string(checkout ? "-c " : "") + q.action + " " + s.what);
        std::vector<std::string> args = {"-d", root, q.action, "alice"};
        if (checkout) args.insert(args.begin(), "-c");
        pty_session tty(args);
        tty.expect(q.question);
        if (q.hidden) tty.wait_for_echo_off();
        if (s.keys) {
          tty.type(std::string("se") + s.keys);
        } else {
          tty.send_signal(s.signal);
        }
        EXPECT_EQ(tty.finish(), 128 + s.signal) << tty.screen();
        EXPECT_TRUE(tty.terminal_is_sane());
        EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
        EXPECT_EQ(read_file((checkout ? cvs_repo : repo) + "/CVSROOT/passwd"), passwd_before);
        EXPECT_EQ(read_file((checkout ? cvs_repo : repo) + "/CVSROOT/users"), users_before);
      }
    }
  }
}

// A signal that comes while the run's output cannot be written (a full
// pipe that nobody reads: the run waits in its write, at CVS's lines or at
// the question) ends the run as a whole too: by that signal, at once, and
// with the checkout gone.
TEST_F(signals, a_signal_while_the_output_is_blocked_leaves_nothing) {
  scratch_dir cvs_dir;
  const std::string cvs_repo = make_cvs_repo(cvs_dir, passwd_before, users_before);
  // CVS's "U CVSROOT/..." lines come first on standard output, so the run
  // waits in its write of them; with CVS's standard output sent elsewhere
  // the first write that waits is the question's.
  for (bool cvs_writes_first : {true, false}) {
    SCOPED_TRACE(cvs_writes_first ? "waits at CVS's lines" : "waits at the question");
    std::filesystem::remove(sandbox_cvs());
    write_file(sandbox_cvs(), std::string("#!/bin/sh\nexec /usr/bin/cvs \"$@\"") +
                                  (cvs_writes_first ? "\n" : " >&2\n"));
    ASSERT_EQ(chmod(sandbox_cvs().c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    const std::string fill(4096, 'x');
    while (write(out[1], fill.data(), fill.size()) > 0) {
    }
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    const std::string tool = sandbox_tool(), root = ":local:" + cvs_repo;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(tool.c_str(), tool.c_str(), "-c", "-d", root.c_str(), "email", "alice",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
    bool blocked = false;
    for (int i = 0; i < 1000 && !blocked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // "pipe_write", or "anon_pipe_write" on newer kernels.
      blocked = read_file(wchan).ends_with("pipe_write");
    }
    EXPECT_TRUE(blocked) << "the run never waited in a write to its output";
    kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the run did not end within 5 seconds of the signal";
    }
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
    EXPECT_EQ(read_file(cvs_repo + "/CVSROOT/users"), users_before);
  }
}

// The checkout may belong to the repository's owner during root's run: its
// CVSROOT swapped for a link while the run waits leads the handler nowhere
// else. What it removes, it removes in the directory the run holds.
TEST_F(signals, a_signal_removes_only_the_checkouts_own_files) {
  scratch_dir cvs_dir;
  std::string kept = make_cvs_repo(cvs_dir, passwd_before, users_before);
  std::string victim = dir / "victim";
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  write_file(victim + "/passwd", "root:rh:\n");
  write_file(victim + "/users", "root:root@x\n");
  pty_session tty({"-c", "-d", ":local:" + kept, "add", "bob"});
  tty.expect("Password? ");
  tty.wait_for_echo_off();
  auto checkouts = list_dir(sandbox_tmp());
  ASSERT_EQ(checkouts.size(), 1u);
  std::string cvsroot = sandbox_tmp() + "/" + checkouts[0] + "/CVSROOT";
  ASSERT_EQ(rename(cvsroot.c_str(), (cvsroot + ".moved").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), cvsroot.c_str()), 0);
  tty.send_signal(SIGTERM);
  EXPECT_EQ(tty.finish(), 128 + SIGTERM);
  EXPECT_EQ(read_file(victim + "/passwd"), "root:rh:\n");
  EXPECT_EQ(read_file(victim + "/users"), "root:root@x\n");
  EXPECT_FALSE(exists(cvsroot + ".moved/passwd"));
}

// Ctrl-Z puts the terminal back; the question goes on with echo off again,
// and the key is no part of the password.
TEST_F(signals, ctrl_z_at_the_hidden_question_is_no_part_of_the_password) {
  pty_session tty({"-d", repo, "pass", "alice"});
  tty.expect("New password for alice? ");
  tty.wait_for_echo_off();
  tty.type("\x1a");
  // Its process group has no parent in the session, so the stop itself is
  // discarded; the question starts again, and input typed before that is
  // flushed with the old settings.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tty.send_signal(SIGCONT);
  tty.wait_for_echo_off();
  tty.type("n3w\n");
  EXPECT_EQ(tty.finish(), 0);
  EXPECT_TRUE(hash_matches("n3w", hash_of("alice")));
}

TEST_F(signals, control_characters_in_a_password_are_refused) {
  const std::string refused = "New password for alice? Refusing user \"alice\": the password contains a control character\n";
  for (std::string input : {std::string("a\0b\n", 4), std::string("\x03pw\n"), std::string("pw\x7f\n")}) {
    SCOPED_TRACE(testing::PrintToString(input));
    result r = run_tool({"-d", repo, "pass", "alice"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(read_file(repo + "/CVSROOT/passwd"), passwd_before);
  }
  // A piped line ended by CR LF: the CR is a control character like any
  // other, never an end that leaves the rest of the line to the next answer.
  result crlf = run_tool({"-d", repo, "pass", "alice"}, "pw\r\n");
  EXPECT_EQ(crlf.status, 0);
  EXPECT_EQ(crlf.out, refused);
  EXPECT_EQ(read_file(repo + "/CVSROOT/passwd"), passwd_before);
}

// ssh without -t: standard input is a terminal, but there is no controlling
// terminal to open. Echo goes off on standard input all the same, and comes
// back after.
TEST_F(signals, without_a_controlling_terminal_the_password_is_not_echoed) {
  pty_session tty({"-d", repo, "pass", "alice"}, pty_session::without_controlling_terminal{});
  tty.expect("New password for alice? ");
  tty.wait_for_echo_off();
  tty.type("n3w\n");
  EXPECT_EQ(tty.finish(), 0);
  EXPECT_EQ(tty.screen().find("n3w"), std::string::npos) << tty.screen();
  EXPECT_TRUE(tty.terminal_is_sane());
  EXPECT_TRUE(hash_matches("n3w", hash_of("alice")));
}

// Where /dev has no tty (a chroot, a container), the question reads
// standard input and makes no /dev/tty.
TEST_F(signals, without_a_tty_device_the_hidden_question_reads_standard_input) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  std::string empty_dev = dir / "dev";
  ASSERT_EQ(mkdir(empty_dev.c_str(), 0755), 0);
  run_options options;
  options.args = {"-d", repo, "pass", "alice"};
  options.input = "n3w\n";
  options.in_child = [empty_dev] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(empty_dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) {
      _exit(125);
    }
  };
  result r = run_tool(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hash_matches("n3w", hash_of("alice")));
  EXPECT_EQ(list_dir(empty_dev), std::vector<std::string>{});
}

}  // namespace
