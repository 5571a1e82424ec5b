// fdstep's tables as the plain frame value that fdcore's outputs take: the
// rows a frame shows, by the labels it shows them with, and what the call
// did to each.
#pragma once

#include "calls.h"
#include "frame.h"
#include "table.h"

#include "fdcore/frame.h"

namespace fdstep {

// The call as a frame heads it: its line, name, and result or error.
fdcore::Call call_of(pid_t pid, const Call& call);

// The tables as the text frame shows them under view: the rows it shows
// (every row, not only the changed ones of -c), in its order, and a table
// none of whose rows it shows left out as the text leaves it out under -P.
fdcore::Frame frame_of(const fdcore::Call& call, const Tables& tables, View& view);

} // namespace fdstep
