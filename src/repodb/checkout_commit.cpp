// Committing a checkout's changes with CVS, and telling what became of them
// when CVS did not finish: which files it committed, and where the rest is
// kept.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "cvs/cvs.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/trusted_path.h"
#include "repodb/database.h"
#include "repodb/repo.h"

namespace rk {
namespace {

// A file of the checkout that the write-back rewrote.
struct checkout_file {
  const hfile* file;
  std::string name;
  // The revision CVS last committed, before this commit.
  std::optional<std::string> revision;
};

std::vector<checkout_file> files_to_commit(const repo& r) {
  std::vector<checkout_file> files;
  // In the order registered: passwd before users.
  for (auto file = r.files.rbegin(); file != r.files.rend(); ++file) {
    if (directory_of(file->path) != r.workdir + "/CVSROOT") continue;
    std::string name = base_name(file->path);
    files.push_back({&*file, name, committed_revision(r.repo_cvsroot, r.files_dir, name)});
  }
  return files;
}

// Whether the file's content is not what the checkout brought, so that CVS
// had it to commit. Asked only when a commit did not end well.
bool changed(const repo& r, const checkout_file& f) {
  auto now = read_file(r.files_dir, f.name);
  return !now || !f.file->source || view_of(now->text) != r.users.text_of(*f.file->source);
}

// Whether the repository's CVSROOT, as CVS will find it by path, is still
// the one held since before the checkout: whoever may rename a directory on
// the way could have put a copy of their own there.
bool still_the_repository(const repo& r) {
  if (!r.repo_cvsroot) return true;
  auto now = open_walked_dir(r.repo_cvsroot->path());
  struct stat held {}, seen {};
  if (now && disk().fstat(now->fd(), &seen) == 0 && disk().fstat(r.repo_cvsroot->fd(), &held) == 0 &&
      held.st_dev == seen.st_dev && held.st_ino == seen.st_ino) {
    return true;
  }
  std::fprintf(stderr, "%s is no longer the directory this run opened, so nothing was committed\n",
               printable(r.repo_cvsroot->path()).c_str());
  return false;
}

int keep_changes(repo& r) {
  // The kept files are no stopped run's: neither a signal now nor a later
  // run removes them.
  forget_checkout();
  keep_checkout(r.workdir);
  r.keep_workdir = true;
  std::fprintf(stderr, "The changes are kept in %s\n", printable(r.workdir).c_str());
  std::fputs("Run the action again once CVS can commit, then remove the kept checkout: no later "
             "run removes it\n",
             stderr);
  return -1;
}

}  // namespace

int commit_checkout(repo& r) {
  if (!still_the_repository(r)) return keep_changes(r);
  auto files = files_to_commit(r);
  // A commit is not cut half way: a clean-up signal waits while CVS
  // finishes, up to a grace period, and is then passed on to CVS.
  signals_held held;
  commit_interruption interruption;
  int result = run_cvs_in(r.workdir, r.where.cvs_text, "commit", "-mrosterkeep_change",
                          {r.cvs_as, r.where.directory.has_value(), &interruption});
  while (int late = take_held_signal()) {
    if (!interruption.signal) interruption.signal = late;
  }
  if (result == 0) {
    if (interruption.signal) {
      std::fputs("Interrupted while CVS committed: the change is committed\n", stderr);
    }
    return 0;
  }
  if (interruption.signal) {
    std::fputs(interruption.cvs_stopped ? "Interrupted while CVS committed: CVS was stopped\n"
                                        : "Interrupted while CVS committed: the commit failed\n",
               stderr);
  }
  std::string committed, missing;
  for (const checkout_file& file : files) {
    if (!changed(r, file)) continue;
    bool done = committed_revision(r.repo_cvsroot, r.files_dir, file.name) != file.revision;
    (done ? committed : missing) += " CVSROOT/" + file.name;
  }
  // CVS was stopped or failed after it had committed every file: the change
  // is saved.
  if (missing.empty()) {
    std::fputs("CVS did not end well, but the change is committed\n", stderr);
    return 0;
  }
  if (committed.empty() && interruption.cvs_stopped) {
    // Nothing reached the repository: the run ends as the signal asked.
    std::fputs("Nothing was committed\n", stderr);
    forget_checkout();
    if (remove_tree(r.workdir) < 0) {
      std::fputs("***Warning: Couldn't clean up tempdirectory\n", stderr);
    }
    end_by_signal(interruption.signal);
  }
  std::fputs("Can't commit new files\n", stderr);
  if (!committed.empty()) {
    std::fprintf(stderr, "Committed:%s; not committed:%s\n", committed.c_str(), missing.c_str());
  }
  return keep_changes(r);
}

}  // namespace rk
