#include "files/write_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "files/file_system.h"
#include "files/journal.h"

namespace rk {
namespace {

// A file mounted over itself (a bind mount) is neither linked to nor
// renamed over: EXDEV or EBUSY.
void say_mount_point(const std::string& path) {
  std::fprintf(stderr, "%s is a mount point of its own, which a rename cannot replace\n",
               printable(path).c_str());
}

}  // namespace

int write_batch::add(replacement file, std::string rename_failure) {
  if (file.finish() != 0) return -1;
  files_.push_back(staged{std::move(file), std::move(rename_failure), {}, false});
  return 0;
}

bool write_batch::targets_unchanged(bool linked) const {
  for (const auto& each : files_) {
    if (!each.file.unchanged_since_read(linked)) return false;
  }
  return true;
}

int write_batch::make_backups() {
  for (auto& each : files_) {
    const directory& dir = *each.file.dir();
    struct stat st {};
    if (disk().stat_at(dir.fd(), each.file.name().c_str(), &st) != 0) continue;
    each.backup = with_fresh_name([&](const std::string& candidate) {
      return disk().link_at(dir.fd(), each.file.name().c_str(), dir.fd(), candidate.c_str());
    });
    if (each.backup.empty()) {
      int error = errno;
      report_error(each.file.target_path());
      if (error == EXDEV) say_mount_point(each.file.target_path());
      return -1;
    }
    each.backup_slot = remember_temp_file(dir.fd(), each.backup);
  }
  return 0;
}

std::vector<journal_entry> write_batch::journal() const {
  std::vector<journal_entry> entries;
  for (const auto& each : files_) {
    if (each.backup.empty()) continue;
    struct stat old {};
    std::optional<journal_entry::version> replaced;
    if (disk().stat_at(each.file.dir()->fd(), each.backup.c_str(), &old) == 0) {
      replaced = journal_entry::version{static_cast<unsigned long long>(old.st_dev),
                                        static_cast<unsigned long long>(old.st_ino)};
    }
    entries.push_back(
        journal_entry{each.file.target_path(), each.file.dir()->path_of(each.backup), replaced});
  }
  return entries;
}

int write_batch::write_journal() {
  if (!journal_dir_) return 0;
  int result = rk::write_journal(journal_dir_, journal_name_, journal());
  journal_written_ = result == 0;
  return result;
}

// Each directory of the batch once, the journal's among them.
int write_batch::sync_directories() {
  int result = 0;
  std::vector<const directory*> synced;
  if (journal_written_ && journal_dir_) {
    synced.push_back(journal_dir_.get());
    if (sync_directory(*journal_dir_) != 0) result = -1;
  }
  for (const auto& each : files_) {
    const directory* dir = each.file.dir().get();
    bool seen = false;
    for (const directory* other : synced) seen = seen || other->path() == dir->path();
    if (seen) continue;
    synced.push_back(dir);
    if (sync_directory(*dir) != 0) result = -1;
  }
  return result;
}

int write_batch::remove_journal() {
  if (!journal_written_) return 0;
  if (disk().unlink_at(journal_dir_->fd(), journal_name_.c_str()) != 0) {
    report_error(journal_path());
    return -1;
  }
  journal_written_ = false;
  return sync_directory(*journal_dir_);
}

// Renames the backups of the files already replaced back into place. What
// cannot be put back stays listed in the journal for the next run.
void write_batch::put_back() {
  bool complete = true;
  for (auto each = files_.rbegin(); each != files_.rend(); ++each) {
    if (!each->replaced) continue;
    const directory& dir = *each->file.dir();
    const char* name = each->file.name().c_str();
    int undone = each->backup.empty()
                     ? disk().unlink_at(dir.fd(), name)
                     : disk().rename_at(dir.fd(), each->backup.c_str(), dir.fd(), name);
    if (undone != 0) {
      report_error(each->file.target_path());
      complete = false;
      continue;
    }
    each->replaced = false;
    each->backup.clear();
    forget_temp_file(std::exchange(each->backup_slot, -1));
  }
  if (!complete) {
    // The journal names the backups: they are the next run's to put back,
    // and no signal may remove them now.
    for (auto& each : files_) forget_temp_file(std::exchange(each.backup_slot, -1));
    std::fprintf(stderr, "The next run of rosterkeep will put back the files listed in %s\n",
                 printable(journal_path()).c_str());
    return;
  }
  sync_directories();
  remove_journal();
  drop_backups();
}

// A backup left behind has a temporary name: the next run removes it.
void write_batch::drop_backups() {
  for (auto& each : files_) {
    if (each.backup.empty()) continue;
    if (disk().unlink_at(each.file.dir()->fd(), each.backup.c_str()) != 0 && errno != ENOENT) {
      // The change is made; what is left is a second name of the old
      // version, with its hashes, which the next changing run removes.
      std::string backup = each.file.dir()->path_of(each.backup);
      report_error(backup);
      std::fprintf(stderr,
                   "%s holds the old version of %s (with its password hashes) and could not "
                   "be removed; the change itself is made, and the next run removes it\n",
                   printable(backup).c_str(), printable(each.file.target_path()).c_str());
    }
    each.backup.clear();
    forget_temp_file(std::exchange(each.backup_slot, -1));
  }
}

int write_batch::commit() {
  // A signal now would leave the files half replaced: it waits.
  signals_held held;
  // Before the first rename: the backups and the journal that names them
  // are made, then the new files and the directories synced (a file system
  // that syncs metadata in order takes the links along with the first file).
  // A file another program changed since it was read would lose that
  // change: a look before the backups, and the last one before the first
  // rename (the backup's link has changed the file's change time by then).
  bool ready = targets_unchanged(false) && make_backups() == 0 && write_journal() == 0;
  for (auto& each : files_) ready = ready && each.file.sync() == 0;
  if (!ready || sync_directories() != 0 || !targets_unchanged(true)) {
    remove_journal();
    drop_backups();
    return -1;
  }
  for (auto& each : files_) {
    replacement& file = each.file;
    if (file.commit() != 0) {
      int error = errno;
      if (each.rename_failure.empty()) {
        report_error(file.target_path());
      } else {
        std::fputs(each.rename_failure.c_str(), stderr);
        std::perror(nullptr);
      }
      if (error == EBUSY || error == EXDEV) say_mount_point(file.target_path());
      put_back();
      return -1;
    }
    each.replaced = true;
  }
  if (sync_directories() != 0 || remove_journal() != 0) {
    put_back();
    return -1;
  }
  drop_backups();
  return 0;
}

bool may_back_up(const directory& dir, const std::string& name) {
  // The kernel's rule, looked at without making the link (which would
  // change the file's change time): its owner, root, or a user who may read
  // and write it.
  struct stat st {};
  if (disk().stat_at(dir.fd(), name.c_str(), &st) != 0 || geteuid() == 0 ||
      st.st_uid == geteuid() ||
      disk().access_at(dir.fd(), name.c_str(), R_OK | W_OK) == 0) {
    return true;
  }
  std::fprintf(stderr,
               "%s cannot be given the second name a safe rewrite keeps as its backup, as the "
               "system lets only its owner or a user who may write it do that: make it writable "
               "for this user (mode 0664 and its group), or run as its owner; nothing was "
               "changed\n",
               printable(dir.path_of(name)).c_str());
  return false;
}

}  // namespace rk
