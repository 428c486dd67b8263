// The write-back is all or nothing: whichever single call of it fails, and
// wherever a run is killed, passwd and users end both old or both new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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
namespace {

const std::string old_passwd = "alice:ah:asys\nbob:bh:\n";
const std::string old_users = "alice:alice@x\n";
const std::string new_passwd = "alicia:ah:asys\nbob:bh:\n";
const std::string new_users = "alicia:alice@x\n";

// Counts every call by name and makes one of them fail.
class failing_disk : public file_system {
 public:
  std::map<std::string, int> counts;
  std::string fail_call;
  int fail_at = 0;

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
  int list_dir(int dir, std::vector<std::string>& names) override {
    return hit("list_dir") ? -1 : file_system::list_dir(dir, names);
  }
  int change_dir(const char* path) override {
    return hit("change_dir") ? -1 : file_system::change_dir(path);
  }
  int close(int fd) override {
    int result = file_system::close(fd);
    return hit("close") ? -1 : result;
  }

 private:
  bool hit(const std::string& call) {
    if (++counts[call] != fail_at || call != fail_call) return false;
    errno = fail_errno;
    return true;
  }

 public:
  int fail_errno = EIO;
};

// Swaps the repository's CVSROOT for a link to another repository's, the
// moment after the run opened the file named when_opened: what a repository
// owner could do at any moment by renaming a directory of their own.
class swapping_disk : public file_system {
 public:
  swapping_disk(std::string cvsroot, std::string elsewhere, std::string when_opened)
      : cvsroot_(std::move(cvsroot)), elsewhere_(std::move(elsewhere)), when_(std::move(when_opened)) {}
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    int fd = file_system::open_at(dir, name, flags, mode);
    if (fd >= 0 && !swapped_ && when_ == name) {
      swapped_ = std::rename(cvsroot_.c_str(), (cvsroot_ + ".moved").c_str()) == 0 &&
                 symlink(elsewhere_.c_str(), cvsroot_.c_str()) == 0;
    }
    return fd;
  }
  bool swapped() const { return swapped_; }

 private:
  std::string cvsroot_, elsewhere_, when_;
  bool swapped_ = false;
};

class write_back : public ::testing::Test {
 protected:
  void SetUp() override {
    rk_test::reset_sandbox();
    // An attribute, so that carrying attributes over has work to do.
    ASSERT_EQ(setxattr(file("passwd").c_str(), "user.origin", "kept", 4, 0), 0);
  }
  void TearDown() override { use_disk(nullptr); }

