#include "files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "base/fixed_paths.h"
#include "files/file_system.h"
#include "base/readable_text.h"
#include "files/directory.h"
#include "files/pid_record.h"

namespace rk {
namespace {

// Whoever may replace the files in dir may take their lock, and nobody
// else: anyone who could open the lock file could hold it and stall the
// administrators' runs.
void give_dir_access(int fd, const struct stat& dir) {
  if (disk().fchown(fd, dir.st_uid, dir.st_gid) != 0) {
    disk().fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
  }
  mode_t mode = 0600;
  if (dir.st_mode & S_IWGRP) mode |= 0060;
  if (dir.st_mode & S_IWOTH) mode |= 0006;
  disk().fchmod(fd, mode);
}

// The lock file, opened for writing so that a read-only directory shows now,
// before any question; created when missing. Never through a symbolic link:
// a planted one would make the tool create a file elsewhere.
int open_lock_file(const directory& dir, const std::string& name) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = disk().open_at(dir.fd(), name.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    struct stat dir_status {};
    if (disk().fstat(dir.fd(), &dir_status) == 0) give_dir_access(fd, dir_status);
    return fd;
  }
  if (errno != EEXIST) return -1;
  fd = disk().open_at(dir.fd(), name.c_str(), flags, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (disk().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    disk().close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool try_lock(int fd, bool& failed) {
  if (disk().lock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  failed = errno != EWOULDBLOCK;
  return false;
}

}  // namespace

std::optional<file_lock> file_lock::take(const std::shared_ptr<directory>& dir,
                                         const std::string& name) {
  const std::string path = dir->path_of(name);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(fixed_paths::lock_wait_seconds);
  bool said_waiting = false;
  for (;;) {
    int fd = open_lock_file(*dir, name);
    if (fd < 0) {
      report_error(path);
      return std::nullopt;
    }
    file_lock lock(fd, dir, name);
    bool failed = false;
    while (!try_lock(fd, failed)) {
      if (failed) {
        report_error(path);
        return std::nullopt;
      }
      if (!said_waiting) {
        said_waiting = true;
        std::fprintf(stderr, "Waiting for another run of rosterkeep to release %s\n",
                     printable(path).c_str());
        if (auto pid = recorded_pid(fd)) std::fprintf(stderr, "It is held by process %ld\n", *pid);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr,
                     "%s: still locked by another run after %d seconds; nothing was changed\n",
                     printable(path).c_str(), fixed_paths::lock_wait_seconds);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A lock file removed while its holder had it locks nothing any more:
    // the file the name now gives is the one to lock.
    if (lock.still_held()) {
      record_pid(fd);
      return lock;
    }
  }
}

std::string file_lock::path() const { return dir_ ? dir_->path_of(name_) : name_; }

bool file_lock::still_held() const {
  struct stat locked {}, named {};
  return dir_ && disk().fstat(fd_, &locked) == 0 &&
         disk().stat_at(dir_->fd(), name_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
         locked.st_ino == named.st_ino;
}

std::optional<file_lock> file_lock::take_if_free(const std::shared_ptr<directory>& dir,
                                                 const std::string& name) {
  int fd = disk().open_at(dir->fd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  file_lock lock(fd, dir, name);
  bool failed = false;
  if (!try_lock(fd, failed)) return std::nullopt;
  return lock;
}

file_lock::file_lock(file_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)) {}

file_lock::~file_lock() {
  if (fd_ >= 0) disk().close(fd_);
}

void remove_stale_temp_files(const directory& dir) {
  disk().list_dir(dir.fd(), [&dir](const char* name) {
    struct stat st {};
    if (!is_temp_name(name) || disk().stat_at(dir.fd(), name, &st) != 0 || !S_ISREG(st.st_mode)) {
      return 0;
    }
    if (disk().unlink_at(dir.fd(), name) != 0) report_error(dir.path_of(name));
    return 0;
  });
}

}  // namespace rk
