/*
 * Resolves a path to an absolute one part by part, following each symbolic link by hand: a link is
 * followed only when it belongs to the effective user or to the owner of its target, and at most
 * 40 links in all.
 */
#include "repodb/readable_text.h"
#include "repodb/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <vector>

#include "repodb/replacement.h"

namespace rk {
namespace {

constexpr int max_links = 40;

// Splits on slashes and drops empty parts, so "/a//b/" gives a and b, while an empty path or "/"
// gives none.
std::deque<std::string> parts_of(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  // Grows the buffer while getcwd reports it too small; any other failure makes the root the
  // starting point.
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool may_follow(const std::string& link, const struct stat& link_status) {
  struct stat target {};
  if (link_status.st_uid == geteuid()) return true;
  // stat follows the whole chain, so it is the final target's owner that must match the link's.
  if (stat(link.c_str(), &target) == 0 && target.st_uid == link_status.st_uid) return true;
  std::fprintf(stderr,
               "%s: not following a symbolic link that belongs to neither this user nor the "
               "owner of what it points to\n",
               printable(link).c_str());
  return false;
}

std::string link_text(const std::string& link, const struct stat& st) {
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  // readlink writes no terminating zero; the length it returns sizes the text, and a failed read
  // leaves it empty.
  ssize_t got = readlink(link.c_str(), text.data(), text.size());
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

}  // namespace

std::optional<std::string> trusted_target(const std::string& path) {
  std::deque<std::string> todo = parts_of(path);
  // done holds the resolved prefix without a trailing slash, the root being the empty string, so
  // each part is added as "/" + part; a working directory of "/" is emptied for the same reason.
  std::string done = path.starts_with('/') ? "" : current_directory();
  if (done == "/") done.clear();
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // A ".." drops the last resolved part by text: "/a/b" becomes "/a", "/a" becomes the root,
      // and the root stays as it is.
      done = done.substr(0, done.rfind('/') == std::string::npos ? 0 : done.rfind('/'));
      continue;
    }
    std::string candidate = done + "/" + part;
    struct stat st {};
    // What does not exist (yet) is for the caller to find out.
    if (lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = std::move(candidate);
      continue;
    }
    // The count is raised before the check, so the 41st link fails with ELOOP reported here; a
    // refused owner is reported by may_follow.
    if (++links > max_links || !may_follow(candidate, st)) {
      if (links > max_links) {
        errno = ELOOP;
        report_error(candidate);
      }
      return std::nullopt;
    }
    std::string text = link_text(candidate, st);
    auto more = parts_of(text);
    // The target's parts are resolved before the rest of the path, and a relative target starts
    // from the link's directory, already in done: "/x/l" pointing to "../y", with "z" left,
    // resolves through the root and "/y" to "/y/z".
    todo.insert(todo.begin(), more.begin(), more.end());
    if (text.starts_with('/')) done.clear();
  }
  return done.empty() ? "/" : done;
}

}  // namespace rk
