// fdstep --check: whether this machine can run the whole lesson.
#pragma once

namespace fdstep {

// Writes one line for each thing the lesson needs, "ok" or what to do, in
// lang ("en" or "ru") or, when it is null, the user's language; 0 when all
// is well, 1 otherwise.
int check(const char* lang);

} // namespace fdstep
