// Rewriting files without ever leaving them half written or half changed:
// each new version is written beside its file, synced, and renamed over it;
// the files of one write-back change together or not at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/directory.h"
#include "files/journal.h"
#include "files/replacement.h"

namespace rk {

// The files of one write-back, all or nothing.
//
// Everything that can fail is done before the first rename: each file is
// complete and synced, and each old version gets a second name (a hard
// link) as its backup. A journal beside the lock lists the files and their
// backups before anything is renamed. If a rename or a sync fails, the
// backups are renamed back. Removing the journal is the moment the batch is
// done; only then do the backups go. A run killed in between leaves the
// journal, and the next run, under the same lock, puts the backups back
// (recover_batch) before it reads anything: both files old, never mixed.
class write_batch {
 public:
  // The journal goes in journal_dir as journal_name (no directory: none, for
  // a checkout that is thrown away anyway).
  explicit write_batch(std::shared_ptr<directory> journal_dir = nullptr,
                       std::string journal_name = {})
      : journal_dir_(std::move(journal_dir)), journal_name_(std::move(journal_name)) {}
  // Finishes file (its content written out, the old version's mode, owner
  // and attributes given) and adds it: 0, or -1 (reported; file discarded).
  // rename_failure is written before the system's error text when the
  // rename fails; when it is empty the file's path is reported perror style.
  int add(replacement file, std::string rename_failure = {});
  // Puts every file in place, in the order added: 0, or -1 (reported) with
  // every file as it was.
  int commit();

 private:
  struct staged {
    replacement file;
    std::string rename_failure;
    std::string backup;  // empty: the file had no old version
    bool replaced = false;
    int backup_slot = -1;
  };
  int make_backups();
  bool targets_unchanged(bool linked) const;
  std::vector<journal_entry> journal() const;
  int write_journal();
  int sync_directories();
  int remove_journal();
  void put_back();
  void drop_backups();

  std::string journal_path() const { return journal_dir_->path_of(journal_name_); }
  std::shared_ptr<directory> journal_dir_;
  std::string journal_name_;
  bool journal_written_ = false;
  std::vector<staged> files_;
};

// Whether name in dir can get the second name a write-back gives the old
// version as its backup (the kernel's protected hard links refuse it to a
// user who neither owns nor may write the file): reported, with the way
// out, when not.
bool may_back_up(const directory& dir, const std::string& name);

// Puts back what a run killed during its write-back left half replaced, as
// its journal (journal_name in dir) lists it: 0 (nothing to do, or done), or
// -1 (reported). Only files in dir and in own (the run's own repository's
// CVSROOT, held; nothing for none) are put back: those of other
// repositories (a host file's journal lists them) are left, in
// others_journal(journal_name), for those repositories' own runs, so that
// no repository's owner can stop runs on the others.
int recover_batch(const std::shared_ptr<directory>& dir, const std::string& journal_name,
                  const std::shared_ptr<directory>& own = nullptr);
// Where recover_batch leaves other repositories' entries.
std::string others_journal(const std::string& journal_name);

}  // namespace rk
