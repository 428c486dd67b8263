// The three file formats that hold users, text in and text out: the
// repository's passwd ("name:hash[:system user]" a line) and users
// ("name:address" a line), and the host-wide file, a section of passwd
// lines per repository headed by the repository's directory and ended by an
// empty line. A format sees a text and a user list, never a repository or a
// file.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formats/record_reader.h"
#include "userlist/user_list.h"

namespace rk {

class text_writer;

// Puts the fields of one trimmed "name:hash[:system user]" line in fields:
// false, when it has no ':'.
bool parse_pass_line(std::string_view line, user& fields);

// Writes u as the line "name:hash:system user", absent fields empty.
void put_pass_line(text_writer& out, const user& u);

// Reads the users of a passwd text (kept by the list as source) into the
// list, a repeated name updating the user read before: 0, or -1 at the first
// line that is no user ("Invalid line N in password file").
int read_passwd(user_list& users, user_list::source_id source);
// Reads the addresses of a users text into users the list has already: 0 or
// -1, as read_passwd. The lines (trimmed) of names that are no users go to
// other_lines: their addresses are not the run's to drop.
int read_users(user_list& users, user_list::source_id source,
               std::vector<std::string_view>& other_lines);
// Reads the section of the host-file text kept as source that section (a
// repository's directory) heads: 0, or -1 at an invalid line. found: whether
// there is one.
int read_host_section(user_list& users, user_list::source_id source, std::string_view section,
                      bool& found);

// u's line as text (a text the list keeps) holds it just as it is to be
// written, where the fields are still the ones read there: the passwd line
// "name:hash:sys_user\n" with its fields one after the other, or the users
// line "name:email\n" with the address read after the user's name. Nothing
// where it does not.
std::optional<std::string_view> pass_line_in(std::string_view text, const user& u);
std::optional<std::string_view> users_line_in(std::string_view text, const user& u);

// Writes the list as a passwd text ("name:hash:system user", absent fields
// empty), or as a users text (a line for each user with an address). A
// user's line that source holds just as it is written is copied from there.
void write_passwd(const user_list& users, std::optional<user_list::source_id> source,
                  text_writer& out);
// The users text ends with other_lines (as read_users kept them) whose
// names are no users when it is written.
void write_users(const user_list& users, std::optional<user_list::source_id> source,
                 std::span<const std::string_view> other_lines, text_writer& out);
// Writes the host-file text with section's users replaced by the list's,
// every other line as it stands: whether the text had the section (when
// not, it is added at the end).
bool write_host_file(std::string_view text, std::string_view section, const user_list& users,
                     text_writer& out);

}  // namespace rk
