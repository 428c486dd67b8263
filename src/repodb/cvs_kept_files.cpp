#include "repodb/cvs_kept_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "formats/formats.h"
#include "repodb/file_kinds.h"
#include "files/file_system.h"
#include "files/line_reader.h"
#include "base/readable_text.h"
#include "files/file_text.h"
#include "files/replacement.h"
#include "files/trusted_path.h"
#include "repodb/repo.h"

namespace rk {
namespace {

// Whether name is in the directory that holds the files read.
bool exists(const repo& r, const std::string& name) {
  struct stat st {};
  return r.files_dir && disk().stat_at(r.files_dir->fd(), name.c_str(), &st) == 0;
}

std::string_view first_word(std::string_view line) {
  auto end = line.find_first_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? line : line.substr(0, end);
}

bool is_listed(const std::vector<std::string>& listed, std::string_view name) {
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

std::string cvsroot_dir(const repo& r) { return r.workdir + "/CVSROOT"; }

bool is_in_cvsroot(const repo& r, const hfile& file) {
  return directory_of(file.path) == cvsroot_dir(r);
}

// Without a checkout, a change to a file that CVS rebuilds from its ,v file
// is undone at the next commit of anything in CVSROOT.
bool rebuilt_by_cvs(const repo& r, const hfile& file, const std::vector<std::string>& listed) {
  std::string name = base_name(file.path);
  if (!exists(r, name + ",v") || !is_listed(listed, name)) return false;
  std::fprintf(stderr,
               "%s is rebuilt by CVS from %s,v (CVSROOT/checkoutlist lists it): a change made "
               "here would be undone at the next commit in CVSROOT; use -c\n",
               printable(file.path).c_str(), printable(file.path).c_str());
  return true;
}

// With a checkout, a commit changes the ,v file, but CVS rebuilds the file
// the server reads only when checkoutlist lists it.
bool unreached_by_commit(const repo& r, const hfile& file, const std::vector<std::string>& listed) {
  std::string name = base_name(file.path);
  if (is_listed(listed, name)) return false;
  std::fprintf(stderr,
               "CVSROOT/%s of %s is not listed in CVSROOT/checkoutlist, so a commit would "
               "never reach the %s the server reads: list it there\n",
               printable(name).c_str(), printable(r.root).c_str(), printable(name).c_str());
  return true;
}

}  // namespace

std::vector<std::string> checkoutlist_names(const std::shared_ptr<directory>& cvsroot) {
  std::vector<std::string> names;
  // A repository without a checkoutlist lists nothing.
  auto content = cvsroot ? read_trusted(cvsroot, "checkoutlist") : std::nullopt;
  if (!content) return names;
  line_reader lines(view_of(content->text));
  std::string_view line;
  while (lines.next(line)) {
    auto trimmed = trim_line(line);
    if (trimmed && trimmed->front() != '#') names.emplace_back(first_word(*trimmed));
  }
  return names;
}

bool changes_would_last(const repo& r) {
  const auto listed = checkoutlist_names(r.files_dir);
  bool lasting = true;
  for (const hfile& file : r.files) {
    if (!is_in_cvsroot(r, file)) continue;
    if (r.use_cvs ? unreached_by_commit(r, file, listed) : rebuilt_by_cvs(r, file, listed)) {
      lasting = false;
    }
  }
  return lasting;
}

bool checkout_has_passwd(const repo& r) {
  if (exists(r, "passwd")) return true;
  std::fprintf(stderr,
               "The CVSROOT module of %s has no passwd file, so a commit could not carry a "
               "change: copy the live CVSROOT/passwd into a checkout of CVSROOT, add it "
               "(cvs add passwd; cvs commit) and list it in CVSROOT/checkoutlist\n",
               printable(r.root).c_str());
  return false;
}

}  // namespace rk
