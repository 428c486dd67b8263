// The pieces every format shares: a line trimmed, and a password line cut
// into its fields.
#include "files/line_reader.h"
#include "files/text_writer.h"
#include "formats/formats.h"

namespace rk {
namespace {

// The C locale's whitespace; a byte with the high bit set never is.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string_view> trim_line(std::string_view line) {
  std::size_t first = 0;
  std::size_t last = line.size();
  while (last != first && is_c_space(line[last - 1])) --last;
  if (first == last) return std::nullopt;
  while (is_c_space(line[first])) ++first;
  return line.substr(first, last - first);
}

bool next_record(line_reader& lines, std::string_view& record) {
  std::string_view line;
  while (lines.next(line)) {
    auto trimmed = trim_line(line);
    if (!trimmed || trimmed->front() == '#') continue;
    record = *trimmed;
    return true;
  }
  return false;
}

bool parse_pass_line(std::string_view line, user& fields) {
  std::size_t first = line.find(':');
  if (first == std::string_view::npos) return false;
  std::size_t second = line.find(':', first + 1);
  fields.name = line.substr(0, first);
  fields.hash = line.substr(first + 1, second - first - 1);
  fields.sys_user =
      second != std::string_view::npos ? field(line.substr(second + 1)) : std::nullopt;
  fields.email = std::nullopt;
  return true;
}

void put_pass_line(text_writer& out, const user& u) {
  out.put_line({u.name, ":", u.hash.value_or(""), ":", u.sys_user.value_or("")});
}

}  // namespace rk
