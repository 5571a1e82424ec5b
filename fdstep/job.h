// fdstep as the job that a shell or a supervisor sees. fdstep runs as two
// processes: the one that was started stands in for the command, and its
// child traces it. The stand-in stops when the command stops and goes on
// when it is continued, by whoever continues it (continued itself, it
// continues the command); passes on to the command every catchable signal
// that another process sends to fdstep, as timeout(1) does, once: one sent
// to the job's whole process group has reached the command already, which
// the tracer, in that group too, tells; and ends as the tracer ends, which
// is as the command ended. A tracer cannot be the stand-in: stopped, it
// could not see the SIGCONT that the command gets.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

namespace fdstep {

class Job {
public:
    // Returns in the tracer only: the stand-in never returns. Should the
    // process not split, fdstep goes on as one, and a stopped command then
    // stays stopped until fdstep is continued too. keep_errors: the
    // stand-in keeps standard error, where the frames go, to say that the
    // tracer has died; otherwise it holds nothing of the command's.
    void split(bool keep_errors);
    // From the tracer, told to the stand-in.
    void command(pid_t pid);
    // The signals that reach the tracer are held for it to read (blocked):
    // a signal to the job's group is told apart by the tracer's copy.
    void hold_signals();
    // A signal about to be delivered to a traced process: true when it is
    // to be delivered, info made what the sender sent; false when it is the
    // stand-in's copy of one that the process's group got already.
    bool arriving(siginfo_t& info);
    // The command has ended, and been reaped: its pid may be another's
    // soon, and no signal is passed on to it.
    void command_ended();
    // The command has ended: the stand-in ends with this status, and the
    // tracer serves on, unseen, the processes that the command left
    // behind, which under the filter cannot run untraced. False when there
    // is no stand-in.
    bool ended(int status);
    // fdstep ends with the command's status: told to the stand-in, which
    // ends so; false when there is none, and the tracer must.
    bool end_with(int status);
    void stopped(int sig);
    void continued();

private:
    struct Seen {
        int sig;
        pid_t sender;
    };
    pid_t stand_in_ = -1;
    // To the stand-in, and what it has done: the tracer's for its whole
    // life, until ended() closes it with every other descriptor.
    int line_ = -1;
    bool stopping_ = false; // told to stop, and not yet continued
    std::vector<Seen> group_; // group signals the tracer got, their copies to come
};

// The command's end, as fdstep's own: killed by a signal, fdstep is too,
// without a core of its own.
int end_like(int status);

} // namespace fdstep
