// Removing a checkout's work directory and everything in it. The checkout
// belongs to the repository's owner while CVS works in it, so every
// directory is opened from its parent with O_NOFOLLOW and emptied through
// that descriptor: one swapped for a link meanwhile is never entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "cvs/cvs.h"

namespace rk {
namespace {

struct dir_closer {
  void operator()(DIR* dir) const {
    if (closedir(dir) != 0) std::perror("closedir");
  }
};
using dir_handle = std::unique_ptr<DIR, dir_closer>;

// Removes name in parent_fd; path names it, and no path past the longest
// the tool builds is removed.
int remove_at(int parent_fd, const char* name, const std::string& path) {
  if (path.size() > max_path_length) return -1;
  struct stat st {};
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent_fd, name, 0) != 0) {
      std::perror("unlink");
      return -1;
    }
    return 0;
  }
  int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  dir_handle dir(fd < 0 ? nullptr : fdopendir(fd));
  if (!dir) {
    std::perror("opendir");
    if (fd >= 0) close(fd);
    return -1;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (remove_at(dirfd(dir.get()), entry->d_name, path + "/" + entry->d_name) != 0) return -1;
  }
  return unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

}  // namespace

int remove_tree(const std::string& path) {
  if (path.size() > max_path_length) return -1;
  auto slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return -1;
  int result = remove_at(parent_fd, name.c_str(), path);
  close(parent_fd);
  return result;
}

}  // namespace rk
