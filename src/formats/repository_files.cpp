// The repository's own passwd and users texts.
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

// Each user's line as it was read where the text read holds it as such, or
// as write_user makes it.
template <typename UserWriter>
void write_records(const user_list& users, std::optional<user_list::source_id> source,
                   user_list::line_kind kind, text_writer& out, UserWriter write_user) {
  unchanged_runs runs(out);
  auto write = [&](const user& u) {
    runs.end();
    write_user(out, u);
  };
  if (source) {
    users.for_each_line(*source, kind, [&](std::string_view line) { runs.add(line); }, write);
  } else {
    users.for_each(write);
  }
  runs.end();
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
  write_records(users, source, user_list::line_kind::pass, out, put_pass_line);
}

void write_users(const user_list& users, std::optional<user_list::source_id> source,
                 std::span<const std::string_view> other_lines, text_writer& out) {
  write_records(users, source, user_list::line_kind::email, out, put_users_line);
  for (std::string_view line : other_lines) {
    // A user of that name now has a line of its own.
    if (!users.find(line.substr(0, line.find(':')))) out.put_line({line});
  }
}

}  // namespace rk
