// Working through a checkout: the temporary work directory, running the CVS
// program, and removing the directory again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/limits.h"
#include "files/directory.h"

namespace rk {

// A fresh directory "<temp dir>/.rk_tmpXXXXXX" with mode 0700, or nothing.
// It records the run it belongs to, for remove_stopped_checkouts.
std::optional<std::string> make_temp_dir();

// Removes the checkouts of this user's runs that a signal ended: the signal
// handler removes only their files that hold users.
void remove_stopped_checkouts();

// Takes the mark of this run off the checkout in dir: it holds changes that
// were not committed, and no later run removes it.
void keep_checkout(const std::string& dir);

// Whom the CVS program runs as: root's run on a local repository runs it as
// the repository's owner, so that the repository's hook scripts run as
// someone who could run them anyway, never as root. The groups are those of
// the owner's account, never the directory's.
struct cvs_identity {
  uid_t uid;
  gid_t gid;
  std::string name;
  std::string home;
};

// Whom CVS runs as for the local repository whose CVSROOT is held in cvsroot
// (path names it): the owner, when this process is root and the owner is
// not; nothing when CVS runs as this process does. 0, or -1 (reported)
// when root's run must not run CVS there at all: the owner has no account,
// or CVS would run as root on a repository that users other than root
// could swap under it.
int choose_cvs_identity(const std::string& path, std::shared_ptr<directory>& cvsroot,
                        std::optional<cvs_identity>& as);

// A clean-up signal that came while CVS committed: held for a grace period
// so that CVS can finish, then passed on to CVS.
struct commit_interruption {
  int signal = 0;  // 0: none came
  bool cvs_stopped = false;
};

struct cvs_options {
  std::optional<cvs_identity> as;
  // A local repository: CVS runs in a session of its own, with no terminal
  // and standard input from /dev/null. A remote one keeps the terminal,
  // where ssh may ask for a password.
  bool detached = false;
  // A commit: the clean-up signals are held (by the caller) and handled
  // here, as commit_interruption says.
  commit_interruption* commit = nullptr;
};

// Changes into dir (for good) and runs the CVS program there.
int run_cvs_in(const std::string& dir, const std::string& location, const char* command,
               const char* argument, const cvs_options& options = {});

// Runs "cvs -d location command argument"; 0 for success, -1 when the program
// was killed by a signal, ended with status 1, or could not be waited for.
int run_cvs(const std::string& location, const char* command, const char* argument,
            const cvs_options& options = {});

// The revision of name (a file of CVSROOT) that CVS last committed: read
// off name,v in the repository's CVSROOT where it is local (held in
// repo_cvsroot), else off the checkout's CVS/Entries. Nothing when unknown.
std::optional<std::string> committed_revision(const std::shared_ptr<directory>& repo_cvsroot,
                                              const std::shared_ptr<directory>& checkout,
                                              const std::string& name);

// Removes path and everything below it, never following a symbolic link.
int remove_tree(const std::string& path);

}  // namespace rk
