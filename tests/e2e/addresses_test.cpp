// The users file's lines of names that are not users of the run (left by
// hand, or of the repository's own users while the host file is in use)
// are kept by every write-back, after the users' lines; a deleted user's
// line goes.
#include <gtest/gtest.h>

#include "cvs_repo.h"
#include "harness.h"

using namespace rk_test;

namespace {

class addresses : public ::testing::Test {
 protected:
  void SetUp() override { reset_sandbox(); }
  scratch_dir dir;
};

TEST_F(addresses, lines_of_names_that_are_no_users_are_kept) {
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string users_after;
  } cases[] = {
      {"del", {"del", "bob"}, "", "alice:a@x\nghost:g@x\n"},
      {"email", {"email", "bob"}, "b2@x\n", "alice:a@x\nbob:b2@x\nghost:g@x\n"},
      {"rename", {"rename", "alice", "alicia"}, "", "alicia:a@x\nbob:b@x\nghost:g@x\n"},
      // Kept as read, trimmed. Once the name is a user, its own line stands.
      {"rename onto it", {"rename", "alice", "ghost"}, "", "ghost:a@x\nbob:b@x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string repo = make_repo(dir, "alice:ah:\nbob:bh:\n", "alice:a@x\n ghost:g@x \nbob:b@x\n");
    std::vector<std::string> args = {"-d", repo};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result r = run_tool(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(repo + "/CVSROOT/users"), c.users_after);
  }
}

// With the host file in use, the repository's own users are no users of
// the run: their addresses stay, through a checkout's commit too.
TEST_F(addresses, the_repositorys_own_users_keep_their_addresses_beside_the_host_file) {
  for (bool through_checkout : {false, true}) {
    SCOPED_TRACE(through_checkout ? "-c" : "directly");
    scratch_dir here;
    std::string repo = through_checkout
                           ? make_cvs_repo(here, "alice:ah:\nbob:bh:\n", "alice:a@x\nbob:b@x\n")
                           : make_repo(here, "alice:ah:\nbob:bh:\n", "alice:a@x\nbob:b@x\n");
    write_file(sandbox_sys_passwd(), repo + "\ncarol:ch:\n\n");
    run_options options;
    options.args = {"-d", repo, "email", "carol"};
    if (through_checkout) options.args.insert(options.args.begin(), "-c");
    options.input = "c@x\n";
    options.env = {{"HOME", here.path()}};
    result r = run_tool(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(repo + "/CVSROOT/users"), "carol:c@x\nalice:a@x\nbob:b@x\n");
    if (through_checkout) {
      EXPECT_EQ(revision_count(repo + "/CVSROOT/users,v"), 2);
    }
  }
}

}  // namespace
