/*
 * Builds and splits paths as plain text, with no lookups on disk, and makes and recognises the
 * tool's temporary names: temp_name draws names that is_temp_name accepts. sync_directory and the
 * destructor act on the descriptor a directory holds.
 */
#include "files/directory.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/random_bytes.h"
#include "base/readable_text.h"
#include "files/file_system.h"

namespace rk {
namespace {

constexpr std::string_view temp_prefix = ".rk_tm";
constexpr char temp_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

// Six letters or digits drawn at random; a draw that would favour the first
// letters is drawn again. Without random bytes a count stands in: the name
// is still made with O_EXCL, only easier to guess.
std::string temp_name() {
  constexpr unsigned letters = sizeof temp_letters - 1;
  static unsigned stand_in = static_cast<unsigned>(getpid());
  std::string name(temp_prefix);
  while (name.size() < temp_prefix.size() + 6) {
    unsigned char byte = 0;
    if (random_bytes(&byte, 1) != 0) byte = static_cast<unsigned char>(stand_in++ % letters);
    // 256 / 62 * 62 is 248, so bytes 248 to 255 are dropped, and each of the 62 characters is left
    // four bytes out of 248.
    if (byte < 256 / letters * letters) name += temp_letters[byte % letters];
  }
  return name;
}

int sync_directory(const directory& dir) {
  if (disk().fsync(dir.fd()) == 0 || errno == EINVAL) return 0;
  report_error(dir.path());
  return -1;
}

directory::~directory() { disk().close(fd_); }

std::string directory::path_of(std::string_view name) const {
  // For the root, this gives "/name" rather than "//name".
  std::string path = path_ == "/" ? std::string() : path_;
  path += '/';
  path += name;
  return path;
}

bool is_temp_name(std::string_view name) {
  if (!name.starts_with(temp_prefix) || name.size() != temp_prefix.size() + 6) return false;
  for (char c : name.substr(temp_prefix.size())) {
    if (std::string_view(temp_letters).find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 keeps the root: "/a" gives "/", and "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace rk
