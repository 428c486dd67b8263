// The examples of the README and the manual page, run as they stand on a
// terminal: each "$ " line is a command, the lines after it what the
// terminal shows. A question's answer is what follows its prompt on the
// line; a hidden one (a line that ends in "?") is given a password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pty_session.h"

using namespace rk_test;

namespace {

struct example {
  std::string command;
  std::vector<std::string> shown;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The examples of one block of lines: the lines before the first "$ " are
// not part of any.
std::vector<example> examples_in(const std::vector<std::string>& lines) {
  std::vector<example> found;
  for (const std::string& line : lines) {
    if (line.starts_with("$ ")) {
      found.push_back({line.substr(2), {}});
    } else if (!found.empty()) {
      found.back().shown.push_back(line);
    }
  }
  return found;
}

// The README's examples: its indented lines under "## Examples", a block
// at a time.
std::vector<std::vector<example>> readme_examples() {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/README.md");
  std::vector<std::vector<example>> blocks;
  std::vector<std::string> block;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inside = line == "## Examples";
    if (!inside) continue;
    if (line.starts_with("    ")) {
      block.push_back(line.substr(4));
    } else if (!block.empty()) {
      blocks.push_back(examples_in(block));
      block.clear();
    }
  }
  return blocks;
}

// The manual page's first example under EXAMPLES, roff's "\e" a backslash.
std::vector<example> manual_example() {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/man/rosterkeep.1");
  std::vector<std::string> block;
  bool section = false, inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".Sh ")) section = line == ".Sh EXAMPLES";
    if (!section) continue;
    if (line.starts_with(".Bd -literal")) {
      inside = true;
    } else if (inside && line == ".Ed") {
      break;
    } else if (inside) {
      block.push_back(replaced(line, "\\e", "\\"));
    }
  }
  return examples_in(block);
}

std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
      word = word.substr(1, word.size() - 2);
    }
    words.push_back(word);
  }
  return words;
}

// What the terminal showed, as the documents write it: lines without their
// carriage returns and trailing blanks.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(replaced(screen, "\r", ""));
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

void run_examples(const std::vector<example>& examples, const std::string& repo) {
  for (const example& e : examples) {
    std::string command = replaced(replaced(e.command, "/var/cvs", repo), "$PWD", RK_SOURCE_DIR);
    SCOPED_TRACE(command);
    auto words = words_of(command);
    ASSERT_FALSE(words.empty());
    if (words[0] != "rosterkeep" && words[0] != "build/rosterkeep") {
      result r = run_program(words);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_of(r.out + r.err), e.shown);
      continue;
    }
    words.erase(words.begin());
    pty_session tty(words);
    for (const std::string& line : e.shown) {
      if (line.ends_with("?")) {
        tty.expect(line + " ");
        tty.wait_for_echo_off();
        tty.type("s3cret\n");
        continue;
      }
      auto end = std::max(line.rfind("? "), line.rfind("] "));
      if (end == std::string::npos) continue;
      tty.expect(line.substr(0, end + 2));
      tty.type(line.substr(end + 2) + "\n");
    }
    EXPECT_EQ(tty.finish(), 0) << tty.screen();
    EXPECT_EQ(lines_of(tty.screen()), e.shown);
  }
}

class examples : public ::testing::Test {
 protected:
  void SetUp() override { reset_sandbox(); }
  scratch_dir dir;
  std::string repo = dir / "var-cvs";
};

TEST_F(examples, the_readme_examples_show_what_the_tool_prints) {
  auto blocks = readme_examples();
  ASSERT_GE(blocks.size(), 2u);
  for (const auto& block : blocks) run_examples(block, repo);
}

TEST_F(examples, the_manual_page_example_shows_what_the_tool_prints) {
  auto block = manual_example();
  ASSERT_GE(block.size(), 3u);
  run_examples(block, repo);
}

}  // namespace
