// The next run's half of the write-back's all or nothing: a journal left
// behind means a run was killed while it replaced the files, and the old
// versions go back before anything is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/file_text.h"
#include "files/journal.h"
#include "base/readable_text.h"
#include "files/write_batch.h"
#include "files/trusted_path.h"

namespace rk {
namespace {

// The directory of a file the journal lists: the journal's own, held since
// the lock was taken, or (a checkout's, listed in the host file's journal)
// walked as any other path.
std::shared_ptr<directory> directory_for(const std::shared_ptr<directory>& journal_dir,
                                         const std::string& path) {
  if (directory_of(path) == journal_dir->path()) return journal_dir;
  return open_walked_dir(directory_of(path));
}

// Puts the backup back over target; a backup that is still the target itself
// (its rename never came) only goes.
// A backup that is gone while its file is not the version it stood for:
// nothing can be put back, and the files may be mixed.
constexpr int backup_gone = -2;

int put_back(const std::shared_ptr<directory>& journal_dir, const journal_entry& entry) {
  const std::string& target = entry.target;
  const std::string& backup = entry.backup;
  // A backup has a temporary name beside its file; anything else is no
  // journal of ours.
  if (directory_of(target) != directory_of(backup) || !is_temp_name(base_name(backup))) {
    errno = EINVAL;
    return -1;
  }
  auto dir = directory_for(journal_dir, target);
  if (!dir && errno == ENOENT) {
    // A checkout that went with its run, or was removed since.
    std::fprintf(stderr, "%s: its directory is gone, so there is nothing to put back\n",
                 printable(target).c_str());
    return 0;
  }
  if (!dir) return -1;
  struct stat old {}, now {};
  std::string backup_name = base_name(backup), target_name = base_name(target);
  if (disk().stat_at(dir->fd(), backup_name.c_str(), &old) != 0) {
    if (errno != ENOENT) return -1;
    // Put back already (a recovery stopped half way): the file is the
    // version the backup stood for.
    if (entry.replaced && disk().stat_at(dir->fd(), target_name.c_str(), &now) == 0 &&
        static_cast<unsigned long long>(now.st_dev) == entry.replaced->device &&
        static_cast<unsigned long long>(now.st_ino) == entry.replaced->inode) {
      return 0;
    }
    if (entry.replaced) {
      std::fprintf(stderr,
                   "%s: the backup a stopped run of rosterkeep kept of it is gone, and it is not "
                   "the version that run replaced, so the files may not belong together; check "
                   "them\n",
                   printable(target).c_str());
      return backup_gone;
    }
    // Its rename was done, or it never came: the file stays as it is.
    std::fprintf(stderr,
                 "%s: the backup a stopped run of rosterkeep kept of it is gone, so it stays as "
                 "it is; check that it holds what it should\n",
                 printable(target).c_str());
    return 0;
  }
  bool same = disk().stat_at(dir->fd(), target_name.c_str(), &now) == 0 &&
              now.st_dev == old.st_dev && now.st_ino == old.st_ino;
  int result =
      same ? disk().unlink_at(dir->fd(), backup_name.c_str())
           : disk().rename_at(dir->fd(), backup_name.c_str(), dir->fd(), target_name.c_str());
  if (result == 0 && disk().fsync(dir->fd()) != 0 && errno != EINVAL) result = -1;
  if (result == 0 && !same) {
    std::fprintf(stderr, "%s: put back as it was before a run of rosterkeep that was stopped\n",
                 printable(target).c_str());
  }
  return result;
}

}  // namespace

int recover_batch(const std::shared_ptr<directory>& dir, const std::string& name) {
  const std::string journal_path = dir->path_of(name);
  auto entries = read_journal(*dir, name);
  if (!entries) {
    if (errno == ENOENT) return 0;
    report_error(journal_path);
    return -1;
  }
  bool gone = false;
  for (const journal_entry& entry : *entries) {
    int result = put_back(dir, entry);
    // Nothing more can come of the journal for that file: the others are
    // put back, and the journal goes, so that the next run is not stopped.
    if (result == backup_gone) {
      gone = true;
      continue;
    }
    if (result != 0) {
      report_error(entry.target);
      std::fprintf(stderr, "%s: a stopped run's files could not all be put back\n",
                   printable(journal_path).c_str());
      return -1;
    }
  }
  if (disk().unlink_at(dir->fd(), name.c_str()) != 0) {
    report_error(journal_path);
    return -1;
  }
  return gone ? -1 : 0;
}

}  // namespace rk
