// Files, journals and directories swapped under a run by another user are
// never followed: the run works on what it opened and looked at.
#include "write_back.h"

namespace rk {
namespace {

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

}  // namespace
}  // namespace rk
