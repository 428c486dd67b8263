// A run killed the moment the first file of its write-back (users) is
// replaced: what a crash, kill -9 or the OOM killer between the renames
// leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "files/file_system.h"

namespace rk_test {

class dying_disk : public rk::file_system {
 public:
  int rename_at(int from_dir, const char* from, int to_dir, const char* to) override {
    int result = rk::file_system::rename_at(from_dir, from, to_dir, to);
    if (result == 0 && std::string(to) == "users") raise(SIGKILL);
    return result;
  }
};

// Runs run in a child, given a dying disk to run through: the child must be
// killed between its renames.
inline void run_killed_between_the_renames(const std::function<void(rk::file_system&)>& run) {
  pid_t child = fork();
  if (child == 0) {
    dying_disk dying;
    run(dying);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace rk_test
