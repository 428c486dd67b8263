// The line of the last question on standard output: a question answered
// from a pipe or a file leaves it open (the answer is not shown), and another
// program that prints there (CVS at its commit) must start a line of its own.
#pragma once

namespace rk {

// Notes that a question was just asked; open: its answer does not end the
// line on screen.
void note_question_line(bool open);

// Ends the line of the last question where its answer did not.
void end_open_question_line();

}  // namespace rk
