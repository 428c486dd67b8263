// What the write-back tests share: a repository of two users and a
// fixture that renames one of them through a file system of the test's
// choosing, and a file system that counts its calls and fails one.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvs_repo.h"
#include "dying_disk.h"
#include "harness.h"
#include "base/signal_cleanup.h"
#include "repodb/database.h"
#include "files/file_system.h"

namespace rk {

// A rename of alice changes exactly one line in each file, while bob has no line in users, so his
// lines must come through untouched in both.
inline const std::string old_passwd = "alice:ah:asys\nbob:bh:\n";
inline const std::string old_users = "alice:alice@x\n";
inline const std::string new_passwd = "alicia:ah:asys\nbob:bh:\n";
inline const std::string new_users = "alicia:alice@x\n";

// Counts every call by name and makes one of them fail.
class failing_disk : public file_system {
 public:
  // Counts are keyed by call name and go up before the call is decided. The call that is made to
  // fail is counted too, so a counting run gives each call's total for later runs to pick from.
  std::map<std::string, int> counts;
  std::string fail_call;
  // With fail_at left at 0, no call ever fails, because a count is at least 1 once it is checked;
  // that makes a default disk a pure counter.
  int fail_at = 0;

  // Each override asks hit first, so a failing call never reaches the real file system and returns
  // -1 with errno already set.
  int open_dir(const char* path) override {
    return hit("open_dir") ? -1 : file_system::open_dir(path);
  }
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    return hit("open_at") ? -1 : file_system::open_at(dir, name, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return hit("write") ? -1 : file_system::write(fd, data, size);
  }
  ssize_t read(int fd, void* data, std::size_t size) override {
    return hit("read") ? -1 : file_system::read(fd, data, size);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    return hit("seek") ? -1 : file_system::seek(fd, offset, whence);
  }
  int fstat(int fd, struct stat* status) override {
    return hit("fstat") ? -1 : file_system::fstat(fd, status);
  }
  int stat_at(int dir, const char* name, struct stat* status) override {
    return hit("stat_at") ? -1 : file_system::stat_at(dir, name, status);
  }
  int fsync(int fd) override { return hit("fsync") ? -1 : file_system::fsync(fd); }
  int fchmod(int fd, mode_t mode) override {
    return hit("fchmod") ? -1 : file_system::fchmod(fd, mode);
  }
  int fchown(int fd, uid_t owner, gid_t group) override {
    return hit("fchown") ? -1 : file_system::fchown(fd, owner, group);
  }
  ssize_t list_xattr(int fd, char* names, std::size_t size) override {
    return hit("list_xattr") ? -1 : file_system::list_xattr(fd, names, size);
  }
  ssize_t get_xattr(int fd, const char* name, void* value, std::size_t size) override {
    return hit("get_xattr") ? -1 : file_system::get_xattr(fd, name, value, size);
  }
  int set_xattr(int fd, const char* name, const void* value, std::size_t size) override {
    return hit("set_xattr") ? -1 : file_system::set_xattr(fd, name, value, size);
  }
  int remove_xattr(int fd, const char* name) override {
    return hit("remove_xattr") ? -1 : file_system::remove_xattr(fd, name);
  }
  ssize_t read_link_at(int dir, const char* name, char* text, std::size_t size) override {
    return hit("read_link_at") ? -1 : file_system::read_link_at(dir, name, text, size);
  }
  int symlink_at(const char* text, int dir, const char* name) override {
    return hit("symlink_at") ? -1 : file_system::symlink_at(text, dir, name);
  }
  int link_at(int from_dir, const char* from, int to_dir, const char* to) override {
    return hit("link_at") ? -1 : file_system::link_at(from_dir, from, to_dir, to);
  }
  int rename_at(int from_dir, const char* from, int to_dir, const char* to) override {
    return hit("rename_at") ? -1 : file_system::rename_at(from_dir, from, to_dir, to);
  }
  int unlink_at(int dir, const char* name) override {
    return hit("unlink_at") ? -1 : file_system::unlink_at(dir, name);
  }
  ssize_t read_at(int fd, void* data, std::size_t size, off_t offset) override {
    return hit("read_at") ? -1 : file_system::read_at(fd, data, size, offset);
  }
  ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset) override {
    return hit("write_at") ? -1 : file_system::write_at(fd, data, size, offset);
  }
  int truncate(int fd, off_t size) override {
    return hit("truncate") ? -1 : file_system::truncate(fd, size);
  }
  int lock(int fd, int operation) override {
    return hit("lock") ? -1 : file_system::lock(fd, operation);
  }
  int access_at(int dir, const char* name, int mode) override {
    return hit("access_at") ? -1 : file_system::access_at(dir, name, mode);
  }
  int follow_stat_at(int dir, const char* name, struct stat* status) override {
    return hit("follow_stat_at") ? -1 : file_system::follow_stat_at(dir, name, status);
  }
  int make_dir_at(int dir, const char* name, mode_t mode) override {
    return hit("make_dir_at") ? -1 : file_system::make_dir_at(dir, name, mode);
  }
  int remove_dir_at(int dir, const char* name) override {
    return hit("remove_dir_at") ? -1 : file_system::remove_dir_at(dir, name);
  }
  int make_temp_dir(char* name) override {
    return hit("make_temp_dir") ? -1 : file_system::make_temp_dir(name);
  }
  int list_dir(int dir, const std::function<int(const char*)>& each) override {
    return hit("list_dir") ? -1 : file_system::list_dir(dir, each);
  }
  int change_dir(const char* path) override {
    return hit("change_dir") ? -1 : file_system::change_dir(path);
  }
  // The real close runs before hit is asked, so a close reported as failed has still released its
  // descriptor and leaves nothing open behind it.
  int close(int fd) override {
    int result = file_system::close(fd);
    return hit("close") ? -1 : result;
  }

