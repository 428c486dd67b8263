// Which revision of a file CVS last committed, to tell what a commit that
// did not finish has done.
#include <fcntl.h>

#include <string_view>

#include "cvs/cvs.h"
#include "files/file_system.h"
#include "files/file_text.h"
#include "files/line_reader.h"

namespace rk {
namespace {

// The head revision an RCS file names on its first line: "head\t1.2;".
std::optional<std::string> rcs_head(const directory& cvsroot, const std::string& name) {
  int fd = disk().open_at(cvsroot.fd(), (name + ",v").c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  char start[256];
  ssize_t got = disk().read(fd, start, sizeof start);
  disk().close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view text(start, static_cast<std::size_t>(got));
  if (!text.starts_with("head")) return std::nullopt;
  text.remove_prefix(4);
  auto from = text.find_first_not_of(" \t\n");
  auto to = text.find(';');
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) {
    return std::nullopt;
  }
  return std::string(text.substr(from, to - from));
}

// The revision the checkout's CVS/Entries records: "/name/1.2/...".
std::optional<std::string> entries_revision(const std::shared_ptr<directory>& checkout,
                                            const std::string& name) {
  auto entries = read_file(checkout, "CVS/Entries");
  if (!entries) return std::nullopt;
  line_reader lines(view_of(entries->text));
  std::string_view line;
  const std::string start = "/" + name + "/";
  while (lines.next(line)) {
    if (!line.starts_with(start)) continue;
    line.remove_prefix(start.size());
    return std::string(line.substr(0, line.find('/')));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> committed_revision(const std::shared_ptr<directory>& repo_cvsroot,
                                              const std::shared_ptr<directory>& checkout,
                                              const std::string& name) {
  if (repo_cvsroot) return rcs_head(*repo_cvsroot, name);
  return checkout ? entries_revision(checkout, name) : std::nullopt;
}

}  // namespace rk
