// fdstep's own messages: every warning and error of the tracer, the
// stand-in and the checks of the command line goes to standard error
// through say(), so that each reads "fdstep: ..." and is one line.
#pragma once

#include <string>

namespace fdstep {

// Writes "fdstep: TEXT\n" to standard error in one write, so that the
// stand-in's, the tracer's and the command's lines do not run into each
// other. A message that cannot be written there has nowhere else to go.
void say(const std::string& text);

} // namespace fdstep
