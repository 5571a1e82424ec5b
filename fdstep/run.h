// The run of the traced command, once main has built it: each event the
// tracer reports taken to the tables and the view, each frame and each
// line between frames written to the outputs, until no traced process is
// left; then fdstep ends as the command did. A concern of its own, apart
// from main's reading of the command line and its set-up: what the loop
// knows (the frame last shown, which output has failed, whether standard
// error is still held for the command, whether the stand-in has ended) is
// known nowhere else, and the set-up's order of calls is not the loop's.
#pragma once

#include "frame.h"
#include "job.h"
#include "options.h"
#include "output.h"
#include "table.h"
#include "tracer.h"

#include <memory>
#include <vector>

namespace fdstep {

// Serves the command that tracer has started to its end, the frames
// written to outputs in their order (the order they are finished in too).
// fdstep's exit status: the command's, or 125 when fdstep has failed;
// killed by a signal, the command's end is fdstep's own (end_like).
int run(const Options& options, Tracer& tracer, Tables& tables, View& view, Job& job,
        std::vector<std::unique_ptr<Output>> outputs);

} // namespace fdstep
