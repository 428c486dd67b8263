// The write-back is all or nothing: whichever single call of it fails,
// passwd and users end both old or both new, and a failure says so.
#include "write_back.h"

namespace rk {
namespace {

TEST_F(write_back, any_single_failing_call_leaves_both_files_old_or_both_new) {
  failing_disk counter;
  ASSERT_EQ(rename_through(counter), 0);
  expect_new();
  std::map<std::string, int> calls = counter.counts;
  for (const char* call : {"open_dir", "open_at", "read", "fstat", "seek", "stat_at", "write",
                           "fsync", "fchmod", "list_xattr",
                           "get_xattr", "set_xattr", "link_at", "rename_at", "unlink_at",
                           "lock", "truncate", "write_at", "list_dir", "follow_stat_at"}) {
    EXPECT_GT(calls[call], 0) << call << " is never made";
  }
  for (const auto& [call, count] : calls) {
    for (int at = 1; at <= count; ++at) {
      SCOPED_TRACE(call + " #" + std::to_string(at));
      rk_test::write_file(file("passwd"), old_passwd);
      rk_test::write_file(file("users"), old_users);
      ASSERT_EQ(setxattr(file("passwd").c_str(), "user.origin", "kept", 4, 0), 0);
      failing_disk failing;
      failing.fail_call = call;
      failing.fail_at = at;
      ::testing::internal::CaptureStderr();
      int result = rename_through(failing);
      std::string err = ::testing::internal::GetCapturedStderr();
      if (result == 0) {
        expect_new();
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_NE(err, "") << "a failure that says nothing";
        expect_old();
      }
      ::testing::internal::CaptureStderr();
      expect_clean_after_next_run();
      ::testing::internal::GetCapturedStderr();
    }
  }
}

// The same through a checkout, where the lock, the checkout's directory and
// CVS's runs come in too: the first call of each kind fails in turn (each
// run is a CVS checkout and commit, so not every call). The repository ends
// old or new, and the checkout goes unless the run says where it is kept.
TEST_F(write_back, a_failing_call_of_a_checkout_run_leaves_the_repository_old_or_new) {
  rk_test::scratch_dir cvs_dir;
  const std::string location = ":local:" + rk_test::make_cvs_repo(cvs_dir, old_passwd, old_users);
  const std::string cvsroot = cvs_dir / "cvsroot/CVSROOT";
  const std::string here = std::filesystem::current_path();
  auto rename_through_checkout = [&](file_system& fs) {
    use_disk(&fs);
    int handle = repo_open(location, true);
    int result = handle < 0 ? -1 : _rename_user(handle, "alice", "alicia");
    if (handle >= 0) result = repo_close(handle) < 0 ? -1 : result;
    use_disk(nullptr);
    std::filesystem::current_path(here);
    return result;
  };
  failing_disk counter;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(rename_through_checkout(counter), 0);
  ::testing::internal::GetCapturedStdout();
  for (const char* call : {"make_temp_dir", "change_dir", "list_dir", "remove_dir_at", "lock"}) {
    EXPECT_GT(counter.counts[call], 0) << call << " is never made";
  }
  auto commit_old_files = [&] {
    rk_test::scratch_dir work;
    ASSERT_EQ(rk_test::run_program({"cvs", "-Q", "-d", location, "checkout", "CVSROOT"}, work.path(),
                                   {{"HOME", work.path()}}).status, 0);
    rk_test::write_file(work / "CVSROOT/passwd", old_passwd);
    rk_test::write_file(work / "CVSROOT/users", old_users);
    rk_test::run_program({"cvs", "-Q", "-d", location, "commit", "-m", "old"}, work / "CVSROOT",
                         {{"HOME", work.path()}});
    ASSERT_EQ(rk_test::read_file(cvsroot + "/passwd"), old_passwd);
  };
  for (const auto& [call, count] : counter.counts) {
    SCOPED_TRACE(call);
    if (rk_test::read_file(cvsroot + "/passwd") != old_passwd) {
      ASSERT_NO_FATAL_FAILURE(commit_old_files());
    }
    failing_disk failing;
    failing.fail_call = call;
    failing.fail_at = 1;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    int result = rename_through_checkout(failing);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    bool renamed = rk_test::read_file(cvsroot + "/passwd") == new_passwd;
    EXPECT_EQ(rk_test::read_file(cvsroot + "/users"), renamed ? new_users : old_users);
    // Without its directory no checkout runs, and the front end's "Unable
    // to open" is all that is said.
    bool said_by_the_front_end = call == "make_temp_dir" || call == "change_dir";
    if (result != 0) {
      EXPECT_EQ(result, -1);
      if (!said_by_the_front_end) {
        EXPECT_NE(err, "") << "a failure that says nothing";
      }
    } else {
      EXPECT_TRUE(renamed) << err;
    }
    // A checkout whose passwd could not be read stays, as does one that
    // could not be removed or kept what the commit did not take; the next
    // checkout run removes what a finished run left.
    bool checkout_stays = out.find("Couldn't read any password file") != std::string::npos ||
                          err.find("Couldn't clean up tempdirectory") != std::string::npos ||
                          err.find("The changes are kept in ") != std::string::npos;
    if (!checkout_stays) {
      EXPECT_EQ(rk_test::list_dir(rk_test::sandbox_tmp()), std::vector<std::string>{}) << err;
    }
    std::filesystem::remove_all(rk_test::sandbox_tmp());
    std::filesystem::create_directories(rk_test::sandbox_tmp());
  }
}

// Reads that come short: a few bytes at a time is how a read may go, an end
// before the file's size means the file is being changed under the run.
class short_reading_disk : public file_system {
 public:
  bool ends_early = false;
  ssize_t read(int fd, void* data, std::size_t size) override {
    if (ends_early && ++reads == 2) return 0;
    return file_system::read(fd, data, std::min<std::size_t>(size, 3));
  }
  int reads = 0;
};

TEST_F(write_back, short_reads_are_read_on_and_an_early_end_changes_nothing) {
  for (bool ends_early : {false, true}) {
    SCOPED_TRACE(ends_early ? "an early end" : "three bytes a read");
    rk_test::write_file(file("passwd"), old_passwd);
    rk_test::write_file(file("users"), old_users);
    short_reading_disk disk;
    disk.ends_early = ends_early;
    ::testing::internal::CaptureStderr();
    int result = rename_through(disk);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (ends_early) {
      EXPECT_EQ(result, -1);
      EXPECT_NE(err.find(file("passwd") + ": "), std::string::npos) << err;
      expect_old();
    } else {
      EXPECT_EQ(result, 0) << err;
      expect_new();
    }
  }
}

// Fails every open of one name with EIO.
class eio_disk : public file_system {
 public:
  explicit eio_disk(std::string name) : name_(std::move(name)) {}
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    if (name_ == name) {
      errno = EIO;
      return -1;
    }
    return file_system::open_at(dir, name, flags, mode);
  }

