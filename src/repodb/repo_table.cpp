// The table of open repositories and their life: open, sync, close.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "cvs/cvs.h"
#include "files/trusted_path.h"
#include "files/write_batch.h"
#include "repodb/database.h"
#include "repodb/location.h"
#include "repodb/open_steps.h"
#include "repodb/repo.h"
#include "repodb/repo_locks.h"

namespace rk {
namespace {

std::array<std::unique_ptr<repo>, repo_table_size> repo_table;

int lowest_empty_slot() {
  for (int slot = 0; slot < repo_table_size; ++slot) {
    if (!repo_table[static_cast<std::size_t>(slot)]) return slot;
  }
  return -1;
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
  if (open_local_dirs(*opened) != 0) return -1;
  if (mode == open_mode::changing && lock_files(*opened) != 0) return -1;
  if (mode == open_mode::reading && recover_for_reading(*opened) != 0) return -1;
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
