#include "repodb/open_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/fixed_paths.h"
#include "base/readable_text.h"
#include "cvs/kept_files.h"
#include "files/directory.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/line_reader.h"
#include "files/write_batch.h"
#include "formats/formats.h"
#include "repodb/repo.h"
#include "repodb/repo_locks.h"

namespace rk {
namespace {

// Whether the repository's own passwd names any user.
bool own_passwd_has_users(const repo& r) {
  auto content = r.files_dir ? read_file(r.files_dir, "passwd") : std::nullopt;
  if (!content) return false;
  line_reader lines(view_of(content->text));
  std::string_view record;
  while (next_record(lines, record)) {
    if (record.find(':') != std::string_view::npos) return true;
  }
  return false;
}

// A users file that is there but could not be read whole: a change now
// would write passwd without it and part addresses from their users.
bool users_file_unread(const repo& r) {
  struct stat st {};
  std::string path = r.workdir + "/CVSROOT/users";
  if (r.has_users_file || !r.files_dir || disk().stat_at(r.files_dir->fd(), "users", &st) != 0) {
    return false;
  }
  std::fprintf(stderr,
               "%s exists but could not be read whole, so a change now would part e-mail "
               "addresses from their users; nothing was changed\n",
               printable(path).c_str());
  return true;
}

// What a write-back needs of the files that can be known now, before any
// question: each can get its backup's second name.
bool files_may_be_backed_up(const repo& r) {
  for (const hfile& file : r.files) {
    if (!may_back_up(*file.dir, file.name)) return false;
  }
  return true;
}

// Whether the changes to the files in the repository's CVSROOT last (CVS
// neither undoes them nor keeps them from the server): reported when not.
bool changes_would_last(const repo& r) {
  if (!r.files_dir) return true;
  const auto listed = checkoutlist_names(r.files_dir);
  bool lasting = true;
  for (const hfile& file : r.files) {
    if (directory_of(file.path) != r.workdir + "/CVSROOT") continue;
    if (!change_would_last(*r.files_dir, base_name(file.path), file.path, r.where.text, r.use_cvs,
                           listed)) {
      lasting = false;
    }
  }
  return lasting;
}

}  // namespace

// The host file is in use for every repository once it exists: one without
// a section there has no users, while a stock CVS server still reads its
// own passwd. Said once, naming both files.
void warn_if_host_file_has_no_section(const repo& r) {
  if (!r.host_section_missing || !own_passwd_has_users(r)) return;
  std::fprintf(stderr,
               "Warning: %s is in use and has no section for %s, so the users in "
               "%s/CVSROOT/passwd (which a stock CVS server reads) are not used\n",
               printable(fixed_paths::sys_passwd).c_str(),
               printable(r.where.host_section.value_or(r.where.text)).c_str(),
               printable(r.where.directory.value_or(r.workdir)).c_str());
}

// The host file is not in use for the repository. Where it exists and this
// user may not read it, the repository's own passwd is used, and the run
// says so; where it exists and could not be read for any other reason, a
// change is refused: the host file is what the server reads, and a change
// made elsewhere would be reported done and never take effect.
bool may_fall_back_from_host_file(const repo& r, bool changing) {
  if (r.host_file == host_file_state::absent) return true;
  const std::string host = printable(fixed_paths::sys_passwd);
  const std::string own = printable(r.workdir + "/CVSROOT/passwd");
  if (r.host_file == host_file_state::unreadable) {
    std::fprintf(stderr, "%s may not be read by this user, so %s is used\n", host.c_str(),
                 own.c_str());
    return true;
  }
  if (changing) {
    std::fprintf(stderr,
                 "%s, the file the server reads, exists but could not be read whole; nothing was "
                 "changed\n",
                 host.c_str());
    return false;
  }
  std::fprintf(stderr,
               "%s exists but could not be read whole, so the users shown are those of %s\n",
               host.c_str(), own.c_str());
  return true;
}

// Where a repository's CVSROOT is missing, what the location names instead.
void hint_at_missing_cvsroot(const repo& r) {
  struct stat st {};
  if (r.use_cvs || disk().follow_stat_at(AT_FDCWD, (r.workdir + "/CVSROOT").c_str(), &st) == 0 ||
      errno != ENOENT) {
    return;
  }
  std::string dir = r.workdir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.ends_with("/CVSROOT") || dir == "CVSROOT") {
    std::fprintf(stderr, "%s is the CVSROOT directory; the repository is its parent\n",
                 printable(r.workdir).c_str());
  } else {
    std::fprintf(stderr, "%s has no CVSROOT directory: is it a CVS repository (cvs init)?\n",
                 printable(r.workdir).c_str());
  }
}

bool change_is_refused(const repo& r) {
  return users_file_unread(r) || !changes_would_last(r) || !files_may_be_backed_up(r);
}

}  // namespace rk
