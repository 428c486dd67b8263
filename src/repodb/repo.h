// One open repository, as the database and its file operations see it.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvs/cvs.h"
#include "repodb/hfile.h"
#include "repodb/location.h"
#include "files/lock_file.h"
#include "userlist/user_list.h"

namespace rk {

// The host file as the run found it once, before reading: whether it is
// locked, recovered and read all follow from that one look.
enum class host_file_state { absent, unreadable, readable };

struct repo {
  bool modified = false;
  bool use_cvs = false;
  // Set when a checkout holds changes that could not be committed.
  bool keep_workdir = false;
  std::string workdir;
  location where;
  // Whom CVS runs as: the owner of a local repository, when root runs.
  std::optional<cvs_identity> cvs_as;

  std::list<hfile> files;  // most recently registered first
  user_list users;
  // Held from before the files are read until the write-back and the commit
  // are done.
  std::vector<file_lock> locks;
  // The repository's own CVSROOT (a local one), walked once and held from
  // before the lock to the last rename; nothing for a remote repository or
  // one without it. With a checkout, CVS is given the same directory by
  // path: a repository swapped for another meanwhile is never committed to.
  std::shared_ptr<directory> repo_cvsroot;
  // The CVSROOT that holds the files read: the checkout's with -c, else the
  // repository's.
  std::shared_ptr<directory> files_dir;
  // The directory of the host-wide file, held, where the repository may use
  // that file at all.
  std::shared_ptr<directory> host_dir;
  // Absent too where the repository may not use it (a remote one, say).
  host_file_state host_file = host_file_state::absent;
  // Where a write-back keeps its journal: beside the first lock.
  std::shared_ptr<directory> journal_dir;
  std::string journal_name;
  bool has_users_file = false;
  // The host file, read, has no section for the repository.
  bool host_section_missing = false;
  bool warned_addresses_unsaved = false;
};

inline constexpr int repo_table_size = 128;

// The repository in the slot, or nothing for a bad handle or an empty slot.
repo* repo_at(int handle);

// Commits the checkout's rewritten files with CVS: 0 when the change is
// committed, else -1 (reported, the checkout kept); a run whose signal
// stopped CVS before it committed anything ends by that signal.
int commit_checkout(repo& r);

}  // namespace rk
