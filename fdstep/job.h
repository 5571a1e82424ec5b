// fdstep as the job that a shell or a supervisor sees. fdstep runs as two
// processes: the one that was started stands in for the command, and its
// child traces it. The stand-in stops when the command stops and goes on
// when it is continued, by whoever continues it; passes on to the command
// the signals that another process sends to fdstep (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2), as timeout(1) does; and ends as the
// tracer ends, which is as the command ended. A tracer cannot be the
// stand-in: stopped, it could not see the SIGCONT that the command gets.
#pragma once

#include <sys/types.h>

namespace fdstep {

class Job {
public:
    // Returns in the tracer only: the stand-in never returns. Should the
    // process not split, fdstep goes on as one, and a stopped command then
    // stays stopped until fdstep is continued too.
    void split();
    // From the tracer, told to the stand-in.
    void command(pid_t pid);
    // The command has ended: the stand-in ends with this status, and the
    // tracer serves on, unseen, the processes that the command left
    // behind, which under the filter cannot run untraced. False when there
    // is no stand-in.
    bool ended(int status);
    void stopped(int sig);
    void continued();

private:
    pid_t stand_in_ = -1;
    int line_ = -1; // to the stand-in, and what it has done
    bool stopping_ = false; // told to stop, and not yet continued
};

// The command's end, as fdstep's own: killed by a signal, fdstep is too,
// without a core of its own.
int end_like(int status);

} // namespace fdstep
