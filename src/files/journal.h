// The text of a write-back's journal: for each file being replaced, its
// path and its backup's, a line each, '\\' and line breaks escaped, and the
// device and inode of the version it replaces (the backup's), so that a
// recovery that finds the backup gone can tell whether the file is back to
// that version. The write-back writes it before its first rename; the next
// run reads it back. A journal of an earlier version, without the line
// "2" first, lists paths alone; carried into a journal of this one, such an
// entry's version is "0 0", which no file has.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

class directory;

struct journal_entry {
  std::string target;
  std::string backup;
  struct version {
    unsigned long long device = 0, inode = 0;
    bool operator==(const version&) const = default;
  };
  std::optional<version> replaced;
  bool operator==(const journal_entry&) const = default;
};

std::string journal_text(const std::vector<journal_entry>& entries);
// Writes the journal of entries as name in dir, before the batch's first
// rename: a file, synced before it is named (on disk with its directory's
// sync). 0, or -1 (reported).
int write_journal(const std::shared_ptr<directory>& dir, const std::string& name,
                  const std::vector<journal_entry>& entries);

// The entries of the journal name in dir, or nothing (errno set; ENOENT
// when there is none). The previous release wrote a short journal as a
// symbolic link's text: that form is read too, for a run it left stopped.
// Only a journal of this user's counts: another user could write one that
// names any file.
std::optional<std::vector<journal_entry>> read_journal(const std::shared_ptr<directory>& dir,
                                                       const std::string& name);

// The entries of a text made by journal_text; a last line cut short, or a
// path without its backup, is dropped.
std::vector<journal_entry> journal_entries(std::string_view text);

}  // namespace rk
