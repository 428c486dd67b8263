// A file of a repository that holds users: where it is and how it is read and
// written back.
#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <vector>

#include "files/file_text.h"
#include "userlist/user_list.h"

namespace rk {

struct repo;
class directory;
class write_batch;

struct hfile {
  repo* owner;
  std::string path;  // as registered, for messages
  // The directory that holds the file (symbolic links resolved), held open
  // from registration on, and the file's name in it.
  std::shared_ptr<directory> dir;
  std::string name;
  // Stores the file's users in the repository: 0 or more, or negative.
  int (*read)(hfile& file);
  // Writes the repository's users to a new version of the file and adds it to
  // the batch: 0, or -1 (reported) when it cannot.
  int (*write)(const hfile& file, write_batch& batch);
  // Where the users list keeps what read() read, if it kept it: lines of
  // it that stand unchanged are written as they were read.
  std::optional<user_list::source_id> source = std::nullopt;
  // Lines read that belong to no user (a users file's addresses of names
  // that are not users of the run): written back after the users' lines.
  std::vector<std::string_view> other_lines = {};
  // The version read, which must still be in place when the new one takes
  // its place; nothing for a file that another program may change meanwhile.
  std::optional<struct stat> read_as = std::nullopt;
};

// Registers name in dir (a link there followed only as trusted paths
// allow) and reads it: 1 when registered, 0 when not. path names it in
// messages; without dir (missing) the file is missing too.
int hfile_add(repo& owner, const std::shared_ptr<directory>& dir, const std::string& name,
              const std::string& path, bool may_create, int (*read)(hfile&),
              int (*write)(const hfile&, write_batch&));
int hfile_read(hfile& file);
// The file's content, read whole; nothing (reported, naming its path) when
// it cannot be read, gone included. A link put in its place since it was
// registered is followed only as any link is: what is then read is not the
// file the write-back replaces, which refuses to replace it.
std::optional<file_text> read_input(const hfile& file);
int hfile_write(const hfile& file, write_batch& batch);

// The kinds of file: the repository's passwd and users, and the host-wide
// file. Each reads its file whole into the repository's user list, and
// writes the list back as a new version staged in the write-back's batch;
// the formats turn text into users and back.
int passwd_read(hfile& file);
int passwd_write(const hfile& file, write_batch& batch);
int users_read(hfile& file);
int users_write(const hfile& file, write_batch& batch);
int sys_passwd_read(hfile& file);
int sys_passwd_write(const hfile& file, write_batch& batch);

}  // namespace rk
