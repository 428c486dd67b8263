#include <gtest/gtest.h>

#include "harness.h"
#include "repodb/database.h"
#include "formats/formats.h"
#include "base/readable_text.h"

namespace rk {
namespace {

TEST(trim_line, drops_c_locale_whitespace_at_both_ends_only) {
  struct {
    std::string line;
    std::optional<std::string> trimmed;
  } cases[] = {
      {"", std::nullopt},
      {"\n", std::nullopt},
      {" \t\r\v\f\n", std::nullopt},
      {"  a : b \r\n", "a : b"},
      {"x", "x"},
      {"\xa0x\xa0\n", "\xa0x\xa0"},  // high-bit bytes are never whitespace
  };
  for (const auto& c : cases) {
    auto got = trim_line(c.line);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.trimmed) << c.line;
  }
}

TEST(handle_pass_line, splits_name_hash_and_system_user) {
  rk_test::scratch_dir dir;
  int handle = repo_open(rk_test::make_repo(dir, ""), false);
  ASSERT_GE(handle, 0);
  struct {
    std::string line;
    std::string name;
    std::optional<std::string> hash, sys_user;
  } cases[] = {
      {"a:h", "a", "h", std::nullopt},
      {"b::", "b", "", ""},
      {"c:h:s1:s2", "c", "h", "s1:s2"},
      {":h:s", "", "h", "s"},
      {"d :h :s", "d ", "h ", "s"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(handle_pass_line(handle, c.line), 0) << c.line;
    std::optional<std::string> hash, sys_user;
    ASSERT_EQ(_get_user_info(handle, c.name, &hash, &sys_user, nullptr), 0) << c.line;
    EXPECT_EQ(hash, c.hash) << c.line;
    EXPECT_EQ(sys_user, c.sys_user) << c.line;
  }
  EXPECT_EQ(handle_pass_line(handle, "x"), -1);
  // A later line without a system user keeps the one read before.
  ASSERT_EQ(handle_pass_line(handle, "c:new"), 0);
  std::optional<std::string> hash, sys_user;
  _get_user_info(handle, "c", &hash, &sys_user, nullptr);
  EXPECT_EQ(hash, "new");
  EXPECT_EQ(sys_user, "s1:s2");
  repo_close_all();
}

TEST(readable_text, defects_of_names_hashes_and_answers) {
  EXPECT_EQ(name_defect("alice"), std::nullopt);
  EXPECT_EQ(name_defect("j\xc3\xb8rn.o'neil-2"), std::nullopt);
  EXPECT_EQ(name_defect("a b"), std::nullopt);
  EXPECT_EQ(name_defect("a\x7f"), "contains a control character");
  EXPECT_EQ(name_defect("\r"), "contains a control character");
  EXPECT_EQ(hash_defect(""), std::nullopt);
  EXPECT_EQ(hash_defect(" $1$x "), std::nullopt);
  EXPECT_EQ(hash_defect("a:b"), "contains ':'");
  EXPECT_EQ(hash_defect("ab\n"), "contains a control character");
  EXPECT_EQ(answer_defect(" user@x:y"), std::nullopt);
  EXPECT_EQ(answer_defect("a\tb"), "contains a control character");
  EXPECT_EQ(answer_defect("a "), "ends with whitespace");
  // Only control characters are escaped: backslashes and UTF-8 stay as they are.
  EXPECT_EQ(printable("a\\b\n\x1b[2J\x7f\xc3\xa9"), "a\\b\\x0a\\x1b[2J\\x7f\xc3\xa9");
}

// The C1 controls (CSI, OSC, ST...) act on a terminal as the C0 ones do,
// UTF-8 encoded or as a stray byte; letters whose encoding holds the same
// bytes stay as they are.
TEST(readable_text, c1_controls_are_escaped_and_utf8_letters_kept) {
  struct {
    std::string text, shown;
  } cases[] = {
      {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},                  // CSI, encoded
      {"\xc2\x9d" "52;c;x\xc2\x9c", "\\xc2\\x9d" "52;c;x\\xc2\\x9c"},  // OSC 52 ... ST
      {"\x9b" "2J", "\\x9b" "2J"},                              // CSI, a stray byte
      {"\xc4\x81\xe2\x80\x9c\xf0\x9f\x98\x80", "\xc4\x81\xe2\x80\x9c\xf0\x9f\x98\x80"},  // a, quote, emoji
      {"\xc2\xa0\xc2", "\xc2\xa0\xc2"},                      // no-break space, a lone lead byte
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

}  // namespace
// The line a write would copy from source for name, if any.
template <typename LineIn>
std::optional<std::string> line_in(const user_list& list, user_list::source_id source,
                                   LineIn kind, std::string_view name) {
  std::optional<std::string> line;
  list.for_each([&](const user& u) {
    if (u.name != name) return;
    if (auto copied = kind(list.text_of(source), u)) line = std::string(*copied);
  });
  return line;
}

// A user's line is written as it was read only where the text read holds
// exactly the line that would be written.
TEST(repository_files, lines_as_read_are_found_only_where_they_stand_whole) {
  user_list list;
  auto pass = list.keep("ab:h:s\ncd:h2\nef:h3:s3");
  auto mail = list.keep("xab:mail\ncd:c@x\n");
  ASSERT_TRUE(pass && mail);
  std::string_view p = list.text_of(*pass), m = list.text_of(*mail);
  list.load(*pass, user{p.substr(0, 2), p.substr(3, 1), p.substr(5, 1), std::nullopt}, true);
  list.load(*pass, user{p.substr(7, 2), p.substr(10, 2), std::nullopt, std::nullopt}, true);
  list.load(*pass, user{p.substr(13, 2), p.substr(16, 2), p.substr(19), std::nullopt}, true);
  // "xab" is no user: its address ends up nowhere.
  list.load(*mail, user{m.substr(0, 3), std::nullopt, std::nullopt, m.substr(4, 4)}, false);
  list.load(*mail, user{m.substr(9, 2), std::nullopt, std::nullopt, m.substr(12, 3)}, false);
  auto ab = list.find("ab"), cd = list.find("cd"), ef = list.find("ef");
  ASSERT_TRUE(ab && cd && ef);
  EXPECT_EQ(ab->email, std::nullopt);
  EXPECT_EQ(line_in(list, *pass, pass_line_in, "ab"), "ab:h:s\n");
  // Without a system user the line would be written with a ':' more.
  EXPECT_EQ(line_in(list, *pass, pass_line_in, "cd"), std::nullopt);
  // The last line has no newline to copy.
  EXPECT_EQ(line_in(list, *pass, pass_line_in, "ef"), std::nullopt);
  EXPECT_EQ(line_in(list, *mail, users_line_in, "cd"), "cd:c@x\n");
  list.set("ab", user_field::email, "mail");
  EXPECT_EQ(line_in(list, *mail, users_line_in, "ab"), std::nullopt);
  // A new name that ends the old one still finds "d:c@x\n" in "cd:c@x\n",
  // which is just the line to write; any other does not.
  list.rename("cd", "d");
  EXPECT_EQ(line_in(list, *mail, users_line_in, "d"), "d:c@x\n");
  list.rename("d", "e");
  EXPECT_EQ(line_in(list, *mail, users_line_in, "e"), std::nullopt);
  list.set("ab", user_field::hash, "h");
  EXPECT_EQ(line_in(list, *pass, pass_line_in, "ab"), std::nullopt);
  // A blank after the last field is no part of the line written.
  auto blank = list.keep("gh:h:s \n");
  ASSERT_TRUE(blank);
  std::string_view g = list.text_of(*blank);
  list.load(*blank, user{g.substr(0, 2), g.substr(3, 1), g.substr(5, 1), std::nullopt}, true);
  EXPECT_EQ(line_in(list, *blank, pass_line_in, "gh"), std::nullopt);
}

}  // namespace rk
