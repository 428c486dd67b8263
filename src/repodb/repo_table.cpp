// The table of open repositories and their life: open, sync, close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cvs/cvs.h"
#include "cvs/kept_files.h"
#include "base/signal_cleanup.h"
#include "base/fixed_paths.h"
#include "repodb/database.h"
#include "formats/formats.h"
#include "repodb/file_kinds.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/line_reader.h"
#include "files/write_batch.h"
#include "base/readable_text.h"
#include "repodb/repo.h"
#include "repodb/repo_locks.h"
#include "files/trusted_path.h"

namespace rk {
namespace {

std::array<std::unique_ptr<repo>, repo_table_size> repo_table;

int lowest_empty_slot() {
  for (int slot = 0; slot < repo_table_size; ++slot) {
    if (!repo_table[static_cast<std::size_t>(slot)]) return slot;
  }
  return -1;
}

// Gives the directory made at path to who.
bool give_to(const std::string& path, const cvs_identity& who) {
  int fd = disk().open_dir(path.c_str());
  if (fd < 0) return false;
  bool given = disk().fchown(fd, who.uid, who.gid) == 0;
  int error = errno;
  disk().close(fd);
  errno = error;
  return given;
}

// The directory whose CVSROOT holds the files: a fresh checkout, or the
// repository itself. Nothing when there is none.
std::optional<std::string> open_workdir(const repo& r) {
  if (r.use_cvs) {
    remove_stopped_checkouts();
    auto dir = make_temp_dir();
    // The checkout is the owner's for the run: CVS works in it as the owner.
    if (dir && r.cvs_as && !give_to(*dir, *r.cvs_as)) {
      report_error(*dir);
      dir.reset();
    }
    if (dir) remember_checkout_dir(*dir, remove_tree);
    // Without a directory the checkout cannot run; the failure is the same.
    if (run_cvs_in(dir.value_or(""), r.where.cvs_text, "checkout", "CVSROOT",
                   {r.cvs_as, r.where.directory.has_value()}) < 0) {
      // What a failed checkout left holds nothing worth keeping.
      if (dir && remove_tree(*dir) < 0) {
        std::fputs("***Warning: Couldn't clean up tempdirectory\n", stderr);
      }
      forget_checkout();
      return std::nullopt;
    }
    return dir;
  }
  return r.where.directory;
}

// Whether the repository's own passwd names any user.
bool own_passwd_has_users(const repo& r) {
  auto content = r.files_dir ? read_trusted(r.files_dir, "passwd") : std::nullopt;
  if (!content) return false;
  line_reader lines(view_of(content->text));
  std::string_view line;
  while (lines.next(line)) {
    auto trimmed = trim_line(line);
    if (trimmed && trimmed->front() != '#' && trimmed->find(':') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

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

// What a write-back needs of the files that can be known now, before any
// question: each can get its backup's second name.
bool files_may_be_backed_up(const repo& r) {
  for (const hfile& file : r.files) {
    if (!may_back_up(*file.dir, file.name)) return false;
  }
  return true;
}

// The repository's CVSROOT and the host file's directory, walked once: false
// (reported) when a link on the way may not be followed or a look fails; a
// directory that is missing is left for the reads to report.
// With a checkout, CVS finds a local repository again by path at the
// checkout and at the commit: the CVSROOT it should find is the one held,
// and whom CVS runs as is read off it, never off a second look by path.
bool open_local_dirs(repo& r) {
  r.host_dir = open_walked_dir(directory_of(fixed_paths::sys_passwd));
  if (!r.host_dir && errno != ENOENT) return false;
  // A path too long is refused by name when the files are read.
  if (!r.where.directory || repo_files_too_long(r)) return true;
  const std::string cvsroot = *r.where.directory + "/CVSROOT";
  if (r.use_cvs) return choose_cvs_identity(cvsroot, r.repo_cvsroot, r.cvs_as);
  r.repo_cvsroot = open_walked_dir(cvsroot);
  return r.repo_cvsroot || errno == ENOENT;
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

enum class registration { done, unreadable, refused };

// The host file is not in use for the repository. Where it exists and this
// user may not read it, the repository's own passwd is used, and the run
// says so; where it exists and could not be read for any other reason, a
// change is refused: the host file is what the server reads, and a change
// made elsewhere would be reported done and never take effect.
bool may_fall_back_from_host_file(const repo& r, bool changing) {
  if (!host_file_exists(r)) return true;
  const std::string host = printable(fixed_paths::sys_passwd);
  const std::string own = printable(r.workdir + "/CVSROOT/passwd");
  if (!host_file_readable(r)) {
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

// Registers and reads the files, the password file first (the host file,
// else the repository's own passwd). A changing run is refused where its
// change would not last; a checkout that did not bring passwd cannot carry
// a change to it.
registration register_files(repo& r, open_mode mode) {
  bool changing = mode == open_mode::changing;
  if (hfile_add(r, r.host_dir, host_file_name, fixed_paths::sys_passwd, false, sys_passwd_read,
                sys_passwd_write)) {
    warn_if_host_file_has_no_section(r);
  } else {
    if (!may_fall_back_from_host_file(r, changing)) return registration::refused;
    // A checkout that did not bring passwd cannot carry a change to it, nor
    // show the live users.
    if (r.use_cvs && !checkout_has_passwd(r.files_dir.get(), r.where.text, changing) &&
        changing) {
      return registration::refused;
    }
    if (!hfile_add(r, r.files_dir, "passwd", r.workdir + "/CVSROOT/passwd", true, passwd_read,
                   passwd_write)) {
      std::printf("Couldn't read any password file in %s\n", printable(r.where.text).c_str());
      hint_at_missing_cvsroot(r);
      return registration::unreadable;
    }
  }
  r.has_users_file = hfile_add(r, r.files_dir, "users", r.workdir + "/CVSROOT/users", false,
                               users_read, users_write) == 1;
  if (changing && (users_file_unread(r) || !changes_would_last(r) || !files_may_be_backed_up(r))) {
    return registration::refused;
  }
  return registration::done;
}

int write_back(repo& r) {
  if (!locks_still_held(r)) return -1;
  write_batch batch(r.journal_dir, r.journal_name);
  bool staged = true;
  for (const hfile& file : r.files) {
    if (hfile_write(file, batch) < 0) staged = false;
  }
  // Files that could not all be written replace none of the old ones.
  bool committed = staged && batch.commit() == 0;
  if (!committed) return -1;
  release_host_lock(r);
  return r.use_cvs ? commit_checkout(r) : 0;
}

}  // namespace

repo* repo_at(int handle) {
  if (handle < 0 || handle >= repo_table_size) return nullptr;
  return repo_table[static_cast<std::size_t>(handle)].get();
}

int repo_open(const std::string& root, bool use_cvs, open_mode mode) {
  location where = parse_location(root, use_cvs);
  // A line break in the location would go into the host file as a header
  // and a user line of its own; an empty directory names no repository.
  if (has_control(root) || (where.directory && where.directory->empty())) return -1;
  if (where.needs_cvs) {
    std::fprintf(stderr,
                 "Not using cvs(1) and non-local repository `%s', can't continue, see the -c "
                 "switch\n",
                 printable(root).c_str());
    return -1;
  }
  int slot = lowest_empty_slot();
  if (slot < 0) {
    std::fputs("Too many openned repositories\n", stderr);
    return -1;
  }
  auto opened = std::make_unique<repo>();
  opened->use_cvs = use_cvs;
  opened->where = std::move(where);
  // Each directory is walked once, here; from now on only the descriptors
  // held serve, from the lock to the last rename.
  if (!open_local_dirs(*opened)) return -1;
  if (mode == open_mode::changing && !lock_files(*opened)) return -1;
  if (mode == open_mode::reading && !recover_for_reading(*opened)) return -1;
  auto workdir = open_workdir(*opened);
  if (!workdir) return -1;
  opened->workdir = std::move(*workdir);
  if (!use_cvs) {
    opened->files_dir = opened->repo_cvsroot;
  } else {
    opened->files_dir = open_walked_dir(opened->workdir + "/CVSROOT");
    if (opened->files_dir) remember_checkout(opened->files_dir->fd());
  }

  // In the slot before any file is read: the reads store users through it.
  auto& entry = repo_table[static_cast<std::size_t>(slot)];
  entry = std::move(opened);
  registration done = register_files(*entry, mode);
  if (done != registration::done) {
    // A refused checkout holds nothing worth keeping.
    if (done == registration::refused && entry->use_cvs && remove_tree(entry->workdir) < 0) {
      std::fputs("***Warning: Couldn't clean up tempdirectory\n", stderr);
    }
    if (entry->use_cvs) forget_checkout();
    entry.reset();
    return -1;
  }
  entry->modified = false;
  return slot;
}

int repo_sync(int handle) {
  repo* r = repo_at(handle);
  if (!r || !r->modified) return 0;
  int result = write_back(*r);
  r->modified = false;
  return result;
}

int repo_close(int handle) {
  repo* r = repo_at(handle);
  if (!r) return -1;
  int result = r->modified ? write_back(*r) : 0;
  r->files.clear();
  if (r->use_cvs && !r->keep_workdir && remove_tree(r->workdir) < 0) {
    std::fputs("***Warning: Couldn't clean up tempdirectory\n", stderr);
  }
  if (r->use_cvs) forget_checkout();
  repo_table[static_cast<std::size_t>(handle)].reset();
  return result;
}

void repo_close_all() {
  for (int slot = 0; slot < repo_table_size; ++slot) {
    if (repo_at(slot)) repo_close(slot);
  }
}

}  // namespace rk
