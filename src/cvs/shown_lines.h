// One of CVS's output streams, read from its pipe and shown line by line
// with its control characters escaped, so that a server's escape sequences
// never reach the terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace rk {

class shown_lines {
 public:
  // Shows what comes through fd (which it closes) on to.
  shown_lines(int fd, std::FILE* to) : fd_(fd), to_(to) {}
  shown_lines(const shown_lines&) = delete;
  shown_lines& operator=(const shown_lines&) = delete;
  ~shown_lines();

  // The stream's descriptor, -1 once it has ended.
  int fd() const { return fd_; }
  // Reads what is there: false at the end of the stream.
  bool read_some();
  // What is left once CVS has ended: a helper it left running that still
  // holds the stream is not waited for, nor read without end.
  void drain();

 private:
  bool ready() const;
  void show(std::string_view line);
  void finish();

  static constexpr std::size_t longest_line = 1 << 16;
  int fd_;
  std::FILE* to_;
  std::string pending_;
};

}  // namespace rk
