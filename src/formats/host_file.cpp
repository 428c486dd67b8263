// The host-wide file: one section of users per repository, headed by the
// repository's directory and ended by an empty line.
#include <cstdio>

#include "base/fixed_paths.h"
#include "files/line_reader.h"
#include "files/text_writer.h"
#include "formats/formats.h"

namespace rk {
namespace {

bool is_header(std::string_view line, std::string_view section) {
  auto trimmed = trim_line(line);
  return trimmed && trimmed->front() != '#' && *trimmed == section;
}

int read_section(line_reader& lines, user_list& users, user_list::source_id source) {
  std::string_view line;
  user fields;
  while (lines.next(line)) {
    if (line == "\n") return 0;
    auto trimmed = trim_line(line);
    if (!trimmed || trimmed->front() == '#') continue;
    if (!parse_pass_line(*trimmed, fields)) {
      std::fprintf(stderr, "Invalid line %llu in %s\n", lines.number(), fixed_paths::sys_passwd);
      return -1;
    }
    users.load(source, fields, true);
  }
  return 0;
}

void put_section(text_writer& out, std::string_view section, const user_list& users) {
  out.put(section);
  out.put("\n");
  users.for_each([&out](const user& u) { put_pass_line(out, u); });
  out.put("\n");
}

// Copies a line that is not this repository's. A line of only blanks stays
// as it is: trimmed to an empty line it would end the section it stands in.
void copy_line(text_writer& out, std::string_view line) {
  auto trimmed = trim_line(line);
  std::string_view text = trimmed ? *trimmed : line;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  out.put(text);
  out.put("\n");
}

}  // namespace

int read_host_section(user_list& users, user_list::source_id source, std::string_view section,
                      bool& found) {
  line_reader lines(users.text_of(source));
  std::string_view line;
  found = false;
  while (lines.next(line)) {
    if (!is_header(line, section)) continue;
    found = true;
    return read_section(lines, users, source);
  }
  return 0;
}

bool write_host_file(std::string_view text, std::string_view section, const user_list& users,
                     text_writer& out) {
  line_reader lines(text);
  bool replaced = false;
  bool after_empty_line = true;
  std::string_view line;
  while (lines.next(line)) {
    if (!replaced && is_header(line, section)) {
      put_section(out, section, users);
      replaced = true;
      after_empty_line = true;
      while (lines.next(line) && line != "\n") {
      }
      continue;
    }
    copy_line(out, line);
    after_empty_line = line == "\n";
  }
  if (!replaced) {
    // Without an empty line before it, the header would be read as a user of
    // the section above.
    if (!after_empty_line) out.put("\n");
    put_section(out, section, users);
  }
  return replaced;
}

}  // namespace rk
