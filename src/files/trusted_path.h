// Walking a path one directory at a time, each opened from the one before
// and held: nothing is looked up by path a second time, so a directory
// swapped for a link after the walk changes nothing. Symbolic links on the
// way are followed only where the running user, or the owner of what a link
// points to, owns the link. Run as root, anything else could make the tool
// read or rewrite a file that the link's owner may not touch.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/directory.h"

namespace rk {

// A name in a directory held open.
struct held_name {
  std::shared_ptr<directory> dir;
  std::string name;
};

// The directory that holds path's last part, held open, and that part's
// name, which is no symbolic link (links there resolved) and need not
// exist. A relative path starts at from (the working directory when there is
// none). Nothing when the walk fails: reported on standard error, naming a
// link that breaks the rule (errno EPERM), or perror style (errno as the
// system set it: ENOENT for a directory missing on the way).
std::optional<held_name> walk_to(const std::string& path,
                                 const std::shared_ptr<directory>& from = nullptr);

// Shown each entry the walk steps to (a directory or a link) with the
// directory it lies in: parent is that directory's status, entry the entry's.
using step_watch = std::function<void(const directory& at, const struct stat& parent,
                                      const struct stat& entry)>;

// The directory path names, held open; nothing as for walk_to, or ENOENT
// without a report when it is missing.
std::shared_ptr<directory> open_walked_dir(const std::string& path, step_watch watch = nullptr);

}  // namespace rk
