// A run killed or stopped in its write-back is undone by the next run,
// before it reads anything.
#include "write_back.h"

namespace rk {
namespace {

// The next run puts the old versions back before it reads anything, be it
// one that changes or one that only lists, however long the paths the
// journal holds (the long repository's path is built to exactly 990
// characters, wherever the clone lives), and from a journal the previous
// release left, which held a short list as a symbolic link's text.
TEST_F(write_back, a_run_killed_between_the_renames_is_undone_by_the_next) {
  const std::size_t long_length = 990;
  if (dir.path().size() + 2 > long_length) GTEST_SKIP() << "the scratch directory's path is too long";
  const std::string short_repo = repo;
  std::string long_repo = dir.path();
  while (long_repo.size() < long_length) {
    long_repo += "/" + std::string(std::min<std::size_t>(60, long_length - long_repo.size() - 1), 'd');
  }
  ASSERT_EQ(long_repo.size(), long_length);
  std::filesystem::create_directories(long_repo + "/CVSROOT");
  struct {
    open_mode next;
    std::string location;
    bool as_link;
  } cases[] = {{open_mode::changing, short_repo, false}, {open_mode::reading, short_repo, false},
               {open_mode::changing, long_repo, false},  {open_mode::reading, long_repo, false},
               {open_mode::changing, short_repo, true},  {open_mode::reading, short_repo, true}};
  for (const auto& [next, location, as_link] : cases) {
    SCOPED_TRACE((next == open_mode::changing ? "changing, " : "reading, ") +
                 std::to_string(location.size()) + " characters" + (as_link ? ", a link" : ""));
    repo = location;
    rk_test::write_file(file("passwd"), old_passwd);
    rk_test::write_file(file("users"), old_users);
    ASSERT_NO_FATAL_FAILURE(run_killed_between_the_renames());
    // The kill came between the two renames: users is new, passwd still old.
    EXPECT_EQ(content("users"), new_users);
    EXPECT_EQ(content("passwd"), old_passwd);
    const std::string journal = file(".rosterkeep.journal");
    struct stat journal_status {};
    ASSERT_EQ(lstat(journal.c_str(), &journal_status), 0);
    EXPECT_TRUE(S_ISREG(journal_status.st_mode));
    if (as_link) {
      const std::string text = rk_test::read_file(journal);
      ASSERT_EQ(unlink(journal.c_str()), 0);
      ASSERT_EQ(symlink(text.c_str(), journal.c_str()), 0);
    }

    ::testing::internal::CaptureStderr();
    int handle = repo_open(repo, false, next);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(err, file("users") + ": put back as it was before a run of rosterkeep that was stopped\n");
    expect_old();
    repo_close(handle);
    ::testing::internal::CaptureStderr();
    expect_clean_after_next_run();
    ::testing::internal::GetCapturedStderr();
  }
}

// A backup the journal needs that is gone (removed by hand, or by a signal
// handler that should not have) while its file is not the old version: the
// next run says the files may be mixed and ends with a failure, once; the
// journal goes, so the runs after it are not stopped.
TEST_F(write_back, a_lost_backup_of_a_replaced_file_is_an_error) {
  ASSERT_NO_FATAL_FAILURE(run_killed_between_the_renames());
  // Every backup goes; users was replaced already, passwd was not.
  for (const std::string& name : rk_test::list_dir(repo + "/CVSROOT")) {
    if (name.starts_with(".rk_tm")) std::filesystem::remove(file(name));
  }
  ::testing::internal::CaptureStderr();
  int handle = repo_open(repo, false, open_mode::reading);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(handle, 0);
  EXPECT_NE(err.find(file("users") + ": the backup a stopped run of rosterkeep kept of it is gone, "
                                     "and it is not the version that run replaced"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(file("passwd") + ": the backup"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(file(".rosterkeep.journal")));
  ::testing::internal::CaptureStderr();
  handle = repo_open(repo, false, open_mode::reading);
  ::testing::internal::GetCapturedStderr();
  EXPECT_GE(handle, 0);
  repo_close(handle);
}

// Fails the third rename and every one after it: the journal (the first)
// and the first file are in place, and the file cannot be put back.
class stuck_disk : public file_system {
 public:
  int rename_at(int from_dir, const char* from, int to_dir, const char* to) override {
    if (++renames_ >= 3) {
      errno = EIO;
      return -1;
    }
    return file_system::rename_at(from_dir, from, to_dir, to);
  }

 private:
  int renames_ = 0;
};

// A write-back that could not put back what it replaced leaves its journal
// for the next run, and a signal that ends the run afterwards leaves the
// backups the journal needs: the next run puts the old versions back.
TEST_F(write_back, a_signal_after_a_failed_put_back_keeps_the_backups) {
  pid_t child = fork();
  if (child == 0) {
    install_signal_cleanup();
    stuck_disk stuck;
    ::testing::internal::CaptureStderr();
    use_disk(&stuck);
    int handle = repo_open(repo, false);
    _rename_user(handle, "alice", "alicia");
    repo_sync(handle);
    // Later in the same run (while CVS commits, say) a signal ends it.
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(content("users"), new_users);
  ::testing::internal::CaptureStderr();
  int handle = repo_open(repo, false, open_mode::reading);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(handle, 0) << err;
  repo_close(handle);
  expect_old();
}

// A checkout goes with its run: a run with -c killed between its renames
// leaves no journal that names the checkout's files, so once the checkout is
// gone the next runs are not stopped by it.
TEST_F(write_back, a_checkout_killed_between_the_renames_leaves_no_journal) {
  rk_test::scratch_dir cvs_dir;
  const std::string location = ":local:" + rk_test::make_cvs_repo(cvs_dir, old_passwd, old_users);
  const std::string cvsroot = cvs_dir / "cvsroot/CVSROOT";
  ASSERT_NO_FATAL_FAILURE(rk_test::run_killed_between_the_renames([&](file_system& dying) {
    std::freopen("/dev/null", "w", stdout);
    use_disk(&dying);
    int handle = repo_open(location, true);
    if (handle < 0 || _rename_user(handle, "alice", "alicia") != 0) _exit(1);
    repo_close(handle);
  }));
  EXPECT_FALSE(rk_test::exists(cvsroot + "/.rosterkeep.journal"));
  std::filesystem::remove_all(rk_test::sandbox_tmp());
  std::filesystem::create_directories(rk_test::sandbox_tmp());
  for (open_mode mode : {open_mode::changing, open_mode::reading}) {
    int handle = repo_open(location, true, mode);
    EXPECT_GE(handle, 0);
    if (mode == open_mode::changing) {
      EXPECT_EQ(_del_user(handle, "bob"), 0);
    }
    EXPECT_EQ(repo_close(handle), 0);
  }
}

}  // namespace
}  // namespace rk
