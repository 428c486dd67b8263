// Real servers on loopback for the tests: CVS's pserver and an sshd.
#pragma once

#include <sys/types.h>

#include <string>

#include "harness.h"

namespace rk_test {

int free_loopback_port();

// "cvs pserver" behind socat on a loopback port, stopped by its process id.
class pserver {
 public:
  pserver(const std::string& repo, int port);
  ~pserver();
  pserver(const pserver&) = delete;
  pserver& operator=(const pserver&) = delete;

 private:
  pid_t pid_;
};

// An sshd on a loopback port that lets root in with a key made for it.
// rsh() is a program to give CVS as CVS_RSH: ssh with that key and port.
class sshd {
 public:
  explicit sshd(const scratch_dir& dir);
  ~sshd();
  sshd(const sshd&) = delete;
  sshd& operator=(const sshd&) = delete;

  static bool available();
  const std::string& rsh() const { return rsh_; }

 private:
  pid_t pid_ = -1;
  std::string rsh_;
};

}  // namespace rk_test
