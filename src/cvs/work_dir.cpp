// The checkout's temporary work directory: made, recorded for the run it
// belongs to, and removed by the next run when a signal ended that one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "cvs/cvs.h"
#include "base/fixed_paths.h"
#include "base/signal_cleanup.h"
#include "files/directory.h"
#include "files/file_system.h"
#include "files/pid_record.h"

namespace rk {
namespace {

// In a checkout, the process id of the run it belongs to. CVS ignores names
// that begin with ".#".
constexpr const char* owner_record = ".#rosterkeep.pid";

void record_owner(const std::string& dir) {
  int dir_fd = disk().open_dir(dir.c_str());
  if (dir_fd < 0) return;
  int fd = disk().open_at(dir_fd, owner_record, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  disk().close(dir_fd);
  if (fd < 0) return;
  record_pid(fd);
  disk().close(fd);
}

// Whether the checkout in dir_fd belongs to a run of this user's that has
// ended. Its record says so, and only a record this user wrote counts: a
// root run gives the checkout to the repository's owner, who could write
// one of their own.
bool owner_has_ended(int dir_fd) {
  int fd = disk().open_at(dir_fd, owner_record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat record {};
  std::optional<long> pid;
  if (disk().fstat(fd, &record) == 0 && S_ISREG(record.st_mode) && record.st_uid == geteuid()) {
    pid = recorded_pid(fd);
  }
  disk().close(fd);
  return pid && kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void remove_stopped_checkouts() {
  int temp_fd = disk().open_at(AT_FDCWD, fixed_paths::temp_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (temp_fd < 0) return;
  disk().list_dir(temp_fd, [temp_fd](const char* entry) {
    std::string_view name = entry;
    if (!name.starts_with(checkout_prefix) || name.size() != checkout_prefix.size() + 6) return 0;
    struct stat st {};
    // Root's checkouts belong to the repositories' owners while they run.
    if (disk().stat_at(temp_fd, entry, &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != geteuid() && geteuid() != 0)) {
      return 0;
    }
    int dir_fd = disk().open_at(temp_fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (dir_fd < 0) return 0;
    bool stale = owner_has_ended(dir_fd);
    disk().close(dir_fd);
    if (stale) remove_tree(std::string(fixed_paths::temp_dir) + "/" + entry);
    return 0;
  });
  disk().close(temp_fd);
}

std::optional<std::string> make_temp_dir() {
  std::string path = std::string(fixed_paths::temp_dir) + "/" + std::string(checkout_prefix) + "XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  if (disk().make_temp_dir(name.data()) != 0) return std::nullopt;
  record_owner(name.data());
  return std::string(name.data());
}

void keep_checkout(const std::string& dir) {
  int fd = disk().open_dir(dir.c_str());
  if (fd < 0) return;
  disk().unlink_at(fd, owner_record);
  disk().close(fd);
}

int run_cvs_in(const std::string& dir, const std::string& location, const char* command,
               const char* argument, const cvs_options& options) {
  if (disk().change_dir(dir.c_str()) != 0) return -1;
  return run_cvs(location, command, argument, options);
}

}  // namespace rk
