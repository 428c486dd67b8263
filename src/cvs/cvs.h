// Working through a checkout: the temporary work directory, running the CVS
// program, and removing the directory again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/limits.h"

namespace rk {

// A fresh directory "<temp dir>/.rk_tmpXXXXXX" with mode 0700, or nothing.
// It records the run it belongs to, for remove_stopped_checkouts.
std::optional<std::string> make_temp_dir();

// Removes the checkouts of this user's runs that a signal ended: the signal
// handler removes only their files that hold users.
void remove_stopped_checkouts();

// Whom the CVS program runs as: root's run on a local repository runs it as
// the repository's owner, so that the repository's hook scripts run as
// someone who could run them anyway, never as root.
struct cvs_identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string home;  // empty: none known
};
// The identity of the owner of the directory dir_fd holds, when this process
// is root and the owner is not; nothing otherwise (CVS runs as this process
// does).
std::optional<cvs_identity> owner_identity(int dir_fd);

struct cvs_options {
  std::optional<cvs_identity> as;
  // In a process group of its own: the terminal's interrupt does not reach
  // it half way (a commit). It gets the terminal only if it asks for it.
  bool uninterrupted = false;
};

// Changes into dir (for good) and runs the CVS program there.
int run_cvs_in(const std::string& dir, const std::string& location, const char* command,
               const char* argument, const cvs_options& options = {});

// Runs "cvs -d location command argument"; 0 for success, -1 when the program
// was killed by a signal, ended with status 1, or could not be waited for.
int run_cvs(const std::string& location, const char* command, const char* argument,
            const cvs_options& options = {});

// Removes path and everything below it, never following a symbolic link.
int remove_tree(const std::string& path);

}  // namespace rk
