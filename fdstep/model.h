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
// (every row, not only the changed ones of -c), in its order; under -P
// with every table, those that show no row too, so that a process is
// known from frame to frame.
fdcore::Frame frame_of(const fdcore::Call& call, const Tables& tables, View& view);
// The frame without the tables that show no row, as the text leaves them
// out under -P.
fdcore::Frame shown_tables(const fdcore::Frame& frame);

} // namespace fdstep
