// Whom the CVS program runs as for a local repository, and where root's run
// refuses to run it at all.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "base/readable_text.h"
#include "cvs/cvs.h"
#include "files/file_system.h"
#include "files/trusted_path.h"

namespace rk {
namespace {

// Whether a user other than root may add, remove or rename entries of the
// directory: its owner may always give itself the right.
bool others_may_change(const struct stat& dir) {
  return dir.st_uid != 0 || ((dir.st_mode & S_IWGRP) && dir.st_gid != 0) ||
         (dir.st_mode & S_IWOTH);
}

// The first directory on the way to cvsroot (itself included) whose entries
// users other than root may swap. A sticky directory ("/tmp") counts only
// where the entry on the way is not root's, which others cannot rename.
class swappable_step {
 public:
  void operator()(const directory& at, const struct stat& parent, const struct stat& entry) {
    if (found_.empty() && others_may_change(parent) &&
        !((parent.st_mode & S_ISVTX) && entry.st_uid == 0)) {
      found_ = at.path();
    }
  }
  void last(const directory& dir, const struct stat& status) {
    if (found_.empty() && others_may_change(status)) found_ = dir.path();
  }
  const std::string& found() const { return found_; }

 private:
  std::string found_;
};

}  // namespace

int choose_cvs_identity(const std::string& path, std::shared_ptr<directory>& cvsroot,
                        std::optional<cvs_identity>& as) {
  as.reset();
  swappable_step swappable;
  cvsroot = open_walked_dir(path, std::ref(swappable));
  if (!cvsroot) {
    if (errno == ENOENT) report_error(path);
    return -1;
  }
  struct stat st {};
  if (disk().fstat(cvsroot->fd(), &st) != 0) {
    report_error(path);
    return -1;
  }
  if (geteuid() != 0) return 0;
  if (st.st_uid == 0) {
    swappable.last(*cvsroot, st);
    if (swappable.found().empty()) return 0;
    std::fprintf(stderr,
                 "%s may be changed by users other than root, who could swap the repository "
                 "under CVS while it runs as root: move the repository, or take their write "
                 "permission away\n",
                 printable(swappable.found()).c_str());
    return -1;
  }
  const passwd* account = getpwuid(st.st_uid);
  if (!account || !account->pw_name) {
    std::fprintf(stderr,
                 "%s belongs to user id %lu, which has no account here, so CVS cannot be run as "
                 "its owner\n",
                 printable(path).c_str(), static_cast<unsigned long>(st.st_uid));
    return -1;
  }
  as = cvs_identity{st.st_uid, account->pw_gid, account->pw_name,
                    account->pw_dir ? account->pw_dir : "/"};
  return 0;
}

}  // namespace rk
