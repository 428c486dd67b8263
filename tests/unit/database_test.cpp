/*
 * Tests the repository database through its handle-based calls: setting, getting, deleting,
 * renaming and listing users, the fixed table of open handles, the rule for locking the host file,
 * and strip_method. The fixture opens a fresh repository in SetUp and closes every handle in
 * TearDown, so each test starts with the same table.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string_view>

#include "harness.h"
#include "files/directory.h"
#include "files/file_system.h"
#include "repodb/database.h"

namespace rk {
namespace {

class database : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = repo_open(dir, false);
    ASSERT_GE(handle, 0);
  }
  void TearDown() override { repo_close_all(); }
  // A listing that fails reads as an empty list.
  std::vector<std::string> names() { return _list_users(handle).value_or(std::vector<std::string>{}); }

  // scratch is declared before dir because dir's initializer makes the repository inside it, and
  // members initialize in declaration order.
  rk_test::scratch_dir scratch;
  std::string dir = rk_test::make_repo(scratch, "");
  int handle = -1;
};

TEST_F(database, absent_fields_are_left_alone_and_empty_ones_stored) {
  // A set with every field absent only creates the user; the get then overwrites the "x" presets
  // with nullopt.
  ASSERT_EQ(_set_user_info(handle, "a", std::nullopt, std::nullopt, std::nullopt), 0);
  std::optional<std::string> hash = "x", sys_user = "x", email = "x";
  ASSERT_EQ(_get_user_info(handle, "a", &hash, &sys_user, &email), 0);
  EXPECT_EQ(hash, std::nullopt);
  EXPECT_EQ(sys_user, std::nullopt);
  EXPECT_EQ(email, std::nullopt);

  // An empty system user is stored as "", which is distinct from absent; the second set changes
  // only the email and keeps "h" and "".
  _set_user_info(handle, "a", "h", "", std::nullopt);
  _set_user_info(handle, "a", std::nullopt, std::nullopt, "a@x");
  _get_user_info(handle, "a", &hash, &sys_user, &email);
  EXPECT_EQ(hash, "h");
  EXPECT_EQ(sys_user, "");
  EXPECT_EQ(email, "a@x");
  // Names are compared case-sensitively.
  EXPECT_EQ(_get_user_info(handle, "A", nullptr, nullptr, nullptr), -1);
}

TEST_F(database, order_is_kept_through_renames_and_deletes) {
  for (const char* name : {"a", "b", "c", "d"}) {
    _set_user_info(handle, name, std::nullopt, std::nullopt, std::nullopt);
  }
  EXPECT_EQ(_del_user(handle, "b"), 0);
  EXPECT_EQ(_del_user(handle, "b"), -1);
  // The renamed user keeps "a"'s first place, so the order ends b, c, d, with the re-added "a"
  // appended last.
  EXPECT_EQ(_rename_user(handle, "a", "b"), 0);
  // This fails because "c" already exists.
  EXPECT_EQ(_rename_user(handle, "b", "c"), -1);
  EXPECT_EQ(_rename_user(handle, "zz", "c"), -1);  // the new name is checked first
  EXPECT_EQ(_rename_user(handle, "zz", "yy"), -1);
  _set_user_info(handle, "a", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(_get_user_info(handle, "a", nullptr, nullptr, nullptr), 0);
}

TEST_F(database, bad_handles_fail) {
  // -1 and 128 fall outside slots 0 to 127, and handle + 1 is a slot that was never opened.
  for (int bad : {-1, 128, handle + 1}) {
    EXPECT_EQ(_set_user_info(bad, "a", std::nullopt, std::nullopt, std::nullopt), -1);
    EXPECT_EQ(_get_user_info(bad, "a", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(_del_user(bad, "a"), -1);
    EXPECT_EQ(_rename_user(bad, "a", "b"), -1);
    EXPECT_EQ(_list_users(bad), std::nullopt);
    EXPECT_EQ(repo_close(bad), -1);
  }
}

// The first open holds the repository's lock; the others only read.
TEST_F(database, the_table_holds_128_repositories) {
  // Slot 0 is the fixture's handle, so these opens fill slots 1 to 127.
  for (int i = 1; i < 128; ++i) ASSERT_EQ(repo_open(dir, false, open_mode::reading), i);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(repo_open(dir, false, open_mode::reading), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Too many openned repositories\n");
  // After the close, slot 5 is the only free slot, so the next open gets it.
  EXPECT_EQ(repo_close(5), 0);
  EXPECT_EQ(repo_open(dir, false, open_mode::reading), 5);
}

// Hides the host file from the look that decides whether it is in use, as
// if it was made just after that look.
class host_file_made_after_the_look : public file_system {
 public:
  // Only the host file's base name is hidden; every other lookup goes to the real file system.
  int follow_stat_at(int dir, const char* name, struct stat* status) override {
    if (name == base_name(rk_test::sandbox_sys_passwd())) {
      errno = ENOENT;
      return -1;
    }
    return file_system::follow_stat_at(dir, name, status);
  }
};

// The host file is locked only where the look found it: one made after is
// not read either, so nothing writes it without its lock.
TEST(host_file, one_made_after_the_look_is_neither_read_nor_written) {
  rk_test::reset_sandbox();
  rk_test::scratch_dir scratch;
  std::string dir = rk_test::make_repo(scratch, "alice:ah:\n");
  // The host file holds the repository's path line followed by its users, with a hash for alice
  // that differs from the repository's.
  const std::string host = dir + "\nalice:hh:\n\n";
  rk_test::write_file(rk_test::sandbox_sys_passwd(), host);
  host_file_made_after_the_look later;
  use_disk(&later);
  int handle = repo_open(dir, false);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(_del_user(handle, "alice"), 0);
  repo_close(handle);
  // The real disk is restored before the results are read.
  use_disk(nullptr);
  EXPECT_EQ(rk_test::read_file(rk_test::sandbox_sys_passwd()), host);
  EXPECT_FALSE(rk_test::exists(rk_test::sandbox_sys_passwd() + ".lock"));
  EXPECT_EQ(rk_test::read_file(dir + "/CVSROOT/passwd"), "");
}

TEST(strip_method, drops_only_the_method) {
  EXPECT_EQ(strip_method("/cvs"), "/cvs");
  EXPECT_EQ(strip_method(":local:/cvs"), "/cvs");
  EXPECT_EQ(strip_method(":pserver:host:/cvs"), "host:/cvs");
  // A method with no closing colon and no path yields nullopt.
  EXPECT_EQ(strip_method(":local"), std::nullopt);
  EXPECT_EQ(strip_method(""), "");
}

}  // namespace
}  // namespace rk
