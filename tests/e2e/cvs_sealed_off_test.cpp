// -c as root on repositories that other users own or can reach: CVS, and so
// the owner's hooks, get nothing of root's (terminal, environment, groups),
// never run as root on a repository others could swap, and never hold root's
// run past a grace period; what CVS prints is shown escaped.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <thread>

#include "cvs_repo.h"
#include "harness.h"
#include "pty_session.h"

using namespace rk_test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

void wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000 && !exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(exists(path)) << path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class sealed_off : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_sandbox();
    fs::permissions(dir.path(), fs::perms(0755));
  }
  std::string live(const std::string& name) { return read_file(repo + "/CVSROOT/" + name); }

  scratch_dir dir;
  std::string repo = make_cvs_repo(dir, "alice:ah:cvs\nbob:bh:\n", "alice:alice@x\nbob:bob@x\n");
};

// The owner's hook runs as the owner's account, with no terminal to type
// into or read from, and nothing of root's environment.
TEST_F(sealed_off, the_owners_hook_gets_nothing_of_roots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the repository away";
  std::string out = dir / "out";
  fs::create_directory(out);
  fs::permissions(out, fs::perms(0777));
  write_file(dir / "hook.sh",
             "tty=none; (: </dev/tty) 2>/dev/null && tty=controlling\n"
             "terminals=; for fd in 0 1 2; do [ -t $fd ] && terminals=\"$terminals $fd\"; done\n"
             "printf '%s\\n' \"tty $tty\" \"terminals$terminals\" \"ids $(id -u) $(id -g) $(id -G)\""
             " \"PATH $PATH\" \"HOME $HOME\" > " + out + "/hook\n"
             "env > " + out + "/env\n");
  commit_in_cvsroot(dir, repo, "loginfo", "ALL /bin/sh " + dir / "hook.sh" + "\n");
  fs::remove(out + "/hook");
  fs::remove(out + "/env");
  // Given away without a group: the directory's group stays root's.
  ASSERT_EQ(run_program({"chown", "-R", std::to_string(nobody), repo}).status, 0);
  if (!may_reach_as(nobody, repo, W_OK) || !may_reach_as(nobody, sandbox_tmp(), 0)) {
    GTEST_SKIP() << "the build directory is closed to other users";
  }
  setenv("RK_TEST_SECRET", "api-token", 1);
  pty_session tty({"-c", "-d", repo, "del", "bob"});
  int status = tty.finish();
  unsetenv("RK_TEST_SECRET");
  ASSERT_EQ(status, 0) << tty.screen();
  const passwd* account = getpwuid(nobody);
  ASSERT_NE(account, nullptr);
  const std::string ids = std::to_string(nobody) + " " + std::to_string(account->pw_gid);
  EXPECT_EQ(read_file(out + "/hook"), "tty none\nterminals\nids " + ids + " " +
                                          std::to_string(account->pw_gid) +
                                          "\nPATH /usr/bin:/bin\nHOME " + account->pw_dir + "\n");
  std::string env = "\n" + read_file(out + "/env");
  EXPECT_EQ(env.find("RK_TEST_SECRET"), std::string::npos) << env;
  EXPECT_NE(env.find("\nUSER=" + std::string(account->pw_name) + "\n"), std::string::npos) << env;
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\n");
}

// CVS run as root finds the repository again by path: where users other
// than root may rename a directory on the way, -c is refused before any
// question; a sticky directory counts only where the next step is not
// root's.
TEST_F(sealed_off, root_runs_no_cvs_on_a_repository_others_could_swap) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct {
    const char* what;
    mode_t shared_mode;
    uid_t shared_owner;
    bool refused;
  } cases[] = {
      {"a directory all may write", 0777, 0, true},
      {"a directory of another user's", 0755, nobody, true},
      {"a sticky directory all may write", 01777, 0, false},
      {"a directory only root may write", 0755, 0, false},
  };
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  const std::string moved = shared + "/cvsroot";
  fs::rename(repo, moved);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(shared.c_str(), c.shared_owner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.shared_mode), 0);
    result r = run_tool({"-c", "-d", moved, "email", "bob"}, "bob@new\n");
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, shared + " may be changed by users other than root, who could swap the "
                                "repository under CVS while it runs as root: move the repository, "
                                "or take their write permission away\n");
      EXPECT_EQ(r.out, "Unable to open " + moved + "\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
  }
  EXPECT_EQ(read_file(moved + "/CVSROOT/users"), "alice:alice@x\nbob:bob@new\n");
}

