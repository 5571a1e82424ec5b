// The run as fdstep's frames (fdcore/frame.h): for each step, and each
// process that read its table after it, the call's line and the tables,
// one row for each open file description by fdstep's labels, and what the
// step did to each row, found by comparing each table with the one its
// process read before. So the frame after an answer is fdstep's own, with
// its marks, close-on-exec and status flags, and the sentence that names
// the rule behind the change (fdcore/explain.h) comes from the same value.
//
// A process is known in a frame by its place in the problem, never shown:
// the parent is 1, the child 2. A table holds descriptors 3 and up, as
// the run reads them; its files are named relative to the run's
// directory.
#pragma once

#include "problem.h"
#include "runner.h"

#include "fdcore/frame.h"

#include <sys/types.h>

#include <map>
#include <utility>

namespace fdquiz {

constexpr pid_t pid_of(Proc proc)
{
    return static_cast<pid_t>(proc) + 1;
}

// By (step, process), as Run::steps: the frame of the step's process, and
// of the one that looked after it (with both tables, the step's process's
// first), and of a fork (the parent's table, then the child's), each with
// its explanation.
std::map<std::pair<int, int>, fdcore::Frame> frames_of(const Problem& p, const Run& run);

} // namespace fdquiz
