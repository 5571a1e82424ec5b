// Where kcmp is refused (a container without CAP_SYS_PTRACE), Linux 6.10
// and later still tell whether two descriptors of one process share an
// open file description: fcntl(a, F_DUPFD_QUERY, b), asked by that process
// itself. fdstep has the traced command ask it, while it is stopped at the
// end of a call: its registers and signal mask are saved, the call is run
// at a syscall instruction of its own, and everything is put back. No
// descriptor is taken, errno (in the command's memory) is not touched, and
// no signal is delivered or lost in between.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace fdstep {

class Tracer;

class Injector {
public:
    // The tracer owns every stop: it says which thread is stopped where a
    // call can be run, and runs it there. warn says, once, why a process
    // is not asked.
    Injector(Tracer& tracer, std::function<void(const std::string&)> warn);

    // Whether this kernel has F_DUPFD_QUERY at all.
    bool works() const { return works_; }

    // 1 when descriptors a and b of process pid refer to one open file
    // description, 0 when they do not, -1 when it cannot be told here
    // (no thread of pid stopped where a call can be run, a filter of the
    // process's own, a signal that came first, or no F_DUPFD_QUERY).
    int same(pid_t pid, int a, int b);

private:
    Tracer& tracer_;
    std::function<void(const std::string&)> warn_;
    bool works_ = false;
    bool told_filter_ = false;
};

} // namespace fdstep
