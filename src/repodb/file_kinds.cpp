#include "repodb/file_kinds.h"

#include <cstdio>
#include <string>

#include "base/fixed_paths.h"
#include "base/readable_text.h"
#include "files/write_batch.h"
#include "formats/formats.h"
#include "formats/record_reader.h"
#include "repodb/database.h"
#include "repodb/repo.h"

namespace rk {
namespace {

const std::string move_failure = std::string("Error renaming our temp file to") +
                                 fixed_paths::sys_passwd +
                                 "\nso changes will _not_ be saved (we'll remove the temp "
                                 "file\nof course. Error was: ";

// Reads the file whole into a text the user list keeps, whose lines can be
// copied as they stand when the file is written back.
bool keep_content(hfile& file) {
  auto content = read_input(file);
  if (!content) return false;
  file.read_as = content->status;
  file.source = file.owner->users.keep(std::move(content->text));
  return file.source.has_value();
}

// A new version of the file, beside it, made by write, and staged.
template <typename Writer>
int stage_new_version(const hfile& file, write_batch& batch, bool holds_passwords, Writer write) {
  auto out = replacement::create(file.dir, file.name, holds_passwords, file.read_as);
  if (!out) return -1;
  write(out->out());
  return stage(batch, std::move(*out));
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

int passwd_read(hfile& file) {
  if (!keep_content(file) || !users_fit_in_memory(file)) return -1;
  return read_passwd(file.owner->users, *file.source);
}

int passwd_write(const hfile& file, write_batch& batch) {
  return stage_new_version(file, batch, true, [&file](text_writer& out) {
    write_passwd(file.owner->users, file.source, out);
  });
}

int users_read(hfile& file) {
  return keep_content(file) ? read_users(file.owner->users, *file.source, file.other_lines) : -1;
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
  return stage(batch, std::move(*out), move_failure);
}

}  // namespace rk
