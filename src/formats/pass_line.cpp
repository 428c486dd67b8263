// A password line cut into its fields, and put together again.
#include "files/text_writer.h"
#include "formats/formats.h"

namespace rk {

// A reused parse slot needs no clearing, because every one of the four fields is set here.
bool parse_pass_line(std::string_view line, user& fields) {
  std::size_t first = line.find(':');
  if (first == std::string_view::npos) return false;
  std::size_t second = line.find(':', first + 1);
  fields.name = line.substr(0, first);
  // Without a second colon, second is npos, so the length wraps huge and substr stops at the end:
  // "ann:h1" gives hash "h1" and no system user.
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
