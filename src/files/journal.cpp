/*
 * Turns a batch's journal entries into text and back, and writes or reads that text as a file in a
 * directory. journal_text escapes each path and always writes the "2" line and a device-inode line
 * for each entry. journal_entries undoes the escapes and accepts both the three-line layout and
 * the older two-line one. read_journal checks the owner, and checks that the file it read is the
 * one it first looked at.
 */
#include "files/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/readable_text.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/replacement.h"

namespace rk {

std::string journal_text(const std::vector<journal_entry>& entries) {
  std::string text;
  auto put = [&text](const std::string& path) {
    // A backslash becomes two backslashes and a newline becomes a backslash followed by n, so no
    // path can break its line.
    for (char c : path) text += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    text += '\n';
  };
  text += "2\n";
  for (const journal_entry& entry : entries) {
    put(entry.target);
    put(entry.backup);
    const auto replaced = entry.replaced.value_or(journal_entry::version{});
    put(std::to_string(replaced.device) + " " + std::to_string(replaced.inode));
  }
  return text;
}

std::vector<journal_entry> journal_entries(std::string_view text) {
  std::vector<std::string> paths;
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a line ended by a newline is kept. Text after the last newline is never pushed.
    if (text[i] == '\n') {
      paths.push_back(std::move(path));
      path.clear();
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      path += text[++i] == 'n' ? '\n' : text[i];
    } else {
      path += text[i];
    }
  }
  std::vector<journal_entry> entries;
  if (!paths.empty() && paths[0] == "2") {
    for (std::size_t i = 1; i + 2 < paths.size(); i += 3) {
      journal_entry::version replaced;
      if (std::sscanf(paths[i + 2].c_str(), "%llu %llu", &replaced.device, &replaced.inode) != 2) {
        // A version line that does not parse ends the list, dropping that entry and every one
        // after it.
        break;
      }
      // "0 0" stands for an entry of a journal that had no versions.
      std::optional<journal_entry::version> known;
      if (replaced != journal_entry::version{}) known = replaced;
      entries.push_back(journal_entry{std::move(paths[i]), std::move(paths[i + 1]), known});
    }
    return entries;
  }
  for (std::size_t i = 0; i + 1 < paths.size(); i += 2) {
    entries.push_back(journal_entry{std::move(paths[i]), std::move(paths[i + 1]), std::nullopt});
  }
  return entries;
}

int write_journal(const std::shared_ptr<directory>& dir, const std::string& name,
                  const std::vector<journal_entry>& entries) {
  auto file = replacement::create(dir, name, false, std::nullopt);
  if (!file) return -1;
  file->out().put(journal_text(entries));
  // The file is finished and synced before commit, in that order. Only a failed commit is reported
  // here.
  if (file->finish() != 0 || file->sync() != 0) return -1;
  if (file->commit() != 0) {
    report_error(dir->path_of(name));
    return -1;
  }
  return 0;
}

std::optional<std::vector<journal_entry>> read_journal(const std::shared_ptr<directory>& dir,
                                                       const std::string& name) {
  struct stat st {};
  if (disk().stat_at(dir->fd(), name.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != geteuid() || !(S_ISLNK(st.st_mode) || S_ISREG(st.st_mode))) {
    errno = EPERM;
    return std::nullopt;
  }
  // What is read must be the journal looked at: another user's put in its
  // place meanwhile could name any file.
  struct stat read {};
  std::string text;
  if (S_ISLNK(st.st_mode)) {
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    ssize_t got = disk().read_link_at(dir->fd(), name.c_str(), text.data(), text.size());
    // The stat_at after the read gives the version compared below. A link replaced between the two
    // looks differs in inode, size or times.
    if (got < 0 || disk().stat_at(dir->fd(), name.c_str(), &read) != 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
  } else {
    auto file = read_file(dir, name);
    if (!file) return std::nullopt;
    read = file->status;
    text = view_of(file->text);
  }
  if (!same_version(st, read, true)) {
    errno = EPERM;
    return std::nullopt;
  }
  return journal_entries(text);
}

}  // namespace rk
