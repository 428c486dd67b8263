/*
 * Resolves paths one part at a time, opening each directory from the held descriptor of the one
 * before. A symbolic link on the way is followed by walking its text from the directory that holds
 * it, in an inner walker that shares the link count, capped at max_links. A link is followed only
 * when it belongs to the effective user or to the owner of its target. walk_to resolves every part
 * but the last, which it hands back as a name; open_walked_dir opens every part and may show each
 * step to a watch.
 */
#include "files/trusted_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "base/readable_text.h"

namespace rk {
namespace {

constexpr int max_links = 40;

// Empty parts are dropped: "/a//b" splits as "" (skipped), "a", "" (skipped), "b". A bare "/"
// gives no parts. The loop runs to at == size, so a final part with no slash after it is kept.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::shared_ptr<directory> held(int fd, std::string path) {
  // A failed open gives a null directory, which every caller treats as failure.
  if (fd < 0) return nullptr;
  return std::make_shared<directory>(fd, std::move(path));
}

std::string parent_of(const std::string& path) {
  std::string parent = directory_of(path);
  // An empty parent stands for the root.
  return parent.empty() ? "/" : parent;
}

// Every failure but a missing name is reported where it happens; a missing
// one is for the caller to name.
void report_unless_missing(const std::string& path) {
  if (errno != ENOENT) report_error(path);
}

class walker {
 public:
  explicit walker(std::shared_ptr<directory> from, step_watch watch = nullptr)
      : from_(std::move(from)), watch_(std::move(watch)) {}

  // The directory path names: every part a directory.
  std::shared_ptr<directory> whole(std::string_view path) {
    auto at = start(path);
    for (const std::string& part : parts_of(path)) {
      // A failed step ends the walk at the next part. A failure on the last part is returned by
      // the line below.
      if (!at) return nullptr;
      at = step(at, part);
    }
    return at;
  }

  std::optional<held_name> to(std::string_view path) {
    auto parts = parts_of(path);
    auto at = start(path);
    // A path with no parts names the start directory itself, as ".".
    if (parts.empty()) return at ? std::optional<held_name>(held_name{at, "."}) : std::nullopt;
    for (std::size_t i = 0; at && i + 1 < parts.size(); ++i) at = step(at, parts[i]);
    if (!at) return std::nullopt;
    const std::string& last = parts.back();
    // A trailing "." or ".." is opened as a directory, so the name handed back is never one of
    // them.
    if (last == "." || last == "..") {
      at = step(at, last);
      return at ? std::optional<held_name>(held_name{at, "."}) : std::nullopt;
    }
    struct stat link {};
    if (disk().stat_at(at->fd(), last.c_str(), &link) != 0) {
      if (errno != ENOENT) {
        report_error(at->path_of(last));
        return std::nullopt;
      }
      // A missing last part is not an error: the name is handed back for the caller to create.
      return held_name{at, last};
    }
    if (!S_ISLNK(link.st_mode)) return held_name{at, last};
    auto text = link_text(*at, last, link);
    if (!text) return std::nullopt;
    // The link text is resolved from the link's own directory. Its count is carried over and back,
    // so links that lead to links still reach the cap.
    walker inner(at);
    inner.links_ = links_;
    auto target = inner.to(*text);
    links_ = inner.links_;
    if (!target) return std::nullopt;
    struct stat pointed {};
    bool target_owned = disk().stat_at(target->dir->fd(), target->name.c_str(), &pointed) == 0 &&
                        pointed.st_uid == link.st_uid;
    if (!may_follow(at->path_of(last), link, target_owned)) return std::nullopt;
    return target;
  }

 private:
  std::shared_ptr<directory> start(std::string_view path) {
    if (path.starts_with('/')) {
      auto root = held(disk().open_dir("/"), "/");
      if (!root) report_error("/");
      return root;
    }
    if (from_) return from_;
    // A relative path with no from starts at the working directory.
    auto here = held(disk().open_dir("."), current_directory());
    if (!here) report_error(".");
    return here;
  }

  std::shared_ptr<directory> step(const std::shared_ptr<directory>& at, const std::string& part) {
    if (part == ".") return at;
    if (part == "..") {
      // ".." is opened from the held descriptor; only its displayed path is worked out from text.
      auto up = held(disk().open_at(at->fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0),
                     parent_of(at->path()));
      if (!up) report_error(at->path_of(".."));
      return up;
    }
    std::string path = at->path_of(part);
    struct stat st {};
    if (disk().stat_at(at->fd(), part.c_str(), &st) != 0) {
      report_unless_missing(path);
      return nullptr;
    }
    if (watch_) {
      struct stat parent {};
      if (disk().fstat(at->fd(), &parent) != 0) {
        report_error(at->path());
        return nullptr;
      }
      // The watch sees every entry, links included, before anything is followed.
      watch_(*at, parent, st);
    }
    if (S_ISLNK(st.st_mode)) {
      auto text = link_text(*at, part, st);
      if (!text) return nullptr;
      walker inner(at, watch_);
      inner.links_ = links_;
      auto target = inner.whole(*text);
      links_ = inner.links_;
      struct stat pointed {};
      if (!target) return nullptr;
      // The owner check is made only after the whole target has been opened.
      bool target_owned = disk().fstat(target->fd(), &pointed) == 0 && pointed.st_uid == st.st_uid;
      return may_follow(path, st, target_owned) ? target : nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      report_error(path);
      return nullptr;
    }
    // Swapped for a link since the look above, it is not opened at all.
    auto next = held(
        disk().open_at(at->fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0),
        path);
    if (!next) report_error(path);
    return next;
  }

  std::optional<std::string> link_text(const directory& at, const std::string& name,
                                       const struct stat& st) {
    // Counted over the whole walk: the 41st link is refused with ELOOP.
    if (++links_ > max_links) {
      errno = ELOOP;
      report_error(at.path_of(name));
      return std::nullopt;
    }
    // One byte more than the size looked at: for st_size 5 the buffer holds 6, so a read of 6
    // means the link grew after the look.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t got = disk().read_link_at(at.fd(), name.c_str(), text.data(), text.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= text.size()) {
      // Changed since the look, or empty: nothing to follow.
      if (got >= 0) errno = EINVAL;
      report_error(at.path_of(name));
      return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(got));
    return text;
  }

  static bool may_follow(const std::string& link_path, const struct stat& link,
                         bool target_owned_alike) {
    // Otherwise the link is refused with EPERM, after a message naming it.
    if (link.st_uid == geteuid() || target_owned_alike) return true;
    std::fprintf(stderr,
                 "%s: not following a symbolic link that belongs to neither this user nor the "
                 "owner of what it points to\n",
                 printable(link_path).c_str());
    errno = EPERM;
    return false;
  }

  std::shared_ptr<directory> from_;
  step_watch watch_;
  int links_ = 0;
};

}  // namespace

std::optional<held_name> walk_to(const std::string& path, const std::shared_ptr<directory>& from) {
  return walker(from).to(path);
}

std::shared_ptr<directory> open_walked_dir(const std::string& path, step_watch watch) {
  return walker(nullptr, std::move(watch)).whole(path);
}

}  // namespace rk
