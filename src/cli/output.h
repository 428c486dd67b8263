// Checks on what the tool prints.
#pragma once

namespace rk {

// Sends standard output through a writer that keeps the error of the first
// write that fails, for finish_output to report.
void keep_output_errors();

// Flushes standard output: status, or 1 (reported) when what was printed
// could not all be written.
int finish_output(int status);

}  // namespace rk
