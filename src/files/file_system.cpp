/*
 * Forwards each file_system method to the matching POSIX or Linux call and returns its result and
 * errno as they are, so the base class itself is the real disk. disk() gives whatever object
 * current points at, and use_disk swaps it, so a test's subclass that overrides some methods sees
 * every call the tool makes through disk(). The extended-attribute calls need RK_HAVE_XATTR;
 * without it, listing finds no names and the other three fail with ENOTSUP.
 */
#include "files/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The Linux extended-attribute calls (flistxattr with three arguments), where
// the build found them; elsewhere a file has no attributes to carry over.
#ifdef RK_HAVE_XATTR
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rk {
namespace {

// file_system's destructor is protected, so the base class cannot be a namespace-scope object on
// its own; this empty subclass is the instance the real calls run on.
class real_file_system final : public file_system {};
real_file_system real_disk;
// Starts at the real disk, so disk() works before any call to use_disk.
file_system* current = &real_disk;

}  // namespace

int file_system::open_dir(const char* path) {
  // O_NOFOLLOW makes a final symbolic link fail instead of being opened, and O_DIRECTORY makes
  // anything but a directory fail.
  return ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int file_system::open_at(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}

ssize_t file_system::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

ssize_t file_system::read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

ssize_t file_system::read_at(int fd, void* data, std::size_t size, off_t offset) {
  return ::pread(fd, data, size, offset);
}

ssize_t file_system::write_at(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

int file_system::truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

int file_system::lock(int fd, int operation) { return ::flock(fd, operation); }

int file_system::access_at(int dir, const char* name, int mode) {
  return ::faccessat(dir, name, mode, AT_EACCESS);
}

off_t file_system::seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

int file_system::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

int file_system::stat_at(int dir, const char* name, struct stat* status) {
  return ::fstatat(dir, name, status, AT_SYMLINK_NOFOLLOW);
}

int file_system::follow_stat_at(int dir, const char* name, struct stat* status) {
  return ::fstatat(dir, name, status, 0);
}

int file_system::fsync(int fd) { return ::fsync(fd); }

void file_system::start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Offset 0 with length 0 asks for writeback of the whole file. The result is dropped because the
  // call is only a hint.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(fd);
#endif
}

int file_system::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int file_system::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

// Where the system has no extended attributes, a file has none to carry.
ssize_t file_system::list_xattr(int fd, char* names, std::size_t size) {
#ifdef RK_HAVE_XATTR
  return ::flistxattr(fd, names, size);
#else
  static_cast<void>(fd), static_cast<void>(names), static_cast<void>(size);
  // Zero bytes of names, so a caller that walks the list finds nothing to carry over.
  return 0;
#endif
}

ssize_t file_system::get_xattr(int fd, const char* name, void* value, std::size_t size) {
#ifdef RK_HAVE_XATTR
  return ::fgetxattr(fd, name, value, size);
#else
  static_cast<void>(fd), static_cast<void>(name), static_cast<void>(value), static_cast<void>(size);
  errno = ENOTSUP;
  return -1;
#endif
}

int file_system::set_xattr(int fd, const char* name, const void* value, std::size_t size) {
#ifdef RK_HAVE_XATTR
  return ::fsetxattr(fd, name, value, size, 0);
#else
  static_cast<void>(fd), static_cast<void>(name), static_cast<void>(value), static_cast<void>(size);
  errno = ENOTSUP;
  return -1;
#endif
}

int file_system::remove_xattr(int fd, const char* name) {
#ifdef RK_HAVE_XATTR
  return ::fremovexattr(fd, name);
#else
  static_cast<void>(fd), static_cast<void>(name);
  errno = ENOTSUP;
  return -1;
#endif
}

int file_system::symlink_at(const char* text, int dir, const char* name) {
  return ::symlinkat(text, dir, name);
}

ssize_t file_system::read_link_at(int dir, const char* name, char* text, std::size_t size) {
  return ::readlinkat(dir, name, text, size);
}

int file_system::link_at(int from_dir, const char* from, int to_dir, const char* to) {
  // With flags 0, when from is a symbolic link, the link itself gets the new name, not its target.
  return ::linkat(from_dir, from, to_dir, to, 0);
}

int file_system::rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}

int file_system::unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0); }

int file_system::make_dir_at(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode);
}

int file_system::remove_dir_at(int dir, const char* name) {
  return ::unlinkat(dir, name, AT_REMOVEDIR);
}

// mkdtemp returns a pointer or null. Only the 0 or -1 form of the other methods is kept, with
// errno as mkdtemp left it.
int file_system::make_temp_dir(char* name) { return ::mkdtemp(name) ? 0 : -1; }

int file_system::list_dir(int dir, const std::function<int(const char* name)>& each) {
  // A fresh descriptor of the same directory, so reading moves its offset and not dir's. From here
  // fdopendir owns it and closedir closes it.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return -1;
  }
  int result = 0;
  // readdir returns null both at the end and on failure, so errno is cleared before each call to
  // tell the two apart. each may set errno, hence the reset after it.
  errno = 0;
  while (const dirent* entry = ::readdir(entries)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    result = each(entry->d_name);
    if (result != 0) break;
    errno = 0;
  }
  // closedir may change errno, so the error from reading is saved and put back.
  int error = errno;
  ::closedir(entries);
  errno = error;
  if (result != 0) return result;
  return error == 0 ? 0 : -1;
}

int file_system::change_dir(const char* path) { return ::chdir(path); }

int file_system::close(int fd) { return ::close(fd); }

file_system& disk() { return *current; }

void use_disk(file_system* fs) { current = fs ? fs : &real_disk; }

}  // namespace rk
