// What a call did to the tables, read again from the kernel where the
// call's row says it may have changed something.
#pragma once

#include "calls.h"
#include "table.h"

namespace fdstep {

void apply(Tables& tables, pid_t pid, const Call& call);

} // namespace fdstep
