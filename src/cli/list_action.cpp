// The list action: every user, or the named ones, a line each.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/actions.h"
#include "repodb/database.h"
#include "base/readable_text.h"

namespace rk {
namespace {

// Stands in the angle brackets of a user without an e-mail address.
constexpr const char* no_email = "no email";

// A user's line: control characters escaped, fields by length whatever
// their size (printf fails on one over 2 GiB).
void append_user(std::string& line, std::string_view name, std::optional<std::string_view> sys_user,
                 std::optional<std::string_view> email) {
  append_printable(line, name);
  line += '<';
  append_printable(line, email ? *email : no_email);
  line += ">: ";
  append_printable(line, sys_user ? *sys_user : name);
  line += " on sys\n";
}

// Lines gathered and written a block at a time; false once standard output
// has failed (the run then ends with status 1). The users shown whose hash
// is empty, whom CVS lets in with any password, are named at the end.
class list_output {
 public:
  bool put(std::string_view name, std::optional<std::string_view> hash,
           std::optional<std::string_view> sys_user, std::optional<std::string_view> email) {
    if (!hash || hash->empty()) {
      if (!open_.empty()) open_ += ", ";
      append_printable(open_, name);
    }
    append_user(block_, name, sys_user, email);
    return block_.size() < (1 << 16) || flush();
  }
  // Writes the lines gathered: false when standard output failed.
  bool flush() {
    bool written = std::fwrite(block_.data(), 1, block_.size(), stdout) == block_.size();
    block_.clear();
    return written;
  }
  // The lines, then the users any password lets in, on a line of their own.
  bool finish() {
    if (!open_.empty()) {
      std::fprintf(stderr, "Any password logs in as %s: the password hash is empty\n",
                   open_.c_str());
    }
    return flush();
  }

 private:
  std::string block_;
  std::string open_;
};

int list_all() {
  list_output out;
  long long listed = _visit_users(
      cur_repo,
      [](std::string_view name, std::optional<std::string_view> hash,
         std::optional<std::string_view> sys_user, std::optional<std::string_view> email,
         void* context) { return static_cast<list_output*>(context)->put(name, hash, sys_user, email); },
      &out);
  if (listed == 0) {
    std::fputs("No users in database\n", stderr);
    std::puts("Can't get users list");
    return 0;
  }
  return out.finish() ? 0 : 1;
}

}  // namespace

int list_action(int argc, char** argv) {
  if (argc < 2) return list_all();
  list_output out;
  std::optional<std::string> hash, sys_user, email;
  for (int i = 1; i < argc; ++i) {
    if (_get_user_info(cur_repo, argv[i], &hash, &sys_user, &email) < 0) {
      std::printf("%s: no such user\n", printable(argv[i]).c_str());
      continue;
    }
    // In order with the no-such-user lines.
    if (!out.put(argv[i], hash, sys_user, email) || !out.flush()) return 1;
  }
  return out.finish() ? 0 : 1;
}

}  // namespace rk
