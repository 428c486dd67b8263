/*
 * Reads one of a child's output pipes in chunks, cuts the text into lines, escapes each with
 * printable and writes it to the given stream. The caller calls read_some whenever poll reports
 * the descriptor ready, then drain once the child has ended. finish shows any unfinished line,
 * flushes and closes the descriptor, after which fd() is -1, so the caller stops polling it.
 */
#include "cvs/shown_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/readable_text.h"

namespace rk {

shown_lines::~shown_lines() {
  if (fd_ >= 0) close(fd_);
}

bool shown_lines::read_some() {
  char buffer[4096];
  ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    finish();
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  // Each whole line is shown without its newline, and start moves past it: with pending "ab\ncd",
  // "ab" is shown and "cd" waits for the next read.
  for (auto end = pending_.find('\n'); end != std::string::npos;
       end = pending_.find('\n', start)) {
    show(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
  }
  pending_.erase(0, start);
  // A line without end (a server's, say) is shown in pieces, never kept
  // whole in memory.
  while (pending_.size() >= longest_line) {
    show(std::string_view(pending_).substr(0, longest_line));
    pending_.erase(0, longest_line);
  }
  std::fflush(to_);
  return true;
}

void shown_lines::drain() {
  if (fd_ < 0) return;
  fcntl(fd_, F_SETFL, O_NONBLOCK);
  for (int reads = 0; fd_ >= 0 && reads < 1024 && ready(); ++reads) read_some();
  finish();
}

bool shown_lines::ready() const {
  pollfd stream{fd_, POLLIN, 0};
  return poll(&stream, 1, 0) > 0;
}

void shown_lines::show(std::string_view line) {
  std::string text = printable(line);
  text += '\n';
  std::fputs(text.c_str(), to_);
}

void shown_lines::finish() {
  if (!pending_.empty()) show(pending_);
  pending_.clear();
  std::fflush(to_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace rk
