// The steps of opening a repository, in their order: its directories
// walked once, the checkout made (with -c), and its files registered and
// read. The locks come between the first two (repo_locks.h).
#pragma once

#include <optional>
#include <string>

#include "repodb/database.h"

namespace rk {

struct repo;

// The repository's CVSROOT and the host file's directory, walked once: 0,
// or -1 (reported) when a link on the way may not be followed or a look
// fails; a directory that is missing is left for the reads to report.
int open_local_dirs(repo& r);
// The directory whose CVSROOT holds the files: a fresh checkout, or the
// repository itself. Nothing when there is none.
std::optional<std::string> open_workdir(const repo& r);

enum class registration { done, unreadable, refused };
// Registers and reads the files, the password file first (the host file,
// else the repository's own passwd). A changing run is refused where its
// change would not last; a checkout that did not bring passwd cannot carry
// a change to it.
registration register_files(repo& r, open_mode mode);

}  // namespace rk
