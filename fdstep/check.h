// fdstep --check: whether this machine can run the whole lesson.
#pragma once

namespace fdstep {

// Writes one line for each thing the lesson needs, "ok" or what to do, in
// the user's language; 0 when all is well, 1 otherwise.
int check();

} // namespace fdstep
