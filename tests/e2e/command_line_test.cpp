// Options, the usage text, the action lookup and where the repository is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "harness.h"

using namespace rk_test;

namespace {

// Builds the help text expected on standard output, with the invoked program's name spliced in
// after the first line, so the same text serves both the normal name and the symlink alias test.
std::string usage(const std::string& program) {
  return "Usage: \n" + program +
         " [options] [action]\n\n"
         "options:\n"
         "\t-c - Use cvs(1) to checkout the password/users files\n"
         "\t-C - Ask for precomputed hashes instead of passwords\n"
         "\t-h - Get this help\n"
         "\t-d [repository] - Set the repository's location\n"
         "\t-v - Show current version of rosterkeep\n"
         "actions:\n"
         "\tName\tArguments\n"
         "\t----\t---------\n"
         "\tlist\tlist of usernames || nothing\n"
         "\tadd\tlist of usernames\n"
         "\tdel\tlist of usernames\n"
         "\temail\tuser list\n"
         "\trename\tlist of alternating olduser/newuser\n"
         "\tmisc\tlist of usernames\n"
         "\tsys\tlist of usernames\n"
         "\tpass\tlist of usernames\n";
}

// Each test gets a fresh sandbox and a repository holding only a CVSROOT directory, so the
// appearance of CVSROOT/passwd shows that a run opened the repository.
class command_line : public ::testing::Test {
 protected:
  void SetUp() override { reset_sandbox(); }
  scratch_dir dir;
  // No passwd yet: opening the repository would create one.
  std::string repo = make_repo(dir, std::nullopt);
};

// Of -h and -v, the first one given decides: help exits 1 and version exits 0, whatever follows.
// An unknown option or a -d with no argument also gives help. Action names match exactly, so
// "List" and the prefix "lis" are both rejected.
TEST_F(command_line, usage_version_and_lookup_never_open_the_repository) {
  const std::string version = "rosterkeep 1.0.3\n";
  const std::string help = usage("rosterkeep");
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, help},
      {{"-d", repo}, 1, help},
      {{"-d", repo, "-h", "list"}, 1, help},
      {{"-d", repo, "-h", "-v"}, 1, help},
      {{"-d", repo, "-v", "-h"}, 0, version},
      {{"-d", repo, "-v", "list"}, 0, version},
      {{"-d", repo, "-x", "list"}, 1, help},
      {{"-d"}, 1, help},
      {{"-d", repo, "List"}, 1, "Invalid action List\n" + help},
      {{"-d", repo, "lis"}, 1, "Invalid action lis\n" + help},
  };
  // Every case, including the failing ones, must leave passwd uncreated.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    result r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(exists(repo + "/CVSROOT/passwd"));
  }
  // The unknown-option complaint comes from getopt, prefixed with the tool's path as it was run.
  EXPECT_EQ(run_tool({"-x"}).err, sandbox_tool() + ": invalid option -- 'x'\n");
}

