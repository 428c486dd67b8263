/*
 * Remembers whether the last question left its line open, so a later writer can end it first.
 */
#include "base/question_line.h"

#include <cstdio>

namespace rk {
namespace {

bool question_line_open = false;

}  // namespace

void note_question_line(bool open) { question_line_open = open; }

void end_open_question_line() {
  if (!question_line_open) return;
  question_line_open = false;
  std::putchar('\n');
}

}  // namespace rk
