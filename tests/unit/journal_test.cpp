#include "files/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "files/trusted_path.h"
#include "files/write_batch.h"

namespace rk {
namespace {

// What the write-back writes, the next run reads back, whatever the paths
// hold; what a write cut short left is dropped, never half read.
TEST(journal, entries_read_back_as_written) {
  const std::vector<journal_entry> entries{
      {"/r/CVSROOT/users", "/r/CVSROOT/.rk_tmAAAAAA", journal_entry::version{2049, 131}},
      {"/a\nb\\n/CVSROOT/passwd", "/a\nb\\n/CVSROOT/.rk_tmBBBBBB",
       journal_entry::version{~0ull, ~0ull}},
      {"/ends in \\", "/ends in \\/.rk_tmCCCCCC", journal_entry::version{0, 7}},
  };
  const std::string text = journal_text(entries);
  EXPECT_EQ(journal_entries(text), entries);
  EXPECT_EQ(text.find("\nb"), std::string::npos) << "a line break is escaped";
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    auto read = journal_entries(std::string_view(text).substr(0, cut));
    ASSERT_LE(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], entries[i]) << cut;
  }
}

// A journal left by an earlier version lists paths alone; it is read as
// before, without the versions.
TEST(journal, a_journal_without_versions_reads_as_paths) {
  EXPECT_EQ(journal_entries("/r/CVSROOT/passwd\n/r/CVSROOT/.rk_tmAAAAAA\n"),
            (std::vector<journal_entry>{
                {"/r/CVSROOT/passwd", "/r/CVSROOT/.rk_tmAAAAAA", std::nullopt}}));
}

// The previous release left the journal of other repositories' files as a
// symbolic link's text. A recovery that adds to it reads it and puts a
// plain file in its place, listing both: it takes nothing from the link.
TEST(journal, a_link_the_previous_release_left_is_read_and_replaced) {
  rk_test::scratch_dir scratch;
  const journal_entry older{"/elsewhere/a/CVSROOT/passwd", "/elsewhere/a/CVSROOT/.rk_tmAAAAAA",
                            std::nullopt};
  const journal_entry newer{"/elsewhere/b/CVSROOT/users", "/elsewhere/b/CVSROOT/.rk_tmBBBBBB",
                            journal_entry::version{1, 2}};
  const std::string others = scratch / others_journal("x.journal");
  ASSERT_EQ(symlink(journal_text({older}).c_str(), others.c_str()), 0);
  rk_test::write_file(scratch / "x.journal", journal_text({newer}));
  auto dir = open_walked_dir(scratch.path());
  ASSERT_TRUE(dir);

  EXPECT_EQ(recover_batch(dir, "x.journal", nullptr), 0);
  struct stat st {};
  ASSERT_EQ(lstat(others.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_journal(dir, others_journal("x.journal")),
            (std::vector<journal_entry>{older, newer}));
  EXPECT_FALSE(rk_test::exists(scratch / "x.journal"));
}

}  // namespace
}  // namespace rk
