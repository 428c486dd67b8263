// A directory held open, the names of the tool's temporary files in it, and
// the path helpers every part uses.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

namespace rk {

// A directory held open: files are made, renamed and synced in it by
// descriptor, so a directory swapped for a link after it was opened changes
// nothing.
class directory {
 public:
  directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  directory(const directory&) = delete;
  directory& operator=(const directory&) = delete;
  ~directory();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string path_of(std::string_view name) const;

 private:
  int fd_;
  std::string path_;
};

// What the name of a checkout's work directory in the temporary directory
// begins with (six more letters or digits follow).
inline constexpr std::string_view checkout_prefix = ".rk_tmp";

// Whether name is one the tool gives its temporary files: ".rk_tm" and six
// letters or digits.
bool is_temp_name(std::string_view name);

// A fresh temporary name (".rk_tm" and six random letters or digits).
std::string temp_name();

// make(name) tries one fresh temporary name; retried while the name is taken:
// the name made, or empty (errno set).
template <typename Maker>
std::string with_fresh_name(Maker make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_name();
    if (make(name) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

// Syncs dir's entries: 0, or -1 (reported). Some file systems cannot sync a
// directory (EINVAL); a rename stands there all the same.
int sync_directory(const directory& dir);

// The process's working directory, or "." when it cannot be told.
std::string current_directory();

// The directory part of path ("." for a bare name), and its last part.
std::string directory_of(const std::string& path);
std::string base_name(const std::string& path);

}  // namespace rk
