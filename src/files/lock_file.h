// Locks that keep changing runs on the same files apart.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace rk {

class directory;

// An exclusive flock(2) on a lock file of its own: the data files are
// replaced by rename, so a lock on them would sit on a file nobody reads
// any more. The kernel drops the lock when the process ends, so a killed
// run never leaves a stale one; the file itself stays for the next run.
class file_lock {
 public:
  // Takes the lock on the file name in dir, creating it when it is missing
  // and waiting for another run up to the configured time: nothing
  // (reported on standard error) when it cannot.
  static std::optional<file_lock> take(const std::shared_ptr<directory>& dir,
                                       const std::string& name);
  // The lock on an existing lock file if nobody holds it; nothing, without
  // a word, otherwise.
  static std::optional<file_lock> take_if_free(const std::shared_ptr<directory>& dir,
                                               const std::string& name);
  file_lock(file_lock&& other) noexcept;
  // Whether its file still has the name it was taken by: a lock file
  // removed (by a tidy-up of "stale" locks, say) lets the next run make a
  // new one and take that, and this lock keeps nobody out any more.
  bool still_held() const;
  std::string path() const;
  file_lock& operator=(file_lock&&) = delete;
  ~file_lock();

 private:
  file_lock(int fd, std::shared_ptr<directory> dir, std::string name)
      : fd_(fd), dir_(std::move(dir)), name_(std::move(name)) {}
  int fd_;
  std::shared_ptr<directory> dir_;
  std::string name_;
};

// Removes from dir the temporary files of the tool's own naming that a
// killed run left there: they may hold password hashes. Call it only under
// the lock that guards dir.
void remove_stale_temp_files(const directory& dir);

}  // namespace rk
