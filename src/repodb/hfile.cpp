#include "repodb/hfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cvs/cvs.h"
#include "files/file_system.h"
#include "base/readable_text.h"
#include "files/write_batch.h"
#include "repodb/repo.h"
#include "files/trusted_path.h"

namespace rk {
namespace {

// A file root makes in a repository is the repository's, as its directory
// is: made root's, the owner's own runs could no longer rewrite it.
int create_empty(const directory& dir, const std::string& name) {
  int fd = disk().open_at(dir.fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  struct stat owner {};
  int result = 0;
  if (geteuid() == 0 && (disk().fstat(dir.fd(), &owner) != 0 ||
                         disk().fchown(fd, owner.st_uid, owner.st_gid) != 0)) {
    result = -1;
  }
  disk().close(fd);
  return result;
}

}  // namespace

int hfile_add(repo& owner, const std::shared_ptr<directory>& dir, const std::string& name,
              const std::string& path, bool may_create, int (*read)(hfile&),
              int (*write)(const hfile&, write_batch&)) {
  if (path.size() > max_path_length) {
    // Cut short, the path would name another file.
    errno = ENAMETOOLONG;
    report_error(path);
    return 0;
  }
  std::optional<held_name> place;
  if (dir) {
    place = walk_to(name, dir);
    if (!place) return 0;
  }
  struct stat st {};
  if (!place || disk().stat_at(place->dir->fd(), place->name.c_str(), &st) != 0) {
    if (!place) errno = ENOENT;
    if (errno != ENOENT) {
      report_error(path);
      return 0;
    }
    if (!may_create) return 0;
    if (!place || create_empty(*place->dir, place->name) != 0) {
      std::perror("creat");
      return 0;
    }
  } else if (!S_ISREG(st.st_mode)) {
    return 0;
  }

  owner.files.push_front(hfile{&owner, path, place->dir, place->name, read, write});
  if (hfile_read(owner.files.front()) >= 0) return 1;
  std::fputs("Couldn't hfile_read\n", stderr);
  owner.files.pop_front();
  return 0;
}

int hfile_read(hfile& file) { return file.read(file); }

int hfile_write(const hfile& file, write_batch& batch) { return file.write(file, batch); }

std::optional<file_text> read_input(const hfile& file) {
  auto content = read_file_at(file.dir->fd(), file.name, file.path);
  if (!content && errno == ENOENT) report_error(file.path);
  return content;
}

}  // namespace rk