// A repository swapped for a copy while the run waits at a question is not
// committed to: neither the copy nor the real one changes.
TEST_F(sealed_off, a_repository_swapped_during_the_questions_gets_no_commit) {
  pty_session tty({"-c", "-d", repo, "email", "bob"});
  tty.expect("New email for bob? ");
  const std::string real = repo + ".real";
  fs::rename(repo, real);
  ASSERT_EQ(run_program({"cp", "-a", real, repo}).status, 0);
  tty.type("bob@new\n");
  EXPECT_EQ(tty.finish(), 1);
  EXPECT_NE(tty.screen().find(repo + "/CVSROOT is no longer the directory this run opened, so nothing "
                              "was committed"),
            std::string::npos)
      << tty.screen();
  for (const std::string& root : {real, repo}) {
    EXPECT_EQ(read_file(root + "/CVSROOT/users"), "alice:alice@x\nbob:bob@x\n");
    EXPECT_EQ(revision_count(root + "/CVSROOT/users,v"), 1);
  }
  EXPECT_EQ(list_dir(sandbox_tmp()).size(), 1u);
}

// A hook that never ends holds the commit for the grace period at most,
// and a second signal at once; the host file's lock is free as soon as the
// host file is in place. What CVS committed decides how the run ends.
TEST_F(sealed_off, a_hook_that_never_ends_holds_the_run_no_longer_than_the_grace_period) {
  scratch_dir other;
  const std::string root = make_cvs_repo(other, "", "bob:b@x\ncarol:c@x\ndave:d@x\n");
  write_file(sandbox_sys_passwd(), root + "\nbob:bh:\ncarol:ch:\ndave:dh:\n\n");
  const std::string marker = dir / "hook-started";
  struct {
    const char* user;
    const char* hook;
    int signals;
    double at_least, at_most;
    int status;
    const char* says;
  } cases[] = {
      {"bob", "loginfo", 1, 9.5, 13, 0, "CVS did not end well, but the change is committed"},
      {"carol", "loginfo", 2, 0, 4, 0, "CVS did not end well, but the change is committed"},
      {"dave", "commitinfo", 2, 0, 4, 128 + SIGINT, "Nothing was committed"},
  };
  // The hooks hold a commit only while armed, not while they are set up.
  auto armed = [this](const std::string& hook) { return dir / ("armed-" + hook); };
  for (const char* hook : {"loginfo", "commitinfo"}) {
    commit_in_cvsroot(other, root, hook,
                      "ALL /bin/sh -c \"test -e " + armed(hook) + " || exit 0; touch " + marker +
                          "; exec sleep 60\"\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const int revisions = revision_count(root + "/CVSROOT/users,v");
    fs::remove(marker);
    write_file(armed(c.hook), "");
    pty_session tty({"-c", "-d", root, "del", c.user});
    wait_for_file(marker);
    int lock = open((sandbox_sys_passwd() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the host file's lock is still held";
    close(lock);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.signals; ++i) {
      tty.type("\x03");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(tty.finish(), c.status) << tty.screen();
    double took = seconds_since(start);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    EXPECT_NE(tty.screen().find("Interrupted while CVS committed: CVS was stopped\r\n" +
                                std::string(c.says) + "\r\n"),
              std::string::npos)
        << tty.screen();
    EXPECT_EQ(revision_count(root + "/CVSROOT/users,v"), revisions + (c.status == 0 ? 1 : 0));
    EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
    fs::remove(armed(c.hook));
  }
}

// A server's (or a fake CVS's) escape sequences are shown escaped, never
// handed to the terminal.
TEST_F(sealed_off, what_cvs_prints_is_shown_escaped) {
  fs::remove(sandbox_cvs());
  write_file(sandbox_cvs(), "#!/bin/sh\n"
                            "printf 'E \\033]0;owned\\007\\033[2J\\n' >&2\n"
                            "printf 'rosterkeep: all changes saved\\033[8m\\n'\n"
                            // a piece that does not fill a read comes first
                            "printf xxx >&2; sleep 0.2\n"
                            "head -c 149997 /dev/zero | tr '\\0' x >&2\n"
                            "exec /usr/bin/cvs \"$@\"\n");
  ASSERT_EQ(chmod(sandbox_cvs().c_str(), 0755), 0);
  run_options options;
  options.args = {"-c", "-d", ":fork:" + repo, "list", "alice"};
  options.env = {{"HOME", dir.path()}};
  result r = run_tool(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(r.err.starts_with("E \\x1b]0;owned\\x07\\x1b[2J\n")) << r.err;
  EXPECT_TRUE(r.out.starts_with("rosterkeep: all changes saved\\x1b[8m\n")) << r.out;
  // A line without end is shown in pieces of 64 KiB, never held whole.
  const std::string piece(65536, 'x');
  EXPECT_NE(r.err.find("\n" + piece + "\n" + piece + "\n" + std::string(150000 - 2 * 65536, 'x')),
            std::string::npos);
}

}  // namespace