// The alias is a full path, yet the usage text shows only its last component, "cvs-users". The
// version line keeps the fixed name "rosterkeep".
TEST_F(command_line, usage_names_the_tool_as_invoked) {
  std::string alias = dir / "cvs-users";
  ASSERT_EQ(symlink(sandbox_tool().c_str(), alias.c_str()), 0);
  result r = run_program({alias, "-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, usage("cvs-users"));
  EXPECT_EQ(run_program({alias, "-v"}).out, "rosterkeep 1.0.3\n");
}

TEST_F(command_line, options_end_at_the_action) {
  write_file(repo + "/CVSROOT/passwd", "bob:h:\n");
  // list is not a changing action, so "-v" after it is read as a user name. It is reported as
  // missing, and bob is still listed.
  result r = run_tool({"-d", repo, "list", "-v", "bob"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-v: no such user\nbob<no email>:  on sys\n");
}

// An option written after a changing action would be taken for a name and
// the run would act on another repository or in another mode: refused
// before anything is opened, locked, asked or changed. Words getopt would
// not take (an unknown letter, "-") stay names.
TEST_F(command_line, options_after_a_changing_action_are_refused) {
  // The passwd holds a user literally named "-x", so the last case, "del -x", deletes that line.
  // This is why the final passwd is "bob:h:\n".
  const std::string passwd = "bob:h:\n-x:hx:\n";
  write_file(repo + "/CVSROOT/passwd", passwd);
  scratch_dir other_dir;
  std::string other = make_repo(other_dir, "bob:oh:\n");
  struct {
    std::vector<std::string> args;
    std::string option;  // empty: a name, and the run goes on
  } cases[] = {
      {{"del", "-d", other, "bob"}, "-d"},
      {{"del", "bob", "-d" + other}, "-d" + other},
      {{"add", "-c", "bob"}, "-c"},
      {{"pass", "-C"}, "-C"},
      {{"rename", "bob", "-cC"}, "-cC"},
      {{"email", "-cd"}, "-cd"},
      {{"sys", "-h"}, "-h"},
      {{"misc", "-v"}, "-v"},
      {{"del", "-x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"-d", repo};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Empty answers keep the one case that is not refused from waiting on a question.
    result r = run_tool(args, "\n\n\n");
    if (!c.option.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // The word is quoted exactly as written, so joined forms such as "-d<path>" and bundled ones
      // such as "-cC" appear whole.
      EXPECT_EQ(r.err, c.option + " after the action " + c.args[0] +
                           " is an option, not a name: options go before the action; nothing "
                           "was changed\n");
      // Only passwd remains: no lock and no users file were created, showing the refusal came
      // before anything was opened.
      EXPECT_EQ(list_dir(repo + "/CVSROOT"), std::vector<std::string>{"passwd"});
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  EXPECT_EQ(read_file(repo + "/CVSROOT/passwd"), "bob:h:\n");
  // The other repository is untouched, so the -d after the action was never applied.
  EXPECT_EQ(read_file(other + "/CVSROOT/passwd"), "bob:oh:\n");
}

// CVSROOT from the environment is used when there is no -d. When -d is given more than once, the
// last one overrides both the earlier -d and the environment.
TEST_F(command_line, location_from_option_environment_or_default) {
  write_file(repo + "/CVSROOT/passwd", "bob:h:sys\n");
  const std::string bob = "bob<no email>: sys on sys\n";
  run_options from_env;
  from_env.args = {"list"};
  from_env.env = {{"CVSROOT", ":local:" + repo}};
  EXPECT_EQ(run_tool(from_env).out, bob);

  run_options option_wins = from_env;
  option_wins.args = {"-d", "/nonexistent", "-d", repo, "list"};
  option_wins.env = {{"CVSROOT", "/nonexistent"}};
  EXPECT_EQ(run_tool(option_wins).out, bob);

  // The fallback case needs /usr/local/cvsroot to be absent, because otherwise the run would act
  // on a real repository.
  if (exists("/usr/local/cvsroot")) GTEST_SKIP() << "this machine has /usr/local/cvsroot";
  run_options fallback;
  fallback.args = {"list"};
  // A nullopt value removes CVSROOT from the child's environment instead of setting it to an empty
  // value.
  fallback.env = {{"CVSROOT", std::nullopt}};
  result r = run_tool(fallback);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "creat: No such file or directory\n"
            "/usr/local/cvsroot has no CVSROOT directory: is it a CVS repository (cvs init)?\n");
  EXPECT_EQ(r.out,
            "Couldn't read any password file in :local:/usr/local/cvsroot\n"
            "Unable to open :local:/usr/local/cvsroot\n");
}

TEST_F(command_line, locations_that_cannot_be_opened) {
  result remote = run_tool({"-d", ":pserver:host:/cvs", "list"});
  EXPECT_EQ(remote.status, 1);
  EXPECT_EQ(remote.err,
            "Not using cvs(1) and non-local repository `:pserver:host:/cvs', can't continue, "
            "see the -c switch\n");
  EXPECT_EQ(remote.out, "Unable to open :pserver:host:/cvs\n");

  // Hints after the fixed lines: where the repository is, or what is empty.
  scratch_dir hinted;
  std::filesystem::create_directories(hinted / "repo/CVSROOT");
  // Pointing -d at the CVSROOT directory itself fails in the same way, but the hint names its
  // parent as the repository.
  result cvsroot = run_tool({"-d", hinted / "repo/CVSROOT", "list"});
  EXPECT_EQ(cvsroot.status, 1);
  EXPECT_EQ(cvsroot.err, "creat: No such file or directory\n" + hinted / "repo/CVSROOT" +
                             " is the CVSROOT directory; the repository is its parent\n");
  // Two routes to an empty location, CVSROOT="" with no -d and -d "" with CVSROOT unset. Each
  // message names its own source.
  for (auto [env, args, said] :
       {std::tuple{std::optional<std::string>(""), std::vector<std::string>{"list"},
                   "CVSROOT is set to an empty value"},
        std::tuple{std::optional<std::string>(), std::vector<std::string>{"-d", "", "list"},
                   "-d \"\""}}) {
    run_options empty;
    empty.args = args;
    empty.env = {{"CVSROOT", env}};
    result r = run_tool(empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to open \n");
    EXPECT_EQ(r.err, std::string("The repository location is empty (") + said + "); give one with -d\n");
  }

  result no_directory = run_tool({"-d", ":local", "list"});
  EXPECT_EQ(no_directory.status, 1);
  EXPECT_EQ(no_directory.out, "Unable to open :local\n");

  // One path component of 1100 characters fails at the system's file-name limit. The error names
  // the passwd path that was tried.
  std::string long_location = dir / std::string(1100, 'd');
  result too_long = run_tool({"-d", long_location, "list"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err, long_location + "/CVSROOT/passwd: File name too long\n");
  EXPECT_EQ(too_long.out, "Couldn't read any password file in " + long_location +
                              "\nUnable to open " + long_location + "\n");
}

TEST_F(command_line, output_that_cannot_be_written_is_a_failure) {
  write_file(repo + "/CVSROOT/passwd", "bob:h:\n");
  // A question's prompt fails long before the end: its error is the one
  // reported, never "Success".
  for (auto args : {std::vector<std::string>{"-d", repo, "list"}, {"-v"},
                    {"-C", "-d", repo, "add", "carol"}}) {
    run_options options;
    options.args = args;
    options.input = "caHASH0123456\nroot\n\n";
    // Standard output is pointed at /dev/full in the child before the tool starts, so every write
    // fails with ENOSPC. The three runs cover a list, the version line and a question prompt under
    // -C.
    options.in_child = [] { dup2(open("/dev/full", O_WRONLY), 1); };
    result r = run_tool(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard output: No space left on device\n");
  }
}

}  // namespace
