/*
 * Writes a file's next version under a fresh temporary name in the same directory and either
 * renames it over the file or removes it. create opens the name exclusively with mode 0600 and
 * registers it for removal if a signal arrives. Writing goes through writer_; finish flushes it
 * and copies the old version's attributes, sync waits for the disk and closes, and commit renames.
 * The destructor discards whatever was not committed. unchanged_since_read checks that the file
 * still matches the version read before it is replaced.
 */
#include "files/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/readable_text.h"
#include "base/signal_cleanup.h"
#include "files/file_attributes.h"
#include "files/file_system.h"
#include "files/file_text.h"

namespace rk {

std::optional<replacement> replacement::create(std::shared_ptr<directory> dir, std::string name,
                                               bool holds_passwords,
                                               std::optional<struct stat> expected) {
  // A signal between the file's making and its registration for clean-up
  // would leave it behind.
  signals_held held;
  // Set by each attempt, so after success it holds the descriptor of the name returned. O_EXCL
  // makes a name that already exists fail rather than be written.
  int fd = -1;
  std::string temp = with_fresh_name([&](const std::string& candidate) {
    fd = disk().open_at(dir->fd(), candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -1 : 0;
  });
  // An empty name means that no candidate could be opened.
  if (temp.empty()) {
    report_error(dir->path_of(name));
    return std::nullopt;
  }
  // The constructor registers the name for clean-up while signals are still held.
  return replacement(std::move(dir), std::move(name), std::move(temp), fd, holds_passwords,
                     expected);
}

replacement::replacement(std::shared_ptr<directory> dir, std::string name, std::string temp,
                         int fd, bool holds_passwords, std::optional<struct stat> expected)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      temp_(std::move(temp)),
      fd_(fd),
      writer_(fd),
      holds_passwords_(holds_passwords),
      expected_(expected),
      cleanup_slot_(remember_temp_file(dir_->fd(), temp_)) {}

// The source is left with fd_ -1, exists_ false and no slot, so its destructor closes and removes
// nothing. Only the new object owns the temporary file.
replacement::replacement(replacement&& other) noexcept
    : dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      writer_(std::move(other.writer_)),
      holds_passwords_(other.holds_passwords_),
      expected_(other.expected_),
      exists_(std::exchange(other.exists_, false)),
      cleanup_slot_(std::exchange(other.cleanup_slot_, -1)) {}

replacement::~replacement() { discard(); }

void replacement::discard() {
  if (fd_ >= 0) disk().close(std::exchange(fd_, -1));
  if (!exists_) return;
  // Cleared first, so a second discard, from the destructor after an earlier call, does nothing.
  exists_ = false;
  // Dropped from the signal list before the unlink, so a signal handler never removes a name that
  // is already gone.
  forget_temp_file(std::exchange(cleanup_slot_, -1));
  if (disk().unlink_at(dir_->fd(), temp_.c_str()) == 0) return;
  // A copy that could not be removed still holds password hashes, so the user is asked to remove
  // it by hand.
  if (holds_passwords_) {
    std::fprintf(stderr,
                 "I'm afraid we couldn't do that. Could you\nplease remove %s ASAP? "
                 "(it contains passwords!)\n",
                 printable(dir_->path_of(temp_)).c_str());
  } else {
    report_error(dir_->path_of(temp_));
  }
}

int replacement::commit() {
  // On failure exists_ stays true, and the destructor removes the temporary file.
  if (disk().rename_at(dir_->fd(), temp_.c_str(), dir_->fd(), name_.c_str()) != 0) return -1;
  // Its temporary name is gone: it took the place of its file.
  exists_ = false;
  forget_temp_file(std::exchange(cleanup_slot_, -1));
  return 0;
}

bool replacement::unchanged_since_read(bool linked) const {
  // Without a recorded version, any version is accepted.
  if (!expected_) return true;
  struct stat now {};
  // A file that can no longer be looked at also counts as changed.
  if (disk().stat_at(dir_->fd(), name_.c_str(), &now) == 0 &&
      same_version(now, *expected_, !linked)) {
    return true;
  }
  std::fprintf(stderr,
               "%s was changed by another program while rosterkeep ran; nothing was changed\n",
               printable(target_path()).c_str());
  return false;
}

int replacement::finish() {
  // Attributes are copied only after all content is written, and not at all if the flush fails.
  if (writer_.flush() != 0 || carry_attributes(*dir_, name_, fd_) != 0) {
    report_error(target_path());
    return -1;
  }
  // The disk starts on it while the next file is made; sync() waits.
  disk().start_writeback(fd_);
  return 0;
}

int replacement::sync() {
  // Already synced and closed: a second call succeeds without doing anything.
  if (fd_ < 0) return 0;
  // If fsync fails, fd_ stays open and discard closes it later.
  if (disk().fsync(fd_) != 0 || disk().close(std::exchange(fd_, -1)) != 0) {
    report_error(target_path());
    return -1;
  }
  return 0;
}

}  // namespace rk
