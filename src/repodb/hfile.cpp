#include "repodb/hfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/fixed_paths.h"
#include "base/readable_text.h"
#include "cvs/cvs.h"
#include "files/file_system.h"
#include "files/trusted_path.h"
#include "files/write_batch.h"
#include "formats/formats.h"
#include "formats/record_reader.h"
#include "repodb/database.h"
#include "repodb/repo.h"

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


const std::string move_failure = std::string("Error renaming our temp file to") +
                                 fixed_paths::sys_passwd +
                                 "\nso changes will _not_ be saved (we'll remove the temp "
                                 "file\nof course. Error was: ";

// Reads the file whole into a text the user list keeps, whose lines can be
// copied as they stand when the file is written back: 0, or -1.
int keep_content(hfile& file) {
  auto content = read_input(file);
  if (!content) return -1;
  file.read_as = content->status;
  file.source = file.owner->users.keep(std::move(content->text));
  return file.source ? 0 : -1;
}

// A new version of the file, beside it, made by write, and staged.
template <typename Writer>
int stage_new_version(const hfile& file, write_batch& batch, bool holds_passwords, Writer write) {
  auto out = replacement::create(file.dir, file.name, holds_passwords, file.read_as);
  if (!out) return -1;
  write(out->out());
  return batch.add(std::move(*out));
}

// What the users of a file may cost beside its own text: its lines, each a
// user, may take three times its size and a few MiB more, so that a file of
// short lines cannot make a run take many times its size.
constexpr std::size_t memory_slack = std::size_t{8} << 20;

bool users_fit_in_memory(const hfile& file) {
  std::string_view text = file.owner->users.text_of(*file.source);
  std::size_t lines = record_lines(text);
  if (user_list::memory_for(lines) <= 3 * text.size() + memory_slack) return true;
  std::fprintf(stderr,
               "%s: its %zu lines would take more than four times its size in memory, so it "
               "is not read\n",
               printable(file.path).c_str(), lines);
  return false;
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
  auto content = read_file(file.dir, file.name, file.path);
  if (!content && errno == ENOENT) report_error(file.path);
  return content;
}

int passwd_read(hfile& file) {
  if (keep_content(file) != 0 || !users_fit_in_memory(file)) return -1;
  return read_passwd(file.owner->users, *file.source);
}

int passwd_write(const hfile& file, write_batch& batch) {
  return stage_new_version(file, batch, true, [&file](text_writer& out) {
    write_passwd(file.owner->users, file.source, out);
  });
}

int users_read(hfile& file) {
  if (keep_content(file) != 0) return -1;
  return read_users(file.owner->users, *file.source, file.other_lines);
}

int users_write(const hfile& file, write_batch& batch) {
  return stage_new_version(file, batch, false, [&file](text_writer& out) {
    write_users(file.owner->users, file.source, file.other_lines, out);
  });
}

// The host file is rewritten from the other sections as they are at write
// time, not as they were read: it is never compared with the version read.
int sys_passwd_read(hfile& file) {
  repo& r = *file.owner;
  const auto& section = r.where.host_section;
  if (!section) return -1;
  // Read only as the run found it before its locks: one made since is not
  // locked, one that became readable since neither.
  if (r.host_file != host_file_state::readable) {
    if (r.host_file == host_file_state::unreadable) {
      errno = EACCES;
      report_error(file.path);
    }
    return -1;
  }
  auto content = read_input(file);
  if (!content) return -1;
  auto source = r.users.keep(std::move(content->text));
  if (!source) return -1;
  bool found = false;
  int result = read_host_section(r.users, *source, *section, found);
  r.host_section_missing = !found;
  return result;
}

int sys_passwd_write(const hfile& file, write_batch& batch) {
  const repo& r = *file.owner;
  const auto& section = r.where.host_section;
  if (!section) return -1;
  // The other sections as they are now: the file is read again.
  auto content = read_input(file);
  if (!content) return -1;
  // The new version is written beside the host file from the start: it is
  // never reopened by name from a shared directory, and putting it in place
  // is a rename within the host file's own file system.
  auto out = replacement::create(file.dir, file.name, true, std::nullopt);
  if (!out) return -1;
  if (!write_host_file(view_of(content->text), *section, r.users, out->out())) {
    std::fprintf(stderr, "%s: a section for %s is added\n", printable(file.path).c_str(),
                 printable(*section).c_str());
  }
  return batch.add(std::move(*out), move_failure);
}

}  // namespace rk