  std::string file(const std::string& name) { return repo + "/CVSROOT/" + name; }
  std::string content(const std::string& name) { return rk_test::read_file(file(name)); }
  // A rename of alice, written back through fs: repo_close's result.
  // Reads, the write-back and all through fs: a run that cannot read its
  // files whole changes nothing.
  int rename_through(file_system& fs) {
    use_disk(&fs);
    int handle = repo_open(repo, false);
    if (handle < 0) {
      use_disk(nullptr);
      return -1;
    }
    EXPECT_EQ(_rename_user(handle, "alice", "alicia"), 0);
    int result = repo_close(handle);
    use_disk(nullptr);
    return result;
  }
  // A rename of alice in a child killed the moment users is replaced.
  void run_killed_between_the_renames() {
    rk_test::run_killed_between_the_renames([this](file_system& dying) { rename_through(dying); });
  }
  void expect_old() {
    EXPECT_EQ(content("passwd"), old_passwd);
    EXPECT_EQ(content("users"), old_users);
  }
  void expect_new() {
    EXPECT_EQ(content("passwd"), new_passwd);
    EXPECT_EQ(content("users"), new_users);
    char value[8] = {};
    EXPECT_EQ(getxattr(file("passwd").c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
  }
  // One more run puts right whatever is left over, and nothing remains.
  void expect_clean_after_next_run() {
    int handle = repo_open(repo, false);
    ASSERT_GE(handle, 0);
    repo_close(handle);
    EXPECT_EQ(rk_test::list_dir(repo + "/CVSROOT"),
              (std::vector<std::string>{".rosterkeep.lock", "passwd", "users"}));
  }

  rk_test::scratch_dir dir;
  std::string repo = rk_test::make_repo(dir, old_passwd, old_users);
};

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

// Files of thousands of users, with lines of every kind: the lines that stand
// as they are written are copied as they were read, the others written anew,
// and the new files are what writing every line anew would give.
struct big_files {
  std::string passwd, users;
  std::string new_passwd, new_users;
};

big_files make_big_files() {
  big_files f;
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::string, std::string>> pass;  // hash, system user
  std::map<std::string, std::string> email;
  auto read_pass = [&](const std::string& name, const std::string& hash,
                       const std::optional<std::string>& sys) {
    if (!pass.count(name)) order.push_back(name);
    pass[name].first = hash;
    if (sys) pass[name].second = *sys;
  };
  for (int n = 1; n <= 30000; ++n) {
    std::string name = "u" + std::to_string(n);
    std::string hash = "hash-of-" + std::to_string(n) + "-0123456789abcdef";
    if (n % 7919 == 0) {
      f.passwd += name + ":" + hash + ":cvs\r\n";
    } else if (n % 5003 == 0) {
      f.passwd += "  " + name + ":" + hash + ":cvs\n";
    } else if (n % 6007 == 0) {
      f.passwd += "# a comment\n\n" + name + ":" + hash + "\n";
      read_pass(name, hash, std::nullopt);
      continue;
    } else {
      f.passwd += name + ":" + hash + ":cvs\n";
    }
    read_pass(name, hash, "cvs");
    if (n % 9001 == 0) {
      // A name again: once with a hash alone, once with a whole line as long
      // as the first, which must not be taken for the first line as read.
      std::string earlier = "u" + std::to_string(n / 2);
      if (n / 9001 % 2) {
        f.passwd += earlier + ":again\n";
        read_pass(earlier, "again", std::nullopt);
      } else {
        std::string again = "hash-of-" + std::to_string(n / 2) + "-fedcba9876543210";
        f.passwd += earlier + ":" + again + ":cvs\n";
        read_pass(earlier, again, "cvs");
      }
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Some out of order, some without an address, one nobody has.
    std::size_t at = i % 7000 == 0 && i + 1 < order.size() ? i + 1 : i % 7000 == 1 ? i - 1 : i;
    if (at % 9000 == 5) continue;
    f.users += order[at] + ":" + order[at] + "@example.org\n";
    email[order[at]] = order[at] + "@example.org";
    if (i == 12345) f.users += "nobody:nobody@example.org\n";
  }
  // The address of a name that is no user is kept, at the end.
  // What the test does: a user deleted, a hash changed, a user renamed.
  order.erase(std::find(order.begin(), order.end(), "u15000"));
  pass["u20000"].first = "new";
  *std::find(order.begin(), order.end(), "u25000") = "renamed";
  pass["renamed"] = pass["u25000"];
  if (email.count("u25000")) email["renamed"] = email["u25000"];
  for (const std::string& name : order) {
    f.new_passwd += name + ":" + pass[name].first + ":" + pass[name].second + "\n";
    if (email.count(name)) f.new_users += name + ":" + email[name] + "\n";
  }
  f.new_users += "nobody:nobody@example.org\n";
  return f;
}

TEST_F(write_back, lines_as_read_are_copied_and_the_others_written_anew) {
  const big_files f = make_big_files();
  struct {
    const char* what;
    int write_errno;  // 0: writes work
    bool written;
  } cases[] = {
      {"writes work", 0, true},
      {"the disk fails", EIO, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rk_test::write_file(file("passwd"), f.passwd);
    rk_test::write_file(file("users"), f.users);
    int handle = repo_open(repo, false);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(_del_user(handle, "u15000"), 0);
    EXPECT_EQ(_set_user_info(handle, "u20000", "new", std::nullopt, std::nullopt), 0);
    EXPECT_EQ(_rename_user(handle, "u25000", "renamed"), 0);
    failing_disk disk;
    if (c.write_errno) {
      disk.fail_call = "write";
      disk.fail_at = 1;
      disk.fail_errno = c.write_errno;
    }
    use_disk(&disk);
    ::testing::internal::CaptureStderr();
    int result = repo_close(handle);
    std::string err = ::testing::internal::GetCapturedStderr();
    use_disk(nullptr);
    EXPECT_EQ(result, c.written ? 0 : -1) << err;
    EXPECT_TRUE(content("passwd") == (c.written ? f.new_passwd : f.passwd));
    EXPECT_TRUE(content("users") == (c.written ? f.new_users : f.users));
  }
}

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

// A journal names files to rename; one that is not our own could name any.
TEST_F(write_back, a_journal_of_another_user_is_not_followed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the journal away";
  std::string journal = file(".rosterkeep.journal");
  std::string decoy = dir / "decoy";
  rk_test::write_file(decoy, "x\n");
  std::string text = file("passwd") + "\n" + file(".rk_tmAAAAAA") + "\n";
  ASSERT_EQ(symlink(text.c_str(), journal.c_str()), 0);
  ASSERT_EQ(lchown(journal.c_str(), 65534, 65534), 0);
  rk_test::write_file(file(".rk_tmAAAAAA"), "mallory::\n");
  for (open_mode mode : {open_mode::changing, open_mode::reading}) {
    // A run that only lists would show the files mixed: it ends too.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(repo_open(repo, false, mode), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), journal + ": Operation not permitted\n");
    expect_old();
  }
}

// Puts another user's journal (a link, or a file) in place of the run's own
// the moment the run has looked at it.
class journal_swapping_disk : public file_system {
 public:
  journal_swapping_disk(std::string journal, std::string text, bool as_link)
      : journal_(std::move(journal)), text_(std::move(text)), as_link_(as_link) {}
  int stat_at(int dir, const char* name, struct stat* status) override {
    int result = file_system::stat_at(dir, name, status);
    if (!swapped_ && std::string_view(name) == ".rosterkeep.journal") {
      swapped_ = true;
      std::remove(journal_.c_str());
      if (as_link_) {
        EXPECT_EQ(symlink(text_.c_str(), journal_.c_str()), 0);
      } else {
        rk_test::write_file(journal_, text_);
      }
      EXPECT_EQ(lchown(journal_.c_str(), 65534, 65534), 0);
    }
    return result;
  }

 private:
  std::string journal_, text_;
  bool as_link_;
  bool swapped_ = false;
};

TEST_F(write_back, a_journal_swapped_after_its_look_is_not_followed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the journal away";
  std::string journal = file(".rosterkeep.journal");
  std::string planted = file("passwd") + "\n" + file(".rk_tmAAAAAA") + "\n";
  for (bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "a link" : "a file");
    // The run's own journal, of a run that replaced nothing.
    if (as_link) {
      ASSERT_EQ(symlink("2\n", journal.c_str()), 0);
    } else {
      rk_test::write_file(journal, "2\n");
    }
    rk_test::write_file(file(".rk_tmAAAAAA"), "mallory::\n");
    journal_swapping_disk swapping(journal, planted, as_link);
    use_disk(&swapping);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(repo_open(repo, false), -1);
    use_disk(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), journal + ": Operation not permitted\n");
    expect_old();
    std::remove(journal.c_str());
    std::remove(file(".rk_tmAAAAAA").c_str());
  }
}

// A directory swapped for a link once the run has walked it changes
// nothing: the run goes on in the directory it opened, and another
// repository's files, journal and temporary files stay as they are.
TEST_F(write_back, a_directory_swapped_after_the_walk_is_not_followed) {
  std::filesystem::rename(repo, dir / "first");
  repo = dir / "first";
  std::string other = rk_test::make_repo(dir, std::nullopt);
  std::string victim = dir / "victim";
  std::filesystem::rename(other, victim);
  rk_test::write_file(victim + "/CVSROOT/passwd", "root:rh:\n");
  rk_test::write_file(victim + "/CVSROOT/.rk_tmABC123", "its own\n");
  // A journal of its own there, which a recovery in the wrong place would
  // carry out.
  std::string journal = victim + "/CVSROOT/passwd\n" + victim + "/CVSROOT/.rk_tmABC123\n";
  ASSERT_EQ(symlink(journal.c_str(), (victim + "/CVSROOT/.rosterkeep.journal").c_str()), 0);
  for (const char* moment : {"CVSROOT", ".rosterkeep.lock", "passwd"}) {
    SCOPED_TRACE(moment);
    if (std::filesystem::exists(repo + "/CVSROOT.moved")) {
      std::filesystem::remove(repo + "/CVSROOT");
      std::filesystem::rename(repo + "/CVSROOT.moved", repo + "/CVSROOT");
    }
    rk_test::write_file(file("passwd"), old_passwd);
    rk_test::write_file(file("users"), old_users);
    swapping_disk swapping(repo + "/CVSROOT", victim + "/CVSROOT", moment);
    EXPECT_EQ(rename_through(swapping), 0);
    ASSERT_TRUE(swapping.swapped());
    EXPECT_EQ(rk_test::read_file(repo + "/CVSROOT.moved/passwd"), new_passwd);
    EXPECT_EQ(rk_test::read_file(victim + "/CVSROOT/passwd"), "root:rh:\n");
    EXPECT_EQ(rk_test::list_dir(victim + "/CVSROOT"),
              (std::vector<std::string>{".rk_tmABC123", ".rosterkeep.journal", "passwd"}));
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
