// The next run's half of the write-back's all or nothing: a journal left
// behind means a run was killed while it replaced the files, and the old
// versions go back before anything is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fixed_paths.h"
#include "files/directory.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/journal.h"
#include "base/readable_text.h"
#include "files/write_batch.h"
#include "files/trusted_path.h"

namespace rk {
namespace {

// Whether path lies in a checkout's work directory: a checkout goes with
// its run, and nobody reads it again.
bool in_checkout(const std::string& path) {
  const std::string checkouts = std::string(fixed_paths::temp_dir) + "/" + std::string(checkout_prefix);
  return path.starts_with(checkouts);
}

// The directory held for path's directory: the journal's own, or the
// run's own repository's. Nothing for any other: those directories belong
// to other repositories' owners, and are never walked for them.
std::shared_ptr<directory> held_for(const std::string& path,
                                    const std::shared_ptr<directory>& journal_dir,
                                    const std::shared_ptr<directory>& own) {
  std::string dir = directory_of(path);
  if (dir == journal_dir->path()) return journal_dir;
  if (own && dir == own->path()) return own;
  return nullptr;
}

// Puts the backup back over target; a backup that is still the target itself
// (its rename never came) only goes: 0, or -1. A backup that is gone while
// its file is not the version it stood for leaves nothing to put back: 0,
// with mixed set (reported), since the files may not belong together.
int put_back(const std::shared_ptr<directory>& dir, const journal_entry& entry, bool& mixed) {
  const std::string& target = entry.target;
  const std::string& backup = entry.backup;
  // A backup has a temporary name beside its file; anything else is no
  // journal of ours.
  if (directory_of(target) != directory_of(backup) || !is_temp_name(base_name(backup))) {
    errno = EINVAL;
    return -1;
  }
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
      mixed = true;
      return 0;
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

// Replaces the journal name in dir with one that lists entries (none: no
// journal at all).
int rewrite_journal(const std::shared_ptr<directory>& dir, const std::string& name,
                    const std::vector<journal_entry>& entries) {
  if (entries.empty()) {
    if (disk().unlink_at(dir->fd(), name.c_str()) != 0 && errno != ENOENT) {
      report_error(dir->path_of(name));
      return -1;
    }
    return 0;
  }
  // Written under a fresh name and renamed over the old one: the new
  // version takes nothing from the old (which the previous release may
  // have left as a symbolic link), and a crash leaves one or the other.
  std::string temp = temp_name();
  if (write_journal(dir, temp, entries) != 0) return -1;
  if (disk().rename_at(dir->fd(), temp.c_str(), dir->fd(), name.c_str()) != 0) {
    report_error(dir->path_of(name));
    disk().unlink_at(dir->fd(), temp.c_str());
    return -1;
  }
  return sync_directory(*dir);
}

// The entries of the journal name in dir: none when there is none, nothing
// (reported) when it cannot be read.
std::optional<std::vector<journal_entry>> entries_of(const std::shared_ptr<directory>& dir,
                                                     const std::string& name) {
  auto entries = read_journal(dir, name);
  if (entries) return entries;
  if (errno == ENOENT) return std::vector<journal_entry>{};
  report_error(dir->path_of(name));
  return std::nullopt;
}

}  // namespace

std::string others_journal(const std::string& journal_name) { return journal_name + ".others"; }

int recover_batch(const std::shared_ptr<directory>& dir, const std::string& name,
                  const std::shared_ptr<directory>& own) {
  const std::string journal_path = dir->path_of(name);
  const std::string others = others_journal(name);
  auto left = entries_of(dir, others);
  auto entries = entries_of(dir, name);
  if (!left || !entries) return -1;
  if (left->empty() && entries->empty()) return 0;
  // What was left for their own repositories' runs comes first: it is older.
  const std::size_t left_count = left->size();
  std::vector<journal_entry> all = std::move(*left);
  all.insert(all.end(), entries->begin(), entries->end());
  std::vector<journal_entry> still_left;
  bool mixed = false, own_failed = false;
  for (const journal_entry& entry : all) {
    auto where = held_for(entry.target, dir, own);
    if (!where) {
      // Another repository's files wait for that repository's next run,
      // which opens its own directory; a checkout's files went with it.
      if (!in_checkout(entry.target)) still_left.push_back(entry);
      continue;
    }
    // A file that may be mixed ends the run, once: nothing more can come of
    // the journal for it, so the others are put back and the journal goes,
    // and the next run is not stopped.
    if (put_back(where, entry, mixed) == 0) continue;
    report_error(entry.target);
    std::fprintf(stderr, "%s: a stopped run's files could not all be put back\n",
                 printable(journal_path).c_str());
    // The journal's own directory guards what every run reads; a failure
    // there stops them all. The run's own repository's stops only its runs,
    // and waits for the next one.
    if (where == dir) return -1;
    std::fprintf(stderr,
                 "%s still lists it, and this repository's changes wait until it can be put "
                 "back: check %s and %s\n",
                 printable(dir->path_of(others)).c_str(), printable(entry.target).c_str(),
                 printable(entry.backup).c_str());
    own_failed = true;
    still_left.push_back(entry);
  }
  // Runs on other repositories find the same entries left each time: the
  // journal of them is rewritten only when it changes.
  bool others_changed = still_left.size() != left_count ||
                        !std::equal(still_left.begin(), still_left.end(), all.begin());
  if (others_changed && rewrite_journal(dir, others, still_left) != 0) return -1;
  if (!entries->empty() && disk().unlink_at(dir->fd(), name.c_str()) != 0) {
    report_error(journal_path);
    return -1;
  }
  return mixed || own_failed ? -1 : 0;
}

}  // namespace rk
