// Practising at a terminal: the questions one by one, each answer read in
// its form (asked again when it is not), right or wrong told at once, and
// on a wrong one the frame of its step and the rule that decides it.
#pragma once

#include "problem.h"
#include "runner.h"

namespace fdquiz {

// The exit status: 0 when every answer was right, 1 when one was wrong or
// input ended before the last, 2 when the output could not be written.
int practise(const Problem& p, const Run& run);

// The verdicts on the answers of a file, one a line; the status as above.
int check_answers(const Problem& p, const Run& run, const std::vector<std::string>& answers);

} // namespace fdquiz
