// The repository's own passwd and users texts.
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "files/line_reader.h"
#include "files/text_writer.h"
#include "formats/formats.h"
#include "formats/record_reader.h"

namespace rk {
namespace {

// Runs of lines that stand in the text read as they are to be written, one
// after the other: each run goes out whole.
class unchanged_runs {
 public:
  explicit unchanged_runs(text_writer& out) : out_(out) {}

  void add(std::string_view line) {
    if (line.data() != run_.data() + run_.size()) {
      end();
      run_ = line;
    } else {
      run_ = std::string_view(run_.data(), run_.size() + line.size());
    }
  }
  void end() {
    if (!run_.empty()) out_.put(run_);
    run_ = {};
  }

 private:
  text_writer& out_;
  std::string_view run_;
};

// Whether part lies in text (not merely equals some of it).
bool lies_in(std::string_view text, std::string_view part) {
  return std::less_equal<>{}(text.data(), part.data()) &&
         std::less_equal<>{}(part.data() + part.size(), text.data() + text.size());
}

// The whole line of text that ends with part, a newline after it.
std::optional<std::string_view> line_up_to(std::string_view text, const char* start,
                                           std::string_view part) {
  const char* end = part.data() + part.size();
  if (end == text.data() + text.size() || *end != '\n') return std::nullopt;
  return std::string_view(start, static_cast<std::size_t>(end + 1 - start));
}

// Each user's line as it was read where the text read holds it as such
// (line_in says where), or as write_user makes it.
template <typename LineIn, typename UserWriter>
void write_records(const user_list& users, std::optional<user_list::source_id> source,
                   LineIn line_in, text_writer& out, UserWriter write_user) {
  unchanged_runs runs(out);
  const std::string_view text = source ? users.text_of(*source) : std::string_view();
  users.for_each([&](const user& u) {
    if (auto line = source ? line_in(text, u) : std::nullopt) {
      runs.add(*line);
    } else {
      runs.end();
      write_user(out, u);
    }
  });
  runs.end();
}

constexpr std::size_t batch_size = 256;

// Loads the records of the text the list keeps as source, in order (see
// user_list::load for adding): parse puts the fields of a record (a line
// neither blank nor a comment, trimmed) in all four of a user's, or says it
// is none. The first line that is not a record ends the reading: "Invalid
// line N in what_file" and -1. Unless adding, the lines (trimmed) of
// records whose name the list does not have go to left_out.
template <typename Parse>
int read_records(user_list& users, user_list::source_id source, const char* what_file,
                 Parse parse, bool adding, std::vector<std::string_view>* left_out = nullptr) {
  if (adding) users.expect(record_lines(users.text_of(source)));
  line_reader lines(users.text_of(source));
  std::string_view record;
  // Stored a batch at a time, so that the list can look ahead. The parser
  // sets every field, so a slot is reused as it stands: clearing it first
  // cost as much as the parsing.
  std::vector<user> batch(batch_size);
  std::size_t filled = 0;
  while (next_record(lines, record)) {
    if (!parse(record, batch[filled])) {
      users.load_all(source, std::span(batch).first(filled), adding);
      std::fprintf(stderr, "Invalid line %llu in %s\n", lines.number(), what_file);
      return -1;
    }
    if (!adding) {
      if (!users.load(source, batch[filled], false) && left_out) left_out->push_back(record);
      continue;
    }
    if (++filled == batch_size) {
      users.load_all(source, batch, adding);
      filled = 0;
    }
  }
  users.load_all(source, std::span(batch).first(filled), adding);
  return 0;
}

void put_users_line(text_writer& out, const user& u) {
  if (u.email) out.put_line({u.name, ":", *u.email});
}

bool parse_users_line(std::string_view line, user& fields) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  fields = user{line.substr(0, colon), std::nullopt, std::nullopt, line.substr(colon + 1)};
  return true;
}

}  // namespace

std::optional<std::string_view> pass_line_in(std::string_view text, const user& u) {
  if (u.name.empty() || !u.hash || !u.sys_user || !lies_in(text, u.name) ||
      !lies_in(text, *u.hash) || !lies_in(text, *u.sys_user) ||
      u.hash->data() != u.name.data() + u.name.size() + 1 ||
      u.sys_user->data() != u.hash->data() + u.hash->size() + 1 ||
      u.hash->data()[-1] != ':' || u.sys_user->data()[-1] != ':') {
    return std::nullopt;
  }
  return line_up_to(text, u.name.data(), *u.sys_user);
}

std::optional<std::string_view> users_line_in(std::string_view text, const user& u) {
  if (!u.email || !lies_in(text, *u.email)) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(u.email->data() - text.data());
  if (at < u.name.size() + 1 || text[at - 1] != ':') return std::nullopt;
  const std::size_t start = at - u.name.size() - 1;
  if (text.compare(start, u.name.size(), u.name) != 0) return std::nullopt;
  return line_up_to(text, text.data() + start, *u.email);
}

int read_passwd(user_list& users, user_list::source_id source) {
  return read_records(users, source, "password file", parse_pass_line, true);
}

// The users file only adds addresses to users the password file has; the
// lines of other names are kept as they were read.
int read_users(user_list& users, user_list::source_id source,
               std::vector<std::string_view>& other_lines) {
  return read_records(users, source, "users file", parse_users_line, false, &other_lines);
}

void write_passwd(const user_list& users, std::optional<user_list::source_id> source,
                  text_writer& out) {
  write_records(users, source, pass_line_in, out, put_pass_line);
}

void write_users(const user_list& users, std::optional<user_list::source_id> source,
                 std::span<const std::string_view> other_lines, text_writer& out) {
  write_records(users, source, users_line_in, out, put_users_line);
  for (std::string_view line : other_lines) {
    // A user of that name now has a line of its own.
    if (!users.find(line.substr(0, line.find(':')))) out.put_line({line});
  }
}

}  // namespace rk
