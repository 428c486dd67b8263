// Memory in proportion to the files, whatever their lines look like: a
// repository's owner cannot make root's run take many times the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "harness.h"

using namespace rk_test;

namespace {

// Four times the file, a few MiB more, and what the program itself takes.
long bound_kib(const std::string& passwd) {
  return static_cast<long>(4 * file_status(passwd).st_size / 1024) + 8 * 1024 + 4 * 1024;
}

std::string numbered_lines(int count, const char* format) {
  std::string text;
  char line[64];
  for (int i = 1; i <= count; ++i) {
    int length = std::snprintf(line, sizeof line, format, i);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

TEST(memory, peak_memory_stays_within_four_times_the_files) {
#ifdef RK_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory counts as resident";
#endif
  reset_sandbox();
  scratch_dir dir;
  // The texts are made and let go before the runs: a child counts what it
  // shared of the test's memory before it started the tool.
  struct {
    const char* what;
    std::string (*passwd)();
    bool read;
  } cases[] = {
      // 36 MB of users with no hash: their records would take eight times
      // the file, so it is refused before it is read.
      {"4,000,000 lines of 9 bytes", [] { return numbered_lines(4000000, "u%06d:\n"); }, false},
      {"64 KiB of blank lines before 300,000 users",
       [] {
         return std::string(64 * 1024, '\n') +
                numbered_lines(300000, "user%06d:abcdefghijklm:cvs\n");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string repo = make_repo(dir, c.passwd());
    const std::string passwd = repo + "/CVSROOT/passwd";
    for (std::vector<std::string> action : {std::vector<std::string>{"list"}, {"del", "u000001"}}) {
      action.insert(action.begin(), {"-d", repo});
      result r = run_tool(action);
      EXPECT_LE(r.peak_kib, bound_kib(passwd)) << action[2];
      if (c.read) {
        EXPECT_EQ(r.status, 0) << r.err;
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with(passwd + ": its 4000000 lines would take more than four "
                                               "times its size in memory, so it is not read\n"))
            << r.err;
      }
    }
  }
}

// The owner may fill the repository's CVSROOT with names; the run reads the
// directory for its stale temporary files as it goes, never holding the
// names: 100,000 names of 250 bytes would be 28 MiB.
TEST(memory, a_directory_full_of_names_costs_no_memory) {
#ifdef RK_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory counts as resident";
#endif
  reset_sandbox();
  scratch_dir dir;
  std::string repo = make_repo(dir, "alice:ah:\n");
  const std::string cvsroot = repo + "/CVSROOT/";
  for (int i = 0; i < 100000; ++i) {
    std::string name = std::to_string(i);
    name.resize(250, 'x');
    int fd = open((cvsroot + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  result r = run_tool({"-d", repo, "del", "alice"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LE(r.peak_kib, 16 * 1024);
}

}  // namespace
