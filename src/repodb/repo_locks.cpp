#include "repodb/repo_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/fixed_paths.h"
#include "base/readable_text.h"
#include "files/file_system.h"
#include "files/lock_file.h"
#include "files/write_batch.h"
#include "repodb/database.h"
#include "repodb/hfile.h"
#include "repodb/repo.h"

namespace rk {

const std::string host_file_name = base_name(fixed_paths::sys_passwd);

namespace {

const std::string host_lock_name = host_file_name + ".lock";
const std::string repo_lock_name = ".rosterkeep.lock";

// The host file, followed as the kernel follows it: a look only, never an
// open (the open walks the trusted way). It is in use where it is a regular
// file, the repository may have a section there, and this user may read it.
host_file_state look_at_host_file(const repo& r) {
  struct stat st {};
  if (!r.host_dir || !r.where.host_section ||
      disk().follow_stat_at(r.host_dir->fd(), host_file_name.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return host_file_state::absent;
  }
  return disk().access_at(r.host_dir->fd(), host_file_name.c_str(), R_OK) == 0
             ? host_file_state::readable
             : host_file_state::unreadable;
}

// "X.lock" guards the files whose write-back keeps its journal in
// "X.journal".
std::string journal_beside(const std::string& lock_name) {
  return lock_name.substr(0, lock_name.size() - std::string_view(".lock").size()) + ".journal";
}

// Under the lock, first what a killed run left: its half-done write-back is
// undone before anything is read, and its temporary files go. Everything
// happens in dir, held since before the wait.
int take_lock(repo& r, const std::shared_ptr<directory>& dir, const std::string& lock_name) {
  auto lock = file_lock::take(dir, lock_name);
  if (!lock) return -1;
  r.locks.push_back(std::move(*lock));
  if (recover_batch(dir, journal_beside(lock_name), r.repo_cvsroot) != 0) return -1;
  remove_stale_temp_files(*dir);
  return 0;
}

}  // namespace

bool repo_files_too_long(const repo& r) {
  return r.where.directory.value_or("").size() + std::string_view("/CVSROOT/passwd").size() >
         max_path_length;
}

// Locks what a changing run may rewrite, before anything is read: the
// repository's own files first, then the host file. The host file's lock is
// never held while waiting for a repository's, which that repository's
// owner can hold as long as they like: only runs on that repository wait.
// The host file is looked at once that wait is over, so that one made
// meanwhile is locked before it is read. A write-back that includes the
// host file keeps its journal beside the host file's lock. A checkout's
// files go with the run, so no journal names them from beside the
// repository's lock; the host file's journal may, and recovery passes over
// a checkout that is gone.
int lock_files(repo& r) {
  // A remote repository worked on through a checkout has no local files to
  // lock; CVS's own up-to-date check guards its commit.
  if (r.where.directory) {
    if (!r.repo_cvsroot) {
      // As the lock file's creation would report it.
      errno = repo_files_too_long(r) ? ENAMETOOLONG : ENOENT;
      report_error(*r.where.directory + "/CVSROOT/" + repo_lock_name);
      return -1;
    }
    if (take_lock(r, r.repo_cvsroot, repo_lock_name) != 0) return -1;
  }
  r.host_file = look_at_host_file(r);
  if (r.host_file == host_file_state::readable) {
    if (take_lock(r, r.host_dir, host_lock_name) != 0) return -1;
    r.journal_dir = r.host_dir;
    r.journal_name = journal_beside(host_lock_name);
  } else if (r.where.directory && !r.use_cvs) {
    r.journal_dir = r.repo_cvsroot;
    r.journal_name = journal_beside(repo_lock_name);
  }
  return 0;
}

namespace {

// A run that only reads never waits for the lock, but where a killed run
// left its files half replaced and nobody holds the lock, it puts them back
// first, as a changing run would: 0, or -1 when that fails, as its files
// would be shown mixed.
int recover_if_idle(const std::shared_ptr<directory>& dir, const std::string& lock_name,
                    const std::shared_ptr<directory>& own) {
  const std::string journal = journal_beside(lock_name);
  struct stat st {};
  if (disk().stat_at(dir->fd(), journal.c_str(), &st) != 0 &&
      disk().stat_at(dir->fd(), others_journal(journal).c_str(), &st) != 0) {
    return 0;
  }
  auto lock = file_lock::take_if_free(dir, lock_name);
  return lock ? recover_batch(dir, journal, own) : 0;
}

}  // namespace

int recover_for_reading(repo& r) {
  r.host_file = look_at_host_file(r);
  if (r.host_file == host_file_state::readable &&
      recover_if_idle(r.host_dir, host_lock_name, r.repo_cvsroot) != 0) {
    return -1;
  }
  return r.repo_cvsroot ? recover_if_idle(r.repo_cvsroot, repo_lock_name, nullptr) : 0;
}

// The host file's lock is the last one taken.
void release_host_lock(repo& r) {
  if (r.host_dir && !r.locks.empty() &&
      r.locks.back().path() == r.host_dir->path_of(host_lock_name)) {
    r.locks.pop_back();
  }
}

// Whether every lock of the run still keeps other runs out.
bool locks_still_held(const repo& r) {
  for (const file_lock& lock : r.locks) {
    if (lock.still_held()) continue;
    std::fprintf(stderr,
                 "%s was removed while this run held it, so another run may have changed the "
                 "files meanwhile; nothing was changed\n",
                 printable(lock.path()).c_str());
    return false;
  }
  return true;
}

}  // namespace rk
