// Walking the records of a passwd-like text: its lines trimmed, blank and
// comment lines passed over. The walk is inline: every line of a file of a
// million users goes through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "files/line_reader.h"

namespace rk {

// The C locale's whitespace; a byte with the high bit set never is.
inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The line without the whitespace around it, or nothing for a blank line.
inline std::optional<std::string_view> trim_line(std::string_view line) {
  std::size_t first = 0;
  std::size_t last = line.size();
  while (last != first && is_c_space(line[last - 1])) --last;
  if (first == last) return std::nullopt;
  while (is_c_space(line[first])) ++first;
  return line.substr(first, last - first);
}

// The next record of lines: the next line that is neither blank nor a
// comment, trimmed; false at the end of the text.
inline bool next_record(line_reader& lines, std::string_view& record) {
  std::string_view line;
  while (lines.next(line)) {
    auto trimmed = trim_line(line);
    if (!trimmed || trimmed->front() == '#') continue;
    record = *trimmed;
    return true;
  }
  return false;
}

// The lines of text that are not empty: at most as many records, for the
// memory they will take.
std::size_t record_lines(std::string_view text);

}  // namespace rk