 private:
  std::string name_;
};

// A host file that exists but fails to open is no reason to change the
// repository's own passwd instead: the server reads the host file, and the
// change would never take effect. A run that only reads falls back.
TEST_F(write_back, a_host_file_that_fails_to_open_refuses_a_change) {
  const std::string host = repo + "\nalice:hosthash:\n";
  rk_test::write_file(rk_test::sandbox_sys_passwd(), host);
  eio_disk failing("cvs.passwd");
  use_disk(&failing);
  ::testing::internal::CaptureStderr();
  EXPECT_LT(repo_open(repo, false, open_mode::changing), 0);
  int reading = repo_open(repo, false, open_mode::reading);
  std::string err = ::testing::internal::GetCapturedStderr();
  use_disk(nullptr);
  ASSERT_GE(reading, 0);
  std::optional<std::string> hash;
  EXPECT_EQ(_get_user_info(reading, "alice", &hash, nullptr, nullptr), 0);
  EXPECT_EQ(hash, "ah");
  repo_close(reading);
  EXPECT_NE(err.find("the file the server reads, exists but could not be read whole"),
            std::string::npos)
      << err;
  EXPECT_EQ(rk_test::read_file(rk_test::sandbox_sys_passwd()), host);
  expect_old();
}

// A backup that cannot be removed after the change is made is named, with
// what it holds: the change stands, and the next run removes it.
TEST_F(write_back, a_backup_left_behind_is_reported) {
  int reported = 0;
  for (int at = 1; at <= 4; ++at) {
    SCOPED_TRACE(at);
    rk_test::write_file(file("passwd"), old_passwd);
    rk_test::write_file(file("users"), old_users);
    failing_disk failing;
    failing.fail_call = "unlink_at";
    failing.fail_at = at;
    ::testing::internal::CaptureStderr();
    int result = rename_through(failing);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (result != 0 || err.find("could not be removed") == std::string::npos) continue;
    ++reported;
    EXPECT_EQ(content("passwd"), new_passwd);
    EXPECT_TRUE(err.find("holds the old version of " + file("passwd")) != std::string::npos ||
                err.find("holds the old version of " + file("users")) != std::string::npos)
        << err;
    EXPECT_EQ(rk_test::list_dir(repo + "/CVSROOT").size(), 4u);
    ::testing::internal::CaptureStderr();
    expect_clean_after_next_run();
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(reported, 2);
}

}  // namespace
}  // namespace rk