 private:
  bool hit(const std::string& call) {
    // Only the fail_at-th call of fail_call fails. For example, with "write" and 2, the first
    // write counts 1 and goes through, the second fails, and the third counts 3 and goes through.
    // Calls of any other name never fail.
    if (++counts[call] != fail_at || call != fail_call) return false;
    errno = fail_errno;
    return true;
  }

 public:
  // This is read only inside hit, so a test may set it any time before the failing call; it
  // defaults to EIO.
  int fail_errno = EIO;
};


class write_back : public ::testing::Test {
 protected:
  void SetUp() override {
    rk_test::reset_sandbox();
    // An attribute, so that carrying attributes over has work to do.
    ASSERT_EQ(setxattr(file("passwd").c_str(), "user.origin", "kept", 4, 0), 0);
  }
  // The disks are locals of the tests, so any disk still installed when a test ends early must be
  // dropped here, before it is destroyed.
  void TearDown() override { use_disk(nullptr); }

  // repo is read on every call, so assigning repo redirects file, content and the expectations
  // that use them.
  std::string file(const std::string& name) { return repo + "/CVSROOT/" + name; }
  std::string content(const std::string& name) { return rk_test::read_file(file(name)); }
  // A rename of alice, written back through fs: repo_close's result.
  // Reads, the write-back and all through fs: a run that cannot read its
  // files whole changes nothing.
  int rename_through(file_system& fs) {
    use_disk(&fs);
    int handle = repo_open(repo, false);
    // The disk is dropped before returning, so nothing the test does next goes through fs.
    if (handle < 0) {
      use_disk(nullptr);
      return -1;
    }
    // EXPECT rather than ASSERT, since an ASSERT would return before use_disk(nullptr) and leave
    // fs installed.
    EXPECT_EQ(_rename_user(handle, "alice", "alicia"), 0);
    int result = repo_close(handle);
    use_disk(nullptr);
    return result;
  }
  // A rename of alice in a child killed the moment users is replaced.
  void run_killed_between_the_renames() {
    // The result is dropped because the child is killed before rename_through can return it.
    rk_test::run_killed_between_the_renames([this](file_system& dying) { rename_through(dying); });
  }
  void expect_old() {
    EXPECT_EQ(content("passwd"), old_passwd);
    EXPECT_EQ(content("users"), old_users);
  }
  void expect_new() {
    EXPECT_EQ(content("passwd"), new_passwd);
    EXPECT_EQ(content("users"), new_users);
    // The buffer is zeroed and larger than the 4 bytes of "kept", so the value read stays a
    // terminated string.
    char value[8] = {};
    // The attribute set in SetUp must have been carried over to the new passwd.
    EXPECT_EQ(getxattr(file("passwd").c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
  // One more run puts right whatever is left over, and nothing remains.
  void expect_clean_after_next_run() {
    int handle = repo_open(repo, false);
    ASSERT_GE(handle, 0);
    // Its result is not checked; only what the run leaves behind counts here.
    repo_close(handle);
    // The lock file stays between runs, but no journal or backup may remain.
    EXPECT_EQ(rk_test::list_dir(repo + "/CVSROOT"),
              (std::vector<std::string>{".rosterkeep.lock", "passwd", "users"}));
  }

  // Members are built in the order they are declared, so dir exists before make_repo uses it for
  // repo.
  rk_test::scratch_dir dir;
  std::string repo = rk_test::make_repo(dir, old_passwd, old_users);
};

}  // namespace rk
