// A seccomp filter that hands the tracer only the calls that can change
// what a frame shows: a descriptor table, a position, a flag, a working
// directory or a process. Every other call runs at full speed, without a
// stop. A call of another architecture or one that this build does not
// know is handed over too: nothing that might matter is let past unseen.
//
// The filter answers SECCOMP_RET_TRACE, which with no tracer makes the
// call fail with ENOSYS: a process under it must stay traced to its end.
#pragma once

#include <linux/filter.h>

#include <vector>

namespace fdstep {

class Filter {
public:
    // The program for this architecture; empty where there is none.
    static Filter for_calls();
    // In the command, after it is traced and before it executes: false
    // when the kernel refuses it, and the command is then traced at every
    // call.
    bool install() const;
    bool empty() const { return code_.empty(); }

private:
    std::vector<sock_filter> code_;
};

} // namespace fdstep
