#include "cli/output.h"

#include <unistd.h>

#if __has_include(<bsd/stdio.h>)
#include <bsd/stdio.h>
#endif
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/signal_cleanup.h"

namespace rk {
namespace {

// stdio keeps only that a write failed, and a later call may change errno
// before the failure is reported: the error of the first one is kept here.
int first_write_error = 0;

int write_standard_output(void*, const char* data, int size) {
  ssize_t written = 0;
  // A signal that ends the run ends a write that waits too (a full pipe
  // nobody reads): the run then ends by it.
  do {
    written = write(STDOUT_FILENO, data, static_cast<std::size_t>(size));
  } while (written < 0 && errno == EINTR && !interrupting_signal());
  if (written < 0 && first_write_error == 0) first_write_error = errno;
  return static_cast<int>(written);
}

FILE* standard_output = nullptr;

// At the end the stream is closed, as any the run opened: what it still
// holds is written, and nothing it allocated is left over.
void close_standard_output() {
  FILE* out = stdout;
  stdout = standard_output;
  std::fclose(out);
}

}  // namespace

void keep_output_errors() {
  FILE* out = funopen(nullptr, nullptr, write_standard_output, nullptr, nullptr);
  if (!out) return;
  // Buffered as stdio buffers standard output: by the line on a terminal.
  std::setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  standard_output = stdout;
  stdout = out;
  std::atexit(close_standard_output);
}

int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (first_write_error != 0) errno = first_write_error;
    std::perror("standard output");
    return 1;
  }
  return status;
}

}  // namespace rk
