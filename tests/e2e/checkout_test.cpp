// -c: working through a checkout of CVSROOT made with the real CVS program.
// CVS shares the tool's standard streams, so its own lines come first.
#include <gtest/gtest.h>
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

class checkout : public ::testing::Test {
 protected:
  void SetUp() override { reset_sandbox(); }

  result rk(const std::string& location, std::vector<std::string> args) {
    run_options options;
    options.args = {"-c", "-d", location};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"HOME", dir.path()}};
    options.cwd = dir.path();
    return run_tool(options);
  }
  std::string live(const std::string& name) { return read_file(repo + "/CVSROOT/" + name); }
  int revisions(const std::string& name) { return revision_count(repo + "/CVSROOT/" + name + ",v"); }

  scratch_dir dir;
  std::string repo = make_cvs_repo(dir, "alice:ah:cvs\nbob:bh:\n", "alice:alice@x\n");
};

TEST_F(checkout, a_change_is_committed_and_the_checkout_removed) {
  result r = rk(repo, {"rename", "alice", "alicia"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CVSROOT/passwd,v  <--  CVSROOT/passwd\nnew revision: 1.2"), std::string::npos)
      << r.out;
  EXPECT_EQ(live("passwd"), "alicia:ah:cvs\nbob:bh:\n");
  EXPECT_EQ(live("users"), "alicia:alice@x\n");
  EXPECT_EQ(revisions("passwd"), 2);
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
  // A local repository is locked, through a checkout too.
  EXPECT_TRUE(exists(repo + "/CVSROOT/.rosterkeep.lock"));
}

TEST_F(checkout, no_change_no_commit) {
  result r = rk(":local:" + repo, {"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("U CVSROOT/verifymsg\nalice<alice@x>: cvs on sys\nbob<no email>:  on sys\n"))
      << r.out;
  EXPECT_TRUE(rk(repo, {"del", "nobody"}).out.ends_with("U CVSROOT/verifymsg\nError deleting nobody\n"));
  EXPECT_EQ(revisions("passwd"), 1);
  EXPECT_EQ(revisions("users"), 1);
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
}

TEST_F(checkout, a_fork_location_never_uses_the_host_file) {
  const std::string host = repo + "\nhostuser:hh:\n\n";
  write_file(sandbox_sys_passwd(), host);
  result r = rk(":fork:" + repo, {"del", "bob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "cvs checkout: Updating CVSROOT\nCouldn't hfile_read\ncvs commit: Examining CVSROOT\n");
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\n");
  EXPECT_EQ(read_file(sandbox_sys_passwd()), host);
  // The repository is on this host, and locked; the host file is not its.
  EXPECT_TRUE(exists(repo + "/CVSROOT/.rosterkeep.lock"));
  EXPECT_FALSE(exists(sandbox_sys_passwd() + ".lock"));
}

TEST_F(checkout, a_local_location_uses_the_host_file_directly) {
  write_file(sandbox_sys_passwd(), repo + "\nalice:hostah:\n\n");
  result r = rk(repo, {"rename", "alice", "alicia"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(sandbox_sys_passwd()), repo + "\nalicia:hostah:\n\n");
  // Only the users file went through the commit.
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\nbob:bh:\n");
  EXPECT_EQ(revisions("passwd"), 1);
  EXPECT_EQ(live("users"), "alicia:alice@x\n");
}

// A failed checkout (a wrong path, no cvs login, a server down) leaves
// nothing: its directory held nothing worth keeping.
TEST_F(checkout, a_failed_checkout_removes_its_directory) {
  std::string missing = dir / "missing";
  result r = rk(missing, {"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unable to open " + missing + "\n");
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
}

// CVS refuses a relative repository path; the tool gives it an absolute one.
// Piped answers are not shown, so the last question's line is ended before
// CVS prints its commit: CVS's lines never share the question's.
TEST_F(checkout, cvs_output_starts_a_line_of_its_own) {
  run_options options;
  options.args = {"-c", "-d", repo, "-C", "add", "carol"};
  options.input = "caHASH0123456\n\n\n";
  options.env = {{"HOME", dir.path()}};
  options.cwd = dir.path();
  result r = run_tool(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Email address? [] \n" + repo + "/CVSROOT/"), std::string::npos) << r.out;
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\nbob:bh:\ncarol:caHASH0123456:\n");

  // Without a change CVS prints nothing more, and the output stays as it was.
  options.args = {"-c", "-d", repo, "misc", "alice"};
  options.input = "\n\n\n";
  r = run_tool(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Email address? [alice@x] ")) << r.out;
}

TEST_F(checkout, a_relative_local_path_works) {
  std::string parent = repo.substr(0, repo.rfind('/'));
  std::string name = repo.substr(repo.rfind('/') + 1);
  for (std::string location : {name, ":local:" + name}) {
    SCOPED_TRACE(location);
    run_options options;
    options.args = {"-c", "-d", location, "list", "alice"};
    options.cwd = parent;
    result r = run_tool(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nalice<alice@x>: cvs on sys\n"), std::string::npos) << r.out;
  }
}

TEST_F(checkout, a_missing_cvs_program_is_reported_by_the_child) {
  unlink(sandbox_cvs().c_str());
  result r = rk(repo, {"list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execv: No such file or directory\n" + sandbox_cvs() +
                       ", the CVS program, could not be started\n");
  EXPECT_EQ(r.out, "Unable to open " + repo + "\n");
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
}

TEST_F(checkout, a_failed_commit_keeps_the_checkout_and_says_where) {
  write_file(repo + "/CVSROOT/commitinfo", "ALL /bin/false\n");
  result r = rk(repo, {"del", "bob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("U CVSROOT/verifymsg\nUnable to close repository\n")) << r.out;
  auto left = list_dir(sandbox_tmp());
  ASSERT_EQ(left.size(), 1u);
  const std::string kept = sandbox_tmp() + "/" + left[0];
  EXPECT_NE(r.err.find("Can't commit new files\nThe changes are kept in " + kept +
                       "\nRun the action again once CVS can commit, then remove the kept "
                       "checkout: no later run removes it\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(kept + "/CVSROOT/passwd"), "alice:ah:cvs\n");
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\nbob:bh:\n");
  // The kept checkout is the only copy of the change: a later run leaves it.
  EXPECT_EQ(rk(repo, {"list"}).status, 0);
  EXPECT_EQ(read_file(kept + "/CVSROOT/passwd"), "alice:ah:cvs\n");
}

// Root's run on a repository that another user owns runs CVS, and so the
// repository's hooks, as that owner: a hook never runs as root.
TEST_F(checkout, the_hooks_of_another_users_repository_never_run_as_root) {
  constexpr uid_t nobody = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the repository away";
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::string hook_output = repo + "/hook-ran-as";
  std::string work = dir / "owner-work";
  ASSERT_EQ(run_program({"mkdir", work}).status, 0);
  ASSERT_EQ(run_program({"cvs", "-Q", "-d", repo, "checkout", "CVSROOT"}, work, {{"HOME", work}}).status, 0);
  write_file(work + "/CVSROOT/loginfo", "ALL /bin/sh -c \"id -u > " + hook_output + "\"\n");
  ASSERT_EQ(run_program({"cvs", "-Q", "-d", repo, "commit", "-m", "hook"}, work + "/CVSROOT",
                        {{"HOME", work}}).status,
            0);
  std::filesystem::remove(hook_output);
  ASSERT_EQ(run_program({"chown", "-R", "65534:65534", repo}).status, 0);
  if (!may_reach_as(nobody, repo, W_OK) || !may_reach_as(nobody, sandbox_tmp(), 0)) {
    GTEST_SKIP() << "the build directory is closed to other users";
  }
  result r = rk(repo, {"del", "bob"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(hook_output), "65534\n");
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\n");
  EXPECT_EQ(file_status(repo + "/CVSROOT/passwd,v").st_uid, nobody);
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
}

// The terminal's interrupt while CVS commits does not cut the commit half
// way: CVS finishes, and the run says what became of the change.
TEST_F(checkout, an_interrupt_during_the_commit_leaves_it_whole) {
  std::string marker = dir / "committing";
  std::filesystem::remove(sandbox_cvs());
  write_file(sandbox_cvs(), "#!/bin/sh\n"
                            "if [ \"$3\" = commit ]; then : > " + marker + "; sleep 1; fi\n"
                            "exec /usr/bin/cvs \"$@\"\n");
  ASSERT_EQ(chmod(sandbox_cvs().c_str(), 0755), 0);
  pty_session tty({"-c", "-d", repo, "del", "bob"});
  for (int i = 0; i < 500 && !exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(exists(marker));
  tty.type("\x03");
  EXPECT_EQ(tty.finish(), 0) << tty.screen();
  EXPECT_NE(tty.screen().find("Interrupted while CVS committed: the change is committed"),
            std::string::npos)
      << tty.screen();
  EXPECT_EQ(live("passwd"), "alice:ah:cvs\n");
  EXPECT_EQ(live("users"), "alice:alice@x\n");
  EXPECT_EQ(list_dir(sandbox_tmp()), std::vector<std::string>{});
}

}  // namespace
