#include "repodb/open_steps.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "base/fixed_paths.h"
#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "cvs/cvs.h"
#include "cvs/kept_files.h"
#include "files/directory.h"
#include "files/file_system.h"
#include "files/trusted_path.h"
#include "repodb/hfile.h"
#include "repodb/open_checks.h"
#include "repodb/repo.h"
#include "repodb/repo_locks.h"

namespace rk {
namespace {

// Gives the directory made at path to who: 0, or -1.
int give_to(const std::string& path, const cvs_identity& who) {
  int fd = disk().open_dir(path.c_str());
  if (fd < 0) return -1;
  int given = disk().fchown(fd, who.uid, who.gid);
  int error = errno;
  disk().close(fd);
  errno = error;
  return given;
}

}  // namespace

// With a checkout, CVS finds a local repository again by path at the
// checkout and at the commit: the CVSROOT it should find is the one held,
// and whom CVS runs as is read off it, never off a second look by path.
int open_local_dirs(repo& r) {
  r.host_dir = open_walked_dir(directory_of(fixed_paths::sys_passwd));
  if (!r.host_dir && errno != ENOENT) return -1;
  // A path too long is refused by name when the files are read.
  if (!r.where.directory || repo_files_too_long(r)) return 0;
  const std::string cvsroot = *r.where.directory + "/CVSROOT";
  if (r.use_cvs) return choose_cvs_identity(cvsroot, r.repo_cvsroot, r.cvs_as);
  r.repo_cvsroot = open_walked_dir(cvsroot);
  return r.repo_cvsroot || errno == ENOENT ? 0 : -1;
}

std::optional<std::string> open_workdir(const repo& r) {
  if (r.use_cvs) {
    remove_stopped_checkouts();
    auto dir = make_temp_dir();
    // The checkout is the owner's for the run: CVS works in it as the owner.
    if (dir && r.cvs_as && give_to(*dir, *r.cvs_as) != 0) {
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
  if (changing && change_is_refused(r)) return registration::refused;
  return registration::done;
}

}  // namespace rk
