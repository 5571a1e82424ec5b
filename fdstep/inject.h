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

namespace fdstep {

class Injector {
public:
    Injector();

    // Whether this kernel has F_DUPFD_QUERY at all.
    bool works() const { return works_; }

    // The thread that questions go through from now on, and its process:
    // stopped at the exit of a call, or (at_exec) at the event of its
    // first execve, before that call's exit. -1: none is.
    void stopped(pid_t tid, pid_t pid, bool at_exec);

    // 1 when descriptors a and b of process pid refer to one open file
    // description, 0 when they do not, -1 when it cannot be told here
    // (no thread of pid stopped where a call can be run, or the kernel
    // has no F_DUPFD_QUERY).
    int same(pid_t pid, int a, int b);

private:
    bool works_ = false;
    pid_t tid_ = -1;
    pid_t pid_ = -1;
    bool at_exec_ = false;
};

} // namespace fdstep
