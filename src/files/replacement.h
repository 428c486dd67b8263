// The next version of one file, commit-or-discard: written beside its file
// under a temporary name, and removed again unless a write_batch puts it in
// place.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "files/directory.h"
#include "files/text_writer.h"

namespace rk {

// The next version of one file, commit-or-discard: it is written to a
// temporary file beside the file and removed again unless a write_batch put
// it in place.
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
  std::string target_path() const { return dir_->path_of(name_); }
  // Renames the finished, synced file over the one it replaces, alone (a
  // batch's files go in place together): 0, or -1 with errno set.
  int put_in_place();

 private:
  friend class write_batch;
  replacement(std::shared_ptr<directory> dir, std::string name, std::string temp, int fd,
              bool holds_passwords, std::optional<struct stat> expected);
  // Whether the file is still the version read (linked: since the batch
  // gave it a second name): reported when not.
  bool unchanged_since_read(bool linked) const;
  void discard();
  // Its temporary name is gone: it took the place of its file.
  void placed();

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
