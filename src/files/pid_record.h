// A process id kept in a file: who holds a lock, which run a checkout
// belongs to.
#pragma once

#include <optional>

namespace rk {

// Writes this process's id as the whole of fd's file.
void record_pid(int fd);
// The process id fd's file names, or nothing when it names none.
std::optional<long> recorded_pid(int fd);

}  // namespace rk
