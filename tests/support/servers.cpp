/*
 * Starts real servers on loopback for the tests and stops them again. Each server is forked into
 * its own session, so stop can signal its whole process group, and each constructor returns only
 * once wait_until_listening has connected to the server's port. sshd writes keys, an
 * authorized_keys file and a config into a scratch directory before starting the daemon, and
 * writes the rsh wrapper afterwards; free_loopback_port picks the port it listens on.
 */
#include "servers.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace rk_test {
namespace {

constexpr const char* sshd_program = "/usr/sbin/sshd";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Polls by connecting, up to 500 tries 10 ms apart (about five seconds of sleeping), then throws.
// Each try uses a fresh socket, which is closed whether or not the connect succeeded.
void wait_until_listening(int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the server never listened");
}

// The child called setsid, so its pid is also its process group id: kill(-pid) reaches the
// processes it forked, such as socat's per-connection children, the second kill reaches the
// process itself, and waitpid reaps it.
void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// Binding port 0 makes the kernel choose a free port, which getsockname reads back; the socket is
// closed before returning, so nothing holds the port once the caller gets it.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

pserver::pserver(const std::string& repo, int port) {
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    std::string serve = "EXEC:cvs -f --allow-root=" + repo + " pserver";
    // socat's fork option runs a new cvs pserver for each accepted connection; if exec fails, the
    // child exits with 127.
    execlp("socat", "socat", listen.c_str(), serve.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  wait_until_listening(port);
}

pserver::~pserver() { stop(pid_); }

// Both running as root and an executable sshd are required.
bool sshd::available() { return geteuid() == 0 && access(sshd_program, X_OK) == 0; }

sshd::sshd(const scratch_dir& dir) {
  const std::string keys = dir / "ssh";
  mkdir(keys.c_str(), 0700);
  // The empty -N passphrase lets ssh use the keys under BatchMode without asking for anything.
  for (const char* key : {"host_key", "client_key"}) {
    if (run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key}).status != 0) {
      throw std::runtime_error("ssh-keygen failed");
    }
  }
  write_file(keys + "/authorized_keys", read_file(keys + "/client_key.pub"));
  const int port = free_loopback_port();
  write_file(keys + "/sshd_config",
             "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + keys +
                 "/host_key\nAuthorizedKeysFile " + keys +
                 "/authorized_keys\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\nStrictModes no\nUsePAM no\nPidFile none\n");
  // Where sshd drops its privileges; a machine that never started it lacks it.
  mkdir("/run/sshd", 0755);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    // -D keeps sshd in the foreground, so pid_ is the daemon itself and stop can wait for it; -E
    // sends its log to a file in the key directory.
    execl(sshd_program, sshd_program, "-D", "-E", (keys + "/log").c_str(), "-f",
          (keys + "/sshd_config").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  wait_until_listening(port);
  rsh_ = keys + "/rsh";
  // "$@" passes on the host and command that CVS gives to its CVS_RSH program.
  write_file(rsh_, "#!/bin/sh\nexec ssh -F /dev/null -p " + std::to_string(port) + " -i " + keys +
                       "/client_key -o BatchMode=yes -o StrictHostKeyChecking=no"
                       " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR \"$@\"\n");
  chmod(rsh_.c_str(), 0755);
}

sshd::~sshd() { stop(pid_); }

}  // namespace rk_test
