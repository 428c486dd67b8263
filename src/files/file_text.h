// A file read whole into a buffer of the tool's own: what another program
// does to the file afterwards cannot change what the run read.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "files/directory.h"
#include "files/file_bytes.h"

namespace rk {

// The largest file the tool reads; a larger one is refused, as is a file
// with holes in it, so that memory and time follow what a file really holds.
inline constexpr off_t max_file_size = off_t{1} << 30;

struct file_text {
  file_bytes text;
  // The version read: its device, inode, size and times.
  struct stat status;
};

// The whole of the regular file name in dir: the one way every input is
// read. A link on the way is followed only as the walk allows
// (trusted_path.h), no device or FIFO is opened for real, and the file is
// read whole. Nothing when it cannot be read: reported, naming shown_as
// (else the path walked to), but for a missing file, which is errno ENOENT
// for every caller, and said by the one that needs the file.
std::optional<file_text> read_file(const std::shared_ptr<directory>& dir, const std::string& name,
                                   const std::optional<std::string>& shown_as = std::nullopt);

// Whether two looks at a file saw the same version of it: the same device,
// inode, size, modification time and (with_ctime) change time.
bool same_version(const struct stat& a, const struct stat& b, bool with_ctime);

}  // namespace rk
