/*
 * Reads the names CVSROOT/checkoutlist lists, then uses them to decide whether a change to a file
 * of CVSROOT would last, printing to standard error how to set the repository up when it would
 * not. checkoutlist_names gives the list that change_would_last takes as listed, and both match
 * names exactly. checkout_has_passwd separately checks that a checkout brought a passwd file.
 */
#include "cvs/kept_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "base/readable_text.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/line_reader.h"
#include "formats/formats.h"

namespace rk {
namespace {

// Any entry that stat_at can stat counts, whatever its type; a failure for any reason reads as
// absent.
bool exists(const directory& dir, const std::string& name) {
  struct stat st {};
  return disk().stat_at(dir.fd(), name.c_str(), &st) == 0;
}

// The text up to the first whitespace character, or the whole record when it has none:
// "passwd\tusers" gives "passwd".
std::string_view first_word(std::string_view line) {
  auto end = line.find_first_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? line : line.substr(0, end);
}

// Exact, case-sensitive comparison, so "Passwd" does not match "passwd".
bool is_listed(const std::vector<std::string>& listed, std::string_view name) {
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

}  // namespace

std::vector<std::string> checkoutlist_names(const std::shared_ptr<directory>& cvsroot) {
  std::vector<std::string> names;
  // A null cvsroot and an unreadable or missing checkoutlist both give an empty list, which
  // change_would_last then treats as listing nothing.
  auto content = cvsroot ? read_file(cvsroot, "checkoutlist") : std::nullopt;
  if (!content) return names;
  line_reader lines(view_of(content->text));
  std::string_view record;
  while (next_record(lines, record)) names.emplace_back(first_word(record));
  return names;
}

bool change_would_last(const directory& cvsroot, const std::string& name, const std::string& path,
                       std::string_view location, bool through_checkout,
                       const std::vector<std::string>& listed) {
  if (through_checkout) {
    // A commit changes the ,v file, but CVS rebuilds the file the server
    // reads only when checkoutlist lists it.
    if (is_listed(listed, name)) return true;
    std::fprintf(stderr,
                 "CVSROOT/%s of %s is not listed in CVSROOT/checkoutlist, so a commit would "
                 "never reach the %s the server reads: list it there\n",
                 printable(name).c_str(), printable(location).c_str(), printable(name).c_str());
    return false;
  }
  // Without a checkout, a change to a file that CVS rebuilds from its ,v
  // file is undone at the next commit of anything in CVSROOT.
  if (!exists(cvsroot, name + ",v") || !is_listed(listed, name)) return true;
  std::fprintf(stderr,
               "%s is rebuilt by CVS from %s,v (CVSROOT/checkoutlist lists it): a change made "
               "here would be undone at the next commit in CVSROOT; use -c\n",
               printable(path).c_str(), printable(path).c_str());
  return false;
}

bool checkout_has_passwd(const directory* cvsroot, std::string_view location, bool changing) {
  // A null cvsroot is reported the same way as a checkout without passwd.
  if (cvsroot && exists(*cvsroot, "passwd")) return true;
  std::fprintf(stderr,
               "The CVSROOT module of %s has no passwd file, so %s: copy the live "
               "CVSROOT/passwd into a checkout of CVSROOT, add it (cvs add passwd; cvs commit) "
               "and list it in CVSROOT/checkoutlist\n",
               printable(location).c_str(),
               changing ? "a commit could not carry a change"
                        : "the users of the live CVSROOT/passwd are not shown");
  return false;
}

}  // namespace rk
