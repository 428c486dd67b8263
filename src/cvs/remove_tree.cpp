// Removing a checkout's work directory and everything in it. The checkout
// belongs to the repository's owner while CVS works in it, so every
// directory is opened from its parent with O_NOFOLLOW and emptied through
// that descriptor: one swapped for a link meanwhile is never entered.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "cvs/cvs.h"
#include "files/file_system.h"

namespace rk {
namespace {

// Removes name in parent_fd; path names it, and no path past the longest
// the tool builds is removed.
int remove_at(int parent_fd, const char* name, const std::string& path) {
  if (path.size() > max_path_length) return -1;
  struct stat st {};
  if (disk().stat_at(parent_fd, name, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (disk().unlink_at(parent_fd, name) != 0) {
      std::perror("unlink");
      return -1;
    }
    return 0;
  }
  int fd = disk().open_at(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  // The names first, then the removals, as rm(1) does: a directory is not
  // changed while it is read.
  std::vector<std::string> names;
  if (fd < 0 || disk().list_dir(fd, [&names](const char* entry) {
        names.emplace_back(entry);
        return 0;
      }) != 0) {
    std::perror("opendir");
    if (fd >= 0) disk().close(fd);
    return -1;
  }
  int result = 0;
  for (const std::string& entry : names) {
    result = remove_at(fd, entry.c_str(), path + "/" + entry);
    if (result != 0) break;
  }
  disk().close(fd);
  if (result != 0) return -1;
  return disk().remove_dir_at(parent_fd, name) == 0 ? 0 : -1;
}

}  // namespace

int remove_tree(const std::string& path) {
  if (path.size() > max_path_length) return -1;
  auto slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int parent_fd = disk().open_at(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (parent_fd < 0) return -1;
  int result = remove_at(parent_fd, name.c_str(), path);
  disk().close(parent_fd);
  return result;
}

}  // namespace rk
