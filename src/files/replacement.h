// The next version of one file, commit-or-discard: written beside its file
// under a temporary name, and removed again unless it is committed.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "files/directory.h"
#include "files/text_writer.h"

namespace rk {

// The next version of one file, commit-or-discard: made beside its file
// under a temporary name, written through out(), finished and synced, then
// either committed (renamed over the file) or discarded by its destructor.
// A write_batch commits several together.
class replacement {
 public:
  // Nothing (reported, naming the file) when the temporary file cannot be
  // made. expected: the version of the file that was read, which must still
  // be in place when the new one takes its place (nothing: any version).
  static std::optional<replacement> create(std::shared_ptr<directory> dir, std::string name,
                                           bool holds_passwords,
                                           std::optional<struct stat> expected);
  replacement(replacement&& other) noexcept;
  replacement& operator=(replacement&&) = delete;
  ~replacement();

  text_writer& out() { return writer_; }
  // Writes out the content and gives the file the mode, owner, group and
  // extended attributes (its ACL among them) of the version it replaces:
  // 0, or -1 (reported).
  int finish();
  // Waits until the finished file is on disk, and closes it: 0, or -1
  // (reported).
  int sync();
  // Renames the finished, synced file over the one it replaces: 0, or -1
  // with errno set (nothing reported) and the file still to discard.
  int commit();

  // The directory and name of the file it replaces.
  const std::shared_ptr<directory>& dir() const { return dir_; }
  const std::string& name() const { return name_; }
  std::string target_path() const { return dir_->path_of(name_); }
  // Whether the file it replaces is still the version read (linked: since
  // it was given a second name, which changes its change time): reported
  // when not.
  bool unchanged_since_read(bool linked) const;

 private:
  replacement(std::shared_ptr<directory> dir, std::string name, std::string temp, int fd,
              bool holds_passwords, std::optional<struct stat> expected);
  void discard();

  std::shared_ptr<directory> dir_;
  std::string name_;  // of the file it replaces
  std::string temp_;  // its own name until it is put in place
  int fd_;
  text_writer writer_;
  bool holds_passwords_;
  std::optional<struct stat> expected_;
  bool exists_ = true;
  int cleanup_slot_ = -1;  // removed by the signal handler while it exists
};

}  // namespace rk
