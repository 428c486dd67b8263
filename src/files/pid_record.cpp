/*
 * Writes this process's id as decimal text with a newline at the start of a lock file, and reads
 * it back.
 */
#include "files/pid_record.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "files/file_system.h"

namespace rk {

void record_pid(int fd) {
  std::string pid = std::to_string(getpid()) + "\n";
  if (disk().truncate(fd, 0) == 0) disk().write_at(fd, pid.data(), pid.size(), 0);
}

std::optional<long> recorded_pid(int fd) {
  char text[32] = {};
  ssize_t got = disk().read_at(fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  // Only a positive number ended by a newline counts, so an empty or half-written record gives
  // nothing.
  if (pid <= 0 || *end != '\n') return std::nullopt;
  return pid;
}

}  // namespace rk
