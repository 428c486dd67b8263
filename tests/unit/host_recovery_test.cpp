// The host file's journal lists files of the repository whose run wrote it:
// a run killed there, and a directory of that repository then swapped by its
// owner, stops no run on another repository; the repository's own next run
// puts its files back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dying_disk.h"
#include "harness.h"
#include "files/file_system.h"
#include "repodb/database.h"

namespace rk {
namespace {

namespace fs = std::filesystem;

class host_recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    rk_test::reset_sandbox();
    rk_test::write_file(rk_test::sandbox_sys_passwd(), host_before);
  }
  void TearDown() override { use_disk(nullptr); }

  // A rename in the first repository, killed between its renames.
  void kill_a_run_on_first() {
    rk_test::run_killed_between_the_renames([this](file_system& dying) {
      std::freopen("/dev/null", "w", stderr);
      use_disk(&dying);
      int handle = repo_open(first, false);
      if (handle < 0 || _rename_user(handle, "alice", "alicia") != 0) _exit(1);
      repo_close(handle);
    });
  }

  rk_test::scratch_dir first_dir, second_dir;
  std::string first = rk_test::make_repo(first_dir, "", "alice:alice@x\n");
  std::string second = rk_test::make_repo(second_dir, "", "bob:bob@x\n");
  std::string host_before = first + "\nalice:ah:\n\n" + second + "\nbob:bh:\n\n";
};

TEST_F(host_recovery, an_owner_who_swaps_a_directory_stops_no_other_repository) {
  ASSERT_NO_FATAL_FAILURE(kill_a_run_on_first());
  ASSERT_EQ(rk_test::read_file(first + "/CVSROOT/users"), "alicia:alice@x\n");
  // The owner of the first repository puts a link to "/" in place of its
  // CVSROOT, which the host file's journal names.
  const std::string cvsroot = first + "/CVSROOT";
  fs::rename(cvsroot, cvsroot + ".real");
  ASSERT_EQ(symlink("/", cvsroot.c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(cvsroot.c_str(), 65534, 65534), 0);
  }

  ::testing::internal::CaptureStderr();
  int handle = repo_open(second, false);
  ASSERT_GE(handle, 0) << ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(_del_user(handle, "bob"), 0);
  EXPECT_EQ(repo_close(handle), 0);
  // What is left for the first repository is written once, not by every run.
  const std::string left = rk_test::sandbox_dir() + "/etc/cvs.passwd.journal.others";
  // Its inode tells whether a later run wrote it again.
  auto inode_of = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t left_inode = inode_of(left);
  ASSERT_NE(left_inode, 0u);
  handle = repo_open(second, false, open_mode::reading);
  EXPECT_GE(handle, 0);
  repo_close(handle);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("could not all be put back"), std::string::npos) << err;
  EXPECT_EQ(inode_of(left), left_inode);
  // The host file is put back, and the second repository's change made.
  EXPECT_EQ(rk_test::read_file(rk_test::sandbox_sys_passwd()), first + "\nalice:ah:\n\n" + second + "\n\n");

  // The first repository's own run refuses the link, and its files wait.
  ::testing::internal::CaptureStderr();
  EXPECT_LT(repo_open(first, false), 0);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not following a symbolic link"), std::string::npos) << err;

  // Once the owner puts it back, its next run puts users back first.
  fs::remove(cvsroot);
  fs::rename(cvsroot + ".real", cvsroot);
  ::testing::internal::CaptureStderr();
  handle = repo_open(first, false, open_mode::reading);
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(handle, 0) << err;
  repo_close(handle);
  EXPECT_NE(err.find(first + "/CVSROOT/users: put back as it was before a run of rosterkeep that "
                             "was stopped"),
            std::string::npos)
      << err;
  EXPECT_EQ(rk_test::read_file(first + "/CVSROOT/users"), "alice:alice@x\n");
  EXPECT_EQ(rk_test::list_dir(rk_test::sandbox_dir() + "/etc"),
            (std::vector<std::string>{"cvs.passwd", "cvs.passwd.lock"}));
}

}  // namespace
}  // namespace rk
